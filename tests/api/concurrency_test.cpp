// SPDX-License-Identifier: MIT
// The exports called from several threads at once while the watchdog fires and the camera is
// unplugged.
#include "tests/api/camera_fixture.h"

#include "api/messages.h"

#include <atomic>
#include <thread>

namespace quvira::testing {
namespace {

TEST_F(CameraTest, ConcurrentCallsRunOneAtATimeAndSurviveAnUnplug) {
    StartPc(2);
    std::atomic<bool> unplugged{false};
    std::atomic<int> callsDone{0};

    auto caller = [&](int which) {
        std::vector<uint8_t> picture(640 * 480 * 3);
        int a = 0, b = 0;
        PropertyBlock properties{};
        for (int i = 0; i < 60; ++i) {
            switch ((i + which) % 6) {
            case 0: (void)Quvira_PC_ReadImage(picture.data()); break;
            case 1: (void)Quvira_Open(2); break;
            case 2: (void)Quvira_DualMode(0, nullptr, nullptr); break;
            case 3: (void)Quvira_DualMode(1, &a, &b); break;
            case 4: EXPECT_EQ(Quvira_GetProperty(&properties), 1); break;
            case 5: (void)Quvira_SetProperty(&properties); break;
            }
            EXPECT_EQ(Quvira_MaxRes(&a, &b), 1);
            ++callsDone;
        }
    };
    auto watchdog = [&] {
        // Keeps firing until well after the unplug.
        for (int after = 0; after < 100; after += unplugged ? 1 : 0) {
            fake.timers.Fire();
            std::this_thread::yield();
        }
    };
    auto unplug = [&] {
        while (callsDone.load() < 60)
            std::this_thread::yield();
        fake.camera.Unplug(fake.registry);
        unplugged = true;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(caller, t);
    threads.emplace_back(watchdog);
    threads.emplace_back(unplug);
    for (std::thread &thread : threads)
        thread.join();
    ASSERT_TRUE(unplugged);

    // Whoever noticed the loss first (a failed read or command, or the watchdog), the camera is
    // lost exactly once and its message shown once.
    fake.timers.Fire();
    EXPECT_EQ(State().connected, 0);
    EXPECT_EQ(State().deviceHandle, nullptr);
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    EXPECT_EQ(MainValue("USB_ConnectOk"), Dword(0));
    EXPECT_EQ(State().timerBusy.load(), 0);
    EXPECT_EQ(fake.devices.MaxConcurrentCalls(), 1u) << "two device calls overlapped";
    std::vector<uint8_t> picture(640 * 480 * 3);
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0);
    EXPECT_EQ(Quvira_Close(), 1);
}

} // namespace
} // namespace quvira::testing
