// SPDX-License-Identifier: MIT
// ImageProcessor construction, derived geometry and the fixed-point copies made by its setters.
#include "isp/image_processor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quvira {
namespace {

// The fixed-point coefficients of the default settings: saturation 1.3 at hue 0, statistics
// rotation 30 degrees at scale 1.0, sharpen gain 0.5.
void ExpectDefaultCoefficients(const ImageProcessor &p) {
    EXPECT_EQ(p.chromaCosQ14, 21299);
    EXPECT_EQ(p.chromaSinQ14, 0);
    EXPECT_EQ(p.statRotationQ14[0], 14189);
    EXPECT_EQ(p.statRotationQ14[1], -8192);
    EXPECT_EQ(p.statRotationQ14[2], 8192);
    EXPECT_EQ(p.statRotationQ14[3], 14189);
    EXPECT_EQ(p.statScaleQ14, 16384);
    EXPECT_EQ(p.sharpenGainQ15, 16384);
}

TEST(ImageProcessorConstruction, DerivedValuesOfTheDefaults) {
    ImageProcessor p;
    EXPECT_EQ(p.rowsPerPass, 144);
    EXPECT_EQ(p.rowPairCursor, 0u);
    EXPECT_EQ(p.lumaLow, 50);
    ExpectDefaultCoefficients(p);
    EXPECT_EQ(p.sharpenCoring, 10);
    EXPECT_EQ(p.sharpenCoringNegative, -10);

    EXPECT_EQ(p.geometry.stride, 358);
    EXPECT_EQ(p.geometry.diagonal, 359);
    EXPECT_EQ(p.geometry.groupsPerRow, 44);
    EXPECT_EQ(p.geometry.rowPairs, 144);
    EXPECT_EQ(p.geometry.cellTotal, 25344);
    EXPECT_EQ(p.geometry.rowPairStep, 364);
    EXPECT_EQ(p.geometry.recordsPerRowPair, 528);
}

// The same values must come from recomputing the coefficients with the default settings, so a
// setter that converts differently from the construction shows here.
TEST(ImageProcessorConstruction, SettersReproduceTheDefaultCoefficients) {
    ImageProcessor p;
    p.SetSaturation(1.3);
    p.SetHue(0.0);
    p.SetStatisticsRotation(30.0, 1.0);
    p.SetSharpenGain(0.5);
    ExpectDefaultCoefficients(p);
}

TEST(ImageProcessorGeometry, SetResolutionRecomputesGeometryOnly) {
    ImageProcessor p;
    uint8_t red[256];
    std::memcpy(red, p.toneTableRed, sizeof red);
    p.SetResolution(640, 480);
    EXPECT_EQ(p.width, 640u);
    EXPECT_EQ(p.height, 480u);
    EXPECT_EQ(p.geometry.stride, 646);
    EXPECT_EQ(p.geometry.diagonal, 647);
    EXPECT_EQ(p.geometry.groupsPerRow, 80);
    EXPECT_EQ(p.geometry.rowPairs, 240);
    EXPECT_EQ(p.geometry.cellTotal, 76800);
    EXPECT_EQ(p.geometry.rowPairStep, 652);
    EXPECT_EQ(p.geometry.recordsPerRowPair, 960);
    EXPECT_EQ(p.rowsPerPass, 144) << "SetResolution must leave rowsPerPass alone";
    EXPECT_EQ(0, std::memcmp(red, p.toneTableRed, sizeof red));
}

struct RowsPerPassCase {
    uint32_t width, height;
    uint16_t argument;
    uint16_t expected;
};

TEST(ImageProcessorSettings, SetRowsPerPass) {
    const RowsPerPassCase cases[] = {
        {352, 288, 0, 1},                            // no height: one row pair per pass
        {352, 288, 1, 1},     {352, 288, 3, 1},      // odd heights round down
        {352, 288, 288, 144}, {352, 288, 1000, 144}, // taller than the picture: capped at H / 2
        {640, 480, 480, 240}, {160, 120, 480, 60},   {160, 120, 121, 60},
    };
    for (const auto &c : cases) {
        ImageProcessor p;
        p.SetResolution(c.width, c.height);
        p.SetRowsPerPass(c.argument);
        EXPECT_EQ(p.rowsPerPass, c.expected)
            << c.width << " x " << c.height << ", argument " << c.argument;
    }
}

struct ChromaCase {
    double saturation, hue;
    double storedSaturation;
    int16_t cosQ14, sinQ14;
};

TEST(ImageProcessorSettings, SaturationAndHueCoefficients) {
    const ChromaCase cases[] = {
        {2.5, 0.0, 1.9999, 32766, 0}, // held at 1.9999
        {-1.0, 0.0, 0.0, 0, 0},       // held at 0
        {1.9999, 0.0, 1.9999, 32766, 0},  {1.0, 0.0, 1.0, 16384, 0},
        {1.3, 90.0, 1.3, 0, 21299},       // degrees, not radians
        {1.3, 180.0, 1.3, -21299, 0},     // -21299.2 rounds away from zero to -21299
        {1.3, -30.0, 1.3, 18446, -10650}, // 1.3 x (0.866, -0.5) x 16384
        {1.0, 60.0, 1.0, 8192, 14189},
    };
    for (const auto &c : cases) {
        ImageProcessor p;
        p.SetHue(c.hue);
        p.SetSaturation(c.saturation);
        EXPECT_DOUBLE_EQ(p.saturation, c.storedSaturation) << c.saturation;
        EXPECT_EQ(p.chromaCosQ14, c.cosQ14) << c.saturation << " at " << c.hue;
        EXPECT_EQ(p.chromaSinQ14, c.sinQ14) << c.saturation << " at " << c.hue;
        // SetHue after SetSaturation must use the stored (limited) saturation.
        ImageProcessor q;
        q.SetSaturation(c.saturation);
        q.SetHue(c.hue);
        EXPECT_EQ(q.chromaCosQ14, c.cosQ14) << c.saturation << " at " << c.hue;
        EXPECT_EQ(q.chromaSinQ14, c.sinQ14) << c.saturation << " at " << c.hue;
    }
}

TEST(ImageProcessorSettings, SharpenGainQ15SaturatesInsteadOfWrapping) {
    const struct {
        double gain;
        int16_t q15;
    } cases[] = {
        {0.5, 16384},   {0.2, 6554},  {0.0, 0},       {0.99998, 32767},
        {1.0, 32767},   {1.5, 32767}, {-0.5, -16383}, // -16384 + 0.5 truncates towards zero
        {-2.0, -32768},
    };
    for (const auto &c : cases) {
        ImageProcessor p;
        p.SetSharpenGain(c.gain);
        EXPECT_DOUBLE_EQ(p.sharpenGain, c.gain);
        EXPECT_EQ(p.sharpenGainQ15, c.q15) << c.gain;
    }
}

TEST(ImageProcessorSettings, StatisticsRotationAndScale) {
    const struct {
        double degrees, scale;
        int16_t k[4];
        int16_t scaleQ14;
    } cases[] = {
        {30.0, 1.0, {14189, -8192, 8192, 14189}, 16384},
        {0.0, 0.5, {16384, 0, 0, 16384}, 8192},
        {90.0, 1.0, {0, -16384, 16384, 0}, 16384},
        {-45.0, 1.0, {11585, 11585, -11585, 11585}, 16384},
        {30.0, 1.9999, {14189, -8192, 8192, 14189}, 32766},
        {30.0, 2.0, {14189, -8192, 8192, 14189}, 32767}, // 32768.5 does not fit: saturates
        {30.0, 5.0, {14189, -8192, 8192, 14189}, 32767},
        {30.0, -3.0, {14189, -8192, 8192, 14189}, -32768},
    };
    for (const auto &c : cases) {
        ImageProcessor p;
        p.SetStatisticsRotation(c.degrees, c.scale);
        EXPECT_DOUBLE_EQ(p.statAngleDegrees, c.degrees);
        EXPECT_DOUBLE_EQ(p.statScale, c.scale);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p.statRotationQ14[i], c.k[i]) << c.degrees << " degrees, k" << i;
        }
        EXPECT_EQ(p.statScaleQ14, c.scaleQ14) << "scale " << c.scale;
    }
}

