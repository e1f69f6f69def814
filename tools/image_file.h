// SPDX-License-Identifier: MIT
// Picture files of the quvira command: BMP and PNG reading and writing of 24-bit pictures held
// the way the camera library delivers them (blue, green, red; bottom row first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quvira::tools {

// A 24-bit picture in the library's layout: `height` rows of 3 x `width` bytes without gaps,
// bottom row first, each pixel blue, green, red.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgr;
};

enum class PictureFormat { Png, Bmp };

// "png" or "bmp" as a format; false for anything else.
bool ParsePictureFormat(const std::string &text, PictureFormat *format);
const char *FormatExtension(PictureFormat format);

// The bytes of a 24-bit uncompressed BMP of `picture`. Its pixel array is the library's buffer
// itself (bottom-up BGR rows), each row padded with zero bytes to a multiple of 4 bytes (no
// padding is needed at 640, 320 or 160 pixels).
std::vector<uint8_t> EncodeBmp(const Picture &picture);
// Reads an uncompressed BMP of 24 or 32 bits per pixel, bottom-up or top-down. False with a
// one-line `error` that says what is wrong (without the file name).
bool DecodeBmp(const std::vector<uint8_t> &bytes, Picture *picture, std::string *error);

// Writes `picture` to `file` as an 8-bit RGB PNG through libpng. False with a one-line `error`
// (without the file name).
bool WritePng(std::FILE *file, const Picture &picture, std::string *error);
// Reads any PNG through libpng, converted to 8-bit BGR. False with a one-line `error`.
bool ReadPng(const std::string &path, Picture *picture, std::string *error);

// Reads a PNG or BMP file, told apart by its first bytes. The error names the file.
bool ReadPictureFile(const std::string &path, Picture *picture, std::string *error);
// Writes `picture` as PNG or BMP to the new file `path` (tools/output_file.h): a file of that
// name is replaced only with `replace`; `nameTaken` (when given) tells that such a file kept
// the name. The error names the file.
bool WritePictureFile(const std::string &path, const Picture &picture, PictureFormat format,
                      bool replace, std::string *error, bool *nameTaken = nullptr);

// The whole contents of a file; false with an error naming it.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);

} // namespace quvira::tools
