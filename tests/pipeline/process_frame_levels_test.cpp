// SPDX-License-Identifier: MIT
// Whole pictures through ProcessFrame at every vector level this machine runs: the same output,
// Bayer buffer, statistics records and frame-to-frame state as at the scalar level, for raw and
// compressed frames (one of them cut short), both interpolations, every size and orientation,
// several frames in a row.
#include "cpu/cpu_level.h"
#include "decode/frame_encoder.h"
#include "decode/stored_format.h"
#include "isp/image_processor.h"
#include "pipeline/frame_descriptor.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/stored_picture.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quvira {
namespace {

// One run's results, copied out so that they outlive its pipeline and can be compared field by
// field with another run's.
struct Picture {
    std::vector<uint8_t> output;
    std::vector<uint8_t> bayer;
    std::vector<int16_t> records; // the last frame's statistics records
    int16_t lumaLow;
    double gainRed, gainBlue;
};

// The same seed gives the same samples on each call, which lets two levels be fed identical input.
// The sum can pass 255, at most 30 + 149 + 39 + 60 + 23 = 301, hence the clamp.
std::vector<uint8_t> Scene(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> samples(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            int v = 30 + static_cast<int>(x * 150 / w) + static_cast<int>(y * 40 / h);
            v += ((x / 13 + y / 9) % 3 == 0) ? 60 : 0;
            v += static_cast<int>(rng() % 24);
            samples[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return samples;
}

// Runs three frames of one kind through a fresh pipeline in the working-block layout and keeps
// what the last one left.
Picture RunFrames(CpuLevel level, uint16_t mode, bool compressed, bool shortFrame, uint8_t variant,
                  int orientation, uint32_t seed) {
    // The level outlasts this call; the test puts the initial one back at its end.
    SetActiveCpuLevel(level);
    static const uint32_t kSizes[][2] = {{640, 480}, {320, 240}, {160, 120}};
    const uint32_t w = kSizes[mode][0], h = kSizes[mode][1];
    ImagePipeline pipeline;
    // Bit 0 of orientation is the first flag and bit 1 the second, so 3 sets both.
    pipeline.SetOutputOrientation(static_cast<uint8_t>(orientation & 1),
                                  static_cast<uint8_t>((orientation >> 1) & 1));
    pipeline.SelectVariant(variant);
    EXPECT_EQ(pipeline.SetDecoderMode(compressed ? 9 : 0), 1);
    // Allocated once for all three frames with a fixed fill, so the bytes behind a shortened first
    // payload are the same at every level.
    std::vector<uint8_t> block(kWorkBlockSize, 0x33);
    std::vector<int16_t> stats(kStatisticsBufferSize / 2);
    Picture picture;
    picture.output.assign(static_cast<size_t>(3) * w * h, 0x44);
    for (uint32_t frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(pipeline.SetResolutionMode(mode), 1);
        const std::vector<uint8_t> samples = Scene(w, h, seed + frame);
        std::vector<uint8_t> payload =
            compressed
                ? EncodeFrame(samples.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h))
                : samples;
        // Cut before repacking, so that d.length describes the shortened payload: 76800 raw bytes
        // at 320 x 240 become 51200.
        if (shortFrame)
            payload.resize(payload.size() * 2 / 3);
        const uint8_t info[kInfoSize] = {
            0, static_cast<uint8_t>((compressed ? kInfoCompressedBit : 0) | kInfoCompleteShortBit),
            0, 0,
            0, 0};
        const std::vector<uint8_t> repacked = reference::RepackPayload(payload, info);
        std::memcpy(block.data(), repacked.data(), repacked.size());
        FrameDescriptor d;
        d.length = static_cast<int32_t>(repacked.size());
        d.data = block.data();
        // Input, scratch and Bayer picture share one block, and scratch starts at the input's own
        // address. The payload is therefore copied in anew for each frame, and nothing here relies
        // on it after the call.
        d.bayer = block.data() + kFrameAreaOffset;
        d.scratch = block.data();
        d.stats = stats.data();
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(pipeline.ProcessFrame(d, picture.output.data()), 1);
    }
    const uint8_t *bayer = block.data() + kFrameAreaOffset;
    // The border is compared too: 640 x 480 gives 646 x 486 = 313956 bytes.
    picture.bayer.assign(bayer, bayer + static_cast<size_t>(w + 6) * (h + 6));
    // Three values for each 2 x 2 cell, 230400 at 640 x 480; whatever lies behind them in the
    // buffer is not compared.
    picture.records.assign(stats.begin(), stats.begin() + 3 * w * h / 4);
    const FrameToFrameState &state = pipeline.processor->State();
    picture.lumaLow = state.lumaLow;
    picture.gainRed = state.gains.red;
    picture.gainBlue = state.gains.blue;
    return picture;
}

TEST(ProcessFrameLevels, EveryLevelGivesTheScalarPicture) {
    struct Case {
        uint16_t mode;
        bool compressed, shortFrame;
        uint8_t variant; // the value handed to SelectVariant: 0 edge-directed, 2 bilinear
        int orientation;
    };
    // Not every combination: each size meets raw and compressed input, both variants and one
    // shortened payload, and the four orientations are spread over the sizes.
    const Case cases[] = {
        {0, true, false, 0, 1}, {0, false, false, 2, 1}, {0, true, true, 0, 3},
        {1, true, false, 2, 2}, {1, false, true, 0, 0},  {1, true, false, 0, 2},
        {2, true, true, 2, 3},  {2, false, false, 0, 1}, {2, true, false, 2, 0},
    };
    const CpuLevel initial = ActiveCpuLevel();
    for (const Case &c : cases) {
        const std::string what =
            "mode " + std::to_string(c.mode) + (c.compressed ? " compressed" : " raw") +
            (c.shortFrame ? " short" : "") + ", variant value " + std::to_string(c.variant) +
            ", orientation " + std::to_string(c.orientation);
        // The level is left out of the seed, so both runs see the same pictures. Mode 1 with
        // variant 2 gives 1012, and its frames use 1012, 1013 and 1014.
        const uint32_t seed = 1000u + c.mode * 10u + c.variant;
        const Picture scalar = RunFrames(CpuLevel::Scalar, c.mode, c.compressed, c.shortFrame,
                                         c.variant, c.orientation, seed);
        // Scalar is the reference itself. Where no other level is available, nothing is compared
        // and the test passes.
        for (CpuLevel level : kCpuLevels) {
            if (level == CpuLevel::Scalar || !CpuLevelAvailable(level))
                continue;
            SCOPED_TRACE(what + ", level " + CpuLevelName(level));
            const Picture tested = RunFrames(level, c.mode, c.compressed, c.shortFrame, c.variant,
                                             c.orientation, seed);
            // Comparing inside EXPECT_TRUE keeps the buffers' elements out of a failure message.
            EXPECT_TRUE(tested.output == scalar.output) << "picture differs";
            EXPECT_TRUE(tested.bayer == scalar.bayer) << "Bayer buffer differs";
            EXPECT_TRUE(tested.records == scalar.records) << "statistics records differ";
            EXPECT_EQ(tested.lumaLow, scalar.lumaLow);
            // The gains must match exactly, with no tolerance.
            EXPECT_EQ(tested.gainRed, scalar.gainRed);
            EXPECT_EQ(tested.gainBlue, scalar.gainBlue);
        }
    }
    // Reached after failed comparisons as well, since EXPECT does not leave the function, so later
    // tests run at the level they started with.
    SetActiveCpuLevel(initial);
}

} // namespace
} // namespace quvira
