// SPDX-License-Identifier: MIT
// Picture files of the quvira command: PNG, BMP and JPEG files written as new files (their bytes
// from formats/picture.h) and BMP and PNG files read, of 24-bit pictures held the way the camera
// library delivers them (blue, green, red; bottom row first).
#pragma once

#include "formats/picture.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quvira::tools {

using formats::EncodeBmp;
using formats::EncodeOptions;
using formats::EncodePicture;
using formats::FormatExtension;
using formats::Picture;
using formats::PictureFormat;

// "png", "bmp" or "jpeg" as a format; false for anything else.
bool ParsePictureFormat(const std::string &text, PictureFormat *format);

// Reads an uncompressed BMP of 24 or 32 bits per pixel, bottom-up or top-down. False with a
// one-line `error` that says what is wrong (without the file name).
bool DecodeBmp(const std::vector<uint8_t> &bytes, Picture *picture, std::string *error);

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
