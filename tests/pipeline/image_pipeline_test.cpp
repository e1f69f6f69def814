// SPDX-License-Identifier: MIT
// ImagePipeline configuration: construction, tuning, the interpolation chosen, resolution modes,
// decoder mode, release, and the trailer flags.
#include "pipeline/image_pipeline.h"

#include "decode/frame_decoder.h"
#include "isp/image_processor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quvira {
namespace {

// The choices the processor's settings were built from.
const ProcessorTuning &ProcessorChoices(const ImagePipeline &pipeline) {
    // Reads through the processor, which Release() sets to null, so this helper and ChosenGainQ15
    // need a pipeline that still has its stages.
    return pipeline.processor->Settings().Tuning();
}

// The detail gain, Q15, the chosen interpolation is handed.
int32_t ChosenGainQ15(const ImagePipeline &pipeline) {
    // Goes by the interpolation chosen at the time of the call, so the result moves between the
    // two tuned gains when the choice changes. In Q15, 1.0 is 32768.
    return pipeline.processor->InterpolationSettingsFor(pipeline.ChosenInterpolation()).gainQ15;
}

TEST(ImagePipelineConstruction, StartsEdgeDirectedWithItsSharpenGain) {
    ImagePipeline pipeline;
    ASSERT_NE(pipeline.trailer, nullptr);
    ASSERT_NE(pipeline.decoder, nullptr);
    ASSERT_NE(pipeline.processor, nullptr);
    EXPECT_EQ(pipeline.width, 352u);
    EXPECT_EQ(pipeline.height, 288u);
    EXPECT_EQ(pipeline.resolutionMode, 3);
    // The border ring is requested from the start. Tests that look for a new request therefore
    // clear this flag first, or the initial 1 would pass for one.
    EXPECT_EQ(pipeline.borderPending, 1);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::EdgeDirected);
    EXPECT_EQ(ProcessorChoices(pipeline).sharpenGainEdgeDirected, 0.2);
    EXPECT_EQ(ProcessorChoices(pipeline).sharpenGainBilinear, 0.5);
    // 0.2 x 32768 = 6553.6, and adding a half before truncating gives 6554.
    EXPECT_EQ(ChosenGainQ15(pipeline), 6554);
}

TEST(ImagePipelineConstruction, ReleaseDropsEveryStageAndMayRunTwice) {
    ImagePipeline pipeline;
    pipeline.SetDecoderMode(9); // builds the decoder's tables, which Release must free
    pipeline.Release();
    EXPECT_EQ(pipeline.trailer, nullptr);
    EXPECT_EQ(pipeline.decoder, nullptr);
    EXPECT_EQ(pipeline.processor, nullptr);
    // By now the three pointers are null, so the second call, and the destructor after it, must
    // cope with a pipeline whose stages are gone.
    pipeline.Release();
}

// A record with a distinct value in every applied field.
TuningRecord DistinctTuning() {
    // interpolationVariant is left unset, which selects edge-directed; a test of other variants
    // sets it itself. The unapplied fields share 999, a value no applied field uses, so one that
    // leaked into a checked setting would show up in EveryFieldReachesItsSetting.
    TuningRecord t;
    t.statisticsScale = 1200;
    t.statisticsAngle = 45;
    t.chromaAMax = 250;
    t.chromaAMin = 70;
    t.chromaBMax = 140;
    t.chromaBMin = 50;
    t.brightFraction = 50;
    t.lumaHigh = 220;
    t.redGainMax = 1400;
    t.redGainMin = 600;
    t.blueGainMax = 2500;
    t.blueGainMin = 900;
    t.saturation = 1100;
    t.hue = 10;
    t.sharpenCoring = 7;
    t.sharpenGainEdgeDirected = 300;
    t.sharpenGainBilinear = 600;
    t.gamma = 700;
    // Read into the record but never applied.
    t.unusedC013 = 999;
    t.unusedC014 = 999;
    t.unusedC017 = 999;
    t.unusedC018 = 999;
    t.unusedC023 = 999;
    t.unusedE001 = 999;
    return t;
}

