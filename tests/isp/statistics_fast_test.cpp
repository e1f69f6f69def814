// SPDX-License-Identifier: MIT
// The statistics pass with the active level's row kernels (QUVIRA_CPU chooses it) against the
// same pass with the plain ones: the same records buffer and the same processor fields after every
// band and after the closing, over random and extreme pictures, rotations and band heights.
#include "isp/image_processor.h"
#include "isp/kernel_table.h"
#include "tests/isp/level_fills.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quvira {
namespace {

using testing::ExtremeSample;
using testing::Fill;
using testing::FillName;

constexpr int16_t kCanary = 0x7A7A; // fills the records buffer before the first pass

// A bordered Bayer picture. Noise makes the largest colour differences; Neutral is bright and
// nearly grey with a few clipped samples, so that many cells are accepted and summed; Checker
// alternates 0 and 255, putting all greens at one extreme and blue and red at the other.
std::vector<uint8_t> MakeBayer(Fill fill, uint32_t w, uint32_t h, std::mt19937 &rng) {
    std::vector<uint8_t> bayer(static_cast<size_t>(w + 6) * (h + 6));
    for (auto &v : bayer) {
        v = static_cast<uint8_t>(rng() & 0xFF); // border: never measured
    }
    std::uniform_int_distribution<int> any(0, 255), near(-12, 12);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            int v = ExtremeSample(fill, r, c, 120);
            if (fill == Fill::Noise)
                v = any(rng);
            else if (fill == Fill::Neutral)
                v = std::min(255, 150 + static_cast<int>(r % 64) + near(rng));
            bayer[static_cast<size_t>(r + 3) * (w + 6) + c + 3] = static_cast<uint8_t>(v);
        }
    }
    return bayer;
}

// What the measurement returns, and the gains decided from it.
void ExpectSameResults(const WhiteBalanceStatistics &fast, const WhiteBalanceStatistics &plain,
                       int32_t cellTotal) {
    EXPECT_EQ(0, std::memcmp(fast.lumaHistogram, plain.lumaHistogram, sizeof fast.lumaHistogram));
    EXPECT_EQ(fast.lumaLow, plain.lumaLow);
    EXPECT_EQ(fast.pictureBright, plain.pictureBright);
    EXPECT_EQ(fast.sumRed, plain.sumRed);
    EXPECT_EQ(fast.sumGreen, plain.sumGreen);
    EXPECT_EQ(fast.sumBlue, plain.sumBlue);
    EXPECT_EQ(fast.cellCount, plain.cellCount);
    const WhiteBalanceGains fastGains = DecideGains(fast, cellTotal, GainLimits{});
    const WhiteBalanceGains plainGains = DecideGains(plain, cellTotal, GainLimits{});
    EXPECT_EQ(fastGains.red, plainGains.red);
    EXPECT_EQ(fastGains.blue, plainGains.blue);
}

struct Size {
    uint32_t width, height;
};

struct Rotation {
    const char *name;
    double degrees, scale;
    bool extremeCoefficients = false; // then the Q14 copies are set to the 16-bit limits directly
};

// The default rotation, a rotation with both sines negative and a scale near its 16-bit top, a
// zero scale that zeroes A and B, and coefficients at the ends of the 16-bit range, where the
// sums of products are largest.
const Rotation kRotations[] = {
    {"Default30", 30.0, 1.0},
    {"Minus170Scale1_9999", -170.0, 1.9999},
    {"ScaleZero", 45.0, 0.0},
    {"CoefficientsAtTheLimits", 0.0, 1.0, true},
};

// The camera's three sizes and small ones: a single group per row pair (W = 8), an odd number of
// groups (W = 24, 40) so that the last group takes the cell-by-cell path, and an even number.
const Size kSizes[] = {{640, 480}, {320, 240}, {160, 120}, {8, 4}, {24, 6}, {40, 10}, {16, 8}};

class StatisticsFast : public ::testing::TestWithParam<std::tuple<Size, Fill, Rotation>> {};

