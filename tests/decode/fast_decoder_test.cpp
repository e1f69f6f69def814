// SPDX-License-Identifier: MIT
// The fast compressed decoder against the plain loop that checks every byte request
// (DecodeCheckingEveryRow), at every vector level this machine runs: encoded scenes, random payload
// bytes (every bit sequence parses, so they hold every code word at every alignment, escapes that
// straddle bytes and rows that end at every pending count), all-zero and all-0xFF payloads, streams
// full of levels, every truncation of small pictures and widths from 10 to 640. Samples, count,
// cursor and working fields must match, and the bytes around the picture must stay as they were.
// QUVIRA_TEST_SEED=N repeats a run; the seed in use is printed with every failure.
#include "cpu/cpu_level.h"
#include "decode/code_definition.h"
#include "decode/code_table_builder.h"
#include "decode/fast_rows.h"
#include "decode/frame_decoder.h"
#include "decode/frame_encoder.h"
#include "decode/packet_steps.h"
#include "tests/decode/reference_code.h"
#include "tests/support/cpu_levels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quvira {
namespace {

constexpr size_t kGuard = 16;

// What one decode left behind.
struct Outcome {
    uint32_t n = 0;
    size_t bytesRead = 0;
    int packetCount = 0;
    int pendingBits = 0;
    std::vector<uint8_t> buffer; // the Bayer buffer with kGuard bytes on either side
};

// Decodes `length` bytes of `data`, copied to the very end of their own allocation, into a Bayer
// buffer (with guards) that starts as `before`.
Outcome DecodeOnce(FrameDecoder &decoder, bool reference, const std::vector<uint8_t> &data,
                   size_t length, const std::vector<uint8_t> &before) {
    std::unique_ptr<uint8_t[]> payload(new uint8_t[length == 0 ? 1 : length]);
    uint8_t *start = payload.get() + (length == 0 ? 1 : 0);
    if (length > 0)
        std::memcpy(start, data.data(), length);
    Outcome out;
    out.buffer = before;
    uint8_t *bayer = out.buffer.data() + kGuard;
    const auto stated = static_cast<uint32_t>(length);
    const DecodeOutcome outcome = reference ? decoder.DecodeCheckingEveryRow(start, bayer, stated)
                                            : decoder.Decode(start, bayer, stated);
    out.n = outcome.samples;
    out.bytesRead = outcome.bytesRead;
    out.packetCount = outcome.packetCount;
    out.pendingBits = outcome.pendingBits;
    return out;
}

class FastDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { std::cout << "seed " << TestSeed() << " (QUVIRA_TEST_SEED)\n"; }