TEST(ImagePipelineTuning, EveryFieldReachesItsSetting) {
    ImagePipeline pipeline;
    EXPECT_EQ(pipeline.ApplyTuning(DistinctTuning()), 1);
    const ProcessorTuning &p = ProcessorChoices(pipeline);
    // Scaled values are the stored integer times 0.001 (not divided by 1000: the two can differ
    // in the last bit).
    EXPECT_EQ(p.gainLimits.redMax, 1400 * 0.001);
    EXPECT_EQ(p.gainLimits.redMin, 600 * 0.001);
    EXPECT_EQ(p.gainLimits.blueMax, 2500 * 0.001);
    EXPECT_EQ(p.gainLimits.blueMin, 900 * 0.001);
    EXPECT_EQ(p.statisticsAngleDegrees, 45.0);
    EXPECT_EQ(p.statisticsScale, 1200 * 0.001);
    // Chroma limits are stored with an offset of 128 and applied without it: 250 - 128 = 122 and
    // 70 - 128 = -58. The luma limit and the coring are taken as they stand, and the angles as
    // whole degrees.
    EXPECT_EQ(p.chromaAMax, 122);
    EXPECT_EQ(p.chromaAMin, -58);
    EXPECT_EQ(p.chromaBMax, 12);
    EXPECT_EQ(p.chromaBMin, -78);
    EXPECT_EQ(p.lumaHigh, 220);
    EXPECT_EQ(p.brightFraction, 50 * 0.001);
    EXPECT_EQ(p.saturation, 1100 * 0.001);
    EXPECT_EQ(p.hueDegrees, 10.0);
    EXPECT_EQ(p.gamma, 700 * 0.001);
    EXPECT_EQ(p.sharpenCoring, 7);
    // Both sharpen gains are kept though only one is in use, so a later switch of interpolation
    // needs no new tuning.
    EXPECT_EQ(p.sharpenGainEdgeDirected, 300 * 0.001);
    EXPECT_EQ(p.sharpenGainBilinear, 600 * 0.001);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::EdgeDirected);
    EXPECT_EQ(ChosenGainQ15(pipeline), 9830); // 0.3 x 32768, plus a half, truncated
    // The pipeline's record of the choices is the one the processor was built from.
    EXPECT_EQ(pipeline.Tuning().gamma, p.gamma);
}

// A COLOR key holding only V001 = 2: every other setting arrives as 0, not as its default.
TEST(ImagePipelineTuning, OnlyVariantValuePresentAppliesZeroesAndVariantZero) {
    ImagePipeline pipeline;
    pipeline.borderPending = 0;
    TuningRecord t;
    t.interpolationVariant = 2;
    pipeline.ApplyTuning(t);
    const ProcessorTuning &p = ProcessorChoices(pipeline);
    EXPECT_EQ(p.gamma, 0.0);
    EXPECT_EQ(p.saturation, 0.0);
    EXPECT_EQ(p.hueDegrees, 0.0);
    EXPECT_EQ(p.gainLimits.redMax, 0.0);
    EXPECT_EQ(p.gainLimits.redMin, 0.0);
    EXPECT_EQ(p.gainLimits.blueMax, 0.0);
    EXPECT_EQ(p.gainLimits.blueMin, 0.0);
    // A stored 0 still has the offset of 128 taken off, so absent limits become -128 rather than
    // 0, and maximum and minimum coincide.
    EXPECT_EQ(p.chromaAMax, -128);
    EXPECT_EQ(p.chromaAMin, -128);
    EXPECT_EQ(p.chromaBMax, -128);
    EXPECT_EQ(p.chromaBMin, -128);
    EXPECT_EQ(p.lumaHigh, 0);
    EXPECT_EQ(p.brightFraction, 0.0);
    EXPECT_EQ(p.statisticsAngleDegrees, 0.0);
    EXPECT_EQ(p.statisticsScale, 0.0);
    EXPECT_EQ(p.sharpenCoring, 0); // 0 passes the range test
    EXPECT_EQ(p.sharpenGainBilinear, 0.0);
    EXPECT_EQ(ChosenGainQ15(pipeline), 0);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::Bilinear);
    EXPECT_EQ(pipeline.borderPending, 1);

    // The picture-reading path chooses edge-directed again before a picture of a known size.
    ASSERT_EQ(pipeline.SetResolutionMode(1), 1);
    pipeline.SelectVariant(0);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::EdgeDirected);
    EXPECT_EQ(ChosenGainQ15(pipeline), 0); // the edge-directed tuned gain, C020 absent
}

