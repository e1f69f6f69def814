// SPDX-License-Identifier: MIT
// FrameDecoder: geometry, mode changes, raw copies and compressed streams built by the test's own
// model of the code.
#include "decode/frame_decoder.h"

#include "decode/code_table_builder.h"
#include "tests/decode/reference_code.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quvira {
namespace {

using testing::LevelWord;
using testing::StreamWriter;

constexpr uint8_t kFill = 0xA5;

// A bordered Bayer buffer allocated to its exact size, so that AddressSanitizer sees any write
// past it, filled with kFill.
struct BayerBuffer {
    BayerBuffer(int width, int height)
        : width(width), height(height), stride(width + 6),
          bytes(static_cast<size_t>(height + 6) * (width + 6), kFill) {}
    uint8_t *data() { return bytes.data(); }
    uint8_t At(int x, int y) const { return bytes[(y + 3) * stride + x + 3]; }
    // The buffer as it must be after `n` samples of `picture` were decoded into it.
    std::vector<uint8_t> With(const std::vector<uint8_t> &picture, size_t n) const {
        std::vector<uint8_t> want(bytes.size(), kFill);
        for (size_t i = 0; i < n; ++i)
            want[(i / width + 3) * stride + i % width + 3] = picture[i];
        return want;
    }
    int width, height, stride;
    std::vector<uint8_t> bytes;
};

// A payload copied to the very end of its own allocation, so that a read past it is caught.
struct Payload {
    explicit Payload(const std::vector<uint8_t> &data, size_t length)
        : bytes(new uint8_t[length]), length(length) {
        if (length > 0)
            std::memcpy(bytes.get(), data.data(), length);
    }
    std::unique_ptr<uint8_t[]> bytes;
    size_t length;
};

// A compressed picture of random samples and random code words (mostly zero differences, every
// other difference and levels 0..31 at every bit alignment).
StreamWriter RandomStream(int width, int height, std::mt19937 &random) {
    const auto &differences = testing::ReferenceDifferences();
    StreamWriter stream(width);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 15), level(0, 31);
    for (int y = 0; y < height; ++y) {
        stream.Plain(static_cast<uint8_t>(byte(random)));
        stream.Plain(static_cast<uint8_t>(byte(random)));
        for (int x = 2; x < width; ++x) {
            const int p = pick(random);
            if (p < 7)
                stream.Word("0");
            else if (p < 13)
                stream.Word(differences[1 + p % 6].bits);
            else
                stream.Word(LevelWord(level(random)));
        }
    }
    return stream;
}

class FrameDecoderTest : public ::testing::Test {
protected:
    // Decodes `data` (the first `length` bytes, at the end of their allocation) into `bayer`.
    uint32_t Decode(const std::vector<uint8_t> &data, size_t length, BayerBuffer &bayer) {
        Payload payload(data, length);
        const DecodeOutcome outcome =
            decoder.Decode(payload.bytes.get(), bayer.data(), static_cast<uint32_t>(length));
        bytesRead = outcome.bytesRead;
        return outcome.samples;
    }
    uint32_t Decode(const std::vector<uint8_t> &data, BayerBuffer &bayer) {
        return Decode(data, data.size(), bayer);
    }
    void Compressed(int width, int height) {
        decoder.SetGeometry(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        ASSERT_TRUE(decoder.SetMode(9));
    }

    FrameDecoder decoder;
    size_t bytesRead = 0;
};

// A decoder before any SetGeometry makes 352 x 288 pictures: a raw payload of that size fills
// exactly the picture area of a bordered buffer of that size.
TEST_F(FrameDecoderTest, TheFirstGeometryIs352By288) {
    ASSERT_TRUE(decoder.SetMode(0));
    std::vector<uint8_t> picture(size_t{352} * 288);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 5 + i / 352);
    BayerBuffer bayer(352, 288);
    EXPECT_EQ(picture.size(), Decode(picture, bayer));
    EXPECT_EQ(bayer.With(picture, picture.size()), bayer.bytes);
}

