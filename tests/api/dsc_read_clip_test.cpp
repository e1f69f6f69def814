// SPDX-License-Identifier: MIT
// Reading stored clips: one read of the whole clip, frames cut at their marker, the end of a
// clip, and the clips and frames that are refused.
#include "tests/api/dsc_fixture.h"

namespace quvira::testing {
namespace {

using ClipTest = DscTest;

constexpr int kUnwritten = -7;
constexpr size_t kGuard = 256;
constexpr uint32_t kRawFrame160 = 160 * 120; // payload of a raw 160 x 120 frame

Info FrameInfo(uint8_t n) { return Info{n, 0x00, n, 0x10, n, 0x20}; }

TEST_F(ClipTest, ClipOfSeveralFramesReadToItsEnd) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t n = 1; n <= 3; ++n)
        frames.push_back(MakeStored(kRawFrame160 + n * 100u, FrameInfo(n), n));
    const auto clip = MakeClip(frames);
    Store(kSizeCode160 | kKindClipBit, clip);
    Count();
    int size = 0, isClip = 0;
    ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
    ASSERT_EQ(size, 57600);
    ASSERT_EQ(isClip, 1);
    fake.devices.Clear();

    ReferencePipeline reference(State());
    std::vector<uint8_t> output(57600 + kGuard, 0x5A);
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        const auto before = output;
        int ready = kUnwritten;
        // Only the first call reads, so only it needs the index.
        ASSERT_EQ(Quvira_DSC_ReadImage(f == 0 ? 0 : 12345, output.data(), &ready), 1);
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(State().frame.length, static_cast<int32_t>(frames[f].size() + 2));
        const auto expected = reference.Render(kSizeCode160 | kKindClipBit, frames[f],
                                               {before.begin(), before.begin() + 57600});
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
        EXPECT_TRUE(AllBytes(output, 57600, output.size(), 0x5A));
    }
    EXPECT_EQ(CommandsSent(CMD_PICTURE_READ), 1u);
    EXPECT_EQ(BytesDelivered(), (clip.size() + 63) / 64 * 64);
    EXPECT_EQ(fake.devices.Commands().size(), 1u);

    // After the last frame: result 1, no frame, and nothing reaches the camera.
    const size_t calls = fake.devices.Calls().size();
    for (int again = 0; again < 3; ++again) {
        int ready = kUnwritten;
        EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
        EXPECT_EQ(ready, 0);
    }
    EXPECT_EQ(fake.devices.Calls().size(), calls);

    // Selecting the clip again starts it over from a fresh read.
    ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
    int ready = kUnwritten;
    ASSERT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(CommandsSent(CMD_PICTURE_READ), 2u);
    EXPECT_TRUE(std::equal(frames[0].end() - 6, frames[0].end(), State().frameInfo));
}

// A frame whose marker lies at offset 1,000 is 1,012 bytes long, and the next frame is looked
// for from offset 1,024. A marker planted in the gap between (the camera leaves it zero) must
// not be taken for the next frame.
TEST_F(ClipTest, FramesAreCutAtTheMarkerAndTheNextStartsAtTheNext64) {
    auto first = MakeStored(1000, FrameInfo(1));
    auto second = MakeStored(kRawFrame160, FrameInfo(2));
    auto clip = MakeClip({first, second});
    ASSERT_EQ(clip[1024], second[0]);
    std::copy(std::begin(kFrameMarker), std::end(kFrameMarker), clip.begin() + 1012);
    std::fill_n(clip.begin() + 1012 + sizeof kFrameMarker, kInfoSize, 0xDD);
    Store(kSizeCode160 | kKindClipBit, clip);
    Select(0);

    std::vector<uint8_t> output(57600);
    int ready = kUnwritten;
    ASSERT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(State().frame.length, 1014);
    EXPECT_EQ(State().clipCursor, 1024u);
    EXPECT_TRUE(std::equal(first.end() - 6, first.end(), State().frameInfo));

    ASSERT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(State().frame.length, static_cast<int32_t>(kRawFrame160 + 14));
    EXPECT_TRUE(std::equal(second.end() - 6, second.end(), State().frameInfo));
}

// A frame is delivered only if at least 64 bytes of the clip follow its 64-byte-rounded end;
// the camera's closing block of zeros provides them for the true last frame.
TEST_F(ClipTest, FrameTooNearTheEndIsNotDelivered) {
    const auto first = MakeStored(kRawFrame160, FrameInfo(1));
    const auto last = MakeStored(kRawFrame160, FrameInfo(2)); // 19,212 bytes, 19,264 rounded
    struct Case {
        uint32_t closingZeros;
        bool lastDelivered;
    } cases[] = {{0, false}, {52, false}, {53, true}, {64, true}};
    for (const Case &c : cases)
        Store(kSizeCode160 | kKindClipBit, MakeClip({first, last}, c.closingZeros));
    Count();
    for (size_t i = 0; i < std::size(cases); ++i) {
        // 52 zeros end the clip at 19,264 + 19,264 exactly: the cursor after the last frame
        // lands on the clip's end. 53 round the clip up by one more block of 64.
        SCOPED_TRACE(cases[i].closingZeros);
        int size = 0, isClip = 0;
        ASSERT_EQ(Quvira_DSC_GetPicInfo(static_cast<int>(i), &size, &isClip), 1);
        std::vector<uint8_t> output(size);
        std::vector<int> readies;
        for (int call = 0; call < 3; ++call) {
            int ready = kUnwritten;
            EXPECT_EQ(Quvira_DSC_ReadImage(static_cast<int>(i), output.data(), &ready), 1);
            readies.push_back(ready);
        }
        EXPECT_EQ(readies,
                  (cases[i].lastDelivered ? std::vector<int>{1, 1, 0} : std::vector<int>{1, 0, 0}));
    }
}

