// SPDX-License-Identifier: MIT
// Reading stored stills: the chunked read and its limits, the frame handed to the pipeline,
// and the stills that are refused.
#include "tests/api/dsc_fixture.h"

#include "decode/frame_decoder.h"
#include "decode/frame_encoder.h"

namespace quvira::testing {
namespace {

using StillTest = DscTest;

constexpr int kUnwritten = -7;

// Bytes past the picture that nothing may touch.
constexpr size_t kGuard = 256;

TEST_F(StillTest, HundredThousandByteStill) {
    const Info info{0x11, 0x00, 0x22, 0x33, 0x44, 0x55};
    const auto stored = MakeStored(100000 - 12, info);
    Store(kSizeCode160, stored);
    ASSERT_EQ(Select(0), 57600);
    fake.devices.Clear();

    std::vector<uint8_t> output(57600 + kGuard, 0x5A);
    int ready = kUnwritten;
    ASSERT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, kUnwritten);
    EXPECT_EQ(ReadSizesAsked(), std::vector<uint32_t>{100032});
    EXPECT_EQ(BytesDelivered(), 100032u);

    const CameraState &state = State();
    EXPECT_EQ(state.pictureSize, 100000u);
    EXPECT_EQ(state.frame.length, 100002);
    EXPECT_EQ(state.frame.data, state.workBase);
    EXPECT_EQ(state.frame.bayer, state.frameArea);
    EXPECT_EQ(state.frame.scratch, state.workBase);
    EXPECT_EQ(state.frame.stats, state.statsBuffer);
    EXPECT_TRUE(std::equal(info.begin(), info.end(), state.frameInfo));
    EXPECT_EQ(state.pipeline->resolutionMode, 2);
    EXPECT_TRUE(AllBytes(output, 57600, output.size(), 0x5A));

