// SPDX-License-Identifier: MIT
// The frame sequence: outer ring, trailer flags, decoding, short-frame completion, statistics
// and the choice of interpolation, seen through the pipeline's stages and buffers.
#include "isp/interpolation.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/stored_picture.h"

#include "decode/frame_decoder.h"
#include "decode/stored_format.h"
#include "decode/frame_encoder.h"
#include "isp/image_processor.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quvira {
namespace {

struct Size {
    uint16_t mode;
    uint32_t width;
    uint32_t height;
};
constexpr Size kLarge{0, 640, 480};
constexpr Size kMedium{1, 320, 240};
constexpr Size kSmall{2, 160, 120};

constexpr uint8_t kRaw = 0x00;
constexpr uint8_t kCompressed = 0x01;
constexpr uint8_t kComplete = 0x08;

// A deterministic sensor picture: gradients, a colour cast per Bayer site and some noise.
std::vector<uint8_t> Scene(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height);
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            int v = 50 + static_cast<int>(x * 120 / width) + static_cast<int>(y * 60 / height);
            if (y % 2 == 0 && x % 2 == 0) {
                v -= 12; // blue
            } else if (y % 2 == 1 && x % 2 == 1) {
                v += 18; // red
            }
            v += static_cast<int>((state >> 24) % 16);
            samples[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return samples;
}

// A RepackedFrame around `payload`: information bytes, payload, information bytes again, 03 EF.
// The buffer is padded so that a raw decode may read a whole picture after the payload start.
struct Repacked {
    std::vector<uint8_t> bytes;
    int32_t length = 0;
};

Repacked Repack(const std::vector<uint8_t> &payload, uint8_t firstFlags, uint8_t secondFlags,
                size_t pictureBytes) {
    const uint8_t info[kInfoSize] = {0x5C, firstFlags, 0x12, 0x34, 0x56, 0x78};
    Repacked frame;
    frame.bytes = reference::RepackPayload(payload, info);
    frame.length = static_cast<int32_t>(frame.bytes.size());
    // The second copy of the information bytes, which the trailer reader takes its flag from.
    frame.bytes[frame.bytes.size() - kRepackedInfoFromEnd + kInfoFlagsIndex] = secondFlags;
    frame.bytes.resize(std::max(frame.bytes.size(), kRepackedPayloadOffset + pictureBytes), 0);
    return frame;
}

// Separate buffers for one picture size.
struct Buffers {
    Buffers(uint32_t width, uint32_t height)
        : bayer(static_cast<size_t>(width + 6) * (height + 6), 0xA5),
          scratch(size_t{kWorkBytesPerPixel} * width * height),
          stats(static_cast<size_t>(3) * width * height / 4),
          output(static_cast<size_t>(3) * width * height, 0x37) {}
    FrameDescriptor Describe(Repacked &frame) {
        FrameDescriptor d;
        d.length = frame.length;
        d.data = frame.bytes.data();
        d.bayer = bayer.data();
        d.scratch = scratch.data();
        d.stats = stats.data();
        return d;
    }
    std::vector<uint8_t> bayer;
    std::vector<uint8_t> scratch;
    std::vector<int16_t> stats;
    std::vector<uint8_t> output;
};

uint8_t PictureSample(const std::vector<uint8_t> &bayer, uint32_t width, uint32_t x, uint32_t y) {
    return bayer[static_cast<size_t>(y + 3) * (width + 6) + x + 3];
}

bool IsRing(uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
    return x == 0 || y == 0 || x == width - 1 || y == height - 1;
}

// Runs one raw picture of `size` through the pipeline the way the picture-reading path does.
void RunRawPicture(ImagePipeline &pipeline, const Size &size, uint8_t variantValue,
                   std::vector<uint8_t> &output, uint32_t seed = 1) {
    ASSERT_EQ(pipeline.SetResolutionMode(size.mode), 1);
    pipeline.SelectVariant(variantValue);
    ASSERT_EQ(pipeline.SetDecoderMode(0), 1);
    Repacked frame =
        Repack(Scene(size.width, size.height, seed), kRaw, kRaw, size.width * size.height);
    Buffers buffers(size.width, size.height);
    output.assign(static_cast<size_t>(3) * size.width * size.height, 0x37);
    ASSERT_EQ(pipeline.ProcessFrame(buffers.Describe(frame), output.data()), 1);
}

// Whether every ring byte is 100 (painted) or every ring byte is the 0x37 prefill (untouched).
enum class Ring { Painted, Untouched, Mixed };
Ring RingState(const std::vector<uint8_t> &output, uint32_t width, uint32_t height) {
    bool allGrey = true;
    bool allPrefill = true;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (!IsRing(width, height, x, y)) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const uint8_t v = output[(static_cast<size_t>(y) * width + x) * 3 + c];
                allGrey = allGrey && v == 100;
                allPrefill = allPrefill && v == 0x37;
            }
        }
    }
    return allGrey ? Ring::Painted : allPrefill ? Ring::Untouched : Ring::Mixed;
}

