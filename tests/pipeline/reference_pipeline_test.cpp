// SPDX-License-Identifier: MIT
// ImagePipeline::ProcessFrame against the plain reference model of the picture rules: raw,
// compressed and truncated frames, both interpolations, all three sizes, default and tuned
// settings, both orientations, and frame sequences that carry state from one frame to the next.
#include "decode/frame_encoder.h"
#include "decode/stored_format.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/stored_picture.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quvira {
namespace {

namespace ref = reference;

// ---------------------------------------------------------------------------------------------
// The model itself, on worked examples of the rules: a wrong oracle would hide library faults.

TEST(ReferenceModel, ToneTablesMatchWorkedExamples) {
    struct Case {
        double gamma, gainRed, gainBlue;
        int index;
        int red, green, blue;
    };
    const Case cases[] = {
        {0.65, 1.0, 1.0, 1, 7, 7, 7},         {0.65, 1.0, 1.0, 11, 33, 33, 33},
        {0.65, 1.0, 1.0, 128, 163, 163, 163}, {0.65, 1.0, 1.0, 180, 203, 203, 203},
        {0.65, 1.0, 1.0, 254, 254, 254, 254}, {0.65, 0.7, 3.0, 179, 161, -1, -1},
        {0.65, 0.7, 3.0, 180, 161, -1, -1},   {0.65, 0.7, 3.0, 200, 189, -1, -1},
        {0.65, 0.7, 3.0, 240, 239, -1, -1},   {0.65, 0.7, 3.0, 255, 255, -1, -1},
        {0.65, 0.7, 1.0, 255, 218, -1, -1},   {0.65, 1.0, 2.0, 128, -1, -1, 255},
        {0.0, 1.0, 1.0, 0, 255, 255, 255},
    };
    for (const Case &c : cases) {
        ref::ToneTables t = ref::BuildToneTables(c.gamma, c.gainRed, c.gainBlue);
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << " gains " << c.gainRed << "/"
                                        << c.gainBlue << " index " << c.index);
        if (c.red >= 0) {
            EXPECT_EQ(t.red[c.index], c.red);
        }
        if (c.green >= 0) {
            EXPECT_EQ(t.green[c.index], c.green);
        }
        if (c.blue >= 0) {
            EXPECT_EQ(t.blue[c.index], c.blue);
        }
    }
}

