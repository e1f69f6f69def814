// SPDX-License-Identifier: MIT
// The one copy of a picture from the library's buffer into a GStreamer video frame.
#include "gstreamer/frame_copy.h"

#include <cstring>

namespace quvira::gst {

void CopyTopRowFirst(const uint8_t *bottomFirstBgr, uint32_t width, uint32_t height, uint8_t *out,
                     size_t outStride, bool rgb) {
    const size_t rowBytes = size_t(width) * 3;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t *from = bottomFirstBgr + size_t(height - 1 - row) * rowBytes;
        uint8_t *to = out + size_t(row) * outStride;
        if (!rgb) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (size_t i = 0; i < rowBytes; i += 3) {
            to[i] = from[i + 2];
            to[i + 1] = from[i + 1];
            to[i + 2] = from[i];
        }
    }
}

} // namespace quvira::gst
