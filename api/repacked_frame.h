// SPDX-License-Identifier: MIT
// The layout helpers of stored pictures: rounding to the camera's 64-byte blocks, finding the
// frame marker in a clip, and re-laying a stored picture as the repacked frame the pipeline reads.
#pragma once

#include <cstdint>

namespace quvira {

// Every stored picture ends in a 12-byte tail: frame marker, then six information bytes.
inline constexpr uint32_t kStoredTailSize = 12;
inline constexpr uint32_t kInfoSize = 6;
// The repacked frame adds two end bytes, 0x03 0xEF, after the second copy of the information.
inline constexpr uint32_t kRepackedExtra = 2;

// Rounds up to a multiple of 64 (a multiple of 64 stays).
constexpr uint32_t RoundUpTo64(uint32_t value) {
    return (value & 63u) ? (value & ~63u) + 64u : value;
}

// Looks for the frame marker FF FF 00 C4 C4 96 lying wholly within the first `size` bytes of
// `data`. On a match writes the marker's offset through `offset` and returns true.
bool FindFrameMarker(const uint8_t *data, uint32_t size, uint32_t *offset);

// Re-lays the stored picture of `length` bytes (length >= 12) at `stored` as a repacked frame
// of length + 2 bytes at `destination`: the six information bytes, the payload, the information
// bytes again, 0x03 0xEF. The frame marker is dropped. The information bytes are also copied to
// `info`. The two areas may overlap.
void BuildRepackedFrame(uint8_t *destination, const uint8_t *stored, uint32_t length,
                        uint8_t info[kInfoSize]);

} // namespace quvira
