// SPDX-License-Identifier: MIT
// Little-endian fields of the BMP and AVI file headers.
#pragma once

#include <cstdint>
#include <vector>

namespace quvira::formats {

// Low byte first, bits above 16 dropped: 0x12345 gives 45 23. The baseline JPEG encoder's own
// Put16 writes the high byte first.
inline void Put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void Put32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

inline uint32_t Get16(const uint8_t *p) { return p[0] | (p[1] << 8); }

inline uint32_t Get32(const uint8_t *p) {
    // The cast keeps a top byte of 0x80 or more from being shifted into a signed int's sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace quvira::formats
