// SPDX-License-Identifier: MIT
// The processor's settings: derived geometry and the fixed-point copies built from the choices,
// and what reconfiguring keeps.
#include "isp/image_processor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quvira {
namespace {

// The fixed-point coefficients of the default choices: saturation 1.3 at hue 0, statistics
// rotation 30 degrees at scale 1.0, sharpen gains 0.2 (edge-directed) and 0.5 (bilinear).
TEST(ProcessorSettings, DerivedValuesOfTheDefaults) {
    // The chroma pair is saturation times cosine and sine of the hue, in units of 1/16384: 1.3 x
    // 16384 = 21299.2 gives 21299, and hue 0 leaves the sine at 0.
    const ProcessorSettings s;
    EXPECT_EQ(s.Coefficients().cosQ14, 21299);
    EXPECT_EQ(s.Coefficients().sinQ14, 0);
    const RecordCoefficients &k = s.Statistics().coefficients;
    // The four values form a rotation matrix in the order cos, -sin, sin, cos: cos 30 x 16384 =
    // 14188.9 gives 14189, and sin 30 gives 8192.
    EXPECT_EQ(k.k0, 14189);
    EXPECT_EQ(k.k1, -8192);
    EXPECT_EQ(k.k2, 8192);
    EXPECT_EQ(k.k3, 14189);
    EXPECT_EQ(k.scale, 16384);
    // Sharpen gains use units of 1/32768 instead: 0.2 x 32768 = 6553.6 gives 6554.
    EXPECT_EQ(s.Coefficients().gainQ15EdgeDirected, 6554);
    EXPECT_EQ(s.Coefficients().gainQ15Bilinear, 16384);
    EXPECT_EQ(s.Coefficients().coring, 10);
    EXPECT_EQ(s.Coefficients().directionThreshold, 10);

    // These figures belong to a default picture of 352 x 288, by the same ratios as in the next
    // test.
    EXPECT_EQ(s.Geometry().stride, 358);
    EXPECT_EQ(s.Geometry().groupsPerRow, 44);
    EXPECT_EQ(s.Geometry().rowPairs, 144);
    EXPECT_EQ(s.Geometry().cellTotal, 25344);
    EXPECT_EQ(s.Geometry().recordsPerRowPair, 528);

    EXPECT_EQ(ImageProcessor().State().lumaLow, 50);
}

// For 640 x 480 the stride is width + 6, groups are width / 8, row pairs height / 2, cells one per
// 2 x 2 pixels (640 x 480 / 4 = 76800), and records per row pair width x 3 / 2.
TEST(ProcessorSettings, GeometryFollowsTheSize) {
    ProcessorTuning t;
    t.width = 640;
    t.height = 480;
    const ProcessorSettings s(t);
    EXPECT_EQ(s.Geometry().stride, 646);
    EXPECT_EQ(s.Geometry().groupsPerRow, 80);
    EXPECT_EQ(s.Geometry().rowPairs, 240);
    EXPECT_EQ(s.Geometry().cellTotal, 76800);
    EXPECT_EQ(s.Geometry().recordsPerRowPair, 960);
}

// Reconfiguring replaces the settings but keeps what the rules carry between frames, and the
// tone tables follow a new gamma with the gains already applied.
TEST(ProcessorSettings, ConfigureKeepsTheFrameToFrameState) {
    ImageProcessor p;
    // Gains go in before Configure, so finding them afterwards shows that they were carried over
    // and not set anew.
    p.ApplyGains({1.2, 1.5});
    ProcessorTuning t;
    t.gamma = 0.8;
    t.width = 160;
    t.height = 120;
    p.Configure(t);
    EXPECT_EQ(p.State().gains.red, 1.2);
    EXPECT_EQ(p.State().gains.blue, 1.5);
    // 160 x 120 / 4 = 4800 shows that the new size did take effect while the gains stayed.
    EXPECT_EQ(p.Settings().Geometry().cellTotal, 4800);

    // The reference tables combine the new gamma with the old gains; keeping the old gamma or
    // resetting the gains in Configure should show up as a difference in the bytes.
    ToneTables expected;
    expected.Build(0.8, {1.2, 1.5});
    EXPECT_EQ(0, std::memcmp(p.Tones().Red(), expected.Red(), 256));
    EXPECT_EQ(0, std::memcmp(p.Tones().Green(), expected.Green(), 256));
    EXPECT_EQ(0, std::memcmp(p.Tones().Blue(), expected.Blue(), 256));
}

// One row of the chroma test: the saturation and hue asked for, the saturation the settings report
// after limiting, and the resulting coefficients.
struct ChromaCase {
    double saturation, hue;
    double storedSaturation;
    int16_t cosQ14, sinQ14;
};

// The limit of 1.9999 keeps the product within 16 bits: 1.9999 x 16384 = 32766.4 gives 32766,
// whereas 2.0 would give 32768, one past the largest int16_t.
TEST(ProcessorSettings, SaturationAndHueCoefficients) {
    const ChromaCase cases[] = {
        {2.5, 0.0, 1.9999, 32766, 0}, // held at 1.9999
        {-1.0, 0.0, 0.0, 0, 0},       // held at 0
        {1.9999, 0.0, 1.9999, 32766, 0},
        {1.0, 0.0, 1.0, 16384, 0},
        {1.3, 90.0, 1.3, 0, 21299},       // degrees, not radians
        {1.3, 180.0, 1.3, -21299, 0},     // -21299.2 rounds away from zero to -21299
        {1.3, -30.0, 1.3, 18446, -10650}, // 1.3 x (0.866, -0.5) x 16384
        {1.0, 60.0, 1.0, 8192, 14189},
        {2.5, 90.0, 1.9999, 0, 32766}, // the held saturation is the one rotated
    };
    for (const auto &c : cases) {
        ProcessorTuning t;
        t.saturation = c.saturation;
        t.hueDegrees = c.hue;
        const ProcessorSettings s(t);
        EXPECT_DOUBLE_EQ(s.Tuning().saturation, c.storedSaturation) << c.saturation;
        EXPECT_EQ(s.Coefficients().cosQ14, c.cosQ14) << c.saturation << " at " << c.hue;
        EXPECT_EQ(s.Coefficients().sinQ14, c.sinQ14) << c.saturation << " at " << c.hue;
    }
}

// The expected values follow gain x 32768 + 0.5, truncated and then held to the int16_t range. So
// 1.0 gives 32768.5 and is held at 32767, and -2.0 is held at -32768; wrapping would turn a strong
// gain into one of the opposite sign.
TEST(ProcessorSettings, SharpenGainQ15SaturatesInsteadOfWrapping) {
    const struct {
        double gain;
        int16_t q15;
    } cases[] = {
        {0.5, 16384},   {0.2, 6554},  {0.0, 0},       {0.99998, 32767},
        {1.0, 32767},   {1.5, 32767}, {-0.5, -16383}, // -16384 + 0.5 truncates towards zero
        {-2.0, -32768},
    };
    for (const auto &c : cases) {
        // Each tuning changes one gain and leaves the other at its default, so a mix-up of the two
        // fields shows.
        ProcessorTuning edge, bilinear;
        edge.sharpenGainEdgeDirected = c.gain;
        bilinear.sharpenGainBilinear = c.gain;
        EXPECT_EQ(ProcessorSettings(edge).Coefficients().gainQ15EdgeDirected, c.q15) << c.gain;
        EXPECT_EQ(ProcessorSettings(bilinear).Coefficients().gainQ15Bilinear, c.q15) << c.gain;
        // Each method reads its own gain.
        const ImageProcessor p(edge);
        EXPECT_EQ(p.InterpolationSettingsFor(Interpolation::EdgeDirected).gainQ15, c.q15);
        // Still the default 0.5 x 32768, whatever the edge-directed gain is.
        EXPECT_EQ(p.InterpolationSettingsFor(Interpolation::Bilinear).gainQ15, 16384);
    }
}

// Angle and scale are independent: the rows at 30 degrees share one matrix while the scale varies.
// Matrix entries round to nearest below zero as well, so -45 degrees gives -11585.2 and then
// -11585, and the negative angle swaps the signs of k1 and k2.
TEST(ProcessorSettings, StatisticsRotationAndScale) {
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
        ProcessorTuning t;
        t.statisticsAngleDegrees = c.degrees;
        t.statisticsScale = c.scale;
        // Copied by value, because the temporary settings object is gone after this statement.
        const RecordCoefficients k = ProcessorSettings(t).Statistics().coefficients;
        const int16_t got[4] = {k.k0, k.k1, k.k2, k.k3};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i], c.k[i]) << c.degrees << " degrees, k" << i;
        }
        EXPECT_EQ(k.scale, c.scaleQ14) << "scale " << c.scale;
    }
}

// The interpolation settings carry the choices and the processor's current tone tables.
TEST(ProcessorSettings, InterpolationSettingsOfTheChoices) {
    ProcessorTuning t;
    t.width = 160;
    t.height = 120;
    t.sharpenCoring = 25;
    // Only one of the two flips is set, so the checks below would catch them being swapped.
    t.flipVertical = true;
    const ImageProcessor p(t);
    const InterpolationSettings s = p.InterpolationSettingsFor(Interpolation::EdgeDirected);
    EXPECT_EQ(s.width, 160);
    EXPECT_EQ(s.height, 120);
    EXPECT_EQ(s.coring, 25);
    EXPECT_TRUE(s.flipVertical);
    EXPECT_FALSE(s.mirrorHorizontal);
    // These compare addresses, not contents: the settings point at the processor's own tables, so
    // they must not be used after the processor is gone.
    EXPECT_EQ(s.toneRed, p.Tones().Red());
    EXPECT_EQ(s.toneGreen, p.Tones().Green());
    EXPECT_EQ(s.toneBlue, p.Tones().Blue());
}

} // namespace
} // namespace quvira
