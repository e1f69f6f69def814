// SPDX-License-Identifier: MIT
// The simulated camera driver: requests, vendor commands, reads, the store and the faults.
#include "sim/sim_camera.h"

#include "driver/device_codes.h"
#include "platform/memory_registry.h"
#include "sim/picture_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <numeric>

namespace quvira::sim {
namespace {

// The answer to one vendor command as a test sees it. SimCameraTest::Command fills it, and the
// defaults describe a command that failed and returned nothing.
struct Reply {
    bool ok = false;
    uint32_t returned = 0;
    std::array<uint8_t, 6> bytes{};
};

// Gives each test its own simulated camera with one handle already open. Request and Command send
// through that handle, ReadAll drains it and Picture makes data for the store.
class SimCameraTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use the handle
    // without checking it.
    void SetUp() override {
        device = camera.Open(kDevicePath);
        ASSERT_NE(device, nullptr);
    }

    // Sends one request with `value` in the first four input bytes, low byte first: 7 becomes 07
    // 00 00 00. inputSize only sets how many bytes are announced; it must stay within the 32 byte
    // buffer, which leaves room to try sizes one too large.
    bool Request(uint32_t code, uint32_t inputSize = 4, int32_t value = 0) {
        uint8_t input[32] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        uint8_t output[32];
        // Starts at a value no reply uses, so the check below proves that a failed call sets the
        // count to 0.
        uint32_t returned = 99;
        bool ok = device->Control(code, input, inputSize, output, sizeof output, &returned);
        if (!ok) {
            EXPECT_EQ(returned, 0u);
        }
        return ok;
    }

    // Sends a six byte command block with the picture number in bytes 1 and 2, low byte first: 300
    // goes out as 2C 01. Only the low 16 bits of the number are sent.
    Reply Command(uint8_t command, uint32_t number = 0) {
        uint8_t block[6] = {command, static_cast<uint8_t>(number),
                            static_cast<uint8_t>(number >> 8)};
        Reply reply;
        // Bytes the driver leaves alone keep this filler, so they cannot pass for a zero status.
        reply.bytes.fill(0xEE);
        reply.ok =
            device->Control(IOCTL_CAM_COMMAND, block, 6, reply.bytes.data(), 6, &reply.returned);
        return reply;
    }

    // Reads until `total` bytes arrived or a read delivers none.
    std::vector<uint8_t> ReadAll(uint32_t total, uint32_t chunk = 131072) {
        std::vector<uint8_t> data(total + 64, 0xEE);
        uint32_t got = 0;
        while (got < total) {
            uint32_t n = 0;
            // The request is capped at what is still wanted, so the buffer cannot be overrun
            // whatever the chunk size.
            EXPECT_TRUE(device->Read(data.data() + got, std::min(chunk, total - got), &n));
            // A read that delivers nothing marks the end of the data; without this the loop would
            // never finish when `total` exceeds what is there.
            if (n == 0)
                break;
            got += n;
        }
        data.resize(got);
        return data;
    }

    // Makes a picture whose bytes count up from `seed` and wrap after 255 to 0. Different seeds
    // give different contents, so a test can tell which picture it was given.
    StoredPicture Picture(uint8_t kind, size_t size, uint8_t seed = 1) {
        StoredPicture picture{kind, std::vector<uint8_t>(size)};
        std::iota(picture.bytes.begin(), picture.bytes.end(), seed);
        return picture;
    }

