// SPDX-License-Identifier: MIT
// The camera's stored-picture format, in one place: the picture sizes and the size codes of the
// kind byte that name them, the frame marker and information bytes that end every stored
// picture, the camera's 64-byte blocks, and the repacked frame the pipeline reads.
//
// Stored picture of L bytes: the payload (L - 12 bytes, raw or compressed), the frame marker
// FF FF 00 C4 C4 96, six information bytes. Repacked frame of L + 2 bytes: the six information
// bytes, the payload, the information bytes again, 03 EF.
#pragma once

#include <cstdint>
#include <optional>

namespace quvira {

// The picture sizes the camera stores and the pipeline makes, indexed by the pipeline's
// resolution mode, each with the size code that names it in a kind byte.
struct CameraSize {
    uint32_t width;
    uint32_t height;
    uint8_t sizeCode;
};
inline constexpr CameraSize kCameraSizes[] = {{640, 480, 2}, {320, 240, 3}, {160, 120, 5}};
inline constexpr uint8_t kSizeCode640 = kCameraSizes[0].sizeCode;
inline constexpr uint8_t kSizeCode320 = kCameraSizes[1].sizeCode;
inline constexpr uint8_t kSizeCode160 = kCameraSizes[2].sizeCode;
// The largest of them, which the working buffers are laid out for.
inline constexpr CameraSize kLargestCameraSize = kCameraSizes[0];
static_assert(kLargestCameraSize.width >= kCameraSizes[1].width &&
              kLargestCameraSize.width >= kCameraSizes[2].width &&
              kLargestCameraSize.height >= kCameraSizes[1].height &&
              kLargestCameraSize.height >= kCameraSizes[2].height);

// Kind byte of a stored picture: bits 0-2 the size code, bit 3 set for a clip.
inline constexpr uint8_t kKindSizeCodeMask = 0x07;
inline constexpr uint8_t kKindClipBit = 0x08;

// The resolution mode (index into kCameraSizes) of a size code or a size; none for the others.
std::optional<uint16_t> ResolutionModeOfSizeCode(uint8_t sizeCode);
std::optional<uint16_t> ResolutionModeOfSize(uint32_t width, uint32_t height);
// The camera size a kind byte names; none when its size code is none of the camera's.
std::optional<CameraSize> CameraSizeOfKind(uint8_t kind);
constexpr bool IsClipKind(uint8_t kind) { return (kind & kKindClipBit) != 0; }

// The frame marker that ends the payload of every stored picture (and is searched for in
// clips), followed by the six information bytes.
inline constexpr uint8_t kFrameMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};

// Every stored picture ends in a 12-byte tail: frame marker, then six information bytes.
inline constexpr uint32_t kStoredTailSize = 12;
inline constexpr uint32_t kInfoSize = 6;
// Information byte 1 holds the frame's flags: bit 0 set for a compressed payload, bit 3 asks the
// pipeline to complete a frame that decodes short.
inline constexpr uint32_t kInfoFlagsIndex = 1;
inline constexpr uint8_t kInfoCompressedBit = 0x01;
inline constexpr uint8_t kInfoCompleteShortBit = 0x08;

// The information bytes of the stored picture of `length` bytes (length >= 12) at `stored`.
constexpr const uint8_t *StoredInfo(const uint8_t *stored, uint32_t length) {
    return stored + length - kInfoSize;
}
constexpr bool IsCompressedInfo(const uint8_t *info) {
    return (info[kInfoFlagsIndex] & kInfoCompressedBit) != 0;
}

// The repacked frame adds two end bytes, 0x03 0xEF, after the second copy of the information:
// its payload starts after the first copy, and it is 14 bytes longer than its payload.
inline constexpr uint8_t kRepackedEnd[2] = {0x03, 0xEF};
inline constexpr uint32_t kRepackedExtra = sizeof(kRepackedEnd);
inline constexpr uint32_t kRepackedPayloadOffset = kInfoSize;
inline constexpr uint32_t kRepackedOverhead = 2 * kInfoSize + kRepackedExtra;
// The second copy of the information bytes, counted back from the repacked frame's end.
inline constexpr uint32_t kRepackedInfoFromEnd = kInfoSize + kRepackedExtra;

// The camera's reply to a picture read gives the picture's size in three bytes: no stored
// picture is longer than this.
inline constexpr uint32_t kMaxStoredPictureBytes = 0xFFFFFF;

// Rounds up to a multiple of 64 (a multiple of 64 stays): the camera sends, and a clip places
// its frames, in whole 64-byte blocks.
constexpr uint64_t RoundUpTo64(uint64_t value) {
    return (value & 63u) ? (value & ~uint64_t{63}) + 64u : value;
}

// Looks for the frame marker lying wholly within the first `size` bytes of `data`. On a match
// writes the marker's offset through `offset` and returns true.
bool FindFrameMarker(const uint8_t *data, uint32_t size, uint32_t *offset);

// One frame of a clip: it starts at `start` (a multiple of 64), ends 12 bytes after the first
// frame marker from there, and the next frame is looked for from `next`, the next multiple of 64.
struct ClipFrame {
    uint32_t start;
    uint32_t length;
    uint32_t next;
};

// The frame of the clip held in the first `size` bytes of `clip` that starts at `cursor`, as the
// library delivers it; none when no marker follows, or when the frame ends within the clip's last
// 64 bytes (the camera closes every clip with a block of zeros, so its real last frame always
// ends before them). A clip is sent in whole 64-byte blocks; `size` may stop short of the last
// block's end (the bytes of a clip file), which counts as zeros.
std::optional<ClipFrame> NextClipFrame(const uint8_t *clip, uint32_t size, uint32_t cursor);

// Re-lays the stored picture of `length` bytes (length >= 12) at `stored` as a repacked frame
// of length + 2 bytes at `destination`: the six information bytes, the payload, the information
// bytes again, 0x03 0xEF. The frame marker is dropped. The information bytes are also copied to
// `info`. The two areas may overlap.
void BuildRepackedFrame(uint8_t *destination, const uint8_t *stored, uint32_t length,
                        uint8_t info[kInfoSize]);

} // namespace quvira
