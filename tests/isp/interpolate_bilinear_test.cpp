// SPDX-License-Identifier: MIT
// Tests of the bilinear interpolation: whole pictures against a plain per-pixel version of the
// rules, the detail kernel at a brightness step, tone mapping in place, and the working block.
#include "isp/image_processor.h"
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "tests/isp/interpolate_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quvira::testing {
namespace {

// Checks the bilinear interpolation first against RenderModel over whole pictures, then one
// property at a time with small inputs. Interpolate is the shared path for the plain body: it
// builds a fresh Bayer buffer from the picture, presets the output with kRingFill so that writes
// to the outer ring show, and can hand back the buffer, which the call has tone-mapped in place.
// The last two tests go through the active kernel and the processor instead. Random data comes
// from fixed seeds, so a failure repeats.
std::vector<uint8_t> Interpolate(const std::vector<uint8_t> &picture, const ReferenceSettings &s,
                                 std::vector<uint8_t> *bayerOut = nullptr) {
    // Seeded anew on each call, so two calls with the same picture start from the same Bayer
    // buffer and differ only by their settings.
    std::mt19937 rng(3);
    std::vector<uint8_t> bayer = MakeBayer(picture, s.width, s.height, rng);
    std::vector<uint8_t> output(static_cast<size_t>(s.width) * s.height * 3, kRingFill);
    InterpolateBilinearPlain(bayer.data(), output.data(), nullptr, ToLibrary(s));
    if (bayerOut != nullptr) {
        *bayerOut = std::move(bayer);
    }
    return output;
}

class BilinearAgainstRules
    : public ::testing::TestWithParam<std::tuple<SettingsCase, PictureKind>> {};

TEST_P(BilinearAgainstRules, MatchesPlainRulesAndKeepsRing) {
    const auto &[c, kind] = GetParam();
    // Kind value 1 and width 160, for example, give 2000 + 77 + 160 = 2237. Settings and picture
    // are then drawn from one generator, so changing the order of the draws changes the data
    // behind a seed.
    const uint32_t seed = 2000u + static_cast<uint32_t>(kind) * 77u + c.width;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const ReferenceSettings s = MakeSettings(c, rng);
    const std::vector<uint8_t> picture = MakePicture(kind, c.width, c.height, rng);

    // The model gets the same kRingFill, so the comparison covers the ring as well as the
    // interpolated pixels.
    EXPECT_TRUE(SamePicture(Interpolate(picture, s),
                            RenderModel(Method::Bilinear, picture, s, kRingFill), c.width));
}

INSTANTIATE_TEST_SUITE_P(Cases, BilinearAgainstRules,
                         ::testing::Combine(::testing::ValuesIn(kSettingsCases),
                                            ::testing::Values(PictureKind::Noise,
                                                              PictureKind::Scene)),
                         [](const auto &test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) == PictureKind::Noise ? "Noise"
                                                                                   : "Scene");
                         });

// ---- The detail kernel at a brightness step -----------------------------------------------

struct StepCase {
    const char *name;
    int above, below;   // even samples above row 6 and from row 6 down
    int expectedDetail; // in rows 5 and 6 at gain 0.5 and coring 10; 0 in every other row
};

// K = 3 (below - above) in the two rows next to the step; e = K / 2 is cored by 10 and halved.
const StepCase kStepCases[] = {
    {"BrighterBelow", 100, 140, 25},   // K = 120, e = 60, cored 50
    {"DarkerBelow", 140, 100, -25},    // K = -120, e = -60, cored -50
    {"SmallStepIsCored", 100, 106, 0}, // K = 18, e = 9
    {"JustAboveCoring", 100, 108, 1},  // K = 24, e = 12, cored 2
};

class BilinearStep : public ::testing::TestWithParam<StepCase> {};

