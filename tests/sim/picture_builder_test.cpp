// SPDX-License-Identifier: MIT
// The test scene, the Bayer mosaic and the stored still and clip layouts, and the demo camera.
#include "sim/picture_builder.h"

#include "decode/frame_decoder.h"
#include "driver/device_codes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quvira::sim {
namespace {

// Cuts a clip the way the library does: from the cursor, up to and including the first marker
// and its six information bytes; the cursor then moves on to the next multiple of 64. A frame
// is delivered only while at least 64 bytes of the clip remain after the new cursor.
std::vector<std::vector<uint8_t>> CutClip(const std::vector<uint8_t> &clip) {
    std::vector<std::vector<uint8_t>> frames;
    size_t cursor = 0;
    for (;;) {
        auto begin = clip.begin() + cursor;
        auto marker =
            std::search(begin, clip.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
        if (marker == clip.end())
            break;
        size_t length = size_t(marker - begin) + 12;
        size_t next = cursor + ((length + 63) & ~size_t(63));
        if (next + 64 > clip.size())
            break;
        frames.emplace_back(begin, begin + length);
        cursor = next;
    }
    return frames;
}

TEST(PictureBuilder, MosaicTakesEachSitesColour) {
    // A 4 x 2 picture whose every pixel is blue 10, green 20, red 30.
    std::vector<uint8_t> bgr;
    for (int i = 0; i < 8; ++i)
        bgr.insert(bgr.end(), {10, 20, 30});
    EXPECT_EQ(MosaicBayer(bgr.data(), 4, 2),
              (std::vector<uint8_t>{10, 20, 10, 20, 20, 30, 20, 30}));
}

TEST(PictureBuilder, SceneIsRecognisableAndMoves) {
    const uint32_t w = 320, h = 240;
    std::vector<uint8_t> a = RenderTestScene(w, h, 0), b = RenderTestScene(w, h, 1);
    ASSERT_EQ(a.size(), size_t(w) * h * 3);
    auto pixel = [&](const std::vector<uint8_t> &p, uint32_t x, uint32_t y) {
        const uint8_t *q = &p[(size_t(y) * w + x) * 3];
        return std::vector<uint8_t>{q[0], q[1], q[2]};
    };
    EXPECT_EQ(pixel(a, 2, 2), (std::vector<uint8_t>{255, 255, 255})); // white bar, left
    EXPECT_EQ(pixel(a, w - 3, 2), (std::vector<uint8_t>{0, 0, 0}));   // black bar, right
    EXPECT_EQ(pixel(a, 0, h - 1), (std::vector<uint8_t>{0, 0, 0}));   // ramp starts black
    EXPECT_EQ(pixel(a, w - 1, h - 1), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_NE(a, b);
    // Only the band of the disc changes between frames.
    size_t firstChange = std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
    EXPECT_GT(firstChange / (w * 3), h / 3 - h / 8 - 2);
}

TEST(PictureBuilder, StillLayout) {
    std::vector<uint8_t> samples(160 * 120);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> still = BuildStill(samples.data(), 160, 120, false);
    ASSERT_EQ(still.size(), samples.size() + 12);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), still.begin()));
    EXPECT_TRUE(std::equal(std::begin(kFrameMarker), std::end(kFrameMarker), still.end() - 12));
    EXPECT_EQ(std::vector<uint8_t>(still.end() - 6, still.end()),
              (std::vector<uint8_t>{0, 0x08, 160, 0, 120, 0}));

    std::vector<uint8_t> compressed = BuildStill(samples.data(), 160, 120, true);
    ASSERT_GT(compressed.size(), 12u);
    EXPECT_EQ(compressed[compressed.size() - 5], 0x09);
    EXPECT_TRUE(BuildStill(samples.data(), 9, 1, true).empty());
}