TEST_P(StatisticsFast, SameRecordsAndFieldsAsThePlainPass) {
    const auto &[size, fill, rotation] = GetParam();
    std::mt19937 rng(700u + size.width + 3u * size.height + 11u * static_cast<uint32_t>(fill));
    const std::vector<uint8_t> bayer = MakeBayer(fill, size.width, size.height, rng);
    const size_t values = 3u * size.width * size.height / 4u;

    ProcessorTuning tuning;
    tuning.width = size.width;
    tuning.height = size.height;
    tuning.statisticsAngleDegrees = rotation.degrees;
    tuning.statisticsScale = rotation.scale;
    tuning.chromaAMax = tuning.chromaBMax = 200;
    tuning.chromaAMin = tuning.chromaBMin = -200;
    StatisticsSettings settings = ProcessorSettings(tuning).Statistics();
    if (rotation.extremeCoefficients)
        settings.coefficients = {-32768, 32767, 32767, -32768, -32768};
    std::vector<int16_t> fastRecords(values + 16, kCanary), plainRecords(values + 16, kCanary);
    const WhiteBalanceStatistics fast =
        MeasureWhiteBalance(ActivePictureKernels(), settings, bayer.data(), fastRecords.data(), 50);
    const WhiteBalanceStatistics plain = MeasureWhiteBalance(
        PictureKernelsAt(CpuLevel::Scalar), settings, bayer.data(), plainRecords.data(), 50);
    ASSERT_EQ(fastRecords, plainRecords);
    ExpectSameResults(fast, plain, settings.geometry.cellTotal);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatisticsFast,
                         ::testing::Combine(::testing::ValuesIn(kSizes),
                                            ::testing::Values(Fill::Noise, Fill::Neutral,
                                                              Fill::AllZero, Fill::AllFull,
                                                              Fill::Checker, Fill::Flat),
                                            ::testing::ValuesIn(kRotations)),
                         [](const auto &test) {
                             const Size &size = std::get<0>(test.param);
                             return std::to_string(size.width) + "x" + std::to_string(size.height) +
                                    FillName(std::get<1>(test.param)) +
                                    std::get<2>(test.param).name;
                         });

// A dark picture whose only bright cells sit at the ends of the 64-cell runs that the acceptance
// passes over by their peaks: in every run of some row pairs, in every other run of others (so
// that dark runs are passed over between bright ones, and at the end), and at one cell moving
// along the rest. With a bright window of 0.1 % of the cells each bright, grey cell is accepted
// and summed, and no dark one: a run whose peak is taken too low, or credited to its neighbour,
// or a pass over a run that goes too far, changes the count. 16 x 4400 has more runs than the
// measurement keeps peaks for, and takes every run.
TEST(StatisticsRuns, BrightCellsAtTheEndsOfRunsAreAccepted) {
    constexpr uint8_t kDark = 20, kBright = 200;
    for (const Size size :
         {Size{640, 480}, Size{320, 240}, Size{160, 120}, Size{40, 10}, Size{16, 4400}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const uint32_t stride = size.width + 6, cells = size.width / 2;
        std::vector<uint8_t> bayer(static_cast<size_t>(stride) * (size.height + 6), kDark);
        uint32_t bright = 0;
        for (uint32_t j = 0; j < size.height / 2; ++j) {
            std::set<uint32_t> marked;
            for (uint32_t start = 0; start < cells && j % 3 != 2; start += 64) {
                // j % 3 == 0: every run; 1: runs 1, 3, ... only.
                if (j % 3 == 1 && (start / 64) % 2 == 0)
                    continue;
                marked.insert(start);
                marked.insert(std::min(start + 63, cells - 1));
            }
            if (j % 3 == 2)
                marked.insert(j * 7 % cells);
            for (uint32_t cell : marked)
                for (uint32_t y : {0u, 1u})
                    for (uint32_t x : {0u, 1u})
                        bayer[(2 * j + 3 + y) * stride + 2 * cell + 3 + x] = kBright;
            bright += static_cast<uint32_t>(marked.size());
        }
        ProcessorTuning tuning;
        tuning.width = size.width;
        tuning.height = size.height;
        tuning.brightFraction = 0.001;
        const StatisticsSettings settings = ProcessorSettings(tuning).Statistics();
        std::vector<int16_t> records(3u * size.width * size.height / 4u);
        for (const CpuLevel level : kCpuLevels) {
            if (!CpuLevelAvailable(level))
                continue;
            SCOPED_TRACE(CpuLevelName(level));
            const WhiteBalanceStatistics measured = MeasureWhiteBalance(
                PictureKernelsAt(level), settings, bayer.data(), records.data(), 0);
            EXPECT_EQ(measured.lumaLow, kBright);
            EXPECT_EQ(measured.cellCount, bright);
            EXPECT_EQ(measured.sumBlue, bright * kBright);
            EXPECT_EQ(measured.sumGreen, 2 * bright * kBright);
            EXPECT_EQ(measured.sumRed, bright * kBright);
        }
    }
}

} // namespace
} // namespace quvira
