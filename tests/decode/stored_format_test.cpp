// SPDX-License-Identifier: MIT
// The stored-picture layout helpers: frame-marker search and repacking, also in place.
#include "decode/stored_format.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace quvira {
namespace {

const std::vector<uint8_t> kMarker = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};

TEST(FindFrameMarkerTest, FirstWholeMarkerWithinTheSize) {
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        uint32_t size; // searched bytes
        bool found;
        uint32_t offset;
    } cases[] = {
        {"at the start", {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96, 1}, 7, true, 0},
        {"after a false start", {0xFF, 0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96}, 7, true, 1},
        {"ending at the last byte", {1, 2, 0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96}, 8, true, 2},
        {"cut by the size", {1, 2, 0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96}, 7, false, 0},
        {"the first of two",
         {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96, 0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96},
         12,
         true,
         0},
        {"one byte wrong", {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x97, 0, 0}, 8, false, 0},
        {"shorter than a marker", {0xFF, 0xFF, 0x00, 0xC4, 0xC4}, 5, false, 0},
        {"empty", {}, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t offset = 12345;
        EXPECT_EQ(FindFrameMarker(c.data.data(), c.size, &offset), c.found);
        if (c.found) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

// The stored picture 'payload, marker, info' of `length` bytes as the repacked frame must be.
std::vector<uint8_t> Expected(const std::vector<uint8_t> &stored) {
    std::vector<uint8_t> out(stored.end() - 6, stored.end());
    out.insert(out.end(), stored.begin(), stored.end() - 12);
    out.insert(out.end(), stored.end() - 6, stored.end());
    out.push_back(0x03);
    out.push_back(0xEF);
    return out;
}

// Repacking from the frame area to the base below it: far apart as in the working block, and
// overlapping at every distance, also with the destination above the source.
TEST(BuildRepackedFrameTest, CorrectForEveryOverlap) {
    for (uint32_t payload : {0u, 1u, 5u, 40u}) {
        std::vector<uint8_t> stored;
        for (uint32_t i = 0; i < payload; ++i)
            stored.push_back(static_cast<uint8_t>(0x40 + i));
        stored.insert(stored.end(), kMarker.begin(), kMarker.end());
        stored.insert(stored.end(), {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
        const uint32_t length = static_cast<uint32_t>(stored.size());
        const auto expected = Expected(stored);
        // The tests' reference model repacks as these bytes say.
        EXPECT_EQ(reference::Repack(stored.data(), length), expected) << "payload " << payload;

        for (int shift : {-1000, -64, -13, -7, -6, -3, -1, 0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << "payload " << payload << ", shift " << shift);
            std::vector<uint8_t> memory(2200, 0xEE);
            const size_t source = 1100;
            std::copy(stored.begin(), stored.end(), memory.begin() + source);
            uint8_t *destination = memory.data() + source + shift;
            uint8_t info[kInfoSize] = {};
            BuildRepackedFrame(destination, memory.data() + source, length, info);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), destination));
            EXPECT_TRUE(std::equal(stored.end() - 6, stored.end(), info));
            // Nothing outside the stored picture and the repacked frame is written.
            const size_t low = std::min(source, source + shift);
            const size_t high = std::max(source + length, source + shift + length + 2);
            for (size_t i = 0; i < memory.size(); ++i) {
                if (i < low || i >= high) {
                    ASSERT_EQ(memory[i], 0xEE) << "byte " << i;
                }
            }
        }
    }
}

TEST(RoundUpTo64Test, ClearsLowBitsAndAddsABlock) {
    const uint32_t cases[][2] = {{0, 0},
                                 {1, 64},
                                 {63, 64},
                                 {64, 64},
                                 {100000, 100032},
                                 {300000, 300032},
                                 {16777215, 16777216}};
    for (const auto &c : cases)
        EXPECT_EQ(RoundUpTo64(c[0]), c[1]) << c[0];
}

// A clip as the camera stores it: each frame (payload, marker, six information bytes) from a
// multiple of 64, then `closing` zero bytes after the last frame's 64-byte-rounded end.
std::vector<uint8_t> Clip(const std::vector<uint32_t> &frameLengths, uint32_t closing) {
    std::vector<uint8_t> clip;
    for (uint32_t length : frameLengths) {
        clip.resize(RoundUpTo64(clip.size()), 0);
        clip.insert(clip.end(), length - 12, 0x55);
        clip.insert(clip.end(), kMarker.begin(), kMarker.end());
        clip.insert(clip.end(), 6, 0x11);
    }
    clip.resize(RoundUpTo64(clip.size()) + closing, 0);
    return clip;
}

// The frames cut from the clip, as (start, length) pairs, walking as the library walks.
std::vector<std::pair<uint32_t, uint32_t>> Cuts(const std::vector<uint8_t> &clip, uint32_t size) {
    std::vector<std::pair<uint32_t, uint32_t>> cuts;
    for (auto cut = NextClipFrame(clip.data(), size, 0); cut;
         cut = NextClipFrame(clip.data(), size, cut->next)) {
        EXPECT_EQ(cut->next, RoundUpTo64(cut->start + cut->length));
        cuts.push_back({cut->start, cut->length});
    }
    return cuts;
}

TEST(NextClipFrameTest, CutsAtEachMarkerAndKeepsClearOfTheLastBlock) {
    const std::vector<uint8_t> closed = Clip({20, 64, 100}, 64); // frames at 0, 64, 128; 320 bytes
    const std::vector<uint8_t> open = Clip({20, 64, 100}, 0);    // no closing block: 256 bytes
    using Cut = std::pair<uint32_t, uint32_t>;
    struct Case {
        const char *name;
        const std::vector<uint8_t> &clip;
        uint32_t size;
        std::vector<Cut> cuts;
    } cases[] = {
        {"closed by a block of zeros", closed, 320, {{0, 20}, {64, 64}, {128, 100}}},
        {"the last frame ending in the last block", open, 256, {{0, 20}, {64, 64}}},
        // A clip file stops at its last byte; the rest of its last block counts as zeros.
        {"a file without its padding", closed, 228, {{0, 20}, {64, 64}}},
        {"a file of exactly one frame and a block", closed, 128, {{0, 20}}},
        {"too short for a marker", closed, 5, {}},
        {"empty", closed, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cuts(c.clip, c.size), c.cuts);
    }
    // A cursor past the end, or with no marker after it, cuts nothing.
    EXPECT_FALSE(NextClipFrame(closed.data(), 320, 256));
    EXPECT_FALSE(NextClipFrame(closed.data(), 128, 320));
}

} // namespace
} // namespace quvira
