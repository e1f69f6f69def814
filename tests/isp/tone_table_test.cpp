// SPDX-License-Identifier: MIT
// Tone tables: gamma curve, white-balance gains, the highlight knee, and which setter rebuilds
// what.
#include "isp/image_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quvira {
namespace {

TEST(ToneTables, DefaultsGiveThreeEqualGammaCurves) {
    ImageProcessor p;
    const uint8_t firstTwelve[12] = {0, 7, 11, 14, 17, 20, 22, 25, 27, 29, 31, 33};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(p.toneTableGreen[i], firstTwelve[i]) << "entry " << i;
    }
    EXPECT_EQ(p.toneTableGreen[128], 163);
    EXPECT_EQ(p.toneTableGreen[180], 203);
    EXPECT_EQ(p.toneTableGreen[254], 254);
    EXPECT_EQ(p.toneTableGreen[255], 255);
    EXPECT_EQ(0, std::memcmp(p.toneTableRed, p.toneTableGreen, 256));
    EXPECT_EQ(0, std::memcmp(p.toneTableBlue, p.toneTableGreen, 256));
}

enum class Site { Red, Blue };

struct KneeCase {
    double gainRed, gainBlue;
    Site site;
    int index;
    uint8_t expected;
    const char *why;
};

TEST(ToneTables, GainsAndHighlightKnee) {
    const KneeCase cases[] = {
        {0.7, 3.0, Site::Red, 179, 161, "below the knee: slope 0.7"},
        {0.7, 3.0, Site::Red, 180, 161, "the knee joins without a step"},
        {0.7, 3.0, Site::Red, 200, 189, "above the knee the slope is 1.75, not 3.0"},
        {0.7, 3.0, Site::Red, 240, 239, "above the knee the slope is 1.75, not 3.0"},
        {0.7, 3.0, Site::Red, 255, 255, "reaches full scale"},
        {0.7, 1.0, Site::Red, 255, 218, "the knee follows the other site's gain"},
        {3.0, 0.7, Site::Blue, 179, 161, "the blue table takes the red gain above its knee"},
        {3.0, 0.7, Site::Blue, 180, 161, "the blue table takes the red gain above its knee"},
        {3.0, 0.7, Site::Blue, 200, 189, "the blue table takes the red gain above its knee"},
        {1.0, 0.7, Site::Blue, 255, 218, "the blue table takes the red gain above its knee"},
        {0.7, 3.0, Site::Blue, 85, 255, "a gain of 3.0 saturates from 85 on"},
        {0.7, 3.0, Site::Blue, 84, 253, "84 x 3 = 252 is still below full scale"},
        {2.0, 2.0, Site::Red, 127, 254, "254 / 255 just below full scale"},
        {1.0, 3.0, Site::Red, 200, 218, "a gain of exactly 1.0 takes no knee"},
        {1.0, 3.0, Site::Red, 255, 255, "a gain of exactly 1.0 takes no knee"},
    };
    for (const auto &c : cases) {
        ImageProcessor p;
        p.SetWhiteBalanceGains(c.gainRed, c.gainBlue);
        const uint8_t *table = c.site == Site::Red ? p.toneTableRed : p.toneTableBlue;
        EXPECT_EQ(table[c.index], c.expected) << "red " << c.gainRed << ", blue " << c.gainBlue
                                              << ", entry " << c.index << ": " << c.why;
    }
}

TEST(ToneTables, GainOfOneMatchesTheGreenTableEvenWithAStrongOtherGain) {
    ImageProcessor p;
    p.SetWhiteBalanceGains(1.0, 3.0);
    EXPECT_EQ(0, std::memcmp(p.toneTableRed, p.toneTableGreen, 256));
}

TEST(ToneTables, GainOfTwoSaturatesTheUpperHalf) {
    ImageProcessor p;
    p.SetWhiteBalanceGains(2.0, 2.0);
    for (int i = 128; i < 256; ++i) {
        EXPECT_EQ(p.toneTableRed[i], 255) << i;
        EXPECT_EQ(p.toneTableBlue[i], 255) << i;
    }
    EXPECT_LT(p.toneTableRed[127], 255);
}

