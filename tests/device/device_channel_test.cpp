// SPDX-License-Identifier: MIT
// The driver channel: command blocks, the device path, requests, reads and closing.
#include "device/device_channel.h"

#include "driver/device_codes.h"
#include "tests/support/fakes.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace quvira {
namespace {

using testing::FakePlatform;
using testing::RecordedCall;

// The cases sit where the two bytes change: index 254 gives 255, so FF 00, and 255 gives 256,
// which carries into 00 01. From 65535 on, only the low 16 bits of the sum remain, so 65536
// becomes 00 00, the same bytes as for -1. INT_MAX is there because adding one to it as a signed
// int would overflow.
TEST(CommandBlock, PictureNumberIsIndexPlusOneInTwoLittleEndianBytes) {
    struct Case {
        int32_t index;
        uint8_t low, high;
    };
    const Case cases[] = {{0, 0x01, 0x00},   {254, 0xFF, 0x00},    {255, 0x00, 0x01},
                          {256, 0x01, 0x01}, {65534, 0xFF, 0xFF},  {65535, 0x00, 0x00},
                          {-1, 0x00, 0x00},  {INT_MAX, 0x00, 0x00}};
    for (const Case &c : cases) {
        CommandBlock block = MakePictureCommand(CMD_PICTURE_INFO, c.index);
        EXPECT_EQ(block.bytes, (std::array<uint8_t, 6>{CMD_PICTURE_INFO, c.low, c.high, 0, 0, 0}))
            << c.index;
    }
    // The literal 22 pins the command's value on the wire, so renumbering the constant fails here;
    // the five bytes after it stay zero.
    EXPECT_EQ(MakeCommand(CMD_DSC_MODE).bytes, (std::array<uint8_t, 6>{22, 0, 0, 0, 0, 0}));
}

TEST(DeviceChannel, OpensTheDevicePathAndRefusesNamesThatDoNotFit) {
    FakePlatform fake;
    DeviceHandle handle = OpenDevice(kDeviceName);
    ASSERT_NE(handle, nullptr);
    // "\\.\" and 59 characters fill the 64-byte path buffer with its terminator; one more
    // does not fit and is not opened under a cut-off name.
    EXPECT_EQ(OpenDevice(std::string(59, 'x').c_str()), nullptr);
    EXPECT_EQ(OpenDevice(std::string(60, 'x').c_str()), nullptr);
    EXPECT_EQ(OpenDevice(nullptr), nullptr);
    // Four opens but two records: the 60-character name and the null pointer are turned down
    // before the platform is asked, while the 59-character name reaches it and fails there.
    auto calls = fake.devices.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "\\\\.\\TavrelUsbDv");
    EXPECT_EQ(calls[1].path, "\\\\.\\" + std::string(59, 'x'));
    EXPECT_FALSE(calls[1].ok);
}

TEST(DeviceChannel, CommandClearsTheReplyAndReportsItsLength) {
    FakePlatform fake;
    fake.camera.SetDscStatus(0x12, 0x34);
    DeviceHandle handle = OpenDevice(kDeviceName);
    ASSERT_NE(handle, nullptr);
    CommandReply reply;
    // The filler and the 99 below are values the call must replace, so a reply or count left
    // untouched cannot pass.
    reply.fill(0xEE);
    uint32_t returned = 99;
    ASSERT_TRUE(SendCommand(handle.get(), MakeCommand(CMD_DSC_MODE), reply, &returned));
    EXPECT_EQ(returned, 6u);
    EXPECT_EQ(reply[0], kStatusDscMode);
    EXPECT_EQ(reply[1], 0x12);
    EXPECT_EQ(reply[2], 0x34);

    // A failing request leaves a cleared reply, never the previous one.
    sim::SimFaults faults;
    faults.failingRequest = IOCTL_CAM_COMMAND;
    fake.camera.SetFaults(faults);
    // The reply still holds the status byte and 0x12 from the call above, so zeros here can only
    // come from clearing.
    EXPECT_FALSE(SendCommand(handle.get(), MakeCommand(CMD_DSC_MODE), reply, &returned));
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], 0);
}

