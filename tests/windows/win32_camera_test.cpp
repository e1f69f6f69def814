// SPDX-License-Identifier: MIT
// The exported functions on the Win32 services: opening the camera path without a driver, the
// watchdog ticking from the Quvira_Init thread's message dispatch, and CameraLock (a critical
// section) re-entered by nested exports on its own thread while other threads wait.
#include "tests/api/camera_fixture.h"

#include "api/messages.h"
#include "platform/win32/win32_services.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace quvira::testing {
namespace {

void Pump(DWORD milliseconds) {
    const DWORD end = GetTickCount() + milliseconds;
    while (static_cast<int32_t>(end - GetTickCount()) > 0) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

TEST_F(CameraTest, InitWithoutTheDriverFailsAfterThreeAttemptsWithOneMessage) {
    platform::Win32DeviceProvider driver;
    RecordingDevices recording{driver};
    services::InstallServices({&recording, nullptr, nullptr, nullptr, nullptr});

    EXPECT_EQ(Quvira_Init(), 0);
    ASSERT_EQ(recording.Count(RecordedCall::Kind::Open), 3u);
    for (const RecordedCall &call : recording.Calls())
        EXPECT_EQ(call.path, "\\\\.\\TavrelUsbDv");
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{"Failed to open camera !"});
    EXPECT_EQ(fake.clock.Sleeps(), (std::vector<uint32_t>{2000, 1000, 1000}));
    EXPECT_EQ(State().initialised, 0);
    EXPECT_EQ(State().timerId, 0u);
}

TEST_F(CameraTest, WatchdogTicksFromMessageDispatchOnTheInitThreadAndStopsAtClose) {
    platform::Win32TimerService timers;
    services::InstallServices({nullptr, nullptr, nullptr, &timers, nullptr});
    StartDsc();
    ASSERT_NE(State().timerId, 0u);
    EXPECT_EQ(platform::Win32TimerService::Running(), 1u);

    const DWORD initThread = GetCurrentThreadId();
    DWORD shownOn = 0;
    // While the "message box" is up, its modal loop dispatches further ticks: they must return
    // at the guard instead of showing a second message.
    fake.messages.whileShown = [&] {
        shownOn = GetCurrentThreadId();
        Pump(400);
    };
    SetMainValue("USB_ConnectOk", REG_DWORD, Dword(100));
    Sleep(300); // without dispatch nothing happens
    EXPECT_EQ(State().connected, 1);
    Pump(600);
    fake.messages.whileShown = nullptr;

    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    EXPECT_EQ(shownOn, initThread);
    EXPECT_EQ(State().connected, 0);
    EXPECT_EQ(MainValue("USB_ConnectOk"), Dword(0));
    EXPECT_EQ(State().timerBusy.Value(), 0);
    int count = 0;
    EXPECT_EQ(Quvira_DSC_GetPicNum(&count), 0);

    EXPECT_EQ(Quvira_Close(), 1);
    EXPECT_EQ(platform::Win32TimerService::Running(), 0u);
}

TEST_F(CameraTest, NestedExportsReenterTheLockOnItsThreadWhileOtherThreadsWait) {
    StartDsc();
    std::atomic<bool> otherStarted{false}, otherDone{false};
    std::thread other;
    int nestedMaxRes = -1, nestedProperty = -1;
    bool otherDoneWhileHeld = true;
    fake.messages.whileShown = [&] {
        int width = 0, height = 0;
        nestedMaxRes = Quvira_MaxRes(&width, &height);
        PropertyBlock block{};
        nestedProperty = Quvira_GetProperty(&block);
        other = std::thread([&] {
            otherStarted = true;
            int w = 0, h = 0;
            Quvira_MaxRes(&w, &h);
            otherDone = true;
        });
        while (!otherStarted)
            Sleep(1);
        Sleep(200);
        otherDoneWhileHeld = otherDone.load();
    };
    int size = 0, isClip = 0;
    EXPECT_EQ(Quvira_DSC_GetPicInfo(999, &size, &isClip), 0);
    fake.messages.whileShown = nullptr;
    other.join();

    EXPECT_EQ(nestedMaxRes, 1);
    EXPECT_EQ(nestedProperty, 1);
    EXPECT_FALSE(otherDoneWhileHeld);
    EXPECT_TRUE(otherDone.load());
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageNoSuchPicture});
}

} // namespace
} // namespace quvira::testing