    // Declared before the handle, so the handle is destroyed first and closes while its camera
    // still exists.
    SimCamera camera;
    std::unique_ptr<platform::Device> device;
};

TEST_F(SimCameraTest, OpensOnlyItsDevicePath) {
    // The path matches regardless of case. The handle is a temporary that closes at the end of
    // this statement.
    EXPECT_NE(camera.Open("\\\\.\\tavrelusbdv"), nullptr);
    EXPECT_EQ(camera.Open("\\\\.\\TavrelUsbDv2"), nullptr);
    EXPECT_EQ(camera.Open("TavrelUsbDv"), nullptr);
    // Only the fixture's handle counts: the temporary one has closed and the refused paths added
    // none.
    EXPECT_EQ(camera.OpenHandles(), 1u);
    SimFaults faults;
    // An absent camera refuses new handles; the one opened earlier still has to be released to
    // bring the count to 0.
    faults.absent = true;
    camera.SetFaults(faults);
    EXPECT_EQ(camera.Open(kDevicePath), nullptr);
    device.reset();
    EXPECT_EQ(camera.OpenHandles(), 0u);
}

// Each request takes an input of exactly its size; anything else, or an unknown code, fails.
TEST_F(SimCameraTest, RequestInputSizes) {
    struct Case {
        uint32_t code;
        uint32_t size;
    } cases[] = {{IOCTL_CAM_SET_RESOLUTION, 4}, {IOCTL_CAM_STOP, 0},
                 {IOCTL_CAM_START_VIDEO, 0},    {IOCTL_CAM_SET_MODE, 4},
                 {IOCTL_CAM_SETUP_4, 4},        {IOCTL_CAM_SETUP_5, 4},
                 {IOCTL_CAM_COMMAND, 6},        {IOCTL_CAM_SET_PROPERTIES, 20},
                 {IOCTL_CAM_SETUP_12, 4}};
    for (const Case &c : cases) {
        EXPECT_TRUE(Request(c.code, c.size)) << std::hex << c.code;
        EXPECT_FALSE(Request(c.code, c.size + 1)) << std::hex << c.code;
        // For the requests without input, a size of 0 minus 1 would wrap round to 4294967295 and
        // make no sense as a case.
        if (c.size) {
            EXPECT_FALSE(Request(c.code, c.size - 1)) << std::hex << c.code;
        }
    }
    // Sizes 4 and 0 are ones that other requests accept, so these refusals come from the code and
    // not from the size.
    EXPECT_FALSE(Request(DeviceRequestCode(6), 4));
    EXPECT_FALSE(Request(DeviceRequestCode(13), 0));
}

TEST_F(SimCameraTest, RemembersWhatItWasTold) {
    EXPECT_TRUE(Request(IOCTL_CAM_SET_RESOLUTION, 4, 7)); // an index it does not know is taken
    EXPECT_EQ(camera.ResolutionIndex(), 7);
    EXPECT_TRUE(Request(IOCTL_CAM_SET_MODE, 4, 0));
    EXPECT_EQ(camera.Mode(), 0);
    // Setting the mode does not start the video; only the start request does, and stop ends it
    // again.
    EXPECT_FALSE(camera.VideoStarted());
    EXPECT_TRUE(Request(IOCTL_CAM_START_VIDEO, 0));
    EXPECT_TRUE(camera.VideoStarted());
    EXPECT_TRUE(Request(IOCTL_CAM_STOP, 0));
    EXPECT_FALSE(camera.VideoStarted());

    uint8_t properties[20], output[20];
    // Fills A0 up to B3, so checking the first and last byte shows that the whole block was kept
    // in order.
    std::iota(properties, properties + 20, 0xA0);
    uint32_t returned = 0;
    ASSERT_TRUE(device->Control(IOCTL_CAM_SET_PROPERTIES, properties, 20, output, 20, &returned));
    EXPECT_EQ(returned, 20u);
    EXPECT_EQ(camera.Properties()[0], 0xA0);
    EXPECT_EQ(camera.Properties()[19], 0xA0 + 19);
    // The input is right here, but an output buffer one byte short of the 20 returned is refused
    // too.
    EXPECT_FALSE(device->Control(IOCTL_CAM_SET_PROPERTIES, properties, 20, output, 19, &returned));
}

TEST_F(SimCameraTest, CountInfoAndNumbering) {
    // More than 255 pictures, so that counts and numbers need their second byte: 300 is 2C 01. The
    // kind is the index cut to eight bits, so picture 300, at index 299, has kind 299 - 256 = 43.
    for (int i = 0; i < 300; ++i)
        camera.AddPicture(Picture(static_cast<uint8_t>(i), 12));
    Reply count = Command(CMD_PICTURE_COUNT);
    ASSERT_TRUE(count.ok);
    EXPECT_EQ(count.returned, 6u);
    EXPECT_EQ(count.bytes[1] | count.bytes[2] << 8, 300);

    // Picture numbers are index + 1: number 256 (bytes 00 01) is index 255.
    struct Case {
        uint32_t number;
        uint8_t status;
        uint8_t kind;
    } cases[] = {{1, kStatusPictureInfo, 0},
                 {256, kStatusPictureInfo, 255},
                 {300, kStatusPictureInfo, 43},
                 {0, 0x00, 0},
                 {301, 0x00, 0}};
    for (const Case &c : cases) {
        Reply info = Command(CMD_PICTURE_INFO, c.number);
        // A number that names no picture, 0 or 301, is still a successful request with a six byte
        // reply; only the status byte 0x00 tells it apart.
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.returned, 6u);
        EXPECT_EQ(info.bytes[0], c.status) << c.number;
        if (c.status == kStatusPictureInfo) {
            EXPECT_EQ(info.bytes[1], c.kind) << c.number;
        }
    }
}

