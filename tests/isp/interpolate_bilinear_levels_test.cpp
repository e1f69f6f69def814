// SPDX-License-Identifier: MIT
// The bilinear entry of every level in the kernel table against the plain body: the same output
// bytes, the same tone-mapped Bayer buffer afterwards, and the outer ring of the output left
// alone, over random and extreme pictures, settings and sizes (odd ones and those below one run
// included, which the vector entries hand to the plain body).
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "tests/isp/interpolate_fixture.h"
#include "tests/isp/level_fills.h"
#include "tests/support/cpu_levels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quvira::testing {
namespace {

std::vector<uint8_t> MakeFill(Fill fill, int w, int h, std::mt19937 &rng) {
    if (fill == Fill::Noise || fill == Fill::Scene) {
        return MakePicture(fill == Fill::Noise ? PictureKind::Noise : PictureKind::Scene, w, h,
                           rng);
    }
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c)
            picture[static_cast<size_t>(r) * w + c] = ExtremeSample(fill, r, c, 77);
    }
    return picture;
}

struct Size {
    int width, height;
};

// The camera's three sizes, the smallest allowed, sizes narrower than one run of staged columns,
// one run exactly (W = 66 would be, but W is a multiple of 8: 72 gives one run and an overlapping
// one), and pictures only a few rows high.
const Size kSizes[] = {{640, 480}, {320, 240}, {160, 120}, {8, 4},
                       {16, 8},    {24, 10},   {72, 12},   {136, 6}};

// Settings that reach the extremes: hue 30 and -120, full saturation, coring 0 with a gain just
// under one, coring 50; between them all four orientations. The last one's coefficients do not
// fit in 16 bits (saturation 2.5 and a gain of 1.25), which the vector entries must notice.
const SettingsCase kFastSettings[] = {
    kSettingsCases[0],
    kSettingsCases[1],
    kSettingsCases[2],
    kSettingsCases[4],
    kSettingsCases[5],
    {"WideCoefficients", 0, 0, Tables::DistinctRandom, 5, 40960, 35472, -20480, true, true},
};

class BilinearEachLevel : public ::testing::TestWithParam<std::tuple<Size, Fill, SettingsCase>> {};

TEST_P(BilinearEachLevel, MatchesThePlainBodyBitForBit) {
    const auto &[size, fill, c] = GetParam();
    const uint32_t seed = 5000u + static_cast<uint32_t>(size.width * 7 + size.height) +
                          101u * static_cast<uint32_t>(fill);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ReferenceSettings s = MakeSettings(c, rng);
    s.width = size.width;
    s.height = size.height;
    const InterpolationSettings settings = ToLibrary(s);
    const std::vector<uint8_t> picture = MakeFill(fill, size.width, size.height, rng);
    const size_t pixels = static_cast<size_t>(size.width) * size.height;

    const std::vector<uint8_t> bayerIn = MakeBayer(picture, size.width, size.height, rng);
    for (CpuLevel level : LevelsHere()) {
        SCOPED_TRACE(CpuLevelName(level));
        const InterpolateEntry kernel = PictureKernelsAt(level).interpolateBilinear;
        std::vector<uint8_t> bayerPlain = bayerIn, bayerLevel = bayerIn;
        std::vector<uint8_t> plain(pixels * 3, kRingFill), output(pixels * 3, kRingFill);
        InterpolateBilinearPlain(bayerPlain.data(), plain.data(), nullptr, settings);
        kernel(bayerLevel.data(), output.data(), nullptr, settings);

        EXPECT_TRUE(SamePicture(output, plain, size.width));
        EXPECT_EQ(bayerLevel, bayerPlain) << "the tone-mapped Bayer buffers differ";
        for (int r = 0; r < size.height; ++r) {
            for (int col = 0; col < size.width; ++col) {
                if (r == 0 || r == size.height - 1 || col == 0 || col == size.width - 1) {
                    const std::array<uint8_t, 3> ring{kRingFill, kRingFill, kRingFill};
                    ASSERT_EQ(OutputPixel(output, size.width, r, col), ring) << r << ", " << col;
                }
            }
        }

        // A second call maps the already mapped samples again, in both alike.
        InterpolateBilinearPlain(bayerPlain.data(), plain.data(), nullptr, settings);
        kernel(bayerLevel.data(), output.data(), nullptr, settings);
        EXPECT_TRUE(SamePicture(output, plain, size.width)) << "second call";
        EXPECT_EQ(bayerLevel, bayerPlain) << "second call";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BilinearEachLevel,
    ::testing::Combine(::testing::ValuesIn(kSizes),
                       ::testing::Values(Fill::Noise, Fill::Scene, Fill::AllZero, Fill::AllFull,
                                         Fill::Checker, Fill::AlternateColumns, Fill::Flat),
                       ::testing::ValuesIn(kFastSettings)),
    [](const auto &test) {
        const Size &size = std::get<0>(test.param);
        return std::to_string(size.width) + "x" + std::to_string(size.height) +
               FillName(std::get<1>(test.param)) + std::get<2>(test.param).name;
    });

} // namespace
} // namespace quvira::testing