// A compressed still decodes back to a whole picture close to its scene.
TEST(PictureBuilder, CompressedStillDecodesInFull) {
    const uint16_t w = 320, h = 240;
    std::vector<uint8_t> bgr = RenderTestScene(w, h, 3);
    std::vector<uint8_t> samples = MosaicBayer(bgr.data(), w, h);
    std::vector<uint8_t> still = BuildStill(samples.data(), w, h, true);
    std::vector<uint8_t> bayer((w + 6) * (h + 6));
    FrameDecoder decoder;
    decoder.SetGeometry(w, h);
    ASSERT_TRUE(decoder.SetMode(9));
    uint32_t n = decoder.Decode(still.data(), bayer.data(), uint32_t(still.size() - 12)).samples;
    decoder.Release();
    EXPECT_EQ(n, uint32_t(w) * h);
    uint64_t error = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            error += std::abs(int(bayer[(y + 3) * (w + 6) + x + 3]) - int(samples[y * w + x]));
    EXPECT_LT(error / (uint64_t(w) * h), 8u);
}

TEST(PictureBuilder, ClipLayoutCutsBackIntoItsFrames) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t payload : {52u, 53u, 116u, 1000u}) { // ends exactly on 64, one past, ...
        std::vector<uint8_t> samples(payload, 0x11);
        frames.push_back(BuildStill(samples.data(), uint32_t(payload), 1, false));
    }
    std::vector<uint8_t> clip;
    std::string error;
    ASSERT_TRUE(BuildClip(frames, &clip, &error)) << error;
    EXPECT_EQ(clip.size() % 64, 0u);
    EXPECT_TRUE(std::all_of(clip.end() - 64, clip.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(clip.size(), 64u + 128u + 128u + 1024u + 64u);
    EXPECT_EQ(CutClip(clip), frames);

    // A frame with the marker inside its payload would be cut short: refused.
    std::vector<uint8_t> bad(6 + frames[0].size());
    std::copy(std::begin(kFrameMarker), std::end(kFrameMarker), bad.begin());
    std::copy(frames[0].begin(), frames[0].end(), bad.begin() + 6);
    EXPECT_FALSE(BuildClip({frames[0], bad}, &clip, &error));
    EXPECT_NE(error.find("frame 1"), std::string::npos) << error;
}

TEST(PictureBuilder, KindBytes) {
    struct Case {
        uint32_t width, height;
        bool clip;
        std::optional<uint8_t> kind;
    } cases[] = {{640, 480, false, 0x02}, {320, 240, false, 0x03}, {160, 120, false, 0x05},
                 {320, 240, true, 0x0B},  {160, 120, true, 0x0D},  {352, 288, false, std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(KindByte(c.width, c.height, c.clip), c.kind) << c.width;
    EXPECT_EQ(SceneStill(352, 288, 0, false)->kind, 0x00);
}

TEST(DemoCamera, HoldsStillsOfEverySizeBothWaysAndAClip) {
    SimCamera camera;
    camera.LoadDemo();
    std::vector<StoredPicture> pictures = camera.Pictures();
    int stills[2][8] = {}; // [compressed][size code]
    int clips = 0;
    for (const StoredPicture &p : pictures) {
        ASSERT_GE(p.bytes.size(), 12u);
        if (p.kind & kKindClipBit) {
            ++clips;
            auto frames = CutClip(p.bytes);
            EXPECT_GE(frames.size(), 3u);
            EXPECT_NE(frames.front(), frames.back());
        } else {
            ++stills[IsCompressedInfo(StoredInfo(p.bytes.data(), uint32_t(p.bytes.size())))]
                    [p.kind & kKindSizeCodeMask];
        }
    }
    EXPECT_EQ(clips, 1);
    for (uint8_t code : {kSizeCode640, kSizeCode320, kSizeCode160})
        for (int compressed : {0, 1})
            EXPECT_GE(stills[compressed][code], 1) << int(code) << " " << compressed;
}

} // namespace
} // namespace quvira::sim
