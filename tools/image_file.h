// SPDX-License-Identifier: MIT
// Picture files of the quvira command: BMP and PNG reading and writing, and JPEG writing, of
// 24-bit pictures held the way the camera library delivers them (blue, green, red; bottom row
// first).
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

enum class PictureFormat { Png, Bmp, Jpeg };

// "png", "bmp" or "jpeg" as a format; false for anything else.
bool ParsePictureFormat(const std::string &text, PictureFormat *format);
// "png", "bmp" or "jpg".
const char *FormatExtension(PictureFormat format);

// How pictures are encoded. JPEG quality 92 keeps what a camera of this resolution resolves
// with no visible loss at about a tenth of the BMP size. From quality 90 up the colour is kept
// at full resolution (4:4:4): at 640 x 480 and less, halving it (4:2:0) smears the saturated
// colour edges the camera's tuning makes, for little gain in so small a file; below 90, where
// size matters more than detail, the colour is halved each way.
struct EncodeOptions {
    static constexpr int kDefaultJpegQuality = 92;
    static constexpr int kFullColourQuality = 90;
    int jpegQuality = kDefaultJpegQuality;
};

// The bytes of `picture` as a file of `format`. PNG files are 8-bit RGB, filtered and deflated
// for speed (several times faster than libpng's defaults for files a few percent larger on
// photographs; see image_file.cpp). JPEG files are baseline JFIF. False with a one-line `error`
// (without the file name).
bool EncodePicture(const Picture &picture, PictureFormat format, const EncodeOptions &options,
                   std::vector<uint8_t> *bytes, std::string *error);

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
// The same from an open stream, read from where it stands.
bool ReadPngFrom(std::FILE *file, Picture *picture, std::string *error);

// Reads a PNG, BMP or JPEG file, told apart by its first bytes (JPEG where the build reads it:
// DecodeJpeg). The error names the file.
bool ReadPictureFile(const std::string &path, Picture *picture, std::string *error);
// Writes `picture` as PNG, BMP or JPEG to the new file `path` (tools/output_file.h): a file of
// that name is replaced only with `replace`; `nameTaken` (when given) tells that such a file
// kept the name. The error names the file.
bool WritePictureFile(const std::string &path, const Picture &picture, PictureFormat format,
                      bool replace, std::string *error, bool *nameTaken = nullptr);
bool WritePictureFile(const std::string &path, const Picture &picture, PictureFormat format,
                      const EncodeOptions &options, bool replace, std::string *error,
                      bool *nameTaken = nullptr);

// The whole contents of a file; false with an error naming it.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);

} // namespace quvira::tools
