// SPDX-License-Identifier: MIT
// Counting and describing stored pictures, index limits and numbering, and erasing.
#include "tests/api/dsc_fixture.h"

#include <climits>

namespace quvira::testing {
namespace {

using PictureInfoTest = DscTest;

std::vector<uint8_t> Tiny() { return MakeStored(20, Info{}); }

TEST_F(PictureInfoTest, CountComesFromReplyBytesOneAndTwo) {
    for (int i = 0; i < 300; ++i)
        Store(kSizeCode160, Tiny());
    EXPECT_EQ(Count(), 300);
    ASSERT_EQ(fake.devices.Commands().size(), 1u);
    EXPECT_EQ(fake.devices.Commands()[0], (std::vector<uint8_t>{CMD_PICTURE_COUNT, 0, 0, 0, 0, 0}));
}

TEST_F(PictureInfoTest, EveryIndexIsRefusedBeforeTheFirstCount) {
    Store(kSizeCode160, Tiny());
    int size = -1, isClip = -1, ready = -1;
    std::vector<uint8_t> buffer(57600, 0x5A);
    EXPECT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 0);
    EXPECT_EQ(Quvira_DSC_ReadImage(0, buffer.data(), &ready), 0);
    EXPECT_EQ(fake.messages.Texts(),
              (std::vector<std::string>{kMessageNoSuchPicture, kMessageNoSuchPicture}));
    EXPECT_TRUE(fake.devices.Calls().empty());
    EXPECT_TRUE(AllBytes(buffer, 0, buffer.size(), 0x5A));
}

// With three pictures stored: which indexes reach the camera, in both functions.
TEST_F(PictureInfoTest, IndexLimits) {
    for (int i = 0; i < 3; ++i)
        Store(kSizeCode160, Tiny());
    Count();
    struct Case {
        int index;
        bool accepted;
    } cases[] = {{0, true}, {2, true}, {3, false}, {-1, false}, {INT_MIN, false}, {INT_MAX, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        fake.devices.Clear();
        int size = 0, isClip = 0;
        EXPECT_EQ(Quvira_DSC_GetPicInfo(c.index, &size, &isClip), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(CommandsSent(CMD_PICTURE_INFO), 1u);
            // Read the selected still so that the next GetPicInfo starts clean.
            std::vector<uint8_t> buffer(size);
            int ready = 0;
            EXPECT_EQ(Quvira_DSC_ReadImage(c.index, buffer.data(), &ready), 1);
            EXPECT_EQ(CommandsSent(CMD_PICTURE_READ), 1u);
        } else {
            // Refused before anything reaches the camera, in ReadImage too (the picture
            // selected last is a still, so ReadImage checks its index).
            std::vector<uint8_t> buffer(57600);
            int ready = 0;
            EXPECT_EQ(Quvira_DSC_ReadImage(c.index, buffer.data(), &ready), 0);
            EXPECT_TRUE(fake.devices.Calls().empty());
        }
    }
    const auto texts = fake.messages.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(kMessageNoSuchPicture)), 8);
    EXPECT_EQ(texts.size(), 8u);
}

// The camera numbers pictures from 1, little-endian in bytes 1 and 2.
TEST_F(PictureInfoTest, PictureNumberIsIndexPlusOne) {
    for (int i = 0; i < 400; ++i)
        Store(kSizeCode160, Tiny());
    Count();
    struct Case {
        int index;
        uint8_t low, high;
    } cases[] = {
        {0, 1, 0}, {254, 0xFF, 0}, {255, 0x00, 0x01}, {300, 0x2D, 0x01}, {399, 0x90, 0x01}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        fake.devices.Clear();
        int size = 0, isClip = 0;
        ASSERT_EQ(Quvira_DSC_GetPicInfo(c.index, &size, &isClip), 1);
        std::vector<uint8_t> buffer(size);
        int ready = 0;
        ASSERT_EQ(Quvira_DSC_ReadImage(c.index, buffer.data(), &ready), 1);
        const auto commands = fake.devices.Commands();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0], (std::vector<uint8_t>{CMD_PICTURE_INFO, c.low, c.high, 0, 0, 0}));
        EXPECT_EQ(commands[1], (std::vector<uint8_t>{CMD_PICTURE_READ, c.low, c.high, 0, 0, 0}));
    }
}

TEST_F(PictureInfoTest, KindByteGivesSizeAndClip) {
    struct Case {
        uint8_t kind;
        int size;
        int isClip;
        uint32_t width, height;
    } cases[] = {
        {0x02, 921600, 0, 640, 480},
        {0x03, 230400, 0, 320, 240},
        {0x05, 57600, 0, 160, 120},
        {0x0B, 230400, 1, 320, 240},
        {0x0A, 921600, 1, 640, 480},
        {0xF5, 57600, 0, 160, 120},
        {0x7D, 57600, 1, 160, 120},
        // Unknown size codes keep the size of the picture before (160 x 120 here).
        {0x04, 57600, 0, 160, 120},
        {0x0F, 57600, 1, 160, 120},
        {0x00, 57600, 0, 160, 120},
    };
    for (const Case &c : cases)
        Store(c.kind, Tiny());
    Count();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(static_cast<int>(cases[i].kind));
        int size = -1, isClip = -1;
        ASSERT_EQ(Quvira_DSC_GetPicInfo(static_cast<int>(i), &size, &isClip), 1);
        EXPECT_EQ(size, cases[i].size);
        EXPECT_EQ(isClip, cases[i].isClip);
        EXPECT_EQ(State().width, cases[i].width);
        EXPECT_EQ(State().height, cases[i].height);
        EXPECT_EQ(State().pictureKind, cases[i].kind);
    }
}