// The code tables are built on the first compressed mode and kept: with every allocation failing
// from the start, the raw mode still works and the compressed one is refused; once built, a
// failing allocation no longer matters, since nothing is built again.
TEST_F(FrameDecoderTest, TablesAreBuiltOnTheFirstCompressedModeAndKept) {
    decoder.SetGeometry(16, 1);
    BayerBuffer bayer(16, 1);
    const std::vector<uint8_t> zeros(4, 0x00); // 16 samples of 0 when compressed
    decoder.codeTables->failAllocations = 1;
    EXPECT_TRUE(decoder.SetMode(0)) << "raw payloads need no tables";
    EXPECT_FALSE(decoder.SetMode(9));
    decoder.codeTables->failAllocations = 0;
    ASSERT_TRUE(decoder.SetMode(9));
    EXPECT_EQ(16u, Decode(zeros, bayer));
    const std::vector<uint8_t> first = bayer.bytes;

    decoder.codeTables->failAllocations = 1;
    EXPECT_TRUE(decoder.SetMode(0));
    EXPECT_TRUE(decoder.SetMode(9));
    BayerBuffer again(16, 1);
    EXPECT_EQ(16u, Decode(zeros, again));
    EXPECT_EQ(first, again.bytes);
}

TEST_F(FrameDecoderTest, FailedTableAllocationIsReportedAndRetried) {
    decoder.SetGeometry(16, 2);
    decoder.codeTables->failAllocations = 1;
    EXPECT_FALSE(decoder.SetMode(9));

    // A caller that decodes anyway gets no samples, and nothing is touched.
    BayerBuffer bayer(16, 2);
    const std::vector<uint8_t> data(64, 0x00);
    EXPECT_EQ(0u, Decode(data, bayer));
    EXPECT_EQ(std::vector<uint8_t>(bayer.bytes.size(), kFill), bayer.bytes);

    EXPECT_TRUE(decoder.SetMode(9));
    EXPECT_EQ(32u, Decode(data, bayer));
}

// Release drops the tables (a compressed mode after it must build them again, and fails while
// allocations fail) and the decoder works again once they are built.
TEST_F(FrameDecoderTest, ReleaseDropsTheTablesAndSetModeBuildsThemAgain) {
    Compressed(16, 1);
    decoder.Release();
    decoder.codeTables->failAllocations = 1;
    EXPECT_FALSE(decoder.SetMode(9));
    decoder.codeTables->failAllocations = 0;
    ASSERT_TRUE(decoder.SetMode(9));
    BayerBuffer bayer(16, 1);
    EXPECT_EQ(16u, Decode(std::vector<uint8_t>(4, 0x00), bayer));
}

TEST_F(FrameDecoderTest, RawCopyLandsInThePictureAreaOnly) {
    struct Case {
        uint16_t width, height;
        uint32_t length; // as the caller states it
    };
    const Case cases[] = {
        {352, 288, 101376}, // exact
        {160, 120, 5},      // stated too short: only what it holds is copied
        {640, 480, 307300}, // stated too long
    };
    ASSERT_TRUE(decoder.SetMode(0));
    for (const Case &c : cases) {
        decoder.SetGeometry(c.width, c.height);
        std::vector<uint8_t> picture(size_t{c.width} * c.height);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<uint8_t>(i * 7 + i / c.width);
        BayerBuffer bayer(c.width, c.height);
        EXPECT_EQ(c.length, decoder.Decode(picture.data(), bayer.data(), c.length).samples);
        EXPECT_EQ(bayer.With(picture, std::min<size_t>(c.length, picture.size())), bayer.bytes)
            << c.width;
    }
    // First and last picture samples of 352 x 288 at their documented offsets.
    decoder.SetGeometry(352, 288);
    std::vector<uint8_t> picture(101376, 1);
    picture.front() = 0x11;
    picture.back() = 0x22;
    BayerBuffer bayer(352, 288);
    decoder.Decode(picture.data(), bayer.data(), 101376);
    EXPECT_EQ(0x11, bayer.bytes[3 * 358 + 3]);
    EXPECT_EQ(0x22, bayer.bytes[290 * 358 + 354]);
}

