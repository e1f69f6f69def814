// SPDX-License-Identifier: MIT
// Tone tables: gamma curve, white-balance gains, the highlight knee, and rebuilding only what
// changed.
#include "isp/image_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quvira {
namespace {

// The tables for one gamma and pair of gains, built afresh.
ToneTables Tables(double gamma = 0.65, double red = 1.0, double blue = 1.0) {
    ToneTables t;
    t.Build(gamma, {red, blue});
    return t;
}

TEST(ToneTables, DefaultsGiveThreeEqualGammaCurves) {
    const ToneTables p = Tables();
    // These values fit 255 x (i / 255)^0.65 rounded to the nearest integer: entry 1 is 6.95, so 7;
    // entry 128 is 162.9, so 163; entry 180 is 203.3, so 203.
    const uint8_t firstTwelve[12] = {0, 7, 11, 14, 17, 20, 22, 25, 27, 29, 31, 33};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(p.Green()[i], firstTwelve[i]) << "entry " << i;
    }
    EXPECT_EQ(p.Green()[128], 163);
    EXPECT_EQ(p.Green()[180], 203);
    EXPECT_EQ(p.Green()[254], 254);
    EXPECT_EQ(p.Green()[255], 255);
    EXPECT_EQ(0, std::memcmp(p.Red(), p.Green(), 256));
    EXPECT_EQ(0, std::memcmp(p.Blue(), p.Green(), 256));
}

enum class Site { Red, Blue };

// One table entry to look up after a build. Both gains are given whichever site is read, because a
// table whose own gain is below 1.0 also depends on the other site's gain.
struct KneeCase {
    double gainRed, gainBlue;
    Site site;
    int index;
    uint8_t expected;
    const char *why;
};

TEST(ToneTables, GainsAndHighlightKnee) {
    // The expected values follow from scaling first and applying gamma second. Up to 180 the level
    // is multiplied by the table's own gain; past 180 a gain below 1.0 gives way to the other
    // site's gain, capped at 1.75. For red 0.7 and blue 3.0, entry 200 is 180 x 0.7 + 20 x 1.75 =
    // 161, and 255 x (161 / 255)^0.65 = 189.1 gives 189. With blue 1.0, entry 255 is only 126 + 75
    // = 201, which gives 218.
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
        const ToneTables p = Tables(0.65, c.gainRed, c.gainBlue);
        const uint8_t *table = c.site == Site::Red ? p.Red() : p.Blue();
        EXPECT_EQ(table[c.index], c.expected) << "red " << c.gainRed << ", blue " << c.gainBlue
                                              << ", entry " << c.index << ": " << c.why;
    }
}

TEST(ToneTables, GainOfOneMatchesTheGreenTableEvenWithAStrongOtherGain) {
    const ToneTables p = Tables(0.65, 1.0, 3.0);
    EXPECT_EQ(0, std::memcmp(p.Red(), p.Green(), 256));
}

TEST(ToneTables, GainOfTwoSaturatesTheUpperHalf) {
    const ToneTables p = Tables(0.65, 2.0, 2.0);
    // 128 x 2 = 256 passes full scale and is held at 255, while 127 x 2 = 254 stays just under it.
    for (int i = 128; i < 256; ++i) {
        EXPECT_EQ(p.Red()[i], 255) << i;
        EXPECT_EQ(p.Blue()[i], 255) << i;
    }
    EXPECT_LT(p.Red()[127], 255);
}

TEST(ToneTables, IndexZeroIsBlackForEveryPositiveGamma) {
    // Zero is left out because it makes level 0 full scale. At 0.01 the curve is nearly a step:
    // level 1 on green comes to about 241 while level 0 must stay 0.
    for (double g : {0.01, 0.45, 0.65, 1.0, 2.2}) {
        const ToneTables p = Tables(g, 0.7, 3.0);
        EXPECT_EQ(p.Red()[0], 0) << g;
        EXPECT_EQ(p.Green()[0], 0) << g;
        EXPECT_EQ(p.Blue()[0], 0) << g;
        EXPECT_EQ(p.Green()[255], 255) << g;
    }
}

TEST(ToneTables, GammaOneIsTheIdentityOnGreen) {
    const ToneTables p = Tables(1.0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(p.Green()[i], i);
    }
}

TEST(ToneTables, GammaZeroMakesEveryEntryFullScale) {
    // Anything to the power 0 is 1, 0 itself included, so the gains and the knee drop out and
    // entry 0 is 255 too.
    const ToneTables p = Tables(0.0, 0.7, 3.0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(p.Red()[i], 255) << i;
        EXPECT_EQ(p.Green()[i], 255) << i;
        EXPECT_EQ(p.Blue()[i], 255) << i;
    }
}

// A negative gain (possible only through negative gain limits in the tuning) must give black,
// not a value that wrapped round through the byte conversion.
TEST(ToneTables, NegativeGainGivesBlackNotWrappedValues) {
    // A negative level behaves differently under these three powers: 0.65 has no real result, 1.0
    // keeps the sign and 2.0 turns it positive, so clamping only after the power would let bright
    // values through at 2.0.
    for (double g : {0.65, 1.0, 2.0}) {
        const ToneTables p = Tables(g, -0.5, 1.0);
        for (int i = 1; i < 256; ++i) {
            ASSERT_EQ(p.Red()[i], 0) << "gamma " << g << ", entry " << i;
        }
    }
}

// Every frame asks for the red and blue tables, mostly for the gains of the frame before. Whatever
// the order of gains and gamma, each table must equal the one built afresh from the same inputs.
TEST(ToneTables, RebuildsInAnyOrderEqualFreshTables) {
    struct Step {
        double red, blue, gamma;
    };
    // The steps change both gains, return to earlier ones, change gamma alone, swap the gains, and
    // end on -0.0 followed by 0.0. Those two compare equal, so a check for unchanged gains may
    // keep the tables of the step before, and they must still match.
    const Step steps[] = {{0.8, 1.5, 0.65}, {1.2, 1.1, 0.65},  {0.8, 1.5, 0.65},
                          {0.8, 1.5, 0.45}, {1.5, 0.8, 0.45},  {0.8, 1.5, 0.45},
                          {1.5, 0.8, 0.65}, {1.5, -0.0, 0.65}, {1.5, 0.0, 0.65}};
    ToneTables p;
    for (const Step &step : steps) {
        SCOPED_TRACE("red " + std::to_string(step.red) + ", blue " + std::to_string(step.blue) +
                     ", gamma " + std::to_string(step.gamma));
        const ToneTables fresh = Tables(step.gamma, step.red, step.blue);
        p.Build(step.gamma, {step.red, step.blue});
        EXPECT_EQ(0, std::memcmp(p.Red(), fresh.Red(), 256));
        EXPECT_EQ(0, std::memcmp(p.Green(), fresh.Green(), 256));
        EXPECT_EQ(0, std::memcmp(p.Blue(), fresh.Blue(), 256));
    }
}

} // namespace
} // namespace quvira