TEST(ImageProcessorSettings, PlainStores) {
    ImageProcessor p;
    p.SetSharpenCoring(25);
    EXPECT_EQ(p.sharpenCoring, 25);
    EXPECT_EQ(p.sharpenCoringNegative, -25);
    p.SetSharpenCoring(-32768);
    EXPECT_EQ(p.sharpenCoringNegative, 32767) << "the negative of -32768 must not wrap";

    p.SetGainLimits(1.1, 0.9, 2.5, 0.8);
    EXPECT_DOUBLE_EQ(p.gainRedMax, 1.1);
    EXPECT_DOUBLE_EQ(p.gainRedMin, 0.9);
    EXPECT_DOUBLE_EQ(p.gainBlueMax, 2.5);
    EXPECT_DOUBLE_EQ(p.gainBlueMin, 0.8);

    p.SetChromaWindow(100, -50, 20, -70); // aMax, aMin, bMax, bMin
    EXPECT_EQ(p.chromaAMax, 100);
    EXPECT_EQ(p.chromaAMin, -50);
    EXPECT_EQ(p.chromaBMax, 20);
    EXPECT_EQ(p.chromaBMin, -70);

    p.SetOutputOrientation(1, 0);
    EXPECT_EQ(p.flipVertical, 1);
    EXPECT_EQ(p.mirrorHorizontal, 0);
}

} // namespace
} // namespace quvira
