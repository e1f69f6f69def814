// SPDX-License-Identifier: MIT
// Tests of the edge-directed interpolation: whole pictures against a plain per-pixel version of
// the rules, the mirrored border, the green direction test, floored colour differences and
// coring. The working block that holds the Bayer picture inside the scratch area is checked at
// every level by the level harness (tests/isp/kernel_levels_test.cpp).
#include "isp/image_processor.h"
#include "isp/interpolation.h"
#include "tests/isp/interpolate_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quvira::testing {
namespace {

constexpr uint8_t kCanary = 0xC3;

struct RunResult {
    std::vector<uint8_t> output;
    std::vector<uint8_t> bayer;
    std::vector<uint8_t> work;
};

RunResult Interpolate(const std::vector<uint8_t> &picture, const ReferenceSettings &s,
                      uint32_t seed = 1) {
    std::mt19937 rng(seed);
    RunResult result;
    result.bayer = MakeBayer(picture, s.width, s.height, rng);
    result.output.assign(static_cast<size_t>(s.width) * s.height * 3, kRingFill);
    result.work.assign(WorkBytes(static_cast<size_t>(s.width) * s.height), kCanary);
    const InterpolationSettings settings = ToLibrary(s);
    InterpolateEdgeDirectedPlain(result.bayer.data(), result.output.data(), result.work.data(),
                                 settings);
    return result;
}

// ---- Whole pictures against the plain rules ------------------------------------------------

class EdgeDirectedAgainstRules
    : public ::testing::TestWithParam<std::tuple<SettingsCase, PictureKind>> {};

TEST_P(EdgeDirectedAgainstRules, MatchesPlainRulesAndKeepsRingAndUpperScratch) {
    const auto &[c, kind] = GetParam();
    const uint32_t seed = 1000u + static_cast<uint32_t>(kind) * 77u + c.width;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const ReferenceSettings s = MakeSettings(c, rng);
    const std::vector<uint8_t> picture = MakePicture(kind, c.width, c.height, rng);

    const RunResult run = Interpolate(picture, s, seed);

    // The expected picture keeps the ring fill, so this also checks the ring is not written.
    EXPECT_TRUE(
        SamePicture(run.output, RenderModel(Method::EdgeDirected, picture, s, kRingFill), c.width));
    // The last quarter of the scratch is where the working block keeps the Bayer picture.
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    for (size_t i = UntouchedStart(pixels); i < WorkBytes(pixels); ++i) {
        ASSERT_EQ(run.work[i], kCanary) << "scratch byte " << i << " of " << WorkBytes(pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeDirectedAgainstRules,
                         ::testing::Combine(::testing::ValuesIn(kSettingsCases),
                                            ::testing::Values(PictureKind::Noise,
                                                              PictureKind::Scene)),
                         [](const auto &test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) == PictureKind::Noise ? "Noise"
                                                                                   : "Scene");
                         });

// ---- Border -------------------------------------------------------------------------------

TEST(EdgeDirectedBorder, MirrorsThePictureAndKeepsItsSamples) {
    constexpr int w = 16, h = 8;
    std::vector<uint8_t> picture(w * h);
    for (int i = 0; i < w * h; ++i) {
        picture[i] = static_cast<uint8_t>(i); // sample (r, c) holds 16 r + c
    }
    const RunResult run = Interpolate(picture, PlainSettings(w, h));
    auto at = [&](int r, int c) { return int(run.bayer[(r + 3) * (w + 6) + c + 3]); };

    // Hand-worked positions: edges mirror about the picture edge, corners across the diagonal.
    struct Case {
        int r, c, sourceRow, sourceColumn;
    };
    const Case cases[] = {
        {-2, 5, 1, 5},  {9, 5, 6, 5},   {3, -2, 3, 1},   {3, 17, 3, 14},
        {-1, -3, 2, 0}, {-3, -1, 0, 2}, {-1, 16, 0, 15}, {-3, 18, 2, 13},
        {8, -1, 7, 0},  {10, -3, 5, 2}, {8, 16, 7, 15},  {10, 16, 7, 13},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(at(k.r, k.c), 16 * k.sourceRow + k.sourceColumn) << k.r << ", " << k.c;
    }

    // Every border byte, and the picture left as decoded.
    const MirroredPicture mirrored(picture, w, h);
    for (int r = -3; r < h + 3; ++r) {
        for (int c = -3; c < w + 3; ++c) {
            ASSERT_EQ(at(r, c), mirrored.Raw(r, c)) << r << ", " << c;
        }
    }
}

// ---- Green direction ----------------------------------------------------------------------

struct DirectionCase {
    const char *name;
    int deltaAlongRow;    // same-colour samples two columns away are 100 + this
    int deltaAlongColumn; // same-colour samples two rows away are 100 + this
    int expectedGreen;
};

// Around the centre (100): left and right greens 60, upper and lower greens 140. The smoothed
// green of the centre is (60 + 2 G + 60) / 4, so G = 100 (mean of four) gives 80, G = 60
// (along the row) 60, and G = 140 (along the column) 100.
const DirectionCase kDirectionCases[] = {
    {"ColumnDiffers9TakesMeanOfFour", 0, 9, 80},    {"ColumnDiffers10TakesRow", 0, 10, 60},
    {"RowDiffers9TakesMeanOfFour", 9, 0, 80},       {"RowDiffers10TakesColumn", 10, 0, 100},
    {"EqualDifferencesTakeMeanOfFour", 12, 12, 80}, {"GapOf10BetweenNonZeroDifferences", 3, 13, 60},
};

class EdgeDirectedGreenDirection
    : public ::testing::TestWithParam<std::tuple<DirectionCase, bool>> {};

TEST_P(EdgeDirectedGreenDirection, FollowsTheThreshold) {
    const auto &[k, redSite] = GetParam();
    constexpr int w = 16, h = 12;
    const int r0 = redSite ? 5 : 4, c0 = redSite ? 5 : 4;
    std::vector<uint8_t> picture(w * h, 100);
    auto set = [&](int r, int c, int v) { picture[r * w + c] = static_cast<uint8_t>(v); };
    set(r0, c0 - 1, 60);
    set(r0, c0 + 1, 60);
    set(r0 - 1, c0, 140);
    set(r0 + 1, c0, 140);
    set(r0, c0 - 2, 100 + k.deltaAlongRow);
    set(r0, c0 + 2, 100 + k.deltaAlongRow);
    set(r0 - 2, c0, 100 + k.deltaAlongColumn);
    set(r0 + 2, c0, 100 + k.deltaAlongColumn);

    const RunResult run = Interpolate(picture, PlainSettings(w, h));
    EXPECT_EQ(OutputPixel(run.output, w, r0, c0)[1], k.expectedGreen);
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeDirectedGreenDirection,
                         ::testing::Combine(::testing::ValuesIn(kDirectionCases),
                                            ::testing::Bool()),
                         [](const auto &test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "AtRedSite" : "AtBlueSite");
                         });

