// SPDX-License-Identifier: MIT
// EncodeJpeg: a 24-bit picture in the camera library's layout as a baseline JFIF file, and
// DecodeJpeg, a JPEG file read into that layout. On Linux
// libjpeg-turbo encodes it; a build without libjpeg-turbo (Windows, whose cross toolchain has no
// libjpeg) has an encoder of its own that writes the same kind of file.
#pragma once

#include "formats/picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::formats {

// `quality` 1 to 100 scales the standard quantisation tables as libjpeg does; below
// EncodeOptions::kFullColourQuality the colour planes are halved each way (4:2:0), from there up
// they are kept whole (4:4:4). False with a one-line `error`.
bool EncodeJpeg(const Picture &picture, int quality, std::vector<uint8_t> *bytes,
                std::string *error);

// Reads a JPEG file's bytes into a picture of at most `largestSide` pixels each way (its size is
// read from its header before anything is decoded). Where libjpeg-turbo is missing (the Windows
// build) no JPEG file is read: false with an `error` that says so.
bool DecodeJpeg(const std::vector<uint8_t> &bytes, uint32_t largestSide, Picture *picture,
                std::string *error);

// The encoder of our own, which EncodeJpeg is where libjpeg-turbo is missing; built everywhere
// so that its files are checked against libjpeg-turbo's decoder.
bool EncodeBaselineJpeg(const Picture &picture, int quality, std::vector<uint8_t> *bytes,
                        std::string *error);

} // namespace quvira::formats
