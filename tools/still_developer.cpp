// SPDX-License-Identifier: MIT
// Developing one stored still with the image pipeline outside the camera library.
#include "tools/still_developer.h"

#include "api/camera_state.h"
#include "api/registry_settings.h"
#include "api/repacked_frame.h"
#include "pipeline/image_pipeline.h"

#include <cstring>
#include <memory>

namespace quvira::tools {

bool DevelopStill(const std::vector<uint8_t> &stored, uint32_t width, uint32_t height,
                  Interpolation interpolation, platform::Registry &registry, Picture *picture,
                  std::string *error) {
    uint16_t mode;
    if (width == 640 && height == 480)
        mode = 0;
    else if (width == 320 && height == 240)
        mode = 1;
    else if (width == 160 && height == 120)
        mode = 2;
    else {
        *error = "the pipeline makes 640x480, 320x240 or 160x120 pictures, not " +
                 std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    // The working block as the library lays it out: the repacked frame and then the
    // interpolation work area from its start, the stored still and then the Bayer buffer from
    // kFrameAreaOffset. The still must fit there in whole 64-byte blocks, as the camera sends it.
    constexpr uint32_t kFrameSpace = kWorkBlockSize - kFrameAreaOffset;
    if (stored.size() < kStoredTailSize) {
        *error = "a stored still holds at least " + std::to_string(kStoredTailSize) +
                 " bytes (frame marker and information bytes), this one " +
                 std::to_string(stored.size());
        return false;
    }
    if (stored.size() > kFrameSpace || RoundUpTo64(uint32_t(stored.size())) > kFrameSpace) {
        *error = "a stored still of " + std::to_string(stored.size()) +
                 " bytes is larger than the camera library can hold (" +
                 std::to_string(kFrameSpace) + " bytes)";
        return false;
    }

    auto pipeline = std::make_unique<ImagePipeline>();
    TuningRecord tuning;
    LoadTuning(registry, tuning, *pipeline);
    int32_t sensorVersion = 0;
    ReadSensorVersion(registry, sensorVersion);
    pipeline->SetOutputOrientation(1, sensorVersion != 0 ? 1 : 0);

    // Zeroed memory, so that the result never depends on what the heap held before.
    std::vector<uint8_t> workBlock(kWorkBlockSize, 0);
    std::vector<int16_t> statistics(kStatisticsBufferSize / sizeof(int16_t), 0);
    uint8_t *workBase = workBlock.data();
    uint8_t *frameArea = workBase + kFrameAreaOffset;
    std::memcpy(frameArea, stored.data(), stored.size());

    const uint32_t length = static_cast<uint32_t>(stored.size());
    uint8_t info[kInfoSize];
    BuildRepackedFrame(workBase, frameArea, length, info);
    FrameDescriptor frame;
    frame.length = static_cast<int32_t>(length + kRepackedExtra);
    frame.data = workBase;
    frame.bayer = frameArea;
    frame.scratch = workBase;
    frame.stats = statistics.data();

    pipeline->SetResolutionMode(mode);
    pipeline->SelectVariant(0);
    if (interpolation == Interpolation::Bilinear)
        pipeline->SelectVariant(2);
    const uint32_t decoderMode = (info[1] & 1u) ? 9u : 0u;
    if (!pipeline->SetDecoderMode(decoderMode)) {
        *error = "the pipeline refused decoder mode " + std::to_string(decoderMode);
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->bgr.assign(size_t(width) * height * 3, 0);
    pipeline->ProcessFrame(frame, picture->bgr.data());
    pipeline->Release();
    return true;
}

} // namespace quvira::tools