// Whole pictures with every kind of code word at every alignment, several pictures through one
// decoder, at the three picture sizes and at narrow widths where most of a row is near its end.
TEST_F(FrameDecoderTest, RandomStreamsDecodeToTheirSamples) {
    std::mt19937 random(20240607);
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{640, 480}, Size{320, 240}, Size{160, 120}, Size{10, 40},
                            Size{11, 23}, Size{17, 19}, Size{33, 9}}) {
        const StreamWriter stream = RandomStream(size.width, size.height, random);
        Compressed(size.width, size.height);
        BayerBuffer bayer(size.width, size.height);
        const std::vector<uint8_t> data = stream.Bytes();
        ASSERT_EQ(uint32_t(size.width * size.height), Decode(data, bayer)) << size.width;
        EXPECT_EQ(data.size(), bytesRead) << size.width;
        ASSERT_EQ(bayer.With(stream.expected, stream.expected.size()), bayer.bytes)
            << size.width << " x " << size.height;
    }
}

// Every truncation of a small picture: n counts exactly the samples whose bits lie in the
// payload, they are decoded, and nothing else in the buffer changes.
TEST_F(FrameDecoderTest, TruncatedPayloadsCountTheSamplesTheyHold) {
    std::mt19937 random(7);
    for (const int width : {10, 16, 23}) {
        const StreamWriter stream = RandomStream(width, 5, random);
        const std::vector<uint8_t> data = stream.Bytes();
        Compressed(width, 5);
        for (size_t length = 0; length <= data.size(); ++length) {
            size_t want = 0;
            while (want < stream.endBit.size() && stream.endBit[want] <= 8 * length)
                ++want;
            BayerBuffer bayer(width, 5);
            ASSERT_EQ(want, Decode(data, length, bayer))
                << "width " << width << " length " << length;
            ASSERT_EQ(bayer.With(stream.expected, want), bayer.bytes)
                << "width " << width << " length " << length;
        }
    }
}

TEST_F(FrameDecoderTest, PayloadsOfZeroToThreeBytes) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t n;
        std::vector<uint8_t> row; // first samples of row 0
    };
    const Case cases[] = {
        {{}, 0, {}},
        {{0x11}, 1, {0x11}},
        {{0x11, 0x22}, 2, {0x11, 0x22}},
        {{0x11, 0x22, 0x00}, 10, {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22}},
    };
    Compressed(16, 4);
    for (const Case &c : cases) {
        BayerBuffer bayer(16, 4);
        ASSERT_EQ(c.n, Decode(c.data, bayer)) << c.data.size() << " bytes";
        EXPECT_EQ(bayer.With(c.row, c.row.size()), bayer.bytes) << c.data.size() << " bytes";
    }
}

TEST_F(FrameDecoderTest, BytesAfterTheStreamAreNeverRead) {
    std::mt19937 random(99);
    const StreamWriter stream = RandomStream(21, 6, random);
    std::vector<uint8_t> data = stream.Bytes();
    const size_t streamBytes = data.size();
    data.resize(streamBytes + 40, 0x00);
    Compressed(21, 6);
    BayerBuffer bayer(21, 6);
    EXPECT_EQ(21u * 6, Decode(data, bayer));
    EXPECT_EQ(streamBytes, bytesRead);
    EXPECT_EQ(bayer.With(stream.expected, stream.expected.size()), bayer.bytes);
}

// The low bits of the last byte carry nothing: zeros parse as zero differences, ones as the start
// of a code word; either way the picture ends where it should.
TEST_F(FrameDecoderTest, PaddingBitsOfTheLastByteAreIgnored) {
    for (const int width : {10, 30}) {
        StreamWriter stream(width);
        stream.Plain(40);
        stream.Plain(41);
        for (int x = 2; x < width; ++x)
            stream.Word(x % 3 ? "101" : "0");
        ASSERT_NE(0u, stream.bits.size() % 8) << width;
        for (const uint8_t padding : {0x00, 0xFF, 0xA5, 0x5A}) {
            Compressed(width, 1);
            BayerBuffer bayer(width, 1);
            const std::vector<uint8_t> data = stream.Bytes(padding);
            EXPECT_EQ(uint32_t(width), Decode(data, bayer)) << width << " " << int(padding);
            EXPECT_EQ(bayer.With(stream.expected, width), bayer.bytes)
                << width << " " << int(padding);
        }
    }
}

