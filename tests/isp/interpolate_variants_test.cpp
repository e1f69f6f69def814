// SPDX-License-Identifier: MIT
// Behaviour both colour interpolations share: flat and uniformly coloured pictures, the
// saturation and hue conversion with its floors and per-byte clamping, and where pixels land in
// each output orientation.
#include "isp/interpolation.h"
#include "tests/isp/interpolate_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quvira::testing {
namespace {

enum class Variant { EdgeDirected, Bilinear };

std::string VariantName(Variant v) {
    return v == Variant::EdgeDirected ? "EdgeDirected" : "Bilinear";
}

std::vector<uint8_t> Interpolate(Variant variant, const std::vector<uint8_t> &picture,
                                 const ReferenceSettings &s) {
    std::mt19937 rng(9);
    std::vector<uint8_t> bayer = MakeBayer(picture, s.width, s.height, rng);
    std::vector<uint8_t> output(static_cast<size_t>(s.width) * s.height * 3, kRingFill);
    std::vector<uint8_t> work(WorkBytes(static_cast<size_t>(s.width) * s.height));
    if (variant == Variant::EdgeDirected) {
        InterpolateEdgeDirectedPlain(bayer.data(), output.data(), work.data(), ToLibrary(s));
    } else {
        InterpolateBilinearPlain(bayer.data(), output.data(), nullptr, ToLibrary(s));
    }
    return output;
}

// Every interior pixel holds `expected`; every ring byte still holds the fill.
void ExpectInteriorAndRing(const std::vector<uint8_t> &output, int w, int h,
                           const std::array<uint8_t, 3> &expected) {
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const bool ring = r == 0 || r == h - 1 || c == 0 || c == w - 1;
            const std::array<uint8_t, 3> want =
                ring ? std::array<uint8_t, 3>{kRingFill, kRingFill, kRingFill} : expected;
            ASSERT_EQ(OutputPixel(output, w, r, c), want) << "output row " << r << " column " << c;
        }
    }
}

// ---- Flat pictures ----------------------------------------------------------------------------

// Every colour difference and every detail value is zero on a flat picture, so whatever the
// saturation, hue, coring, gain and orientation, each byte is the green table's value.
class FlatPicture : public ::testing::TestWithParam<std::tuple<Variant, SettingsCase, int>> {};

TEST_P(FlatPicture, GivesTheGreenTableValueEverywhere) {
    const auto &[variant, c, value] = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(value) + 17);
    ReferenceSettings s = MakeSettings(c, rng);
    s.width = 32;
    s.height = 16;
    s.green = RandomTable(rng);
    s.red = s.blue = s.green;
    const std::vector<uint8_t> picture(32 * 16, static_cast<uint8_t>(value));
    const uint8_t g = s.green[value];
    ExpectInteriorAndRing(Interpolate(variant, picture, s), 32, 16, {g, g, g});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatPicture,
    ::testing::Combine(::testing::Values(Variant::EdgeDirected, Variant::Bilinear),
                       ::testing::ValuesIn(kSettingsCases), ::testing::Values(0, 37, 128, 255)),
    [](const auto &test) {
        return VariantName(std::get<0>(test.param)) + std::get<1>(test.param).name + "Value" +
               std::to_string(std::get<2>(test.param));
    });

// ---- Uniform colour, rotation and clamping ----------------------------------------------------

struct ColourCase {
    const char *name;
    uint8_t blue, green, red; // what the tables give the uniform raw value at each site
    int cosQ14, sinQ14;
    std::array<uint8_t, 3> expected; // blue, green, red bytes
};