TEST(ImagePipelineTuning, CoringOutsideZeroToFiftyIsSkipped) {
    struct Case {
        int32_t c019;
        int16_t expected;
    };
    // 16,777,215 is how a stored -1 arrives; a skipped step keeps the previous coring (10).
    const Case cases[] = {{0, 0}, {50, 50}, {51, 10}, {16777215, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE("C019 = " + std::to_string(c.c019));
        // A new pipeline per case, because a refused value keeps what was there: 51 must leave the
        // constructed 10, not the 50 of the case before.
        ImagePipeline pipeline;
        TuningRecord t = DistinctTuning();
        t.sharpenCoring = c.c019;
        pipeline.ApplyTuning(t);
        EXPECT_EQ(ProcessorChoices(pipeline).sharpenCoring, c.expected);
        // DistinctTuning leaves edge-directed chosen, yet bilinear must get the new coring as
        // well: the tuning holds one coring but two sharpen gains.
        EXPECT_EQ(pipeline.processor->InterpolationSettingsFor(Interpolation::Bilinear).coring,
                  c.expected);
    }
}

TEST(ImagePipelineTuning, VariantComesFromTheLowByteOfV001) {
    struct Case {
        int32_t v001;
        bool edgeDirected;
    };
    // Only the low 8 bits count: 256 is 0x100 and acts as 0, 259 as 3, 258 as 2, and 16777215 as
    // 255. Low bytes 0, 1 and 3 give edge-directed; 2, 4 and 255 give bilinear.
    const Case cases[] = {{0, true},    {1, true},   {3, true},   {2, false},   {4, false},
                          {255, false}, {256, true}, {259, true}, {258, false}, {16777215, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("V001 = " + std::to_string(c.v001));
        ImagePipeline pipeline;
        pipeline.borderPending = 0;
        TuningRecord t = DistinctTuning();
        t.interpolationVariant = c.v001;
        pipeline.ApplyTuning(t);
        EXPECT_EQ(pipeline.ChosenInterpolation(),
                  c.edgeDirected ? Interpolation::EdgeDirected : Interpolation::Bilinear);
        // Only a change away from the constructed edge-directed interpolation asks for the ring.
        EXPECT_EQ(pipeline.borderPending, c.edgeDirected ? 0 : 1);
        // 0.3 x 32768 + 0.5 = 9830.9 truncates to 9830, and 0.6 x 32768 + 0.5 = 19661.3 to 19661.
        EXPECT_EQ(ChosenGainQ15(pipeline), c.edgeDirected ? 9830 : 19661); // 0.3, 0.6
    }
}

TEST(ImagePipelineInterpolation, SwitchingSetsBorderAndItsGain) {
    ImagePipeline pipeline;
    pipeline.borderPending = 0;
    pipeline.SelectVariant(2);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::Bilinear);
    EXPECT_EQ(pipeline.borderPending, 1);
    EXPECT_EQ(ChosenGainQ15(pipeline), 16384); // 0.5

    pipeline.borderPending = 0;
    pipeline.SelectVariant(1);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::EdgeDirected);
    EXPECT_EQ(pipeline.borderPending, 1);
    EXPECT_EQ(ChosenGainQ15(pipeline), 6554); // 0.2

    // Choosing by name is the same choice.
    pipeline.borderPending = 0;
    pipeline.ChooseInterpolation(Interpolation::Bilinear);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::Bilinear);
    EXPECT_EQ(pipeline.borderPending, 1);
}

TEST(ImagePipelineInterpolation, ChoosingTheSameAgainAsksForNoRing) {
    ImagePipeline pipeline;
    pipeline.borderPending = 0;
    pipeline.SelectVariant(0);
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::EdgeDirected);
    EXPECT_EQ(pipeline.borderPending, 0);
    EXPECT_EQ(ChosenGainQ15(pipeline), 6554);

    // This switch is a real change and sets the flag, so the flag is cleared after it and before
    // the repeat. The repeat goes through the other entry point, which must also notice that
    // nothing changed.
    pipeline.SelectVariant(2);
    pipeline.borderPending = 0;
    pipeline.ChooseInterpolation(Interpolation::Bilinear);
    EXPECT_EQ(pipeline.borderPending, 0);
    EXPECT_EQ(ChosenGainQ15(pipeline), 16384);
}

TEST(ImagePipelineResolution, KnownModesSetEveryStageGeometry) {
    struct Case {
        uint16_t mode;
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {{0, 640, 480}, {1, 320, 240}, {2, 160, 120}};
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        ImagePipeline pipeline;
        EXPECT_EQ(pipeline.SetResolutionMode(c.mode), 1);
        EXPECT_EQ(pipeline.resolutionMode, c.mode);
        EXPECT_EQ(pipeline.width, c.width);
        EXPECT_EQ(pipeline.height, c.height);
        EXPECT_EQ(pipeline.decoder->width, c.width);
        EXPECT_EQ(pipeline.decoder->height, c.height);
        // Rows are six entries longer than the picture is wide, 646 for 640. The decoder and the
        // processor are both held to this stride, so their row offsets agree.
        EXPECT_EQ(pipeline.decoder->stride, c.width + 6);
        EXPECT_EQ(ProcessorChoices(pipeline).width, c.width);
        EXPECT_EQ(ProcessorChoices(pipeline).height, c.height);
        EXPECT_EQ(pipeline.processor->Settings().Geometry().stride,
                  static_cast<int32_t>(c.width + 6));
    }
}

