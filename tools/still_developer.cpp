// SPDX-License-Identifier: MIT
// Developing one stored still with the image pipeline outside the camera library.
#include "tools/still_developer.h"

#include "api/registry_settings.h"
#include "pipeline/stored_picture.h"

#include <cstring>
#include <memory>

namespace quvira::tools {

bool DevelopStill(const std::vector<uint8_t> &stored, uint32_t width, uint32_t height,
                  Interpolation interpolation, platform::Registry &registry, Picture *picture,
                  std::string *error) {
    const std::optional<uint16_t> mode = ResolutionModeOfSize(width, height);
    if (!mode) {
        *error = "the pipeline makes 640x480, 320x240 or 160x120 pictures, not " +
                 std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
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

    auto pipeline = std::make_unique<ImagePipeline>();
    TuningRecord tuning;
    LoadTuning(registry, tuning, *pipeline);
    int32_t sensorVersion = 0;
    ReadSensorVersion(registry, sensorVersion);
    pipeline->SetOutputOrientation(1, sensorVersion != 0 ? 1 : 0);

    // Zeroed memory, so that the result never depends on what the heap held before. A vector's
    // storage is aligned for any scalar, so the block starts at its allocation, as the library's.
    std::vector<uint8_t> workBlock(kWorkBlockSize, 0);
    std::vector<int16_t> statistics(kStatisticsBufferSize / sizeof(int16_t), 0);
    DevelopBuffers buffers;
    buffers.workBase = workBlock.data();
    buffers.statistics = statistics.data();
    std::memcpy(buffers.workBase + kFrameAreaOffset, stored.data(), stored.size());

    picture->width = width;
    picture->height = height;
    picture->bgr.assign(size_t(width) * height * 3, 0);
    FrameDescriptor frame;
    uint8_t info[kInfoSize];
    const DevelopOutcome outcome = DevelopStoredPicture(
        *pipeline, buffers, kCameraSizes[*mode].sizeCode, static_cast<uint32_t>(stored.size()),
        interpolation, picture->bgr.data(), frame, info);
    pipeline->Release();
    if (outcome == DevelopOutcome::DecoderModeRefused) {
        *error = std::string("the pipeline refused decoder mode ") +
                 ((info[1] & kInfoCompressedBit) ? "9" : "0");
        return false;
    }
    return outcome == DevelopOutcome::Developed;
}

} // namespace quvira::tools