TEST_F(FrameDecoderTest, DifferencesClampAndLevelsAreAbsolute) {
    StreamWriter stream(10);
    stream.Plain(250);
    stream.Plain(10);
    stream.Word("11100");       // 250 + 20 -> 255
    stream.Word("1111");        // 10 - 20 -> 0
    stream.Word(LevelWord(31)); // 248
    stream.Word(LevelWord(0));  // 0
    stream.Word("1000");        // 248 + 8 -> 255
    stream.Word("1001");        // 0 - 8 -> 0
    stream.Word("101");         // 255 + 3 -> 255
    stream.Word("110");         // 0 - 3 -> 0
    Compressed(10, 1);
    BayerBuffer bayer(10, 1);
    ASSERT_EQ(10u, Decode(stream.Bytes(), bayer));
    const std::vector<uint8_t> want = {250, 10, 255, 0, 248, 0, 255, 0, 255, 0};
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(want[x], bayer.At(x, 0)) << "column " << x;
}

// A row that ends three bits into a byte (101): the next row's plain samples straddle bytes, and
// the low bits 111 of the second one begin its first code word.
TEST_F(FrameDecoderTest, RowStartInsideAByte) {
    StreamWriter stream(10);
    stream.Plain(1);
    stream.Plain(2);
    for (const char *word : {"0", "0", "0", "0", "0", "0", "1111", "101"}) // 13 bits
        stream.Word(word);
    stream.Plain(0xB8);
    stream.Plain(0x93);
    for (const char *word : {"1111", "0", "11100", "0", "1000", "0", "0", "0"})
        stream.Word(word);
    const std::vector<uint8_t> data = stream.Bytes();
    ASSERT_EQ(0b101, data[3] & 0x07);
    ASSERT_EQ(0xC4, data[4]);
    ASSERT_EQ(0x9F, data[5]);
    Compressed(10, 2);
    BayerBuffer bayer(10, 2);
    ASSERT_EQ(20u, Decode(data, bayer));
    EXPECT_EQ(0xB8, bayer.At(0, 1));
    EXPECT_EQ(0x93, bayer.At(1, 1));
    EXPECT_EQ(bayer.With(stream.expected, 20), bayer.bytes);
}

// An escape whose first bit is the last bit of a byte: the next byte 1101vvvv leaves nine bits
// pending, and the byte after it is read at once to finish the level.
TEST_F(FrameDecoderTest, EscapeStartingOnTheLastBitOfAByte) {
    for (const int width : {10, 20}) {
        StreamWriter stream(width);
        stream.Plain(9);
        stream.Plain(200);
        for (int i = 0; i < 7; ++i)
            stream.Word("0");            // bits 16..22
        stream.Word(LevelWord(0b10111)); // bits 23..32
        while (stream.Column() != 0)
            stream.Word("101");
        stream.Plain(7);
        stream.Plain(8);
        while (stream.Column() != 0)
            stream.Word("110");
        const std::vector<uint8_t> data = stream.Bytes();
        ASSERT_EQ(1, data[2] & 1);
        ASSERT_EQ(0xDB, data[3]); // 1101 1011
        Compressed(width, 2);
        BayerBuffer bayer(width, 2);
        ASSERT_EQ(uint32_t(2 * width), Decode(data, bayer)) << width;
        EXPECT_EQ(0b10111 * 8, bayer.At(9, 0));
        EXPECT_EQ(bayer.With(stream.expected, 2 * width), bayer.bytes) << width;
    }
}

} // namespace
} // namespace quvira