TEST(ImagePipelineResolution, UnknownModeIsRememberedButChangesNoGeometry) {
    ImagePipeline pipeline;
    // Starts from a size other than the constructed 352 x 288, so a fallback to that size on the
    // unknown mode would be noticed.
    ASSERT_EQ(pipeline.SetResolutionMode(0), 1);
    pipeline.borderPending = 0;

    // The call reports failure yet stores the mode and asks for the ring. That is why the return
    // to mode 0 below counts as a change though the size never moved.
    EXPECT_EQ(pipeline.SetResolutionMode(8), 0);
    EXPECT_EQ(pipeline.resolutionMode, 8);
    EXPECT_EQ(pipeline.borderPending, 1);
    EXPECT_EQ(pipeline.width, 640u);
    EXPECT_EQ(pipeline.height, 480u);
    EXPECT_EQ(pipeline.decoder->width, 640);
    EXPECT_EQ(ProcessorChoices(pipeline).width, 640u);

    // Back to mode 0: the geometry is already 640 x 480, but the ring is asked for again.
    pipeline.borderPending = 0;
    EXPECT_EQ(pipeline.SetResolutionMode(0), 1);
    EXPECT_EQ(pipeline.borderPending, 1);
}

TEST(ImagePipelineResolution, BorderFollowsModeChangesOnly) {
    ImagePipeline pipeline;
    ASSERT_EQ(pipeline.SetResolutionMode(1), 1);
    pipeline.borderPending = 0;

    // Same size again: no ring.
    ASSERT_EQ(pipeline.SetResolutionMode(1), 1);
    EXPECT_EQ(pipeline.borderPending, 0);

    // 640 x 480 after 320 x 240.
    ASSERT_EQ(pipeline.SetResolutionMode(0), 1);
    EXPECT_EQ(pipeline.borderPending, 1);
}

TEST(ImagePipelineDecoderMode, AcceptsRawAndCompressedOnly) {
    struct Case {
        uint32_t mode;
        int result;
    };
    // 265 is 256 + 9, so its low byte is 9. Its refusal shows that the full value is compared,
    // unlike V001, where only the low byte counts.
    const Case cases[] = {{0, 1}, {9, 1}, {5, 0}, {265, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        ImagePipeline pipeline;
        EXPECT_EQ(pipeline.SetDecoderMode(c.mode), c.result);
        if (c.result) {
            EXPECT_EQ(pipeline.decoder->mode, c.mode);
            // A decoder that was never given a mode also reads 0, so for mode 0 this flag is what
            // shows that the call arrived. The further tables are built for mode 9 only.
            EXPECT_TRUE(pipeline.decoder->treesBuilt);
            EXPECT_EQ(pipeline.decoder->tablesBuilt, c.mode == 9);
        } else {
            // A refused mode reaches the decoder not at all.
            EXPECT_EQ(pipeline.decoder->mode, 0);
            EXPECT_FALSE(pipeline.decoder->treesBuilt);
        }
    }
}

TEST(ImagePipelineOrientation, ReachesTheProcessor) {
    ImagePipeline pipeline;
    // The first argument is the vertical flip and the second the horizontal mirror; unequal values
    // catch a swap.
    pipeline.SetOutputOrientation(1, 0);
    EXPECT_TRUE(ProcessorChoices(pipeline).flipVertical);
    EXPECT_FALSE(ProcessorChoices(pipeline).mirrorHorizontal);
    pipeline.SetOutputOrientation(1, 1);
    EXPECT_TRUE(ProcessorChoices(pipeline).mirrorHorizontal);
    // The mirror must also reach the settings handed to the interpolation, not just the recorded
    // choice.
    EXPECT_TRUE(
        pipeline.processor->InterpolationSettingsFor(Interpolation::EdgeDirected).mirrorHorizontal);
}

TEST(TrailerReader, CompleteFlagIsBitThreeOfByteOne) {
    struct Case {
        uint8_t info[6];
        uint8_t flag;
    };
    // The third row sets all bits of the six bytes but the wanted one, and the fourth sets that
    // bit in the other five bytes only, so a wrong mask or a wrong byte fails. The result is 1,
    // not the masked 0x08.
    const Case cases[] = {
        {{0, 0x08, 0, 0, 0, 0}, 1},
        {{0, 0x09, 0, 0, 0, 0}, 1},
        {{0xFF, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {{0x08, 0x00, 0x08, 0x08, 0x08, 0x08}, 0},
        {{0, 0xFF, 0, 0, 0, 0}, 1},
    };
    TrailerReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE("byte 1 = " + std::to_string(c.info[1]));
        // 0xAA is neither 0 nor 1, so a Read that left the field untouched would fail, and the
        // flag of the case before cannot pass for a new one.
        reader.completeShortFrame = 0xAA;
        reader.Read(c.info);
        EXPECT_EQ(reader.completeShortFrame, c.flag);
    }
}

} // namespace
} // namespace quvira