// A clip larger than the clip buffer is refused at every call, each time after asking its size
// again; no data is read. (A 24-bit size rounds up to at most the buffer's 16 MiB, so the test
// shrinks the buffer's usable size to reach the limit.)
TEST_F(ClipTest, ClipLargerThanTheClipBufferIsRefusedAtEveryCall) {
    const auto clip = MakeClip({MakeStored(kRawFrame160, FrameInfo(1))});
    const uint32_t total = static_cast<uint32_t>((clip.size() + 63) / 64 * 64);
    Store(kSizeCode160 | kKindClipBit, clip);
    Store(kSizeCode160 | kKindClipBit, clip);
    Count();

    State().clipCapacity = total - 1;
    int size = 0, isClip = 0;
    ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
    fake.devices.Clear();
    std::vector<uint8_t> output(57600, 0x5A);
    for (int call = 0; call < 3; ++call) {
        int ready = kUnwritten;
        EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 0);
        EXPECT_EQ(ready, 0);
    }
    EXPECT_EQ(CommandsSent(CMD_PICTURE_READ), 3u);
    EXPECT_EQ(fake.devices.Count(RecordedCall::Kind::Read), 0u);
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>(3, kMessageClipTooLarge));
    EXPECT_TRUE(AllBytes(output, 0, output.size(), 0x5A));
    EXPECT_EQ(State().clipCapacity, total - 1);

    // A clip that fills the buffer exactly is read.
    State().clipCapacity = total;
    ASSERT_EQ(Quvira_DSC_GetPicInfo(1, &size, &isClip), 1);
    int ready = kUnwritten;
    EXPECT_EQ(Quvira_DSC_ReadImage(1, output.data(), &ready), 1);
    EXPECT_EQ(ready, 1);
}

// A frame the working block cannot hold is refused with a black picture; the camera stays
// connected and the next call goes on with the next frame.
TEST_F(ClipTest, FrameTooLargeForTheWorkingBlockIsSkipped) {
    const auto huge = MakeStored(700000, FrameInfo(1));
    const auto small = MakeStored(kRawFrame160, FrameInfo(2));
    Store(kSizeCode160 | kKindClipBit, MakeClip({huge, small}));
    Select(0);

    std::vector<uint8_t> output(57600 + kGuard, 0x5A);
    int ready = kUnwritten;
    EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_TRUE(AllBytes(output, 0, 57600, 0));
    EXPECT_TRUE(AllBytes(output, 57600, output.size(), 0x5A));
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessagePictureTooLarge});

    ready = kUnwritten;
    EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(std::equal(small.end() - 6, small.end(), State().frameInfo));
    EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(Disconnected());
}

// A clip is allowed its size / 131,072 + 3 reads.
TEST_F(ClipTest, ReadLimit) {
    // 300,032 bytes: two full chunks, so 5 reads are allowed.
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t n = 1; n <= 15; ++n)
        frames.push_back(MakeStored(kRawFrame160, FrameInfo(n)));
    auto clip = MakeClip(frames, 0);
    clip.resize(300032, 0);
    Store(kSizeCode160 | kKindClipBit, clip);
    Store(kSizeCode160 | kKindClipBit, clip);
    Count();
    std::vector<uint8_t> output(57600 + kGuard, 0x5A);
    int size = 0, isClip = 0, ready = kUnwritten;

    // 300,032 / 5 = 60,006.4: five reads of 60,007 bytes are enough.
    ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
    fake.devices.Clear();
    fake.camera.SetFaults({.maxReadBytes = 60007});
    EXPECT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(fake.devices.Count(RecordedCall::Kind::Read), 5u);

    // One byte less per read needs a sixth read, which fails the clip.
    ASSERT_EQ(Quvira_DSC_GetPicInfo(1, &size, &isClip), 1);
    fake.devices.Clear();
    fake.camera.SetFaults({.maxReadBytes = 60006});
    ready = kUnwritten;
    EXPECT_EQ(Quvira_DSC_ReadImage(1, output.data(), &ready), 0);
    EXPECT_EQ(fake.devices.Count(RecordedCall::Kind::Read), 6u);
    EXPECT_TRUE(AllBytes(output, 0, 57600, 0));
    EXPECT_TRUE(AllBytes(output, 57600, output.size(), 0x5A));
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    EXPECT_TRUE(Disconnected());
    EXPECT_EQ(Quvira_DSC_ReadImage(1, output.data(), &ready), 0);
}

} // namespace
} // namespace quvira::testing
