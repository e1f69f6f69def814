// SPDX-License-Identifier: MIT
// Developing one stored still with a pipeline of its own.
#include "api/stored_still.h"

#include "api/registry_settings.h"
#include "pipeline/image_pipeline.h"

#include <cstring>
#include <memory>

namespace quvira {

void ApplySensorOrientation(int32_t sensorVersion, ImagePipeline &pipeline) {
    pipeline.SetOutputOrientation(1, sensorVersion != 0 ? 1 : 0);
}

DevelopOutcome DevelopStoredStill(platform::Registry &registry, const std::vector<uint8_t> &stored,
                                  uint8_t kind, Interpolation interpolation, uint8_t *output,
                                  uint8_t info[kInfoSize]) {
    if (RefusalOfKind(kind) != StoredRefusal::None ||
        RefusalOfStill(stored.size(), kFrameSpace) != StoredRefusal::None)
        return DevelopOutcome::Refused;
    auto pipeline = std::make_unique<ImagePipeline>();
    TuningRecord tuning;
    LoadTuning(registry, tuning, *pipeline);
    int32_t sensorVersion = 0;
    ReadSensorVersion(registry, sensorVersion);
    ApplySensorOrientation(sensorVersion, *pipeline);

    // A vector's storage is aligned for any scalar, so the block starts at its allocation, as the
    // library's does.
    std::vector<uint8_t> workBlock(kWorkBlockSize, 0);
    std::vector<int16_t> statistics(kStatisticsBufferSize / sizeof(int16_t), 0);
    DevelopBuffers buffers;
    buffers.workBase = workBlock.data();
    buffers.statistics = statistics.data();
    std::memcpy(buffers.workBase + kFrameAreaOffset, stored.data(), stored.size());
    FrameDescriptor frame;
    const DevelopOutcome outcome =
        DevelopStoredPicture(*pipeline, buffers, kind, static_cast<uint32_t>(stored.size()),
                             interpolation, output, frame, info);
    pipeline->Release();
    return outcome;
}

} // namespace quvira