// ---- Colour differences are floored -------------------------------------------------------

struct FloorCase {
    const char *name;
    std::vector<std::array<int, 3>> samples; // row, column, value on a flat picture of 100
    int row, column, channel;                // channel 0 blue, 2 red
    int expected;
};

// On a flat 100 picture every green estimate stays 100, so a changed red or blue sample v has
// colour difference v - 100, and the pixel's missing colour is 100 plus the floored mean.
const FloorCase kFloorCases[] = {
    {"DiagonalSumMinus5GivesMinus2", {{3, 3, 99}, {3, 5, 99}, {5, 3, 99}, {5, 5, 98}}, 4, 4, 2, 98},
    {"DiagonalSumPlus5GivesPlus1",
     {{3, 3, 101}, {3, 5, 101}, {5, 3, 101}, {5, 5, 102}},
     4,
     4,
     2,
     101},
    {"DiagonalAtRedSiteSumMinus1GivesMinus1", {{4, 4, 99}}, 5, 5, 0, 99},
    {"RowPairSumMinus3GivesMinus2", {{4, 4, 99}, {4, 6, 98}}, 4, 5, 0, 98},
    {"ColumnPairSumMinus1GivesMinus1", {{3, 5, 99}}, 4, 5, 2, 99},
    {"RedRowPairSumMinus3GivesMinus2", {{5, 5, 99}, {5, 7, 98}}, 5, 6, 2, 98},
};

class EdgeDirectedFloors : public ::testing::TestWithParam<FloorCase> {};