    ReferencePipeline reference(state);
    const auto expected = reference.Render(kSizeCode160, stored, std::vector<uint8_t>(57600, 0x5A));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
}

// Bit 0 of information byte 1 selects the compressed decoder, at every picture size.
TEST_F(StillTest, RawAndCompressedStillsOfEverySize) {
    struct Case {
        uint8_t kind;
        uint16_t width, height;
        bool compressed;
    } cases[] = {{0x02, 640, 480, true},
                 {0x03, 320, 240, false},
                 {0x05, 160, 120, true},
                 {0x13, 320, 240, true},
                 {0x02, 640, 480, false}};
    std::vector<std::vector<uint8_t>> stored;
    for (const Case &c : cases) {
        std::vector<uint8_t> samples(size_t(c.width) * c.height);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>((i % c.width) * 3 + (i / c.width) * 5);
        std::vector<uint8_t> payload =
            c.compressed ? EncodeFrame(samples.data(), c.width, c.height) : samples;
        const Info info{0, static_cast<uint8_t>(c.compressed ? 0x01 : 0x00), 1, 2, 3, 4};
        payload.insert(payload.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
        payload.insert(payload.end(), info.begin(), info.end());
        stored.push_back(payload);
        Store(c.kind, payload);
    }
    Count();
    ReferencePipeline reference(State());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        int size = 0, isClip = 0;
        ASSERT_EQ(Quvira_DSC_GetPicInfo(static_cast<int>(i), &size, &isClip), 1);
        ASSERT_EQ(size, cases[i].width * cases[i].height * 3);
        std::vector<uint8_t> output(size, 0x21);
        int ready = 0;
        ASSERT_EQ(Quvira_DSC_ReadImage(static_cast<int>(i), output.data(), &ready), 1);
        EXPECT_EQ(output,
                  reference.Render(cases[i].kind, stored[i], std::vector<uint8_t>(size, 0x21)));
        EXPECT_EQ(State().pipeline->decoder->mode, cases[i].compressed ? 9 : 0);
    }
}

TEST_F(StillTest, LargeStillIsReadInChunksOfAtMost131072Bytes) {
    Store(kSizeCode640, MakeStored(300000 - 12, Info{}));
    ASSERT_EQ(Select(0), 921600);
    fake.devices.Clear();
    fake.camera.SetFaults({.maxReadBytes = 100000});
    std::vector<uint8_t> output(921600);
    int ready = 0;
    ASSERT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    // Short reads are asked again for the rest, never for more than one chunk.
    EXPECT_EQ(ReadSizesAsked(), (std::vector<uint32_t>{131072, 131072, 100032, 32}));
    EXPECT_EQ(BytesDelivered(), 300032u);
}

// A 300,000-byte still (300,032 bytes asked) is allowed 300,032 / 131,072 + 6 = 8 reads. The
// read that passes the limit is still made, and fails the picture even if it completed it.
struct ReadLimitCase {
    uint32_t maxReadBytes;
    size_t reads;
    bool ok;
};

void PrintTo(const ReadLimitCase &c, std::ostream *os) {
    *os << "at most " << c.maxReadBytes << " bytes per read";
}

class StillReadLimitTest : public DscTest, public ::testing::WithParamInterface<ReadLimitCase> {};

TEST_P(StillReadLimitTest, FailsPastTheAllowedReads) {
    const ReadLimitCase &c = GetParam();
    Store(kSizeCode640, MakeStored(300000 - 12, Info{}));
    Select(0);
    fake.devices.Clear();
    fake.camera.SetFaults({.maxReadBytes = c.maxReadBytes});
    std::vector<uint8_t> output(921600 + kGuard, 0x5A);
    int ready = kUnwritten;
    EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), c.ok ? 1 : 0);
    EXPECT_EQ(ReadSizesAsked().size(), c.reads);
    EXPECT_EQ(ready, kUnwritten);
    EXPECT_TRUE(AllBytes(output, 921600, output.size(), 0x5A));
    if (c.ok) {
        EXPECT_TRUE(fake.messages.Texts().empty());
        EXPECT_FALSE(Disconnected());
    } else {
        EXPECT_TRUE(AllBytes(output, 0, 921600, 0));
        EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
        EXPECT_TRUE(Disconnected());
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, StillReadLimitTest,
                         ::testing::Values(ReadLimitCase{37504, 8, true},
                                           ReadLimitCase{37503, 9, false},
                                           ReadLimitCase{0, 9, false}),
                         [](const auto &test) {
                             return "AtMost" + std::to_string(test.param.maxReadBytes) +
                                    "BytesPerRead";
                         });

// A wrong answer to the read command: the camera is lost and the caller gets a black picture.
struct ReadReplyCase {
    const char *name;
    SimFaults faults;
};

void PrintTo(const ReadReplyCase &c, std::ostream *os) { *os << c.name; }

class StillReadReplyTest : public DscTest, public ::testing::WithParamInterface<ReadReplyCase> {};

TEST_P(StillReadReplyTest, DisconnectsAndBlanks) {
    Store(kSizeCode320, MakeStored(1000, Info{}));
    ASSERT_EQ(Select(0), 230400);
    fake.devices.Clear();
    fake.camera.SetFaults(GetParam().faults);
    std::vector<uint8_t> output(230400 + kGuard, 0x5A);
    int ready = kUnwritten;
    EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 0);
    EXPECT_EQ(fake.devices.Count(RecordedCall::Kind::Read), 0u);
    EXPECT_TRUE(AllBytes(output, 0, 230400, 0));
    EXPECT_TRUE(AllBytes(output, 230400, output.size(), 0x5A));
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    EXPECT_TRUE(Disconnected());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StillReadReplyTest,
    ::testing::Values(ReadReplyCase{"FiveBytes",
                                    {.wrongLengthCommand = CMD_PICTURE_READ, .wrongLength = 5}},
                      ReadReplyCase{"WrongStatus",
                                    {.wrongStatusCommand = CMD_PICTURE_READ, .wrongStatus = 0x99}}),
    [](const auto &test) { return std::string(test.param.name); });