// A 16 x 8 picture whose every 2 x 2 cell holds b, gt = gb = g, r.
std::vector<uint8_t> CellPicture(int W, int H, int b, int g, int r) {
    std::vector<uint8_t> p(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p[static_cast<size_t>(y) * W + x] =
                static_cast<uint8_t>((y % 2 == 0) ? (x % 2 == 0 ? b : g) : (x % 2 == 0 ? g : r));
    return p;
}

TEST(ReferenceModel, WhiteBalanceMatchesWorkedExamples) {
    struct Case {
        int b, g, r;
        double red, blue;
        int lumaLowAfter;
    };
    const Case cases[] = {
        {128, 128, 128, 1.0, 1.0, 128}, {90, 100, 110, 200.0 / 110 * 0.5, 200.0 / 90 * 0.5, 100},
        {100, 80, 60, 1.3, 1.0, 80},   // red limited to 1.3, blue raised to 1.0
        {200, 100, 50, 1.0, 1.0, 100}, // outside the B window, bright: sums 0
        {255, 255, 255, 1.0, 1.0, 50}, // above lumaHigh: lumaLow keeps 50
        {0, 0, 0, 1.0, 1.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << c.b << "/" << c.g << "/" << c.r);
        int16_t lumaLow = 50;
        ref::WhiteBalance wb = ref::MeasureWhiteBalance(CellPicture(16, 8, c.b, c.g, c.r), 16, 8,
                                                        ref::ProcessorSettings{}, lumaLow);
        EXPECT_DOUBLE_EQ(wb.gainRed, c.red);
        EXPECT_DOUBLE_EQ(wb.gainBlue, c.blue);
        EXPECT_EQ(lumaLow, c.lumaLowAfter);
    }
}

// Bits written most significant first, padded with zero bits.
std::vector<uint8_t> PackBits(const std::string &bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

TEST(ReferenceModel, DecoderCountsOnlySamplesWithinThePayload) {
    // One row of 12: raw 250 and 10, then +20 (clamps to 255), -20 (clamps to 0), level 31,
    // level 0, +3, -3, +8, -8, 0, 0.
    std::string row = "11111010"
                      "00001010"
                      "11100"
                      "1111"
                      "1110111111"
                      "1110100000"
                      "101"
                      "110"
                      "1000"
                      "1001"
                      "0"
                      "0";
    std::vector<uint8_t> payload = PackBits(row + row);
    const uint8_t expectedRow[12] = {250, 10, 255, 0, 248, 0, 251, 0, 255, 0, 255, 0};
    std::vector<uint8_t> picture(24, 77);
    EXPECT_EQ(ref::DecodeCompressed(payload.data(), payload.size(), 12, 2, picture), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(picture[i], expectedRow[i % 12]) << "sample " << i;

    // Cut short: 0, 1 and 2 bytes give 0, 1 and 2 samples; the rest keep their content.
    for (size_t bytes : {0u, 1u, 2u}) {
        std::vector<uint8_t> p(24, 77);
        EXPECT_EQ(ref::DecodeCompressed(payload.data(), bytes, 12, 2, p), bytes);
        EXPECT_EQ(p[bytes], 77);
    }
    // Third byte 0x00 after two raw samples: eight differences of 0.
    std::vector<uint8_t> zeros = {1, 2, 0};
    std::vector<uint8_t> p(24, 77);
    EXPECT_EQ(ref::DecodeCompressed(zeros.data(), zeros.size(), 12, 2, p), 10u);
}

TEST(ReferenceModel, ShortFrameRepeatsTheLastTwoRows) {
    const int W = 4, H = 5;
    std::vector<uint8_t> p(W * H, 99);
    for (int i = 0; i < 9; ++i)
        p[i] = static_cast<uint8_t>(i + 1);
    ref::CompleteShortFrame(p, W, H, 9);
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 2,
                                           3, 4, 5, 6, 7, 8, 9, 2, 3, 4};
    EXPECT_EQ(p, expected);
    std::vector<uint8_t> early(W * H, 99);
    early[0] = 1;
    ref::CompleteShortFrame(early, W, H, 1);
    EXPECT_EQ(early[1], 0);
    EXPECT_EQ(early[7], 0);
    EXPECT_EQ(early[8], 1);
    EXPECT_EQ(early[9], 0);
}

// ---------------------------------------------------------------------------------------------
// Pictures and payloads.

enum class Scene { Random, Smooth, MostlyBright, Grey };

// Test scenes of raw Bayer samples. Smooth: gradients, a bright block with sharp edges, a red
// cast and a blue deficit (so that the red gain falls below 1 and its highlight knee follows the
// blue gain, limited to 1.75), a few clipped samples and mild noise. MostlyBright: 95% of the
// cells above the highlight limit, the rest a tinted mid grey, so that the window's lower bound
// cannot be set from this frame.
std::vector<uint8_t> MakeScene(Scene scene, int W, int H, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(W) * H);
    std::uniform_int_distribution<int> any(0, 255), noise(-3, 3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            bool blue = y % 2 == 0 && x % 2 == 0, red = y % 2 == 1 && x % 2 == 1;
            double v = 0;
            switch (scene) {
            case Scene::Random:
                v = any(rng);
                break;
            case Scene::Grey:
                v = 128;
                break;
            case Scene::Smooth: {
                v = 50 + 110.0 * x / W + 35 * std::sin(y * 0.07 + seed);
                if (x > W / 3 && x < W / 2 && y > H / 4 && y < H / 2)
                    v += 70;
                v *= blue ? 0.55 : (red ? 1.2 : 1.0);
                v += noise(rng);
                if ((x * 7 + y * 13) % 997 == 0)
                    v = 255;
                break;
            }
            case Scene::MostlyBright: {
                bool dim = (y / 2) % 20 == 0;
                v = dim ? (blue ? 90 : (red ? 125 : 100)) : 250;
                break;
            }
            }
            p[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return p;
}

enum class Payload {
    Raw,
    Compressed,
    TruncatedComplete,
    TruncatedAsIs,
    TinyComplete,
    RawShortComplete
};

struct Frame {
    uint8_t mode;   // resolution mode 0, 1, 2
    uint8_t select; // SelectVariant value before the frame
    Scene scene;
    Payload payload;
};

struct PayloadBytes {
    std::vector<uint8_t> bytes;
    bool compressed = false;
    bool completeShort = false;
};

PayloadBytes MakePayload(const std::vector<uint8_t> &samples, int W, int H, Payload kind) {
    PayloadBytes out;
    switch (kind) {
    case Payload::Raw:
        out.bytes = samples;
        break;
    case Payload::RawShortComplete:
        out.bytes.assign(samples.begin(), samples.begin() + samples.size() * 2 / 3 + 5);
        out.completeShort = true;
        break;
    default: {
        out.compressed = true;
        out.bytes = EncodeFrame(samples.data(), static_cast<uint16_t>(W), static_cast<uint16_t>(H));
        if (kind == Payload::TruncatedComplete || kind == Payload::TruncatedAsIs)
            out.bytes.resize(out.bytes.size() * 3 / 5);
        if (kind == Payload::TinyComplete)
            out.bytes.resize(W / 3); // ends inside row 0
        out.completeShort = kind != Payload::TruncatedAsIs;
        break;
    }
    }
    return out;
}

std::vector<uint8_t> RepackedFrame(const PayloadBytes &payload, uint32_t seed) {
    std::mt19937 rng(seed);
    uint8_t info[kInfoSize];
    for (uint8_t &b : info)
        b = static_cast<uint8_t>(rng());
    info[kInfoFlagsIndex] = static_cast<uint8_t>(
        (info[kInfoFlagsIndex] & ~(kInfoCompressedBit | kInfoCompleteShortBit)) |
        (payload.compressed ? kInfoCompressedBit : 0) |
        (payload.completeShort ? kInfoCompleteShortBit : 0));
    return ref::RepackPayload(payload.bytes, info);
}

// Names the first differing byte of two pictures and counts the differences.
std::string Difference(const std::vector<uint8_t> &expected, const uint8_t *actual, int W) {
    size_t count = 0, first = expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            if (first == expected.size())
                first = i;
            ++count;
        }
    }
    if (count == 0)
        return {};
    std::ostringstream s;
    size_t pixel = first / 3;
    s << count << " bytes differ; first at output row " << pixel / W << ", column " << pixel % W
      << ", byte " << first % 3 << " (0 blue, 1 green, 2 red): model " << int(expected[first])
      << ", library " << int(actual[first]);
    return s.str();
}

// ---------------------------------------------------------------------------------------------
// The library's pipeline and the model, driven side by side through a sequence of frames.

struct Scenario {
    const char *name;
    std::optional<TuningRecord> tuning;
    uint8_t flip;
    uint8_t mirror;
    std::vector<Frame> frames;
};

// Runs the scenario on a fresh pipeline and on the model; every frame's whole output must match.
void RunScenario(const Scenario &scenario) {
    SCOPED_TRACE(scenario.name);
    ImagePipeline pipeline;
    ref::PipelineSettings settings;
    if (scenario.tuning) {
        ASSERT_EQ(pipeline.ApplyTuning(*scenario.tuning), 1);
        settings = ref::SettingsFromTuning(*scenario.tuning);
    }
    pipeline.SetOutputOrientation(scenario.flip, scenario.mirror);
    settings.processor.flipVertical = scenario.flip;
    settings.processor.mirrorHorizontal = scenario.mirror;
    ref::PipelineState state = ref::StartPipeline(settings);

    // The working block as the camera state lays it out: the repacked frame and the work area
    // at its start, the Bayer buffer at kFrameAreaOffset (inside the work area at 640 x 480).
    std::vector<uint8_t> block(kWorkBlockSize);
    std::vector<int16_t> stats(kStatisticsBufferSize / 2);
    uint8_t *base = block.data();
    std::mt19937 rng(1234);
    std::vector<uint8_t> output(640 * 480 * 3);
    std::generate(output.begin(), output.end(), [&] { return static_cast<uint8_t>(rng()); });

    uint32_t seed = 7;
    for (size_t f = 0; f < scenario.frames.size(); ++f) {
        const Frame &frame = scenario.frames[f];
        SCOPED_TRACE(testing::Message() << "frame " << f);
        pipeline.SetResolutionMode(frame.mode);
        pipeline.SelectVariant(frame.select);
        ref::SetResolutionMode(state, frame.mode);
        ref::SelectVariant(state, frame.select);
        const int W = state.width, H = state.height;

        std::vector<uint8_t> scene = MakeScene(frame.scene, W, H, ++seed);
        PayloadBytes payload = MakePayload(scene, W, H, frame.payload);
        std::vector<uint8_t> repacked = RepackedFrame(payload, ++seed);
        ASSERT_NE(pipeline.SetDecoderMode(payload.compressed ? 9 : 0), 0);

        // Samples that a short frame leaves alone keep what the Bayer buffer held.
        std::vector<uint8_t> bayer(static_cast<size_t>(W) * H);
        std::generate(bayer.begin(), bayer.end(), [&] { return static_cast<uint8_t>(rng()); });
        if (frame.payload == Payload::TruncatedAsIs) {
            // A frame cut exactly at a row end may leave code-word residue on the next row's
            // first sample, which no rule defines; cut one byte later in that case.
            std::vector<uint8_t> probe(bayer);
            uint32_t n =
                ref::DecodeCompressed(repacked.data() + 6, repacked.size() - 14, W, H, probe);
            if (n % W == 0) {
                payload.bytes.push_back(payload.bytes.back());
                repacked = RepackedFrame(payload, seed);
            }
        }
        std::memcpy(base, repacked.data(), repacked.size());
        uint8_t *bayerBuffer = base + kFrameAreaOffset;
        for (int y = 0; y < H; ++y)
            std::memcpy(bayerBuffer + (y + 3) * (W + 6) + 3, bayer.data() + y * W, W);

        FrameDescriptor descriptor;
        descriptor.length = static_cast<int32_t>(repacked.size());
        descriptor.data = base;
        descriptor.bayer = bayerBuffer;
        descriptor.scratch = base;
        descriptor.stats = stats.data();

        std::vector<uint8_t> expected(output.begin(), output.begin() + W * H * 3);
        ref::ProcessFrame(repacked, payload.compressed, settings, state, bayer, expected.data());
        ASSERT_EQ(pipeline.ProcessFrame(descriptor, output.data()), 1);
        std::string difference = Difference(expected, output.data(), W);
        EXPECT_TRUE(difference.empty()) << difference;
    }
}

TuningRecord WarmTuning() {
    TuningRecord t;
    t.interpolationVariant = 2; // variant 0 until a picture selects variant 1
    t.statisticsScale = 1100;   // statistics scale 1.1
    t.statisticsAngle = 20;     // statistics angle
    t.chromaAMax = 228;         // colour difference A within -80 ... 100
    t.chromaAMin = 48;
    t.chromaBMax = 158; // B within -90 ... 30
    t.chromaBMin = 38;
    t.brightFraction = 60; // bright fraction 0.06
    t.lumaHigh = 220;      // lumaHigh
    t.redGainMax = 1500;   // red gain 0.5 ... 1.5
    t.redGainMin = 500;
    t.blueGainMax = 2500; // blue gain 0.6 ... 2.5: blue may take the knee too
    t.blueGainMin = 600;
    t.saturation = 1600;             // saturation
    t.hue = 25;                      // hue
    t.sharpenCoring = 4;             // coring
    t.sharpenGainEdgeDirected = 350; // sharpen gain, variant 1
    t.sharpenGainBilinear = 700;     // sharpen gain, variant 0
    t.gamma = 800;                   // gamma
    return t;
}

TuningRecord CoolTuning() {
    TuningRecord t;
    t.interpolationVariant = 1;
    t.statisticsScale = 900;
    t.statisticsAngle = 45;
    t.chromaAMax = 248;
    t.chromaAMin = 68;
    t.chromaBMax = 138;
    t.chromaBMin = 48;
    t.brightFraction = 120;
    t.lumaHigh = 240;
    t.redGainMax = 1200;
    t.redGainMin = 900;
    t.blueGainMax = 2000;
    t.blueGainMin = 1000;
    t.saturation = 2500;        // above the limit: saturation 1.9999
    t.hue = 340;                // hue
    t.sharpenCoring = 16777215; // a stored -1: coring stays 10
    t.sharpenGainEdgeDirected = 150;
    t.sharpenGainBilinear = 900;
    t.gamma = 500;
    return t;
}

TuningRecord OnlyVariantTuning() {
    TuningRecord t;
    t.interpolationVariant = 2;
    return t;
}

// Every payload kind at every size, for one variant choice.
std::vector<Frame> AllKinds(uint8_t select) {
    return {
        {0, select, Scene::Smooth, Payload::Raw},
        {0, select, Scene::Smooth, Payload::Compressed},
        {0, select, Scene::Random, Payload::TruncatedComplete},
        {1, select, Scene::Random, Payload::Raw},
        {1, select, Scene::Smooth, Payload::Compressed},
        {1, select, Scene::Smooth, Payload::TruncatedAsIs},
        {1, select, Scene::Smooth, Payload::RawShortComplete},
        {2, select, Scene::Smooth, Payload::Raw},
        {2, select, Scene::Random, Payload::Compressed},
        {2, select, Scene::Smooth, Payload::TruncatedComplete},
        {2, select, Scene::Smooth, Payload::TinyComplete},
    };
}

TEST(ReferencePipeline, EdgeDirectedWithDefaultsStoredOrientation) {
    RunScenario({"defaults, variant 1, flipped", std::nullopt, 1, 0, AllKinds(0)});
}

TEST(ReferencePipeline, BilinearWithDefaultsFlippedAndMirrored) {
    RunScenario({"defaults, variant 0, flipped and mirrored", std::nullopt, 1, 1, AllKinds(2)});
}

TEST(ReferencePipeline, EdgeDirectedWithWarmTuningUnflipped) {
    RunScenario({"warm tuning, variant 1, upright", WarmTuning(), 0, 0, AllKinds(0)});
}

TEST(ReferencePipeline, BilinearWithWarmTuningMirrored) {
    RunScenario({"warm tuning, variant 0, mirrored", WarmTuning(), 0, 1, AllKinds(4)});
}

TEST(ReferencePipeline, CoolTuningSwitchingVariantsBetweenFrames) {
    // Changing variant and size from frame to frame: ring painting follows both.
    RunScenario({"cool tuning, alternating variants",
                 CoolTuning(),
                 1,
                 0,
                 {
                     {1, 0, Scene::Smooth, Payload::Compressed},
                     {1, 2, Scene::Smooth, Payload::Compressed},
                     {1, 2, Scene::Random, Payload::Raw},
                     {2, 1, Scene::Smooth, Payload::Raw},
                     {0, 9, Scene::Smooth, Payload::TruncatedComplete},
                     {0, 3, Scene::Smooth, Payload::Raw},
                 }});
}

TEST(ReferencePipeline, TuningWithOnlyTheVariantValue) {
    // Every other value arrives as 0: gamma 0, saturation 0, gain limits 0, bounds -128.
    RunScenario({"only V001",
                 OnlyVariantTuning(),
                 1,
                 0,
                 {{2, 2, Scene::Smooth, Payload::Raw}, {2, 0, Scene::Smooth, Payload::Raw}}});
}

TEST(ReferencePipeline, HighlightLimitOutsideTheSampleLevels) {
    // A limit above 255 makes the levels above 255 count as empty; a stored -1 arrives as a
    // 16-bit -1, which leaves the lower bound alone and accepts no cell.
    const std::vector<Frame> frames = {
        {1, 0, Scene::Smooth, Payload::Raw},
        {2, 2, Scene::Smooth, Payload::Compressed},
    };
    TuningRecord above = CoolTuning();
    above.lumaHigh = 300;
    RunScenario({"highlight limit 300", above, 1, 0, frames});
    TuningRecord negative = CoolTuning();
    negative.lumaHigh = 16777215;
    RunScenario({"highlight limit -1", negative, 1, 0, frames});
}

TEST(ReferencePipeline, LowerLumaBoundCarriesOverFrames) {
    // The grey frame sets the bound to 128; the mostly bright frame cannot move it, so its
    // tinted mid-grey cells stay outside the window, unlike on a fresh pipeline.
    RunScenario({"bound carried",
                 std::nullopt,
                 1,
                 0,
                 {
                     {2, 0, Scene::MostlyBright, Payload::Raw},
                     {2, 0, Scene::Grey, Payload::Raw},
                     {2, 0, Scene::MostlyBright, Payload::Raw},
                     {1, 0, Scene::MostlyBright, Payload::Compressed},
                 }});
}

} // namespace
} // namespace quvira
