// SPDX-License-Identifier: MIT
// Shared fixture of the stored-picture tests: a camera in stored-picture mode behind the fakes,
// builders of stored stills and clips, and a second pipeline that renders what the library
// should have handed to its own.
#pragma once

#include "api/camera_state.h"
#include "api/messages.h"
#include "api/registry_settings.h"
#include "decode/stored_format.h"
#include "driver/device_codes.h"
#include "pipeline/image_pipeline.h"
#include "quvira.h"
#include "tests/support/fakes.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quvira::testing {

using Info = std::array<uint8_t, 6>;
using sim::SimFaults;

// A stored picture as the camera sends it: payload, frame marker, information bytes. The
// payload is a byte pattern below 0xFF, so it never holds a marker by chance.
inline std::vector<uint8_t> MakeStored(uint32_t payloadSize, const Info &info, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(payloadSize);
    for (uint32_t i = 0; i < payloadSize; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7u + seed * 13u + (i >> 9)) % 251u);
    bytes.insert(bytes.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
    bytes.insert(bytes.end(), info.begin(), info.end());
    return bytes;
}

// Frames end to end, each starting at a multiple of 64 (gaps zero), then `closingZeros` zero
// bytes (the camera sends 64).
inline std::vector<uint8_t> MakeClip(const std::vector<std::vector<uint8_t>> &frames,
                                     uint32_t closingZeros = 64) {
    std::vector<uint8_t> clip;
    for (size_t f = 0; f < frames.size(); ++f) {
        clip.insert(clip.end(), frames[f].begin(), frames[f].end());
        if (f + 1 < frames.size())
            clip.resize((clip.size() + 63) / 64 * 64, 0);
    }
    clip.resize(clip.size() + closingZeros, 0);
    return clip;
}

// Renders stored pictures the way the library must: the stored bytes at the frame area, the
// repacked frame (built here from its layout) at the base, the same pipeline settings and
// tuning. Feed it the same pictures in the same order as the library to get the same output.
class ReferencePipeline {
public:
    explicit ReferencePipeline(const CameraState &state)
        : block(kWorkBlockSize), stats(kStatisticsBufferSize / sizeof(int16_t)) {
        // Tuned as the library tunes its own pipeline (a missing COLOR key leaves the defaults).
        TuningRecord tuning;
        LoadTuning(*services::CurrentServices().registry, tuning, pipeline);
        pipeline.SetOutputOrientation(1, state.sensorVersion != 0);
    }

    std::vector<uint8_t> Render(uint8_t kind, const std::vector<uint8_t> &stored,
                                const std::vector<uint8_t> &outputBefore) {
        uint8_t *base = block.data();
        uint8_t *frameArea = base + kFrameAreaOffset;
        std::copy(stored.begin(), stored.end(), frameArea);
        const size_t length = stored.size();
        const std::vector<uint8_t> repacked = reference::Repack(stored.data(), length);
        std::copy(repacked.begin(), repacked.end(), base);

        const std::optional<uint16_t> mode = ResolutionModeOfSizeCode(kind & kKindSizeCodeMask);
        EXPECT_TRUE(mode.has_value()) << "kind " << int(kind);
        pipeline.SetResolutionMode(mode.value_or(0));
        pipeline.SelectVariant(0);
        const bool compressed = IsCompressedInfo(StoredInfo(stored.data(), uint32_t(length)));
        EXPECT_NE(pipeline.SetDecoderMode(compressed ? 9 : 0), 0);
        FrameDescriptor frame;
        frame.length = static_cast<int32_t>(repacked.size());
        frame.data = base;
        frame.bayer = frameArea;
        frame.scratch = base;
        frame.stats = stats.data();
        std::vector<uint8_t> output = outputBefore;
        pipeline.ProcessFrame(frame, output.data());
        return output;
    }

private:
    ImagePipeline pipeline;
    std::vector<uint8_t> block;
    std::vector<int16_t> stats;
};

// A camera opened in stored-picture mode. Pictures may be added to fake.camera at any time.
class DscTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Quvira_Init(), 1);
        ASSERT_EQ(Quvira_Open(0), 1);
        int status = 0, level = 0;
        ASSERT_EQ(Quvira_DualMode(1, &status, &level), 1);
        fake.devices.Clear();
    }
    // Closes the handle while the recording device it points into still exists.
    void TearDown() override { Quvira_Close(); }

    void Store(uint8_t kind, std::vector<uint8_t> bytes) {
        fake.camera.AddPicture(sim::StoredPicture{kind, std::move(bytes)});
    }

    int Count() {
        int count = -1;
        EXPECT_EQ(Quvira_DSC_GetPicNum(&count), 1);
        return count;
    }

    // Counts the pictures and selects one; returns its picture size in bytes.
    int Select(int index) {
        Count();
        int size = 0, isClip = -1;
        EXPECT_EQ(Quvira_DSC_GetPicInfo(index, &size, &isClip), 1);
        return size;
    }

    // Vendor commands sent with this code.
    size_t CommandsSent(uint8_t code) const {
        auto commands = fake.devices.Commands();
        return std::count_if(commands.begin(), commands.end(),
                             [code](const auto &c) { return !c.empty() && c[0] == code; });
    }

    uint64_t BytesDelivered() const {
        uint64_t total = 0;
        for (auto &call : fake.devices.Calls())
            if (call.kind == RecordedCall::Kind::Read)
                total += call.delivered;
        return total;
    }

    std::vector<uint32_t> ReadSizesAsked() const {
        std::vector<uint32_t> sizes;
        for (auto &call : fake.devices.Calls())
            if (call.kind == RecordedCall::Kind::Read)
                sizes.push_back(call.readCount);
        return sizes;
    }

    // Messages shown since the first `shown` ones.
    std::vector<std::string> MessagesSince(size_t shown) const {
        auto texts = fake.messages.Texts();
        return {texts.begin() + static_cast<std::ptrdiff_t>(std::min(shown, texts.size())),
                texts.end()};
    }

    // The camera counts as lost: the next count fails without asking the device.
    bool Disconnected() {
        fake.devices.Clear();
        int count = -1;
        return Quvira_DSC_GetPicNum(&count) == 0 && fake.devices.Calls().empty();
    }

    static bool AllBytes(const std::vector<uint8_t> &buffer, size_t from, size_t to,
                         uint8_t value) {
        return std::all_of(buffer.begin() + from, buffer.begin() + to,
                           [value](uint8_t b) { return b == value; });
    }

    FakePlatform fake;
};

} // namespace quvira::testing