TEST(ProcessFrameRing, PaintedOnlyWhenSizeOrVariantChanged) {
    struct Step {
        Size size;
        uint8_t variantValue;
        Ring ring;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"first frame after construction", {{kSmall, 0, Ring::Painted}}},
        {"same size again", {{kSmall, 0, Ring::Painted}, {kSmall, 0, Ring::Untouched}}},
        {"size change", {{kMedium, 0, Ring::Painted}, {kSmall, 0, Ring::Painted}}},
        {"variant change", {{kSmall, 0, Ring::Painted}, {kSmall, 2, Ring::Painted}}},
        {"same variant 0 again", {{kSmall, 2, Ring::Painted}, {kSmall, 2, Ring::Untouched}}},
        {"back to variant 1",
         {{kSmall, 0, Ring::Painted}, {kSmall, 2, Ring::Painted}, {kSmall, 0, Ring::Painted}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePipeline pipeline;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            const Step &step = c.steps[i];
            std::vector<uint8_t> output;
            RunRawPicture(pipeline, step.size, step.variantValue, output);
            EXPECT_EQ(RingState(output, step.size.width, step.size.height), step.ring);
            EXPECT_EQ(pipeline.borderPending, 0);
        }
    }
}

TEST(ProcessFrameRing, UnknownModeBetweenTwoEqualSizesRepaints) {
    ImagePipeline pipeline;
    std::vector<uint8_t> output;
    RunRawPicture(pipeline, kSmall, 0, output);
    EXPECT_EQ(pipeline.SetResolutionMode(8), 0);
    RunRawPicture(pipeline, kSmall, 0, output);
    EXPECT_EQ(RingState(output, kSmall.width, kSmall.height), Ring::Painted);
}

// The bright window's lower bound passes from frame to frame, also across a request for the
// same mode: a frame with too few bright cells keeps the bound of the frame before.
TEST(ProcessFrameState, WindowBoundCarriesAcrossFramesAndModeRequests) {
    const auto flat = [](uint8_t level) {
        return std::vector<uint8_t>(static_cast<size_t>(kSmall.width) * kSmall.height, level);
    };
    ImagePipeline pipeline;
    ASSERT_EQ(pipeline.SetResolutionMode(kSmall.mode), 1);
    ASSERT_EQ(pipeline.SetDecoderMode(0), 1);
    Buffers buffers(kSmall.width, kSmall.height);

    Repacked grey = Repack(flat(200), kRaw, kRaw, kSmall.width * kSmall.height);
    pipeline.ProcessFrame(buffers.Describe(grey), buffers.output.data());
    ASSERT_EQ(pipeline.processor->State().lumaLow, 200);

    // Every cell above the window's top: no level holds enough cells, the bound stays.
    ASSERT_EQ(pipeline.SetResolutionMode(kSmall.mode), 1);
    Repacked clipped = Repack(flat(250), kRaw, kRaw, kSmall.width * kSmall.height);
    pipeline.ProcessFrame(buffers.Describe(clipped), buffers.output.data());
    EXPECT_EQ(pipeline.processor->State().lumaLow, 200);

    ImagePipeline fresh;
    ASSERT_EQ(fresh.SetResolutionMode(kSmall.mode), 1);
    ASSERT_EQ(fresh.SetDecoderMode(0), 1);
    fresh.ProcessFrame(buffers.Describe(clipped), buffers.output.data());
    EXPECT_EQ(fresh.processor->State().lumaLow, 50);
}