// A picture arrives through reads, padded with zero bytes up to a multiple of 64, then reads
// deliver nothing.
TEST_F(SimCameraTest, PictureReadDeliversTheBytesPaddedTo64) {
    // A first picture with another size and content, so that reading number 2 shows the number
    // really selects the picture.
    camera.AddPicture(Picture(0x03, 100));
    camera.AddPicture(Picture(0x05, 100000, 7));
    Reply read = Command(CMD_PICTURE_READ, 2);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.returned, 6u);
    EXPECT_EQ(read.bytes[0], kStatusPictureRead);
    // The size comes as three bytes, low byte first: 100000 is A0 86 01. It is the stored size,
    // without the padding that the reads add.
    EXPECT_EQ(read.bytes[1] | read.bytes[2] << 8 | read.bytes[3] << 16, 100000);

    // Asks for more than there is, so ReadAll goes on until a read delivers nothing. 100000 bytes
    // fill 1562.5 blocks of 64, so 1563 blocks or 100032 bytes arrive.
    std::vector<uint8_t> data = ReadAll(200000, 4096);
    ASSERT_EQ(data.size(), 100032u);
    // The picture's bytes, then zero bytes (copied into a vector of the padded size: GCC 12 warns
    // falsely on growing the picture's own vector).
    const std::vector<uint8_t> stored = Picture(0x05, 100000, 7).bytes;
    std::vector<uint8_t> expected(100032, 0);
    std::copy(stored.begin(), stored.end(), expected.begin());
    EXPECT_EQ(data, expected);
    // Starts at 1 so that the 0 checked below must have been written by the read, which succeeds
    // even with nothing left.
    uint32_t n = 1;
    EXPECT_TRUE(device->Read(data.data(), 64, &n));
    EXPECT_EQ(n, 0u);

    // A size that is already a multiple of 64 gets no padding; an unknown number no data.
    camera.AddPicture(Picture(0x02, 128));
    ASSERT_EQ(Command(CMD_PICTURE_READ, 3).bytes[0], kStatusPictureRead);
    EXPECT_EQ(ReadAll(1000).size(), 128u);
    EXPECT_EQ(Command(CMD_PICTURE_READ, 4).bytes[0], 0x00);
    EXPECT_EQ(ReadAll(1000).size(), 0u);
}

TEST_F(SimCameraTest, EraseAllAndDscMode) {
    camera.AddPicture(Picture(0x02, 12));
    camera.SetDscStatus(0x42, 0xC8);
    Reply mode = Command(CMD_DSC_MODE);
    EXPECT_EQ(mode.returned, 6u);
    EXPECT_EQ(mode.bytes[0], kStatusDscMode);
    EXPECT_EQ(mode.bytes[1], 0x42);
    EXPECT_EQ(mode.bytes[2], 0xC8);
    Reply erase = Command(CMD_ERASE_ALL);
    EXPECT_EQ(erase.returned, 6u);
    EXPECT_EQ(erase.bytes[0], kStatusEraseAll);
    EXPECT_TRUE(camera.Pictures().empty());
    // The low byte of the count is enough, as the store held a single picture before the erase.
    EXPECT_EQ(Command(CMD_PICTURE_COUNT).bytes[1], 0);
}

