// SPDX-License-Identifier: MIT
// The record that hands one stored picture and its working memory to the image pipeline.
#pragma once

#include <cstdint>

namespace quvira {

// data: the repacked frame (6 information bytes, payload, the 6 information bytes again,
// 0x03 0xEF), `length` bytes long. bayer: where the decoder writes the bordered Bayer picture.
// scratch: the interpolation work area (8 bytes per pixel). stats: the statistics buffer.
struct FrameDescriptor {
    int32_t length = 0;
    uint8_t *data = nullptr;
    uint8_t *bayer = nullptr;
    uint8_t *scratch = nullptr;
    int16_t *stats = nullptr;
};

} // namespace quvira