// Every cell b 90, g 100, r 110: the statistics of this very frame must set the gains before
// the interpolation runs.
TEST(ProcessFrameStatistics, GainsComeFromTheDecodedFrame) {
    std::vector<uint8_t> samples(static_cast<size_t>(kSmall.width) * kSmall.height);
    for (uint32_t y = 0; y < kSmall.height; ++y) {
        for (uint32_t x = 0; x < kSmall.width; ++x) {
            const bool blue = y % 2 == 0 && x % 2 == 0;
            const bool red = y % 2 == 1 && x % 2 == 1;
            samples[static_cast<size_t>(y) * kSmall.width + x] = blue ? 90 : red ? 110 : 100;
        }
    }
    ImagePipeline pipeline;
    ASSERT_EQ(pipeline.SetResolutionMode(kSmall.mode), 1);
    pipeline.SelectVariant(0);
    ASSERT_EQ(pipeline.SetDecoderMode(0), 1);
    Repacked frame = Repack(samples, kRaw, kRaw, samples.size());
    Buffers buffers(kSmall.width, kSmall.height);
    pipeline.ProcessFrame(buffers.Describe(frame), buffers.output.data());

    const WhiteBalanceGains gains = pipeline.processor->State().gains;
    EXPECT_NEAR(gains.red, 200.0 / 110.0 * 0.5, 1e-9);
    EXPECT_NEAR(gains.blue, 200.0 / 90.0 * 0.5, 1e-9);
    // The tone tables the picture was made with are those of these gains.
    ToneTables expected;
    expected.Build(0.65, gains);
    EXPECT_EQ(0, std::memcmp(pipeline.processor->Tones().Red(), expected.Red(), 256));
    EXPECT_EQ(0, std::memcmp(pipeline.processor->Tones().Blue(), expected.Blue(), 256));
}

// The pipeline against its own stages driven by hand with the same payload and settings: any
// wrong payload offset or length, missed statistics or wrong variant shows as a different picture.
TEST(ProcessFrameStages, OutputEqualsTheStagesRunInOrder) {
    struct Case {
        Size size;
        uint8_t flags;
        uint8_t variant;
    };
    const Case cases[] = {
        {kSmall, kRaw, 1},        {kSmall, kRaw, 0},         {kSmall, kCompressed, 1},
        {kSmall, kCompressed, 0}, {kMedium, kCompressed, 1}, {kMedium, kRaw, 0},
    };
    for (const Case &c : cases) {
        const uint32_t w = c.size.width;
        const uint32_t h = c.size.height;
        const uint8_t decoderMode = c.flags & kCompressed ? 9 : 0;
        SCOPED_TRACE(std::to_string(w) + " mode " + std::to_string(decoderMode) + " variant " +
                     std::to_string(c.variant));
        const std::vector<uint8_t> samples = Scene(w, h, w + c.variant);
        const std::vector<uint8_t> payload =
            decoderMode == 9
                ? EncodeFrame(samples.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h))
                : samples;

        ImagePipeline pipeline;
        ASSERT_EQ(pipeline.SetResolutionMode(c.size.mode), 1);
        pipeline.SelectVariant(c.variant == 1 ? 0 : 2);
        ASSERT_EQ(pipeline.SetDecoderMode(decoderMode), 1);
        Repacked frame = Repack(payload, c.flags, c.flags, samples.size());
        Buffers buffers(w, h);
        const FrameDescriptor d = buffers.Describe(frame);
        ASSERT_EQ(pipeline.ProcessFrame(d, buffers.output.data()), 1);
        // The decoder's own run over the payload alone, with nothing after it readable as
        // payload, must give what the pipeline gave: the pipeline hands it exactly the payload.

        FrameDecoder decoder;
        decoder.SetGeometry(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        ASSERT_TRUE(decoder.SetMode(decoderMode));
        Buffers byHand(w, h);
        std::vector<uint8_t> padded = payload;
        padded.resize(std::max(padded.size(), samples.size()) + 16, 0);
        decoder.Decode(padded.data(), byHand.bayer.data(), static_cast<uint32_t>(payload.size()));
        ProcessorTuning tuning;
        tuning.width = w;
        tuning.height = h;
        ImageProcessor processor(tuning);
        const WhiteBalanceStatistics statistics =
            processor.Measure(byHand.bayer.data(), byHand.stats.data());
        processor.ApplyGains(processor.Decide(statistics));
        processor.Interpolate(c.variant == 1 ? Interpolation::EdgeDirected
                                             : Interpolation::Bilinear,
                              byHand.bayer.data(), byHand.output.data(), byHand.scratch.data());

        EXPECT_EQ(pipeline.processor->State().gains.red, processor.State().gains.red);
        EXPECT_EQ(pipeline.processor->State().gains.blue, processor.State().gains.blue);
        size_t differing = 0;
        for (uint32_t y = 1; y + 1 < h; ++y) {
            const size_t row = static_cast<size_t>(y) * w * 3;
            differing += std::memcmp(buffers.output.data() + row + 3,
                                     byHand.output.data() + row + 3, (w - 2) * 3) != 0;
        }
        EXPECT_EQ(differing, 0u) << "rows whose interior differs";
        EXPECT_EQ(RingState(buffers.output, w, h), Ring::Painted);
    }
}