// PC-camera mode: every read is the next whole picture, bottom row first, of the size set.
TEST_F(SimCameraTest, LivePicturesAtEachResolution) {
    struct Case {
        int32_t index;
        uint32_t width, height;
    } cases[] = {{0, 640, 480}, {1, 320, 240}, {2, 160, 120}};
    // The sizes follow one another without a stop request, so a new resolution has to take effect
    // while video is already started.
    for (const Case &c : cases) {
        ASSERT_TRUE(Request(IOCTL_CAM_SET_RESOLUTION, 4, c.index));
        ASSERT_TRUE(Request(IOCTL_CAM_SET_MODE, 4, 0));
        ASSERT_TRUE(Request(IOCTL_CAM_START_VIDEO, 0));
        uint32_t size = c.width * c.height * 3;
        // Room for 100 bytes beyond one picture. The first read asks for all of it and must still
        // get exactly one picture, not the beginning of the next.
        std::vector<uint8_t> first(size + 100), second(size + 100);
        uint32_t n1 = 0, n2 = 0;
        ASSERT_TRUE(device->Read(first.data(), size + 100, &n1));
        ASSERT_TRUE(device->Read(second.data(), size, &n2));
        EXPECT_EQ(n1, size);
        EXPECT_EQ(n2, size);
        EXPECT_NE(first, second) << "the scene moves between pictures";
        // The bottom row of the scene comes first: the grey ramp, black at the left.
        std::vector<uint8_t> scene = RenderTestScene(c.width, c.height, 0);
        // Offset of the scene's last row: for 640 x 480 it is 479 * 640 * 3 = 919680.
        size_t lastRow = size_t(c.height - 1) * c.width * 3;
        EXPECT_TRUE(
            std::equal(first.begin(), first.begin() + c.width * 3, scene.begin() + lastRow));
    }
    // Out of PC-camera mode there is nothing to read.
    ASSERT_TRUE(Request(IOCTL_CAM_SET_MODE, 4, 1));
    uint8_t buffer[64];
    uint32_t n = 1;
    EXPECT_TRUE(device->Read(buffer, 64, &n));
    EXPECT_EQ(n, 0u);
}

// A paced camera makes a live frame each frame time: reads as fast as they can go wait for it,
// so that four pictures at 50 a second span at least three frame times.
TEST_F(SimCameraTest, PacedLivePicturesComeAtTheFrameRate) {
    EXPECT_EQ(camera.LiveRate(), 0u) << "a SimCamera starts unpaced";
    camera.SetLiveRate(50);
    EXPECT_EQ(camera.LiveRate(), 50u);
    ASSERT_TRUE(Request(IOCTL_CAM_SET_RESOLUTION, 4, 2));
    ASSERT_TRUE(Request(IOCTL_CAM_SET_MODE, 4, 0));
    ASSERT_TRUE(Request(IOCTL_CAM_START_VIDEO, 0));
    std::vector<uint8_t> picture(160 * 120 * 3);
    uint32_t n = 0;
    // Timed from before the first read: the first frame is ready at once, and the clock read
    // after it would start late by however long that read took.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(device->Read(picture.data(), uint32_t(picture.size()), &n));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(device->Read(picture.data(), uint32_t(picture.size()), &n));
        EXPECT_EQ(n, picture.size());
    }
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(3 * 20));
    // A rate above the limit is held at it.
    camera.SetLiveRate(kMaxLiveFramesPerSecond + 1);
    EXPECT_EQ(camera.LiveRate(), kMaxLiveFramesPerSecond);
}

TEST_F(SimCameraTest, RequestAndCommandFaults) {
    camera.AddPicture(Picture(0x03, 12));
    SimFaults faults;
    // Only the named request fails; its neighbours and the commands go on working.
    faults.failingRequest = IOCTL_CAM_SETUP_4;
    camera.SetFaults(faults);
    EXPECT_FALSE(Request(IOCTL_CAM_SETUP_4));
    EXPECT_TRUE(Request(IOCTL_CAM_SETUP_5));
    EXPECT_TRUE(Command(CMD_DSC_MODE).ok);

    faults = {};
    // With the command request chosen, failingCommand narrows the fault to a single command byte,
    // so other commands still get through.
    faults.failingRequest = IOCTL_CAM_COMMAND;
    faults.failingCommand = CMD_PICTURE_INFO;
    camera.SetFaults(faults);
    EXPECT_FALSE(Command(CMD_PICTURE_INFO, 1).ok);
    EXPECT_TRUE(Command(CMD_PICTURE_COUNT).ok);
    faults.failingCommand = 0; // every command
    camera.SetFaults(faults);
    EXPECT_FALSE(Command(CMD_PICTURE_COUNT).ok);
    // This request failed in the first part. It works again because each SetFaults replaces the
    // earlier set instead of adding to it.
    EXPECT_TRUE(Request(IOCTL_CAM_SETUP_4));

    faults = {};
    // The two reply faults are independent: a wrong length changes the returned count but leaves
    // the status byte, and a wrong status leaves the length at 6. Commands named by neither reply
    // normally.
    faults.wrongLengthCommand = CMD_ERASE_ALL;
    faults.wrongLength = 5;
    faults.wrongStatusCommand = CMD_PICTURE_INFO;
    faults.wrongStatus = 0x42;
    camera.SetFaults(faults);
    Reply erase = Command(CMD_ERASE_ALL);
    EXPECT_TRUE(erase.ok);
    EXPECT_EQ(erase.returned, 5u);
    EXPECT_EQ(erase.bytes[0], kStatusEraseAll);
    Reply info = Command(CMD_PICTURE_INFO, 1);
    EXPECT_EQ(info.returned, 6u);
    EXPECT_EQ(info.bytes[0], 0x42);
    EXPECT_EQ(Command(CMD_PICTURE_COUNT).returned, 6u);
}

