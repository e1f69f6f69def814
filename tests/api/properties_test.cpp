// SPDX-License-Identifier: MIT
// The camera properties: the defaults reported, and the 20-byte request that sends them.
#include "tests/api/camera_fixture.h"

#include <climits>

namespace quvira::testing {
namespace {

// Sends property blocks through the exported calls and checks the request seen at the device layer
// as well as the bytes the simulated camera ends up holding. Setting needs the camera opened by
// Quvira_Init, while getting is answered with fixed values and no device call. The length test
// replaces the open handle with a stub, because success also depends on the byte count the device
// reports.
TEST_F(CameraTest, SetPropertySendsTwoBytesPerValue) {
    ASSERT_EQ(Quvira_Init(), 1);
    struct Case {
        const char *what;
        PropertyBlock block;
        std::vector<uint8_t> bytes;
    };
    // Low 8 bits, then the low 8 bits of value / 256 truncated toward zero: a floor or an
    // arithmetic shift would send -255 as 01 FF instead of 01 00.
    const Case cases[] = {
        {"defaults",
         {{0, 1000, 0, 1300, 200, 650, 50, 1, 60, 50}},
         {0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x14, 0x05, 0xC8, 0x00,
          0x8A, 0x02, 0x32, 0x00, 0x01, 0x00, 0x3C, 0x00, 0x32, 0x00}},
        {"edges",
         {{-1, 65536, 65535, 256, -256, -255, -32768, INT_MAX, INT_MIN, 255}},
         {0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF,
          0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00}},
    };
    for (const Case &c : cases) {
        // Drops the calls recorded by Quvira_Init or the previous case, so that exactly one
        // request is left to count.
        fake.devices.Clear();
        PropertyBlock block = c.block;
        EXPECT_EQ(Quvira_SetProperty(&block), 1) << c.what;
        auto requests = fake.devices.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.what;
        EXPECT_EQ(requests[0].code, IOCTL_CAM_SET_PROPERTIES);
        // Worked values: 1000 is 3 * 256 + 232 and goes out as E8 03; -256 has low byte 00 and
        // quotient -1, so 00 FF; INT_MIN gives 00 00, as its quotient -8388608 also ends in a zero
        // byte.
        EXPECT_EQ(requests[0].input, c.bytes) << c.what;
        EXPECT_EQ(requests[0].outputSize, 20u);
        auto stored = fake.camera.Properties();
        EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), c.bytes) << c.what;
    }
}

TEST_F(CameraTest, GetPropertyReportsTheDefaultsWithoutACamera) {
    sim::SimFaults faults;
    faults.absent = true;
    fake.camera.SetFaults(faults);
    PropertyBlock block;
    // -7 is none of the defaults, so a value the call leaves unwritten shows up below.
    for (int32_t &v : block.values)
        v = -7;
    EXPECT_EQ(Quvira_GetProperty(&block), 1);
    const int32_t defaults[10] = {0, 1000, 0, 1300, 200, 650, 50, 1, 60, 50};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(block.values[i], defaults[i]) << i;
    EXPECT_TRUE(fake.devices.Calls().empty());
}

// A device whose property request reports a chosen byte count.
class PropertyDevice : public platform::Device {
public:
    explicit PropertyDevice(uint32_t returned) : returned(returned) {}
    // Succeeds for every request code, which leaves the reported count as the only possible reason
    // for a failure.
    bool Control(uint32_t, const void *, uint32_t, void *, uint32_t, uint32_t *bytes) override {
        *bytes = returned;
        return true;
    }
    bool Read(void *, uint32_t, uint32_t *delivered) override {
        *delivered = 0;
        return false;
    }
    uint32_t returned;
};

TEST_F(CameraTest, SetPropertyFailsUnlessTheRequestSucceedsWithTwentyBytes) {
    PropertyBlock block{};
    EXPECT_EQ(Quvira_SetProperty(&block), 0) << "no open camera";

    ASSERT_EQ(Quvira_Init(), 1);
    sim::SimFaults faults;
    faults.failingRequest = IOCTL_CAM_SET_PROPERTIES;
    fake.camera.SetFaults(faults);
    EXPECT_EQ(Quvira_SetProperty(&block), 0) << "failing request";
    // A refused property request is reported by the return value alone: the camera stays connected
    // and no message appears.
    EXPECT_EQ(State().connected, 1);
    EXPECT_TRUE(fake.messages.All().empty());
}

TEST_F(CameraTest, SetPropertyChecksTheReturnedLength) {
    ASSERT_EQ(Quvira_Init(), 1);
    PropertyBlock block{};
    // 19 and 21 sit on either side of the required 20, so the length must match exactly; a longer
    // answer is refused as well.
    for (uint32_t returned : {0u, 19u, 21u}) {
        State().deviceHandle = std::make_unique<PropertyDevice>(returned);
        EXPECT_EQ(Quvira_SetProperty(&block), 0) << returned;
    }
    State().deviceHandle = std::make_unique<PropertyDevice>(20);
    EXPECT_EQ(Quvira_SetProperty(&block), 1);
    EXPECT_EQ(State().connected, 1);
    EXPECT_EQ(Quvira_Close(), 1);
}

} // namespace
} // namespace quvira::testing