    void Geometry(int width, int height) {
        decoder.SetGeometry(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        ASSERT_TRUE(decoder.SetMode(9));
        width_ = width;
        height_ = height;
    }

    // A Bayer buffer with guards, filled with random bytes, so that a byte written where none
    // should be shows.
    std::vector<uint8_t> Before() {
        std::vector<uint8_t> bytes(static_cast<size_t>(width_ + 6) * (height_ + 6) + 2 * kGuard);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    }

    // The fast decoder at every level against the reference, on the first `length` bytes.
    // Returns the reference's sample count.
    uint32_t Compare(const std::vector<uint8_t> &data, size_t length, const std::string &what) {
        const std::vector<uint8_t> before = Before();
        const Outcome want = DecodeOnce(decoder, true, data, length, before);
        LevelScope scope;
        for (CpuLevel level : LevelsHere()) {
            SetActiveCpuLevel(level);
            const Outcome got = DecodeOnce(decoder, false, data, length, before);
            const std::string where = "seed " + std::to_string(TestSeed()) +
                                      " (QUVIRA_TEST_SEED), level " + CpuLevelName(level) + ", " +
                                      what + ", " + std::to_string(width_) + " x " +
                                      std::to_string(height_) + ", length " +
                                      std::to_string(length) + " of " + std::to_string(data.size());
            EXPECT_EQ(want.n, got.n) << where;
            EXPECT_EQ(want.bytesRead, got.bytesRead) << where;
            EXPECT_EQ(want.packetCount, got.packetCount) << where;
            EXPECT_EQ(want.pendingBits, got.pendingBits) << where;
            if (want.buffer != got.buffer) {
                size_t i = 0;
                while (want.buffer[i] == got.buffer[i])
                    ++i;
                ADD_FAILURE() << where << ": first differing buffer byte " << i << " (guard "
                              << kGuard << ", stride " << width_ + 6 << "): " << int(want.buffer[i])
                              << " wanted, " << int(got.buffer[i]);
            }
            if (::testing::Test::HasFailure())
                break;
        }
        return want.n;
    }
    uint32_t Compare(const std::vector<uint8_t> &data, const std::string &what) {
        return Compare(data, data.size(), what);
    }

    // The reference decoder agrees with the test's own model of the code.
    void ExpectModelSamples(const testing::StreamWriter &stream, const std::vector<uint8_t> &data) {
        std::vector<uint8_t> bayer(static_cast<size_t>(width_ + 6) * (height_ + 6));
        ASSERT_EQ(uint32_t(width_) * uint32_t(height_),
                  decoder
                      .DecodeCheckingEveryRow(data.data(), bayer.data(),
                                              static_cast<uint32_t>(data.size()))
                      .samples);
        for (size_t i = 0; i < stream.expected.size(); ++i)
            ASSERT_EQ(stream.expected[i], bayer[(i / width_ + 3) * (width_ + 6) + i % width_ + 3])
                << i;
    }

    std::vector<uint8_t> RandomBytes(size_t count) {
        std::vector<uint8_t> bytes(count);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    }

    FrameDecoder decoder;
    std::mt19937 random{TestSeed()};
    int width_ = 0, height_ = 0;
};

// Bytes enough for any picture of this size: ten bits per sample.
size_t Plenty(int width, int height) { return static_cast<size_t>(width) * height * 10 / 8 + 64; }

// Scenes through the encoder: smooth gradients with noise, pure noise, and hard 0/255 stripes that
// need clamps and absolute levels.
std::vector<uint8_t> Scene(int width, int height, int kind, std::mt19937 &random) {
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double v = 0;
            switch (kind) {
            case 0:
                v = 40 + 150.0 * x / width + 30.0 * y / height + ((x & 1) ? 20 : 0) + noise(random);
                break;
            case 1:
                v = static_cast<double>(random() & 0xFF);
                break;
            default:
                v = ((x / 3 + y) % 4 < 2) ? 0 : 255;
                break;
            }
            samples[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return EncodeFrame(samples.data(), static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

TEST_F(FastDecoderTest, EncodedScenesAtEveryWidth) {
    struct Size {
        int width, height;
    };
    for (const Size size :
         {Size{640, 480}, Size{320, 240}, Size{160, 120}, Size{10, 30}, Size{11, 21}, Size{17, 25},
          Size{18, 9}, Size{33, 17}, Size{64, 12}, Size{101, 7}, Size{639, 5}}) {
        Geometry(size.width, size.height);
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<uint8_t> data = Scene(size.width, size.height, kind, random);
            EXPECT_EQ(uint32_t(size.width * size.height),
                      Compare(data, "scene " + std::to_string(kind)));
            // The same stream with bytes after it, which must not be read.
            std::vector<uint8_t> longer = data;
            longer.resize(data.size() + 100, 0x5A);
            Compare(longer, "scene " + std::to_string(kind) + " with extra bytes");
            if (HasFailure())
                return;
        }
    }
}

// Every payload parses, so random bytes are streams too: all code words at every alignment, the
// escape that leaves nine bits pending, rows that end at every pending count. All-zero payloads
// are rows of zero differences, all-0xFF ones differences of -20 that clamp at 0.
TEST_F(FastDecoderTest, RandomAndUniformPayloads) {
    for (int round = 0; round < 60; ++round) {
        const int width =
            round < 20 ? 10 + round : std::uniform_int_distribution<int>(10, 640)(random);
        const int height = std::uniform_int_distribution<int>(1, round < 20 ? 60 : 12)(random);
        Geometry(width, height);
        const size_t plenty = Plenty(width, height);
        EXPECT_EQ(uint32_t(width * height), Compare(RandomBytes(plenty), "random bytes"));
        EXPECT_EQ(uint32_t(width * height),
                  Compare(std::vector<uint8_t>(plenty, 0x00), "all 0x00"));
        EXPECT_EQ(uint32_t(width * height),
                  Compare(std::vector<uint8_t>(plenty, 0xFF), "all 0xFF"));
        if (HasFailure())
            return;
    }
}

// Streams made of absolute levels and large differences, which need the clamps and restart the
// chains in the middle of packets.
TEST_F(FastDecoderTest, StreamsFullOfLevels) {
    const auto &differences = testing::ReferenceDifferences();
    for (const int width : {10, 13, 40, 200, 640}) {
        const int height = 9;
        testing::StreamWriter stream(width);
        std::uniform_int_distribution<int> byte(0, 255), pick(0, 9), level(0, 31);
        for (int y = 0; y < height; ++y) {
            stream.Plain(static_cast<uint8_t>(byte(random)));
            stream.Plain(static_cast<uint8_t>(byte(random)));
            for (int x = 2; x < width; ++x) {
                const int p = pick(random);
                if (p < 5)
                    stream.Word(testing::LevelWord(level(random)));
                else
                    stream.Word(differences[p < 7 ? 5 : 6].bits); // -20 or +20
            }
        }
        Geometry(width, height);
        const std::vector<uint8_t> data = stream.Bytes(0xFF);
        EXPECT_EQ(uint32_t(width * height), Compare(data, "levels"));
        ExpectModelSamples(stream, data);
        if (HasFailure())
            return;
    }
}

// Every length from 0 to past the end of the stream, for pictures wide enough that their first
// rows take the fast path when the payload holds them.
TEST_F(FastDecoderTest, EveryTruncation) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{10, 8}, Size{24, 6}, Size{47, 4}}) {
        Geometry(size.width, size.height);
        for (const bool scene : {false, true}) {
            const std::vector<uint8_t> data = scene ? Scene(size.width, size.height, 0, random)
                                                    : RandomBytes(Plenty(size.width, size.height));
            for (size_t length = 0; length <= data.size(); ++length) {
                Compare(data, length, scene ? "scene" : "random bytes");
                if (HasFailure())
                    return;
            }
        }
    }
}