// Renders one picture twice with only the gain changed, so that subtracting the results leaves the
// detail alone. The samples lie between 100 and 140, which leaves room for a detail of 25 in
// either direction.
TEST_P(BilinearStep, DetailOnlyInTheTwoRowsAtTheStep) {
    const StepCase &k = GetParam();
    constexpr int w = 16, h = 12, stepRow = 6;
    std::vector<uint8_t> picture(w * h);
    for (int r = 0; r < h; ++r) {
        std::fill_n(picture.begin() + r * w, w,
                    static_cast<uint8_t>(r < stepRow ? k.above : k.below));
    }
    ReferenceSettings s = PlainSettings(w, h);
    s.coring = 10;
    const std::vector<uint8_t> plain = Interpolate(picture, s);
    // Q15 counts in steps of 1/32768, so 16384 is a gain of 0.5. Coring was set before the first
    // run and is the same in both.
    s.gainQ15 = 16384;
    const std::vector<uint8_t> sharpened = Interpolate(picture, s);

    // The ring is skipped because it holds kRingFill and no detail; rows 1 to 10 and columns 1 to
    // 14 remain.
    for (int r = 1; r < h - 1; ++r) {
        const int expected = (r == stepRow - 1 || r == stepRow) ? k.expectedDetail : 0;
        for (int c = 1; c < w - 1; ++c) {
            // Index 1 is green. The bytes are promoted to int before the subtraction, so a darker
            // result gives a negative number such as -25.
            ASSERT_EQ(OutputPixel(sharpened, w, r, c)[1] - OutputPixel(plain, w, r, c)[1], expected)
                << "row " << r << " column " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BilinearStep, ::testing::ValuesIn(kStepCases),
                         [](const auto &test) { return std::string(test.param.name); });

// ---- Tone mapping in place ------------------------------------------------------------------

TEST(BilinearToneMapping, MapsEveryByteBySiteAndMapsAgainOnASecondCall) {
    constexpr int w = 16, h = 8;
    std::mt19937 rng(11);
    // The three tables are replaced by separate random ones, so a byte mapped with another site's
    // table is likely to show.
    ReferenceSettings s = IdentitySettings(w, h);
    s.red = RandomTable(rng);
    s.green = RandomTable(rng);
    s.blue = RandomTable(rng);
    const std::vector<uint8_t> picture = MakePicture(PictureKind::Noise, w, h, rng);

    std::vector<uint8_t> bayer;
    Interpolate(picture, s, &bayer);
    const MirroredPicture mirrored(picture, w, h);
    // The buffer has a border of three samples on each side, so a row is 22 bytes: (-3, -3) is
    // byte 0 and (0, 0) is byte 3 * 22 + 3 = 69. The lambda refers to `bayer` itself and so sees
    // the second mapping later on.
    auto at = [&](int r, int c) { return int(bayer[(r + 3) * (w + 6) + c + 3]); };
    for (int r = -3; r < h + 3; ++r) {
        for (int c = -3; c < w + 3; ++c) {
            ASSERT_EQ(at(r, c), ToneOf(s, SiteOf(r, c), mirrored.Raw(r, c))) << r << ", " << c;
        }
    }

    // The buffer now holds mapped samples; a second call maps the picture samples once more.
    std::vector<uint8_t> once = bayer;
    std::vector<uint8_t> output(w * h * 3);
    InterpolateBilinearPlain(bayer.data(), output.data(), nullptr, ToLibrary(s));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            // Taken from the copy made before the second call, since that call overwrites `bayer`.
            // Only picture samples are compared here, not the border.
            const int mappedOnce = once[(r + 3) * (w + 6) + c + 3];
            ASSERT_EQ(at(r, c), ToneOf(s, SiteOf(r, c), mappedOnce)) << r << ", " << c;
        }
    }
}

// ---- The working block at 640 x 480 --------------------------------------------------------

TEST(BilinearWorkingBlock, BayerInsideScratchGivesTheSeparateBuffersResult) {
    constexpr int w = 640, h = 480;
    constexpr size_t pixels = size_t(w) * h;
    std::mt19937 rng(41);
    ReferenceSettings s = MakeSettings(kSettingsCases[2], rng);
    s.width = w;
    s.height = h;
    const std::vector<uint8_t> picture = MakePicture(PictureKind::Scene, w, h, rng);

    const InterpolateEntry interpolate = ActivePictureKernels().interpolateBilinear;

    std::vector<uint8_t> bayer = MakeBayer(picture, w, h, rng);
    std::vector<uint8_t> work(WorkBytes(pixels));
    std::vector<uint8_t> separate(pixels * 3, kRingFill);
    std::vector<uint8_t> block(WorkBytes(pixels));
    // Copied before either call runs: the first call tone-maps `bayer` in place, and a later copy
    // would be mapped twice.
    std::memcpy(block.data() + UntouchedStart(pixels), bayer.data(), bayer.size());
    std::vector<uint8_t> shared(pixels * 3, kRingFill);

    interpolate(bayer.data(), separate.data(), work.data(), ToLibrary(s));
    // The block is scratch and holds the input at the same time. Scratch writes that reached Bayer
    // samples still to be read would make `shared` differ from `separate`.
    interpolate(block.data() + UntouchedStart(pixels), shared.data(), block.data(), ToLibrary(s));

    EXPECT_TRUE(SamePicture(shared, separate, w));
}

// ---- Through the processor ----------------------------------------------------------------

TEST(BilinearProcessor, UsesTheProcessorsCurrentSettings) {
    constexpr int w = 160, h = 120;
    ProcessorTuning tuning;
    tuning.width = w;
    tuning.height = h;
    tuning.gamma = 0.7;
    tuning.saturation = 0.9;
    tuning.hueDegrees = -40.0;
    tuning.sharpenGainBilinear = 0.5;
    tuning.sharpenCoring = 4;
    tuning.flipVertical = true;
    ImageProcessor processor(tuning);
    // Must come before SettingsOf, so that the model's settings include the tables these gains
    // produce.
    processor.ApplyGains({0.8, 1.5});

    ReferenceSettings s = SettingsOf(processor, Interpolation::Bilinear);
    // With equal tables, an exchange of red and blue would go unnoticed.
    ASSERT_NE(s.red, s.blue) << "unequal gains should give unequal tables";

    std::mt19937 rng(6);
    const std::vector<uint8_t> picture = MakePicture(PictureKind::Scene, w, h, rng);
    std::vector<uint8_t> bayer = MakeBayer(picture, w, h, rng);
    std::vector<uint8_t> output(w * h * 3, kRingFill);
    std::vector<uint8_t> work(WorkBytes(size_t(w) * h));
    processor.Interpolate(Interpolation::Bilinear, bayer.data(), output.data(), work.data());

    // The model works from `picture`, which stays unmapped, while the processor was given the
    // separate `bayer` buffer.
    EXPECT_TRUE(SamePicture(output, RenderModel(Method::Bilinear, picture, s, kRingFill), w));
}

} // namespace
} // namespace quvira::testing
