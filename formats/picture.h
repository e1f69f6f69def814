// SPDX-License-Identifier: MIT
// Pictures as files: 24-bit pictures held the way the camera library delivers them (blue,
// green, red; bottom row first) encoded as PNG, BMP or JPEG bytes. The quvira command and the
// web server both write their files through these, so a picture gives the same bytes in both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::formats {

// A 24-bit picture in the library's layout: `height` rows of 3 x `width` bytes without gaps,
// bottom row first, each pixel blue, green, red.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgr;
};

enum class PictureFormat { Png, Bmp, Jpeg };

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
// photographs; see picture.cpp). JPEG files are baseline JFIF. False with a one-line `error`
// (without the file name).
bool EncodePicture(const Picture &picture, PictureFormat format, const EncodeOptions &options,
                   std::vector<uint8_t> *bytes, std::string *error);

// The bytes of a 24-bit uncompressed BMP of `picture`. Its pixel array is the library's buffer
// itself (bottom-up BGR rows), each row padded with zero bytes to a multiple of 4 bytes (no
// padding is needed at 640, 320 or 160 pixels).
std::vector<uint8_t> EncodeBmp(const Picture &picture);

// The bytes of an 8-bit RGB PNG of `picture`. False with a one-line `error`.
bool EncodePng(const Picture &picture, std::vector<uint8_t> *bytes, std::string *error);

} // namespace quvira::formats