// The fast rows' table: the scalar row is the plain body; on x86-64 the sse2 and avx2 rows hold
// bodies of their own (a row that repeated a lower one would decode the same bytes, only slower,
// so no comparison of samples notices it); a level above the detected one gets the detected
// entry.
TEST(FastRowTable, EachLevelHasItsOwnEntry) {
    EXPECT_EQ(FastRowPartAt(CpuLevel::Scalar), &FastRowPartPlain);
    const CpuLevel detected = DetectCpuLevel();
    for (CpuLevel level : kCpuLevels) {
        SCOPED_TRACE(CpuLevelName(level));
        if (level > detected) {
            EXPECT_EQ(FastRowPartAt(level), FastRowPartAt(detected));
        }
    }
#if defined(QUVIRA_VECTOR_WIDE)
    if (CpuLevelAvailable(CpuLevel::Sse2)) {
        EXPECT_EQ(FastRowPartAt(CpuLevel::Sse2), &FastRowPartSse2);
    }
    if (CpuLevelAvailable(CpuLevel::Avx2)) {
        EXPECT_EQ(FastRowPartAt(CpuLevel::Avx2), &FastRowPartAvx2);
    }
#endif
}

// The lane and chain functions of every entry equal its symbols applied one after another, for
// every sample value: the composition of clamped adds is exact.
TEST(PacketStepsTest, EveryEntryEqualsItsSymbolsAppliedInTurn) {
    CodeTableBuilder tables;
    tables.BuildCodeTree();
    ASSERT_TRUE(tables.BuildPacketTables());
    PacketSteps steps;
    ASSERT_TRUE(steps.Build(tables));
    for (uint32_t entry = 0; entry < CodeTableBuilder::kEntryCount; ++entry) {
        const int count = tables.count[entry];
        const PacketRecord &record = steps.records[entry];
        ASSERT_EQ(count, record.pairs[0].count) << entry;
        ASSERT_EQ(count, record.pairs[1].count) << entry;
        const LaneFunctions &lanes = record.lanes;
        for (int v = 0; v < 256; ++v) {
            // Chain values of relative parity 0 and 1 start at v.
            int chain[2] = {v, v};
            for (int k = 0; k < 8; ++k) {
                if (k < count)
                    chain[k & 1] =
                        Reconstruct(static_cast<uint8_t>(tables.packet[entry] >> (8 * k)),
                                    static_cast<uint8_t>(chain[k & 1]));
                int lane = v + lanes.up[k];
                lane = (lane > 255 ? 255 : lane) - lanes.down[k];
                lane = lane < 0 ? 0 : lane;
                lane = lane < lanes.low[k] ? lanes.low[k]
                                           : (lane > lanes.high[k] ? lanes.high[k] : lane);
                const int want = k < count ? chain[k & 1] : v;
                ASSERT_EQ(want, lane) << "entry " << entry << " lane " << k << " from " << v;
            }
            for (int start = 0; start < 2; ++start) {
                const PairFunctions &pair = record.pairs[start];
                for (int column = 0; column < 2; ++column) {
                    // The biased form, as the vector decoder runs it, from a chain value made by
                    // a function with high 255.
                    const int bias = pair.bias[column];
                    int w = v + 32767 - 255 + pair.lift[column] - (32767 - 255);
                    w = w > 32767 ? 32767 : w;
                    w = w < pair.floor[column] ? pair.floor[column] : w;
                    ASSERT_EQ(chain[(column + start) & 1], w - bias)
                        << "entry " << entry << " start " << start << " column " << column
                        << " from " << v;
                }
            }
        }
    }
}

TEST(PacketStepsTest, FailedAllocationIsReportedAndRetried) {
    FrameDecoder decoder;
    decoder.SetGeometry(16, 2);
    decoder.packetSteps->failAllocations = 1;
    EXPECT_FALSE(decoder.SetMode(9));
    EXPECT_FALSE(decoder.tablesBuilt);
    EXPECT_TRUE(decoder.SetMode(9));
    EXPECT_TRUE(decoder.tablesBuilt);
    std::vector<uint8_t> bayer(22 * 8, 0xA5);
    const std::vector<uint8_t> data(8, 0x00);
    EXPECT_EQ(32u, decoder.Decode(data.data(), bayer.data(), 8).samples);
}

} // namespace
} // namespace quvira
