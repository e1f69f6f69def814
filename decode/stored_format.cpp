// SPDX-License-Identifier: MIT
// The stored-picture format: sizes, frame-marker search, repacking.
#include "decode/stored_format.h"

#include <cstring>
#include <iterator>

namespace quvira {

std::optional<uint16_t> ResolutionModeOfSizeCode(uint8_t sizeCode) {
    for (uint16_t mode = 0; mode < std::size(kCameraSizes); ++mode) {
        if (kCameraSizes[mode].sizeCode == sizeCode)
            return mode;
    }
    return std::nullopt;
}

std::optional<uint16_t> ResolutionModeOfSize(uint32_t width, uint32_t height) {
    for (uint16_t mode = 0; mode < std::size(kCameraSizes); ++mode) {
        if (kCameraSizes[mode].width == width && kCameraSizes[mode].height == height)
            return mode;
    }
    return std::nullopt;
}

std::optional<CameraSize> CameraSizeOfKind(uint8_t kind) {
    const std::optional<uint16_t> mode =
        ResolutionModeOfSizeCode(static_cast<uint8_t>(kind & kKindSizeCodeMask));
    if (!mode)
        return std::nullopt;
    return kCameraSizes[*mode];
}

bool FindFrameMarker(const uint8_t *data, uint32_t size, uint32_t *offset) {
    constexpr uint32_t markerSize = sizeof(kFrameMarker);
    if (size < markerSize)
        return false;
    const uint32_t lastStart = size - markerSize;
    uint32_t i = 0;
    while (i <= lastStart) {
        // Jump to the next candidate first byte; most of a clip is payload.
        const void *hit = std::memchr(data + i, kFrameMarker[0], lastStart - i + 1);
        if (!hit)
            return false;
        i = static_cast<uint32_t>(static_cast<const uint8_t *>(hit) - data);
        if (std::memcmp(data + i, kFrameMarker, markerSize) == 0) {
            *offset = i;
            return true;
        }
        ++i;
    }
    return false;
}

std::optional<ClipFrame> NextClipFrame(const uint8_t *clip, uint32_t size, uint32_t cursor) {
    uint32_t marker = 0;
    if (cursor > size || !FindFrameMarker(clip + cursor, size - cursor, &marker))
        return std::nullopt;
    const uint32_t length = marker + kStoredTailSize;
    const uint64_t next = cursor + RoundUpTo64(length);
    if (next + 64 > RoundUpTo64(size))
        return std::nullopt;
    return ClipFrame{cursor, length, static_cast<uint32_t>(next)};
}

void BuildRepackedFrame(uint8_t *destination, const uint8_t *stored, uint32_t length,
                        uint8_t info[kInfoSize]) {
    const uint32_t payloadSize = length - kStoredTailSize;
    // Take the information bytes out before anything is written: when the two areas overlap,
    // the writes below may cover the stored tail.
    std::memcpy(info, stored + length - kInfoSize, kInfoSize);
    // memmove keeps the payload intact when its old and new places overlap; every other write
    // comes after it, once the whole stored picture has been read.
    std::memmove(destination + kInfoSize, stored, payloadSize);
    std::memcpy(destination, info, kInfoSize);
    std::memcpy(destination + kInfoSize + payloadSize, info, kInfoSize);
    std::memcpy(destination + length, kRepackedEnd, kRepackedExtra);
}

} // namespace quvira