TEST_F(SimCameraTest, ReadFaults) {
    camera.AddPicture(Picture(0x03, 1000));
    // The picture is selected before any fault is set, so the faults strike in the middle of a
    // transfer.
    ASSERT_EQ(Command(CMD_PICTURE_READ, 1).bytes[0], kStatusPictureRead);
    SimFaults faults;
    faults.maxReadBytes = 100;
    camera.SetFaults(faults);
    uint8_t buffer[1024];
    uint32_t n = 0;
    EXPECT_TRUE(device->Read(buffer, 1024, &n));
    EXPECT_EQ(n, 100u);
    // A limit of 0 means reads succeed and deliver nothing; it does not lift the limit.
    faults.maxReadBytes = 0;
    camera.SetFaults(faults);
    EXPECT_TRUE(device->Read(buffer, 1024, &n));
    EXPECT_EQ(n, 0u);
    faults = {};
    faults.readFails = true;
    camera.SetFaults(faults);
    // A stale count, to prove that a failing read resets it to 0.
    n = 7;
    EXPECT_FALSE(device->Read(buffer, 1024, &n));
    EXPECT_EQ(n, 0u);
    // The data that was not delivered is still there once reads work again.
    camera.SetFaults({});
    // The 1000 bytes are padded to 1024 and the one read that delivered took 100, so 924 remain.
    // The empty and the failed read consumed nothing.
    EXPECT_EQ(ReadAll(2000).size(), 1024u - 100u);
}

TEST_F(SimCameraTest, UnplugReportsTheRemovalAndTheDeviceIsGone) {
    platform::MemoryRegistry registry;
    // The fixture's handle stays open across the removal, so the checks below cover both a new
    // open and calls on an old handle.
    camera.Unplug(registry);
    platform::RegistryValue value;
    ASSERT_TRUE(registry.GetValue("SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9", "USB_ConnectOk", &value));
    // Fatal, because the next line reads the first byte and needs the data not to be empty.
    ASSERT_FALSE(value.data.empty());
    EXPECT_EQ(value.data[0], 100);
    EXPECT_EQ(camera.Open(kDevicePath), nullptr);
    EXPECT_FALSE(Command(CMD_PICTURE_COUNT).ok);
    uint8_t buffer[64];
    uint32_t n;
    EXPECT_FALSE(device->Read(buffer, 64, &n));
}

// The library may keep a handle in its process-wide state after a test's camera is gone.
TEST_F(SimCameraTest, HandleOutlivesTheCamera) {
    // Created on the heap so that it can be deleted while its handle is still held.
    SimCamera *other = new SimCamera;
    auto handle = other->Open(kDevicePath);
    delete other;
    uint8_t block[6] = {CMD_PICTURE_COUNT};
    uint8_t reply[6];
    uint32_t returned = 0;
    // The command must still be answered, so the handle may not depend on the deleted camera
    // object for its state.
    EXPECT_TRUE(handle->Control(IOCTL_CAM_COMMAND, block, 6, reply, 6, &returned));
    // Closing comes after the camera's end as well, and must not reach back into it.
    handle.reset();
}

} // namespace
} // namespace quvira::sim
