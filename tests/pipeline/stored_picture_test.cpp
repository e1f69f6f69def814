// SPDX-License-Identifier: MIT
// The refusal rules of stored pictures at their edges, and DevelopStoredPicture refusing what
// they refuse without writing anything.
#include "pipeline/stored_picture.h"

#include "sim/picture_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quvira {
namespace {

// The working buffers are derived from the camera sizes, the kernels' work area and the records;
// these are the sizes the camera's library has always allocated, which the derivation must give.
TEST(StoredPictureRules, WorkingBuffersKeepTheirSizes) {
    EXPECT_EQ(kWorkBlockSize, 2457600u + 2048u);
    EXPECT_EQ(kFrameAreaOffset, 1843200u);
    EXPECT_EQ(kStatisticsBufferSize, 462848u);
    EXPECT_EQ(kClipCapacity, 16777216u);
    EXPECT_EQ(kClipBufferSize, 16777216u + 2048u);
}

TEST(StoredPictureRules, RefusalOfAStoredFile) {
    constexpr uint8_t still320 = kSizeCode320, clip160 = kSizeCode160 | kKindClipBit;
    struct Case {
        const char *name;
        uint8_t kind;
        uint64_t size;
        StoredRefusal expected;
    } cases[] = {
        {"size code 0", 0x00, 1000, StoredRefusal::UnknownSize},
        {"size code 4 of a clip", 0x0C, 1000, StoredRefusal::UnknownSize},
        {"size code 7, upper bits set", 0xF7, 1000, StoredRefusal::UnknownSize},
        {"upper bits are not interpreted", 0xF0 | kSizeCode640, 1000, StoredRefusal::None},
        {"empty still", still320, 0, StoredRefusal::Empty},
        {"empty clip", clip160, 0, StoredRefusal::Empty},
        {"one byte short of the tail", still320, 11, StoredRefusal::TooShort},
        {"just the tail", still320, 12, StoredRefusal::None},
        {"fills the frame area", still320, kFrameSpace, StoredRefusal::None},
        {"rounds up to the frame area", still320, kFrameSpace - 63, StoredRefusal::None},
        {"one block more than the frame area", still320, kFrameSpace + 1, StoredRefusal::TooLarge},
        // 2^32 + 1 bytes: rounding in 32 bits would wrap to a size that fits.
        {"beyond 32 bits", still320, (uint64_t{1} << 32) + 1, StoredRefusal::TooLarge},
        {"short clip: a clip has no tail rule", clip160, 5, StoredRefusal::None},
        {"clip filling its buffer", clip160, kClipCapacity, StoredRefusal::None},
        {"clip one block over", clip160, kClipCapacity + 1, StoredRefusal::ClipTooLarge},
        {"clip beyond 32 bits", clip160, (uint64_t{1} << 32) + 1, StoredRefusal::ClipTooLarge},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RefusalOfStoredFile(c.kind, c.size), c.expected) << c.name;
}

TEST(StoredPictureRules, AClipFrameMayFillButNotPassTheFrameArea) {
    EXPECT_EQ(RefusalOfClipFrame(kFrameSpace, kFrameSpace), StoredRefusal::None);
    EXPECT_EQ(RefusalOfClipFrame(kFrameSpace + 1, kFrameSpace), StoredRefusal::TooLarge);
    // The frame area the exports have after aligning the block's start can be a few bytes short
    // of a whole block. A still arrives in whole 64-byte blocks: 10 bytes short of the block
    // boundary still needs the whole block.
    EXPECT_EQ(RefusalOfStill(kFrameSpace, kFrameSpace - 7), StoredRefusal::TooLarge);
    EXPECT_EQ(RefusalOfStill(kFrameSpace - 10, kFrameSpace - 7), StoredRefusal::TooLarge);
    EXPECT_EQ(RefusalOfStill(kFrameSpace - 64, kFrameSpace - 7), StoredRefusal::None);
}

class DevelopStored : public ::testing::Test {
protected:
    DevelopStored() : block(kWorkBlockSize, 0x11), stats(kStatisticsBufferSize / 2) {
        buffers.workBase = block.data();
        buffers.statistics = stats.data();
    }
    DevelopOutcome Develop(uint8_t kind, uint32_t length) {
        return DevelopStoredPicture(pipeline, buffers, kind, length, Interpolation::EdgeDirected,
                                    output.data(), frame, info);
    }

    ImagePipeline pipeline;
    std::vector<uint8_t> block;
    std::vector<int16_t> stats;
    DevelopBuffers buffers;
    std::vector<uint8_t> output = std::vector<uint8_t>(640 * 480 * 3, 0x22);
    FrameDescriptor frame;
    uint8_t info[kInfoSize] = {};
};

TEST_F(DevelopStored, RefusesWhatTheRulesRefuseAndWritesNothing) {
    struct Case {
        const char *name;
        uint8_t kind;
        uint32_t length;
    } cases[] = {
        {"unknown size code", 0x04, 1000},
        {"shorter than the tail", kSizeCode160, 11},
        {"longer than the frame area", kSizeCode160, kFrameSpace + 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Develop(c.kind, c.length), DevelopOutcome::Refused) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(kWorkBlockSize, 0x11), block) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(640 * 480 * 3, 0x22), output) << c.name;
        EXPECT_EQ(frame.data, nullptr) << c.name;
    }
}

TEST_F(DevelopStored, DevelopsAStillAtTheSizeOfItsKind) {
    const auto still = sim::SceneStill(160, 120, 3, true);
    ASSERT_TRUE(still);
    std::memcpy(block.data() + kFrameAreaOffset, still->bytes.data(), still->bytes.size());
    const uint32_t length = static_cast<uint32_t>(still->bytes.size());
    ASSERT_EQ(Develop(kSizeCode160, length), DevelopOutcome::Developed);
    EXPECT_EQ(pipeline.width, 160u);
    EXPECT_EQ(frame.length, static_cast<int32_t>(length + kRepackedExtra));
    EXPECT_EQ(frame.data, block.data());
    EXPECT_EQ(frame.bayer, block.data() + kFrameAreaOffset);
    EXPECT_EQ(0, std::memcmp(info, still->bytes.data() + length - kInfoSize, kInfoSize));
    // Only the 160 x 120 picture was written.
    EXPECT_NE(output[0], 0x22);
    EXPECT_EQ(output[160 * 120 * 3], 0x22);
}

} // namespace
} // namespace quvira
