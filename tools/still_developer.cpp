// SPDX-License-Identifier: MIT
// Developing one stored still with the image pipeline outside the camera library.
#include "tools/still_developer.h"

#include "api/stored_still.h"

namespace quvira::tools {

// Develops one stored still into the caller's picture through DevelopStoredStill. The size and the
// byte count are checked first, so a refusal there leaves the picture untouched. Past those checks
// the picture is resized and zeroed, and a failure no longer preserves what it held.
bool DevelopStill(const std::vector<uint8_t> &stored, uint32_t width, uint32_t height,
                  Interpolation interpolation, platform::Registry &registry, Picture *picture,
                  std::string *error) {
    const std::optional<uint16_t> mode = ResolutionModeOfSize(width, height);
    if (!mode) {
        *error = "the pipeline makes 640x480, 320x240 or 160x120 pictures, not " +
                 std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    // The default case words its message for a still too short to hold its tail.
    switch (RefusalOfStill(stored.size(), kFrameSpace)) {
    case StoredRefusal::None:
        break;
    case StoredRefusal::TooLarge:
        *error = "a stored still of " + std::to_string(stored.size()) +
                 " bytes is larger than the camera library can hold (" +
                 std::to_string(kFrameSpace) + " bytes)";
        return false;
    default:
        *error = "a stored still holds at least " + std::to_string(kStoredTailSize) +
                 " bytes (frame marker and information bytes), this one " +
                 std::to_string(stored.size());
        return false;
    }

    picture->width = width;
    picture->height = height;
    // The pipeline writes through a bare pointer, so the full buffer must exist before the call:
    // 230,400 bytes for 320 x 240.
    picture->bgr.assign(size_t(width) * height * 3, 0);
    uint8_t info[kInfoSize];
    // The resolution mode doubles as the index into kCameraSizes.
    const DevelopOutcome outcome = DevelopStoredStill(
        registry, stored, kCameraSizes[*mode].sizeCode, interpolation, picture->bgr.data(), info);
    if (outcome == DevelopOutcome::DecoderModeRefused) {
        *error = std::string("the pipeline refused decoder mode ") +
                 (IsCompressedInfo(info) ? "9" : "0");
        return false;
    }
    return outcome == DevelopOutcome::Developed;
}

} // namespace quvira::tools