TEST(ToneTables, IndexZeroIsBlackForEveryPositiveGamma) {
    for (double g : {0.01, 0.45, 0.65, 1.0, 2.2}) {
        ImageProcessor p;
        p.SetWhiteBalanceGains(0.7, 3.0);
        p.SetGamma(g);
        EXPECT_EQ(p.toneTableRed[0], 0) << g;
        EXPECT_EQ(p.toneTableGreen[0], 0) << g;
        EXPECT_EQ(p.toneTableBlue[0], 0) << g;
        EXPECT_EQ(p.toneTableGreen[255], 255) << g;
    }
}

TEST(ToneTables, GammaOneIsTheIdentityOnGreen) {
    ImageProcessor p;
    p.SetGamma(1.0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(p.toneTableGreen[i], i);
    }
}

TEST(ToneTables, GammaZeroMakesEveryEntryFullScale) {
    ImageProcessor p;
    p.SetWhiteBalanceGains(0.7, 3.0);
    p.SetGamma(0.0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(p.toneTableRed[i], 255) << i;
        EXPECT_EQ(p.toneTableGreen[i], 255) << i;
        EXPECT_EQ(p.toneTableBlue[i], 255) << i;
    }
}

// A negative gain (possible only through negative gain limits in the tuning) must give black,
// not a value that wrapped round through the byte conversion.
TEST(ToneTables, NegativeGainGivesBlackNotWrappedValues) {
    for (double g : {0.65, 1.0, 2.0}) {
        ImageProcessor p;
        p.SetGamma(g);
        p.SetWhiteBalanceGains(-0.5, 1.0);
        for (int i = 1; i < 256; ++i) {
            ASSERT_EQ(p.toneTableRed[i], 0) << "gamma " << g << ", entry " << i;
        }
    }
}

TEST(ToneTables, SetWhiteBalanceGainsLeavesGreenAndSetGammaRebuildsAll) {
    ImageProcessor p;
    std::memset(p.toneTableGreen, 0x5A, 256);
    p.SetWhiteBalanceGains(1.2, 1.5);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(p.toneTableGreen[i], 0x5A) << "green table rebuilt by the gains, entry " << i;
    }
    EXPECT_EQ(p.toneTableRed[0], 0);

    std::memset(p.toneTableRed, 0x5A, 256);
    std::memset(p.toneTableBlue, 0x5A, 256);
    p.SetGamma(0.65);
    EXPECT_EQ(p.toneTableGreen[128], 163);
    EXPECT_EQ(p.toneTableRed[0], 0);
    EXPECT_EQ(p.toneTableBlue[0], 0);
    EXPECT_EQ(p.toneTableRed[255], 255);
    EXPECT_EQ(p.toneTableBlue[255], 255);
    // The rebuild keeps the stored gains: red 1.2 and blue 1.5 differ at mid scale.
    EXPECT_NE(p.toneTableRed[100], p.toneTableBlue[100]);
}

// The closing rebuilds the red and blue tables every frame, mostly from the gains of the frame
// before. Whatever the order of gains and gamma, each table must equal the one a fresh processor
// builds from the same settings, and an overwritten table must be rebuilt.
TEST(ToneTables, RebuildsInAnyOrderEqualFreshTables) {
    struct Step {
        double red, blue, gamma;
    };
    const Step steps[] = {{0.8, 1.5, 0.65}, {1.2, 1.1, 0.65}, {0.8, 1.5, 0.65},
                          {0.8, 1.5, 0.45}, {1.5, 0.8, 0.45}, {0.8, 1.5, 0.45}};
    ImageProcessor p;
    for (const Step &step : steps) {
        SCOPED_TRACE("red " + std::to_string(step.red) + ", blue " + std::to_string(step.blue) +
                     ", gamma " + std::to_string(step.gamma));
        ImageProcessor fresh;
        fresh.SetGamma(step.gamma);
        fresh.SetWhiteBalanceGains(step.red, step.blue);
        std::memset(p.toneTableRed, 0x33, sizeof p.toneTableRed);
        if (p.gamma != step.gamma)
            p.SetGamma(step.gamma);
        p.SetWhiteBalanceGains(step.red, step.blue);
        EXPECT_EQ(0, std::memcmp(p.toneTableRed, fresh.toneTableRed, 256));
        EXPECT_EQ(0, std::memcmp(p.toneTableBlue, fresh.toneTableBlue, 256));
    }
}

} // namespace
} // namespace quvira
