// SPDX-License-Identifier: MIT
// EncodeFrame: exact bits for a small row, and pictures that come back through the decoder as
// near as the code allows.
#include "decode/frame_encoder.h"

#include "decode/frame_decoder.h"
#include "tests/decode/reference_code.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace quvira {
namespace {

// Smallest error any code word can reach for `sample` from `left`, by the test's own model.
int NearestReachable(uint8_t sample, uint8_t left) {
    int best = 256;
    for (const auto &word : testing::ReferenceDifferences())
        best = std::min(best, std::abs(testing::ReferenceReconstruct(word.symbol, left) - sample));
    for (int v = 0; v < 32; ++v)
        best = std::min(best, std::abs(v * 8 - sample));
    return best;
}

TEST(FrameEncoderTest, WritesTheCodeMostSignificantBitFirstWithZeroPadding) {
    // Plain 100 and 50, seven zero differences, then +3: 16 + 7 + 3 = 26 bits in four bytes.
    const std::vector<uint8_t> row = {100, 50, 100, 50, 100, 50, 100, 50, 100, 53};
    EXPECT_EQ((std::vector<uint8_t>{0x64, 0x32, 0x01, 0x40}), EncodeFrame(row.data(), 10, 1));
    // -20 has the short word 1111, +20 the long one 11100; a far jump takes the level escape.
    const std::vector<uint8_t> jumps = {0, 200, 0, 180, 0, 200, 200, 200, 200, 200};
    // 00000000 11001000 | 0 1111 0 11100 11101 11001 0 0 0
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0xC8, 0x7B, 0x9D, 0xC8}),
              EncodeFrame(jumps.data(), 10, 1));
}

TEST(FrameEncoderTest, RefusesPicturesItCannotCode) {
    const std::vector<uint8_t> samples(100, 1);
    EXPECT_TRUE(EncodeFrame(samples.data(), 9, 4).empty());
    EXPECT_TRUE(EncodeFrame(samples.data(), 10, 0).empty());
    EXPECT_TRUE(EncodeFrame(nullptr, 10, 4).empty());
}

// Noise, a smooth scene with edges, and extremes, at the three picture sizes: the payload
// decodes to the whole picture using every byte, plain samples come back exactly, and every
// other sample is the nearest the code can reach from its decoded neighbour.
TEST(FrameEncoderTest, PicturesRoundTripThroughTheDecoder) {
    std::mt19937 random(31337);
    std::uniform_int_distribution<int> byte(0, 255);
    struct Size {
        uint16_t width, height;
    };
    FrameDecoder decoder;
    for (const Size size : {Size{640, 480}, Size{320, 240}, Size{160, 120}}) {
        const int w = size.width, h = size.height;
        std::vector<std::vector<uint8_t>> pictures(3, std::vector<uint8_t>(size_t(w) * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                pictures[0][i] = static_cast<uint8_t>(byte(random));
                const int smooth = 60 + (x * 120) / w + (y * 60) / h + ((x / 2 + y / 2) % 2) * 9 +
                                   (x > w / 2 && y > h / 3 ? 40 : 0) + byte(random) % 5;
                pictures[1][i] = static_cast<uint8_t>(std::min(smooth, 255));
                pictures[2][i] = (x / 5 + y) % 2 ? 255 : 0;
            }
        for (size_t p = 0; p < pictures.size(); ++p) {
            const std::vector<uint8_t> &source = pictures[p];
            const std::vector<uint8_t> payload =
                EncodeFrame(source.data(), size.width, size.height);
            decoder.SetGeometry(size.width, size.height);
            ASSERT_TRUE(decoder.SetMode(9));
            std::vector<uint8_t> bayer(size_t(w + 6) * (h + 6), 0);
            const DecodeOutcome outcome =
                decoder.Decode(payload.data(), bayer.data(), uint32_t(payload.size()));
            ASSERT_EQ(uint32_t(w) * h, outcome.samples) << w << " picture " << p;
            EXPECT_EQ(payload.size(), outcome.bytesRead);
            int worst = 0;
            for (int y = 0; y < h; ++y) {
                const uint8_t *row = bayer.data() + size_t(y + 3) * (w + 6) + 3;
                const uint8_t *want = source.data() + size_t(y) * w;
                ASSERT_EQ(want[0], row[0]);
                ASSERT_EQ(want[1], row[1]);
                for (int x = 2; x < w; ++x) {
                    const int error = std::abs(row[x] - want[x]);
                    ASSERT_EQ(NearestReachable(want[x], row[x - 2]), error)
                        << w << " picture " << p << " at " << x << ", " << y;
                    worst = std::max(worst, error);
                }
            }
            // Levels are 8 apart, so no sample is ever off by more than 4 (7 above 252).
            EXPECT_LE(worst, 7);
            if (p == 1) {
                EXPECT_LE(worst, 4) << w;
            }
        }
    }
}

} // namespace
} // namespace quvira
