// SPDX-License-Identifier: MIT
// The one copy of a picture from the library's buffer into a GStreamer video frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvira::gst {

// The library's pictures are blue, green, red with the bottom row first. Copies `height` rows of
// `width` pixels from `bottomFirstBgr` (packed, width * 3 bytes a row) into `out`, whose rows
// are `outStride` bytes apart, top row first: as BGR, or with `rgb` as red, green, blue.
void CopyTopRowFirst(const uint8_t *bottomFirstBgr, uint32_t width, uint32_t height, uint8_t *out,
                     size_t outStride, bool rgb);

} // namespace quvira::gst
