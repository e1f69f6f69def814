// SPDX-License-Identifier: MIT
// Starting and stopping the camera: Quvira_Init with its open attempts, and Quvira_Close.
#include "tests/api/camera_fixture.h"

#include "api/messages.h"

namespace quvira::testing {
namespace {

using Kind = RecordedCall::Kind;

// The fake clock records the waits instead of the test having to guess them from elapsed time. A
// camera that answers at the first attempt costs one wait of 2000 ms and one open.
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

// The status value and the device log are cleared after the first call, so anything found there
// would come from the second. Sleeps and timers are not cleared and must still show a single
// entry.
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
    // One wait of 2000 ms before the first attempt and 1000 ms before each of the two others, 4000
    // ms in all.
    EXPECT_EQ(fake.clock.Sleeps(), (std::vector<uint32_t>{2000, 1000, 1000}));
    EXPECT_EQ(fake.devices.Count(Kind::Open), 3u);
    auto messages = fake.messages.All();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Failed to open camera !");
    EXPECT_EQ(messages[0].caption, "");
    // The watchdog must not run for a camera that was not opened.
    EXPECT_EQ(fake.timers.Started(), 0u);

    // Not initialised, so the next call runs every step again.
    fake.registry.DeleteValue(kMainKey, "TWAIN_Open_Status");
    EXPECT_EQ(Quvira_Init(), 0);
    EXPECT_EQ(MainValue("TWAIN_Open_Status"), Dword(58));
    // Two failed rounds of 4000 ms each.
    EXPECT_EQ(fake.clock.TotalMilliseconds(), 8000u);
    EXPECT_EQ(fake.devices.Count(Kind::Open), 6u);
    EXPECT_EQ(fake.messages.All().size(), 2u);

    // Once the camera is there, the first attempt opens it.
    fake.camera.SetFaults({});
    EXPECT_EQ(Quvira_Init(), 1);
    // Six opens from the failed rounds plus one. That round adds only its first wait, which brings
    // the total from 8000 to 10000 ms.
    EXPECT_EQ(fake.devices.Count(Kind::Open), 7u);
    EXPECT_EQ(fake.clock.TotalMilliseconds(), 10000u);
    EXPECT_EQ(fake.timers.Started(), 1u);
}

// Every device function an application might call too early, as one call each.
struct EarlyCall {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and keep their
    // output variables as locals.
    int (*call)();
};

// Large enough for a picture of 640 x 480 with 3 bytes per pixel, 921600 bytes. It is static
// because the lambdas cannot capture a buffer of the test.
std::vector<uint8_t> &PictureBuffer() {
    static std::vector<uint8_t> picture(640 * 480 * 3);
    return picture;
}

const EarlyCall kEarlyCalls[] = {
    {"Open", [] { return Quvira_Open(0); }},
    {"DualMode PC", [] { return Quvira_DualMode(0, nullptr, nullptr); }},
    {"DualMode DSC",
     [] {
         int s = 0, l = 0;
         return Quvira_DualMode(1, &s, &l);
     }},
    {"PC_ReadImage", [] { return Quvira_PC_ReadImage(PictureBuffer().data()); }},
    {"DSC_GetPicNum",
     [] {
         int c = 0;
         return Quvira_DSC_GetPicNum(&c);
     }},
    {"DSC_GetPicInfo",
     [] {
         int s = 0, c = 0;
         return Quvira_DSC_GetPicInfo(0, &s, &c);
     }},
    {"DSC_GetPicInfo out of range",
     [] {
         int s = 0, c = 0;
         return Quvira_DSC_GetPicInfo(-1, &s, &c);
     }},
    {"DSC_ReadImage",
     [] {
         int r = 0;
         return Quvira_DSC_ReadImage(0, PictureBuffer().data(), &r);
     }},
    {"DSC_EraseAll", [] { return Quvira_DSC_EraseAll(); }},
};

// Each device function fails quietly: no request, no message, the camera not counted as lost.
void ExpectEveryEarlyCallFailsQuietly(FakePlatform &fake, const char *when) {
    // SCOPED_TRACE names the function in a failure message, since the expectations are the same
    // for the whole table.
    for (const EarlyCall &early : kEarlyCalls) {
        SCOPED_TRACE(std::string(early.name) + " " + when);
        fake.devices.Clear();
        // Counted instead of expected to be 0, because a failed Init has already left one message.
        const size_t messages = fake.messages.All().size();
        EXPECT_EQ(early.call(), 0);
        EXPECT_TRUE(fake.devices.Calls().empty());
        EXPECT_EQ(fake.messages.All().size(), messages);
        EXPECT_EQ(State().connected, 1);
    }
    EXPECT_EQ(State().pipeline, nullptr) << when;
}

// The camera then works as if nothing had been called early: every demo picture is still there
// (the early erase never reached the camera) and the first one reads.
void ExpectCameraWorksAfterInit(size_t demoPictures) {
    // ASSERT_ macros leave only this helper, not the test that called it, which is also why it
    // must return void.
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    // `count` starts at -1 so that an output left unwritten cannot pass for an empty store.
    int status = 0, level = 0, count = -1, size = 0, isClip = -1, frameReady = -1;
    ASSERT_EQ(Quvira_DualMode(1, &status, &level), 1);
    ASSERT_EQ(Quvira_DSC_GetPicNum(&count), 1);
    EXPECT_EQ(count, static_cast<int>(demoPictures));
    ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
    EXPECT_EQ(Quvira_DSC_ReadImage(0, PictureBuffer().data(), &frameReady), 1);
    EXPECT_EQ(State().connected, 1);
}

TEST_F(CameraTest, DeviceFunctionsBeforeInitFailQuietlyAndInitStillWorks) {
    fake.camera.LoadDemo();
    // Taken before the early calls, one of which is an erase, so that a lost picture shows up in
    // the later comparison.
    const size_t demoPictures = fake.camera.Pictures().size();
    // With an empty store the check that the erase did nothing would prove nothing.
    ASSERT_GT(demoPictures, 0u);
    ExpectEveryEarlyCallFailsQuietly(fake, "before any Init");
    ExpectCameraWorksAfterInit(demoPictures);
    EXPECT_TRUE(fake.messages.All().empty());
}

TEST_F(CameraTest, DeviceFunctionsAfterAFailedInitFailQuietlyAndTheNextInitWorks) {
    fake.camera.LoadDemo();
    const size_t demoPictures = fake.camera.Pictures().size();
    sim::SimFaults faults;
    faults.absent = true;
    fake.camera.SetFaults(faults);
    ASSERT_EQ(Quvira_Init(), 0);
    ASSERT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageOpenFailed});

    // This time the library has been through its open attempts, which the test before does not
    // cover.
    ExpectEveryEarlyCallFailsQuietly(fake, "after a failed Init");
    fake.camera.SetFaults({});
    ExpectCameraWorksAfterInit(demoPictures);
    // The same single message as before: neither the early calls nor the Init that worked added
    // one.
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageOpenFailed});
}