// The working block of the library: the repacked frame and the work area both start at the
// block's start, and the Bayer picture lies at kFrameAreaOffset, inside the work area at 640 x 480.
TEST(ProcessFrameStages, WorkingBlockLayoutGivesTheSeparateBuffersPicture) {
    const uint32_t w = kLarge.width;
    const uint32_t h = kLarge.height;
    const std::vector<uint8_t> samples = Scene(w, h, 77);
    const std::vector<uint8_t> payload = EncodeFrame(samples.data(), w, h);

    for (uint8_t variantValue : {uint8_t{0}, uint8_t{2}}) {
        SCOPED_TRACE("variant value " + std::to_string(variantValue));
        std::vector<uint8_t> outputs[2];
        for (int shared = 0; shared < 2; ++shared) {
            ImagePipeline pipeline;
            ASSERT_EQ(pipeline.SetResolutionMode(kLarge.mode), 1);
            pipeline.SelectVariant(variantValue);
            ASSERT_EQ(pipeline.SetDecoderMode(9), 1);
            Repacked frame = Repack(payload, kCompressed, kCompressed, 0);
            Buffers buffers(w, h);
            std::vector<uint8_t> block;
            FrameDescriptor d = buffers.Describe(frame);
            if (shared) {
                block.assign(kWorkBlockSize, 0xC3);
                std::memcpy(block.data(), frame.bytes.data(), frame.bytes.size());
                d.data = block.data();
                d.scratch = block.data();
                d.bayer = block.data() + kFrameAreaOffset;
            }
            ASSERT_EQ(pipeline.ProcessFrame(d, buffers.output.data()), 1);
            outputs[shared] = buffers.output;
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

TEST(ProcessFrameShortFrame, MissingSamplesRepeatTheRowsTwoAbove) {
    const uint32_t w = kMedium.width;
    const uint32_t h = kMedium.height;
    const std::vector<uint8_t> samples = Scene(w, h, 11);
    const std::vector<uint8_t> full = EncodeFrame(samples.data(), w, h);

    struct Case {
        std::string name;
        size_t keep;         // payload bytes handed over
        uint8_t firstFlags;  // first copy of the information bytes
        uint8_t secondFlags; // second copy, the one the trailer is read from
        bool completed;
    };
    const Case cases[] = {
        {"half the payload, flag set", full.size() / 2, kCompressed | kComplete,
         kCompressed | kComplete, true},
        {"a few bytes: short within the first two rows", 24, kCompressed | kComplete,
         kCompressed | kComplete, true},
        {"flag clear", full.size() / 2, kCompressed, kCompressed, false},
        {"flag only in the trailing copy", full.size() / 3, kCompressed, kCompressed | kComplete,
         true},
        {"flag only in the leading copy", full.size() / 3, kCompressed | kComplete, kCompressed,
         false},
        {"whole payload, flag set", full.size(), kCompressed | kComplete, kCompressed | kComplete,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> payload(full.begin(), full.begin() + c.keep);

        // What the decoder alone makes of this payload, over the same prefill.
        FrameDecoder decoder;
        decoder.SetGeometry(w, h);
        ASSERT_TRUE(decoder.SetMode(9));
        std::vector<uint8_t> decoded(static_cast<size_t>(w + 6) * (h + 6), 0xA5);
        const uint32_t n =
            decoder.Decode(payload.data(), decoded.data(), static_cast<uint32_t>(c.keep)).samples;
        if (c.keep == full.size()) {
            ASSERT_EQ(n, w * h);
        } else {
            ASSERT_LT(n, w * h);
        }
        if (c.keep == 24) {
            ASSERT_LT(n, 2 * w) << "the case needs a gap that starts in the first two rows";
        }

        ImagePipeline pipeline;
        ASSERT_EQ(pipeline.SetResolutionMode(kMedium.mode), 1);
        pipeline.SelectVariant(0);
        ASSERT_EQ(pipeline.SetDecoderMode(9), 1);
        Repacked frame = Repack(payload, c.firstFlags, c.secondFlags, 0);
        Buffers buffers(w, h);
        ASSERT_EQ(pipeline.ProcessFrame(buffers.Describe(frame), buffers.output.data()), 1);
        EXPECT_EQ(pipeline.trailer->completeShortFrame, (c.secondFlags & kComplete) ? 1 : 0);

        size_t wrong = 0;
        for (uint32_t i = 0; i < w * h; ++i) {
            const uint32_t x = i % w;
            const uint32_t y = i / w;
            const uint8_t got = PictureSample(buffers.bayer, w, x, y);
            uint8_t want;
            if (i < n || !c.completed) {
                want = PictureSample(decoded, w, x, y); // decoded samples never change
            } else if (y < 2) {
                want = 0;
            } else {
                want = PictureSample(buffers.bayer, w, x, y - 2);
            }
            if (got != want && wrong++ < 5) {
                ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << int(got)
                              << ", expected " << int(want) << " (n = " << n << ")";
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A raw payload of exactly width x height bytes reports every sample produced: nothing is
// completed even when the flag is set.
TEST(ProcessFrameShortFrame, ExactRawPayloadIsLeftAsDecoded) {
    const std::vector<uint8_t> samples = Scene(kSmall.width, kSmall.height, 5);
    ImagePipeline pipeline;
    ASSERT_EQ(pipeline.SetResolutionMode(kSmall.mode), 1);
    pipeline.SelectVariant(0);
    ASSERT_EQ(pipeline.SetDecoderMode(0), 1);
    Repacked frame = Repack(samples, kRaw | kComplete, kRaw | kComplete, samples.size());
    Buffers buffers(kSmall.width, kSmall.height);
    pipeline.ProcessFrame(buffers.Describe(frame), buffers.output.data());
    for (uint32_t y = 0; y < kSmall.height; ++y) {
        EXPECT_EQ(0, std::memcmp(&buffers.bayer[(y + 3) * (kSmall.width + 6) + 3],
                                 &samples[y * kSmall.width], kSmall.width))
            << "row " << y;
    }
}

// A stored picture shorter than its 12-byte tail leaves a repacked frame without room for its
// trailer and a negative payload length: it is refused and nothing is written.
TEST(ProcessFrameRefusal, FrameShorterThanItsInformationBytesTouchesNothing) {
    ImagePipeline pipeline;
    ASSERT_EQ(pipeline.SetResolutionMode(kSmall.mode), 1);
    ASSERT_EQ(pipeline.SetDecoderMode(9), 1);
    Buffers buffers(kSmall.width, kSmall.height);
    for (int32_t length : {0, 2, 13}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::vector<uint8_t> bytes(64, 0x08);
        Repacked frame{bytes, length};
        EXPECT_EQ(pipeline.ProcessFrame(buffers.Describe(frame), buffers.output.data()), 0);
        EXPECT_EQ(pipeline.borderPending, 1);
        EXPECT_EQ(RingState(buffers.output, kSmall.width, kSmall.height), Ring::Untouched);
        EXPECT_EQ(buffers.bayer, std::vector<uint8_t>(buffers.bayer.size(), 0xA5));
    }
}

} // namespace
} // namespace quvira