// Stills the working block cannot hold, or too short for their 12-byte tail, are refused: the
// caller gets a black picture, the camera stays connected, and the still's bytes are taken off
// the camera so that the next command starts clean. The largest still that fits is the room
// from the frame area to the end of the working block, in whole 64-byte blocks.
TEST_F(StillTest, StillsThatCannotBeHeldAreRefused) {
    const CameraState &state = State();
    const uint32_t room = kWorkBlockSize - static_cast<uint32_t>(state.frameArea - state.workBlock);
    ASSERT_GE(room, 614400u);
    const uint32_t largest = room / 64 * 64;
    struct Case {
        uint32_t size;
        const char *message; // null: accepted
    } cases[] = {
        {largest, nullptr},
        {largest + 1, kMessagePictureTooLarge},
        {700000, kMessagePictureTooLarge},
        {0, kMessagePictureDamaged},
        {11, kMessagePictureDamaged},
        {12, nullptr},
        {16777215, kMessagePictureTooLarge},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        if (c.size >= 12)
            bytes = MakeStored(c.size - 12, Info{});
        else
            bytes.assign(c.size, 0x42);
        Store(kSizeCode160, bytes);
    }
    // A small still after each case shows that the camera answers normally again.
    Store(kSizeCode160, MakeStored(40000, Info{9, 0, 9, 9, 9, 9}));
    Count();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.size);
        int size = 0, isClip = 0;
        ASSERT_EQ(Quvira_DSC_GetPicInfo(static_cast<int>(i), &size, &isClip), 1);
        fake.devices.Clear();
        const size_t shown = fake.messages.All().size();
        std::vector<uint8_t> output(57600 + kGuard, 0x5A);
        int ready = kUnwritten;
        EXPECT_EQ(Quvira_DSC_ReadImage(static_cast<int>(i), output.data(), &ready),
                  c.message ? 0 : 1);
        EXPECT_EQ(BytesDelivered(), (c.size + 63u) / 64u * 64u);
        EXPECT_TRUE(AllBytes(output, 57600, output.size(), 0x5A));
        if (c.message) {
            EXPECT_TRUE(AllBytes(output, 0, 57600, 0));
            EXPECT_EQ(MessagesSince(shown), std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(MessagesSince(shown).empty());
        }

        const int next = static_cast<int>(std::size(cases));
        ASSERT_EQ(Quvira_DSC_GetPicInfo(next, &size, &isClip), 1);
        ASSERT_EQ(Quvira_DSC_ReadImage(next, output.data(), &ready), 1);
        EXPECT_EQ(State().frameInfo[0], 9);
        EXPECT_EQ(State().frame.length, 40014);
    }
}

// The pipeline makes only 640 x 480, 320 x 240 and 160 x 120 pictures; a picture of another
// size code would be written at a size the caller was never told, so it is not read at all.
TEST_F(StillTest, UnknownSizeCodeIsRefusedBeforeReading) {
    Store(kSizeCode160, MakeStored(19200, Info{}));
    Store(0x04, MakeStored(19200, Info{}));
    Store(0x0F, MakeClip({MakeStored(19200, Info{})}));
    Count();
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        int size = 0, isClip = 0;
        ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
        ASSERT_EQ(Quvira_DSC_GetPicInfo(index, &size, &isClip), 1);
        EXPECT_EQ(size, 57600);
        fake.devices.Clear();
        const size_t shown = fake.messages.All().size();
        std::vector<uint8_t> output(size, 0x5A);
        int ready = kUnwritten;
        EXPECT_EQ(Quvira_DSC_ReadImage(index, output.data(), &ready), 0);
        EXPECT_EQ(ready, isClip ? 0 : kUnwritten);
        EXPECT_TRUE(fake.devices.Calls().empty());
        EXPECT_TRUE(AllBytes(output, 0, output.size(), 0x5A));
        EXPECT_EQ(MessagesSince(shown), std::vector<std::string>{kMessagePictureSizeUnknown});
        EXPECT_FALSE(Disconnected());
    }
}

} // namespace
} // namespace quvira::testing
