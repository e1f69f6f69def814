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
    StartPc(1);
    fake.devices.SetCallDelay(std::chrono::microseconds(200));
    constexpr int kCallers = 4;
    constexpr int kCallsEach = 150;
    std::atomic<bool> unplugged{false};
    std::atomic<int> callsDone{0};
    std::atomic<int> ready{0};
    std::atomic<bool> unplugStarted{false};
    std::atomic<bool> lostBeforeUnplug{false};
    // Calls that run one at a time never see the camera fail while it is plugged in.
    fake.messages.whileShown = [&] {
        if (!unplugStarted.load())
            lostBeforeUnplug = true;
    };

    auto caller = [&](int which) {
        std::vector<uint8_t> picture(640 * 480 * 3);
        int a = 0, b = 0;
        PropertyBlock properties{};
        // All callers start together, so that their calls really meet.
        ++ready;
        while (ready.load() < kCallers)
            std::this_thread::yield();
        for (int i = 0; i < kCallsEach; ++i) {
            switch ((i + which) % 6) {
            case 0:
                (void)Quvira_PC_ReadImage(picture.data());
                break;
            case 1:
                (void)Quvira_Open(1);
                break;
            case 2:
                (void)Quvira_DualMode(0, nullptr, nullptr);
                break;
            case 3:
                (void)Quvira_DualMode(1, &a, &b);
                break;
            case 4:
                EXPECT_EQ(Quvira_GetProperty(&properties), 1);
                break;
            case 5:
                (void)Quvira_SetProperty(&properties);
                break;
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
        while (callsDone.load() < kCallers * kCallsEach / 2)
            std::this_thread::yield();
        unplugStarted = true;
        fake.camera.Unplug(fake.registry);
        unplugged = true;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t)
        threads.emplace_back(caller, t);
    threads.emplace_back(watchdog);
    threads.emplace_back(unplug);
    for (std::thread &thread : threads)
        thread.join();
    ASSERT_TRUE(unplugged);

    // Whoever noticed the loss first (a failed read or command, or the watchdog), the camera is
    // lost exactly once and its message shown once.
    fake.timers.Fire();
    EXPECT_FALSE(lostBeforeUnplug.load());
    EXPECT_EQ(State().connected, 0);
    EXPECT_EQ(State().deviceHandle, nullptr);
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    EXPECT_EQ(MainValue("USB_ConnectOk"), Dword(0));
    EXPECT_EQ(State().timerBusy.Value(), 0);
    EXPECT_EQ(fake.devices.MaxConcurrentCalls(), 1u) << "two device calls overlapped";
    std::vector<uint8_t> picture(640 * 480 * 3);
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0);
    EXPECT_EQ(Quvira_Close(), 1);
}

} // namespace
} // namespace quvira::testing