// Worked by hand: Dr = red - green, Db = blue - green, R2 = fl(Dr kc) + fl(Db ks),
// B2 = fl(Db kc) - fl(Dr ks) (fl: floor of x / 16384), g = Y - fl4(R2 + B2),
// bytes clamp(g + B2), clamp(g), clamp(g + R2).
const ColourCase kColourCases[] = {
    // Saturation 1, hue 0 passes the site values through.
    {"UnequalTablesPassThrough", 60, 120, 180, 16384, 0, {60, 120, 180}},
    // Saturation 1.3: R2 = fl(77.9993) = 77, B2 = fl(-77.9993) = -78, g = 120 - fl4(-1) = 121.
    {"ProductsAndQuarterAreFloored", 60, 120, 180, 21299, 0, {43, 121, 198}},
    // The same with the differences swapped: R2 = fl(-77.9993) = -78, B2 = 77.
    {"NegativeRedDifferenceIsFloored", 180, 120, 60, 21299, 0, {198, 121, 43}},
    // Hue 90: R2 = -60, B2 = -60, g = 120 + 30.
    {"Hue90RotatesDifferences", 60, 120, 180, 0, 16384, {90, 150, 90}},
    // Saturation 1.9999: R2 = -256, B2 = 253, Y = 127, g = 128; blue 381 and red -128 clamp.
    {"BlueAndRedClampBothWays", 255, 128, 0, 32766, 0, {255, 128, 0}},
    // R2 = 0, B2 = -120, Y = 240, g = 270: green clamps to 255 while blue is 270 - 120, not
    // 255 - 120.
    {"GreenClampsOnItsOwn", 195, 255, 255, 32766, 0, {150, 255, 255}},
    // Saturation 0 leaves the luminance: Y = (255 + 0 + 0) / 4.
    {"SaturationZeroGivesGrey", 0, 0, 255, 0, 0, {63, 63, 63}},
};

class UniformColour : public ::testing::TestWithParam<std::tuple<Variant, ColourCase>> {};

TEST_P(UniformColour, GivesOneColourEverywhere) {
    const auto &[variant, k] = GetParam();
    constexpr int w = 24, h = 12, raw = 100;
    std::mt19937 rng(23);
    ReferenceSettings s = IdentitySettings(w, h);
    s.red = RandomTable(rng);
    s.green = RandomTable(rng);
    s.blue = RandomTable(rng);
    s.blue[raw] = k.blue;
    s.green[raw] = k.green;
    s.red[raw] = k.red;
    s.cosQ14 = k.cosQ14;
    s.sinQ14 = k.sinQ14;
    s.gainQ15 = 32767; // detail would show if any were found
    s.coring = 0;
    const std::vector<uint8_t> picture(w * h, raw);
    ExpectInteriorAndRing(Interpolate(variant, picture, s), w, h, k.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UniformColour,
                         ::testing::Combine(::testing::Values(Variant::EdgeDirected,
                                                              Variant::Bilinear),
                                            ::testing::ValuesIn(kColourCases)),
                         [](const auto &test) {
                             return VariantName(std::get<0>(test.param)) +
                                    std::get<1>(test.param).name;
                         });

// ---- Orientation ----------------------------------------------------------------------------

struct OrientationCase {
    const char *name;
    bool flip, mirror;
    int row, column; // where picture pixel (1, 1) lands in a 16 x 12 output
};

const OrientationCase kOrientationCases[] = {
    {"AsIs", false, false, 1, 1},
    {"FlippedBottomUp", true, false, 10, 1},
    {"FlippedAndMirrored", true, true, 10, 14},
    {"MirroredOnly", false, true, 1, 14},
};

class Orientation : public ::testing::TestWithParam<std::tuple<Variant, OrientationCase>> {};

TEST_P(Orientation, PixelOneOneLandsInItsCorner) {
    const auto &[variant, k] = GetParam();
    constexpr int w = 16, h = 12;
    // A bright, coloured 3 x 3 patch in the top-left corner of a flat picture: pixel (1, 1)
    // differs from the flat grey, which the three other corner pixels keep.
    std::vector<uint8_t> picture(w * h, 100);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            picture[r * w + c] = static_cast<uint8_t>(150 + 30 * r + 10 * c);
        }
    }
    ReferenceSettings s = PlainSettings(w, h);
    const std::array<uint8_t, 3> topLeft = OutputPixel(Interpolate(variant, picture, s), w, 1, 1);
    const std::array<uint8_t, 3> grey{100, 100, 100};
    ASSERT_NE(topLeft, grey);

    s.flip = k.flip;
    s.mirror = k.mirror;
    const std::vector<uint8_t> out = Interpolate(variant, picture, s);
    EXPECT_EQ(OutputPixel(out, w, k.row, k.column), topLeft);
    for (int row : {1, h - 2}) {
        for (int column : {1, w - 2}) {
            if (row != k.row || column != k.column) {
                EXPECT_EQ(OutputPixel(out, w, row, column), grey) << row << ", " << column;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Orientation,
                         ::testing::Combine(::testing::Values(Variant::EdgeDirected,
                                                              Variant::Bilinear),
                                            ::testing::ValuesIn(kOrientationCases)),
                         [](const auto &test) {
                             return VariantName(std::get<0>(test.param)) +
                                    std::get<1>(test.param).name;
                         });

} // namespace
} // namespace quvira::testing
