// SPDX-License-Identifier: MIT
// After a disconnection the camera is never used again in this loading.
#include "tests/api/camera_fixture.h"

#include "api/messages.h"

namespace quvira::testing {
namespace {

// Puts the library in two situations where calls must be refused, a lost camera and a null result
// pointer, and uses the recorded device calls to show that the refusal comes before the camera is
// asked. In the first test the loss is noticed by the timer: Unplug changes only the simulated
// side, and firing the timer then clears connected. Calls that need no device keep answering after
// that.
TEST_F(CameraTest, EveryFunctionThatTestsConnectedReturnsZeroEvenWhenTheCameraIsBack) {
    StartPc();
    fake.camera.Unplug(fake.registry);
    fake.timers.Fire();
    ASSERT_EQ(State().connected, 0);

    // The camera is back and healthy; the library does not look at it again.
    fake.camera.SetFaults({});
    fake.devices.Clear();
    int status = 0, level = 0, count = 0, size = 0, isClip = 0, frameReady = 0;
    std::vector<uint8_t> picture(921600);
    EXPECT_EQ(Quvira_Open(0), 0);
    EXPECT_EQ(Quvira_DualMode(0, nullptr, nullptr), 0);
    EXPECT_EQ(Quvira_DualMode(1, &status, &level), 0);
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0);
    EXPECT_EQ(Quvira_DSC_GetPicNum(&count), 0);
    EXPECT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 0);
    EXPECT_EQ(Quvira_DSC_ReadImage(0, picture.data(), &frameReady), 0);
    EXPECT_EQ(Quvira_Init(), 1) << "initialised stays set";
    // Covers all the calls since the recording was cleared, Init included.
    EXPECT_TRUE(fake.devices.Calls().empty());

    int width = 0, height = 0;
    EXPECT_EQ(Quvira_MaxRes(&width, &height), 1);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    PropertyBlock properties{};
    EXPECT_EQ(Quvira_GetProperty(&properties), 1);
    EXPECT_EQ(properties.values[1], 1000);
    // The one message dates from the loss itself; the refused calls add none.
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    EXPECT_EQ(Quvira_Close(), 1);
}

TEST_F(CameraTest, NullResultPointersAreRefusedWithoutTouchingTheCamera) {
    // With the camera connected and in stored-picture mode, the stored-picture calls have only the
    // null pointer left as a reason to refuse.
    StartDsc();
    fake.devices.Clear();
    int value = 0;
    EXPECT_EQ(Quvira_MaxRes(nullptr, &value), 0);
    EXPECT_EQ(Quvira_MaxRes(&value, nullptr), 0);
    EXPECT_EQ(Quvira_PC_ReadImage(nullptr), 0);
    EXPECT_EQ(Quvira_DSC_GetPicNum(nullptr), 0);
    EXPECT_EQ(Quvira_DSC_GetPicInfo(0, nullptr, &value), 0);
    EXPECT_EQ(Quvira_DSC_GetPicInfo(0, &value, nullptr), 0);
    EXPECT_EQ(Quvira_DSC_ReadImage(0, nullptr, &value), 0);
    EXPECT_EQ(Quvira_GetProperty(nullptr), 0);
    EXPECT_EQ(Quvira_SetProperty(nullptr), 0);
    EXPECT_TRUE(fake.devices.Calls().empty());
    // A bad argument is the caller's mistake and does not count as losing the camera.
    EXPECT_EQ(State().connected, 1);
}

} // namespace
} // namespace quvira::testing
