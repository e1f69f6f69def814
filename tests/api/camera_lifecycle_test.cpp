// SPDX-License-Identifier: MIT
// Starting and stopping the camera: Quvira_Init with its open attempts, and Quvira_Close.
#include "tests/api/camera_fixture.h"

#include "api/messages.h"

namespace quvira::testing {
namespace {

using Kind = RecordedCall::Kind;

TEST_F(CameraTest, InitWritesStatusWaitsOpensOnceAndStartsWatchdog) {
    ASSERT_EQ(Quvira_Init(), 1);

    platform::RegistryValue status;
    ASSERT_TRUE(fake.registry.GetValue(kMainKey, "TWAIN_Open_Status", &status));
    EXPECT_EQ(status.type, platform::REG_DWORD);
    EXPECT_EQ(status.data, Dword(58));
    EXPECT_EQ(fake.clock.Sleeps(), std::vector<uint32_t>{2000});
    auto calls = fake.devices.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Kind::Open);
    EXPECT_EQ(calls[0].path, "\\\\.\\TavrelUsbDv");
    EXPECT_EQ(fake.timers.Started(), 1u);
    EXPECT_EQ(fake.timers.LastPeriod(), 200u);
    EXPECT_TRUE(fake.messages.All().empty());
}

TEST_F(CameraTest, SecondInitReturnsAtOnceWithoutAnyEffect) {
    ASSERT_EQ(Quvira_Init(), 1);
    fake.registry.DeleteValue(kMainKey, "TWAIN_Open_Status");
    fake.devices.Clear();

    EXPECT_EQ(Quvira_Init(), 1);
    EXPECT_TRUE(MainValue("TWAIN_Open_Status").empty());
    EXPECT_EQ(fake.clock.Sleeps(), std::vector<uint32_t>{2000});
    EXPECT_TRUE(fake.devices.Calls().empty());
    EXPECT_EQ(fake.timers.Started(), 1u);
}

TEST_F(CameraTest, AbsentCameraGetsThreeAttemptsOneMessageAndARetryRepeatsAll) {
    sim::SimFaults faults;
    faults.absent = true;
    fake.camera.SetFaults(faults);

    EXPECT_EQ(Quvira_Init(), 0);
    EXPECT_EQ(fake.clock.Sleeps(), (std::vector<uint32_t>{2000, 1000, 1000}));
    EXPECT_EQ(fake.devices.Count(Kind::Open), 3u);
    auto messages = fake.messages.All();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Failed to open camera !");
    EXPECT_EQ(messages[0].caption, "");
    EXPECT_EQ(fake.timers.Started(), 0u);

    // Not initialised, so the next call runs every step again.
    fake.registry.DeleteValue(kMainKey, "TWAIN_Open_Status");
    EXPECT_EQ(Quvira_Init(), 0);
    EXPECT_EQ(MainValue("TWAIN_Open_Status"), Dword(58));
    EXPECT_EQ(fake.clock.TotalMilliseconds(), 8000u);
    EXPECT_EQ(fake.devices.Count(Kind::Open), 6u);
    EXPECT_EQ(fake.messages.All().size(), 2u);

    // Once the camera is there, the first attempt opens it.
    fake.camera.SetFaults({});
    EXPECT_EQ(Quvira_Init(), 1);
    EXPECT_EQ(fake.devices.Count(Kind::Open), 7u);
    EXPECT_EQ(fake.clock.TotalMilliseconds(), 10000u);
    EXPECT_EQ(fake.timers.Started(), 1u);
}

TEST_F(CameraTest, CloseStopsWatchdogStopsCameraAndReleasesEverything) {
    StartDsc();
    CameraState &state = State();
    ASSERT_NE(state.pipeline, nullptr);
    state.clipActive = 1;
    state.clipLoaded = 1;
    fake.devices.Clear();

    EXPECT_EQ(Quvira_Close(), 1);

    auto calls = fake.devices.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Kind::Control);
    EXPECT_EQ(calls[0].code, IOCTL_CAM_STOP);
    EXPECT_EQ(calls[1].kind, Kind::Close);
    EXPECT_EQ(fake.timers.Running(), 0u);
    EXPECT_EQ(state.timerId, 0u);
    EXPECT_EQ(state.deviceHandle, nullptr);
    EXPECT_EQ(state.pipeline, nullptr);
    EXPECT_EQ(state.workBlock, nullptr);
    EXPECT_EQ(state.workBase, nullptr);
    EXPECT_EQ(state.frameArea, nullptr);
    EXPECT_EQ(state.statsBuffer, nullptr);
    EXPECT_EQ(state.clipBuffer, nullptr);
    EXPECT_EQ(state.clipActive, 0);
    EXPECT_EQ(state.clipLoaded, 0);
    EXPECT_EQ(state.initialised, 1);
    EXPECT_EQ(state.connected, 1);
    EXPECT_EQ(state.pipelineCreated, 1);
}

TEST_F(CameraTest, AfterCloseNothingReopensOrReleasesTwice) {
    StartPc();
    ASSERT_EQ(Quvira_Close(), 1);
    fake.devices.Clear();

    EXPECT_EQ(Quvira_Close(), 1);
    // Init finds itself initialised and does not open the camera again; the device functions
    // then fail on the closed handle.
    EXPECT_EQ(Quvira_Init(), 1);
    EXPECT_EQ(fake.devices.Count(Kind::Open), 0u);
    EXPECT_EQ(fake.timers.Running(), 0u);
    EXPECT_EQ(Quvira_Open(0), 0);
    int status = 0, level = 0;
    EXPECT_EQ(Quvira_DualMode(1, &status, &level), 0);
    std::vector<uint8_t> picture(640 * 480 * 3);
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0);
    EXPECT_TRUE(fake.devices.Calls().empty());
    EXPECT_EQ(State().pipeline, nullptr);
}

TEST_F(CameraTest, CloseBeforeInitIsHarmless) {
    EXPECT_EQ(Quvira_Close(), 1);
    EXPECT_TRUE(fake.devices.Calls().empty());
    EXPECT_EQ(Quvira_Init(), 1);
}

} // namespace
} // namespace quvira::testing