TEST_F(CameraTest, CloseStopsWatchdogStopsCameraAndReleasesEverything) {
    StartDsc();
    CameraState &state = State();
    ASSERT_NE(state.pipeline, nullptr);
    // Set by hand, since no clip has been read here; otherwise the checks that Close resets them
    // would pass without it doing anything.
    state.clipActive = 1;
    state.clipLoaded = 1;
    // Drops the calls made while starting, so the log holds just what Close does.
    fake.devices.Clear();

    EXPECT_EQ(Quvira_Close(), 1);

    auto calls = fake.devices.Calls();
    // The order counts: the stop request needs the handle, so it must come before the close.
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
    // These three flags survive Close, unlike the pointers. `initialised` staying 1 fits the next
    // test, where Init after Close returns 1 without opening the device.
    EXPECT_EQ(state.initialised, 1);
    EXPECT_EQ(state.connected, 1);
    EXPECT_EQ(state.pipelineCreated, 1);
}

TEST_F(CameraTest, AfterCloseNothingReopensOrReleasesTwice) {
    StartPc();
    ASSERT_EQ(Quvira_Close(), 1);
    fake.devices.Clear();

    // A second Close still reports success, but the empty log at the end shows that it sends no
    // stop and closes no handle again.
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
    // Covers all calls since the first Close, so the failing functions gave up before reaching the
    // device.
    EXPECT_TRUE(fake.devices.Calls().empty());
    EXPECT_EQ(State().pipeline, nullptr);
}

// Close must cope with a state in which no handle, timer or buffer exists yet, and must not keep
// the Init that follows from working.
TEST_F(CameraTest, CloseBeforeInitIsHarmless) {
    EXPECT_EQ(Quvira_Close(), 1);
    EXPECT_TRUE(fake.devices.Calls().empty());
    EXPECT_EQ(Quvira_Init(), 1);
}

} // namespace
} // namespace quvira::testing