// A wrong reply to a picture command means the camera is gone. Each case runs in its own
// process, as a lost camera stays lost.
struct WrongReply {
    const char *name;
    SimFaults faults;
    bool countOk;
};

void PrintTo(const WrongReply &c, std::ostream *os) { *os << c.name; }

class WrongReplyTest : public DscTest, public ::testing::WithParamInterface<WrongReply> {};

TEST_P(WrongReplyTest, Disconnects) {
    Store(kSizeCode160, Tiny());
    fake.camera.SetFaults(GetParam().faults);
    int count = -1, size = -1, isClip = -1;
    EXPECT_EQ(Quvira_DSC_GetPicNum(&count), GetParam().countOk ? 1 : 0);
    if (GetParam().countOk) {
        EXPECT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 0);
    }
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    fake.camera.SetFaults({});
    EXPECT_TRUE(Disconnected());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WrongReplyTest,
    ::testing::Values(
        WrongReply{"InfoReplyOfFiveBytesWithRightStatus",
                   {.wrongLengthCommand = CMD_PICTURE_INFO, .wrongLength = 5},
                   true},
        WrongReply{
            "InfoStatusWrong", {.wrongStatusCommand = CMD_PICTURE_INFO, .wrongStatus = 0x9A}, true},
        WrongReply{"InfoRequestFails",
                   {.failingRequest = IOCTL_CAM_COMMAND, .failingCommand = CMD_PICTURE_INFO},
                   true},
        WrongReply{"CountReplyOfFiveBytes",
                   {.wrongLengthCommand = CMD_PICTURE_COUNT, .wrongLength = 5},
                   false}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(PictureInfoTest, CountIgnoresTheStatusByte) {
    Store(kSizeCode160, Tiny());
    Store(kSizeCode160, Tiny());
    fake.camera.SetFaults({.wrongStatusCommand = CMD_PICTURE_COUNT, .wrongStatus = 0x00});
    EXPECT_EQ(Count(), 2);
    EXPECT_TRUE(fake.messages.Texts().empty());
}

// A failed erase keeps the count (whether the pictures are gone is unknown); a successful one
// leaves none, so a following picture call is refused as "no such picture" and the camera
// stays usable.
TEST_F(PictureInfoTest, EraseAll) {
    struct Case {
        const char *name;
        SimFaults faults;
        int result;
    } cases[] = {
        {"reply of 5 bytes", {.wrongLengthCommand = CMD_ERASE_ALL, .wrongLength = 5}, 0},
        {"wrong status", {.wrongStatusCommand = CMD_ERASE_ALL, .wrongStatus = 0x99}, 0},
        {"healthy", {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.camera.SetFaults({});
        fake.camera.ClearPictures();
        Store(kSizeCode160, Tiny());
        Store(kSizeCode160 | kKindClipBit, MakeClip({Tiny(), Tiny()}));
        ASSERT_EQ(Count(), 2);
        // A clip selected and read into memory before the erase.
        int size = 0, isClip = 0, ready = 0;
        std::vector<uint8_t> buffer(57600, 0x5A);
        ASSERT_EQ(Quvira_DSC_GetPicInfo(1, &size, &isClip), 1);
        ASSERT_EQ(Quvira_DSC_ReadImage(1, buffer.data(), &ready), 1);
        fake.camera.SetFaults(c.faults);
        fake.devices.Clear();
        const size_t messagesBefore = fake.messages.Texts().size();
        EXPECT_EQ(Quvira_DSC_EraseAll(), c.result);
        EXPECT_EQ(fake.devices.Commands(),
                  (std::vector<std::vector<uint8_t>>{{CMD_ERASE_ALL, 0, 0, 0, 0, 0}}));
        EXPECT_EQ(fake.messages.Texts().size(), messagesBefore) << "an erase is no lost camera";
        EXPECT_EQ(State().pictureCount, c.result ? 0 : 2);
        fake.camera.SetFaults({});
        fake.devices.Clear();
        if (c.result) {
            // Nothing reaches the camera: the next frame of the erased clip is not delivered,
            // and picture 0 is no such picture.
            std::fill(buffer.begin(), buffer.end(), 0x5A);
            EXPECT_EQ(Quvira_DSC_ReadImage(1, buffer.data(), &ready), 0);
            EXPECT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 0);
            EXPECT_TRUE(fake.devices.Calls().empty());
            EXPECT_TRUE(AllBytes(buffer, 0, buffer.size(), 0x5A));
            const std::vector<std::string> texts = fake.messages.Texts();
            EXPECT_EQ(std::vector<std::string>(texts.begin() + long(messagesBefore), texts.end()),
                      (std::vector<std::string>{kMessageNoSuchPicture, kMessageNoSuchPicture}));
            EXPECT_EQ(State().connected, 1);
            EXPECT_EQ(Count(), 0);
        }
    }
}

} // namespace
} // namespace quvira::testing