// The counts start at 7 and 8 and must end at 0, so a caller that looks only at the count never
// takes stale bytes for data.
TEST(DeviceChannel, InvalidHandleFailsEveryCallAndReportsNothingReturned) {
    uint32_t returned = 7;
    EXPECT_FALSE(SendRequest(nullptr, IOCTL_CAM_STOP, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(returned, 0u);
    CommandReply reply;
    reply.fill(0xEE);
    EXPECT_FALSE(SendCommand(nullptr, MakeCommand(CMD_ERASE_ALL), reply, &returned));
    EXPECT_EQ(reply, CommandReply{});
    uint8_t buffer[8];
    // The count goes in as the room in the buffer and comes out as the bytes delivered.
    uint32_t count = sizeof buffer;
    EXPECT_FALSE(ReadData(nullptr, buffer, &count));
    EXPECT_EQ(count, 0u);
    DeviceHandle none;
    // Closing a handle that was never opened must be harmless and leave it null.
    CloseDevice(none);
    EXPECT_EQ(none, nullptr);
}

// A device that claims to have delivered more than it was asked for.
class BoastingDevice : public platform::Device {
public:
    bool Control(uint32_t, const void *, uint32_t, void *, uint32_t, uint32_t *) override {
        return true;
    }
    // Asked for 64 bytes it reports 164; passed on unchanged, that count would send the caller
    // past the end of its buffer.
    bool Read(void *, uint32_t count, uint32_t *delivered) override {
        *delivered = count + 100;
        return true;
    }
};

TEST(DeviceChannel, ReadReportsTheBytesDeliveredButNeverMoreThanAsked) {
    FakePlatform fake;
    sim::SimFaults faults;
    // A short read is still a success: 64 bytes are asked for, 10 arrive, and the count tells them
    // apart.
    faults.maxReadBytes = 10;
    fake.camera.SetFaults(faults);
    DeviceHandle handle = OpenDevice(kDeviceName);
    ASSERT_NE(handle, nullptr);
    // Live pictures: PC-camera mode, video started.
    const uint8_t pcMode[4] = {0, 0, 0, 0};
    uint32_t returned = 0;
    ASSERT_TRUE(SendRequest(handle.get(), IOCTL_CAM_SET_MODE, pcMode, 4, nullptr, 0, &returned));
    ASSERT_TRUE(
        SendRequest(handle.get(), IOCTL_CAM_START_VIDEO, nullptr, 0, nullptr, 0, &returned));
    std::vector<uint8_t> buffer(64);
    uint32_t count = 64;
    EXPECT_TRUE(ReadData(handle.get(), buffer.data(), &count));
    EXPECT_EQ(count, 10u);

    BoastingDevice boasting;
    // The read above left 10 in the count, so it must be set to the full request again.
    count = 64;
    EXPECT_TRUE(ReadData(&boasting, buffer.data(), &count));
    EXPECT_EQ(count, 64u);
}

TEST(DeviceChannel, CloseSendsStopThenClosesEvenWhenStopFails) {
    FakePlatform fake;
    for (bool stopFails : {false, true}) {
        sim::SimFaults faults;
        faults.failingRequest = stopFails ? IOCTL_CAM_STOP : 0;
        fake.camera.SetFaults(faults);
        DeviceHandle handle = OpenDevice(kDeviceName);
        ASSERT_NE(handle, nullptr);
        // Forgets the open, so that the two records checked below are the stop and the close
        // alone.
        fake.devices.Clear();
        CloseDevice(handle);
        // The handle is emptied even when the stop request fails, so the caller cannot go on using
        // a closed device.
        EXPECT_EQ(handle, nullptr);
        auto calls = fake.devices.Calls();
        ASSERT_EQ(calls.size(), 2u) << stopFails;
        EXPECT_EQ(calls[0].code, IOCTL_CAM_STOP);
        EXPECT_EQ(calls[0].ok, !stopFails);
        EXPECT_EQ(calls[1].kind, RecordedCall::Kind::Close);
    }
}

} // namespace
} // namespace quvira