TEST_P(EdgeDirectedFloors, NegativeMeansRoundDown) {
    const FloorCase &k = GetParam();
    constexpr int w = 16, h = 12;
    std::vector<uint8_t> picture(w * h, 100);
    for (const auto &[r, c, v] : k.samples) {
        picture[r * w + c] = static_cast<uint8_t>(v);
    }
    const RunResult run = Interpolate(picture, PlainSettings(w, h));
    EXPECT_EQ(OutputPixel(run.output, w, k.row, k.column)[k.channel], k.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeDirectedFloors, ::testing::ValuesIn(kFloorCases),
                         [](const auto &test) { return std::string(test.param.name); });

// ---- Coring of the Laplacian --------------------------------------------------------------

struct CoringCase {
    const char *name;
    bool negative;  // pick a pixel whose Laplacian is negative
    int belowLevel; // coring = |L| - belowLevel
    int expected;   // detail added at gain 0.5 (16384)
};

const CoringCase kCoringCases[] = {
    {"FiveAboveCoringAddsFloorOf2Point5", false, 5, 2},
    {"AtCoringAddsNothing", false, 0, 0},
    {"AboveLaplacianAddsNothing", false, -3, 0},
    {"FiveBelowMinusCoringAddsFloorOfMinus2Point5", true, 5, -3},
    {"OneBelowMinusCoringAddsMinus1", true, 1, -1},
    {"AtMinusCoringAddsNothing", true, 0, 0},
};

class EdgeDirectedCoring : public ::testing::TestWithParam<CoringCase> {};

TEST_P(EdgeDirectedCoring, DetailStartsBeyondTheCoringLevel) {
    const CoringCase &k = GetParam();
    constexpr int w = 32, h = 16;
    std::mt19937 rng(7);
    const std::vector<uint8_t> picture = MakePicture(PictureKind::Scene, w, h, rng);
    ReferenceSettings s = PlainSettings(w, h);

    // A pixel with a moderate Laplacian of the wanted sign, taken from the plain rules.
    const std::vector<int> luma = reference::EdgeDirectedLuma(picture, s);
    int row = -1, column = -1, laplacian = 0;
    for (int r = 1; r < h - 1 && row < 0; ++r) {
        for (int c = 1; c < w - 1; ++c) {
            const int l = reference::Laplacian(luma, w, r, c);
            if ((k.negative ? -l : l) >= 20 && std::abs(l) <= 100) {
                row = r, column = c, laplacian = l;
                break;
            }
        }
    }
    ASSERT_GE(row, 0) << "the test picture has no suitable pixel";

    // The detail is the only difference between a run with gain and one without.
    s.coring = std::abs(laplacian) - k.belowLevel;
    s.gainQ15 = 0;
    const int plain = OutputPixel(Interpolate(picture, s).output, w, row, column)[1];
    ASSERT_GT(plain, 10);
    ASSERT_LT(plain, 245);
    s.gainQ15 = 16384;
    const int sharpened = OutputPixel(Interpolate(picture, s).output, w, row, column)[1];
    EXPECT_EQ(sharpened - plain, k.expected) << "Laplacian " << laplacian;
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeDirectedCoring, ::testing::ValuesIn(kCoringCases),
                         [](const auto &test) { return std::string(test.param.name); });

// ---- Through the processor ----------------------------------------------------------------

TEST(EdgeDirectedProcessor, UsesTheProcessorsCurrentSettings) {
    constexpr int w = 160, h = 120;
    ProcessorTuning tuning;
    tuning.width = w;
    tuning.height = h;
    tuning.gamma = 0.8;
    tuning.saturation = 1.6;
    tuning.hueDegrees = 25.0;
    tuning.sharpenGainEdgeDirected = 0.3;
    tuning.sharpenCoring = 6;
    tuning.flipVertical = true;
    tuning.mirrorHorizontal = true;
    ImageProcessor processor(tuning);
    processor.ApplyGains({1.4, 0.8});

    ReferenceSettings s = SettingsOf(processor, Interpolation::EdgeDirected);
    ASSERT_NE(s.red, s.blue) << "unequal gains should give unequal tables";

    std::mt19937 rng(5);
    const std::vector<uint8_t> picture = MakePicture(PictureKind::Scene, w, h, rng);
    std::vector<uint8_t> bayer = MakeBayer(picture, w, h, rng);
    std::vector<uint8_t> output(w * h * 3, kRingFill);
    std::vector<uint8_t> work(WorkBytes(size_t(w) * h));
    processor.Interpolate(Interpolation::EdgeDirected, bayer.data(), output.data(), work.data());

    EXPECT_TRUE(SamePicture(output, RenderModel(Method::EdgeDirected, picture, s, kRingFill), w));
}

} // namespace
} // namespace quvira::testing
