// SPDX-License-Identifier: MIT
// The portable services: the message line and the timer thread.
#include "platform/portable/portable_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quvira::platform {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `done`; true if it came true.
template <typename F> bool WaitFor(F done, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Services, MessageLineHasCaptionThenText) {
    EXPECT_EQ(StderrMessages::FormatLine("DSC has no such picture", ""), "DSC has no such picture");
    EXPECT_EQ(StderrMessages::FormatLine("I/O error!", "Tavrel PixaLinks Duo Q2"),
              "Tavrel PixaLinks Duo Q2: I/O error!");
}

TEST(ThreadTimer, FiresEveryPeriodUntilStopped) {
    ThreadTimerService timers;
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> handlerThread;
    uint32_t id = timers.Start(5, [&] {
        handlerThread = std::this_thread::get_id();
        ++calls;
    });
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return calls >= 3; }));
    EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
    timers.Stop(id);
    int after = calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls, after); // no call starts once Stop has returned
    EXPECT_EQ(timers.Running(), 0u);
    timers.Stop(id); // a second Stop and an unknown id are harmless
    timers.Stop(12345);
}

TEST(ThreadTimer, EachTimerHasItsOwnIdentifier) {
    ThreadTimerService timers;
    uint32_t a = timers.Start(1000, [] {});
    uint32_t b = timers.Start(1000, [] {});
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(timers.Running(), 2u);
}

// The watchdog's handler waits for the camera lock; Quvira_Close stops the timer while holding
// that lock. Stop must return without waiting for the blocked handler.
TEST(ThreadTimer, StopWhileHoldingTheLockTheHandlerWaitsFor) {
    ThreadTimerService timers;
    std::recursive_mutex cameraLock;
    std::atomic<bool> handlerWaiting{false};
    std::atomic<int> calls{0};
    std::unique_lock held(cameraLock);
    uint32_t id = timers.Start(2, [&] {
        handlerWaiting = true;
        std::lock_guard lock(cameraLock);
        ++calls;
    });
    ASSERT_TRUE(WaitFor([&] { return handlerWaiting.load(); }));

    // A deadlocked Stop would hang the test: end the process with a clear failure instead.
    std::atomic<bool> stopped{false};
    std::thread guard([&] {
        if (!WaitFor([&] { return stopped.load(); })) {
            std::fputs("Stop deadlocked with the handler\n", stderr);
            std::_Exit(1);
        }
    });
    timers.Stop(id);
    stopped = true;
    guard.join();
    held.unlock();
    // The blocked call finishes on its own; no further call follows it.
    ASSERT_TRUE(WaitFor([&] { return calls >= 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, 1);
}

TEST(ThreadTimer, StopFromInsideTheHandler) {
    ThreadTimerService timers;
    std::atomic<int> calls{0};
    std::atomic<uint32_t> id{0};
    std::mutex startMutex;
    std::unique_lock startLock(startMutex);
    id = timers.Start(2, [&] {
        std::lock_guard wait(startMutex); // until `id` is known
        ++calls;
        timers.Stop(id);
    });
    startLock.unlock();
    ASSERT_TRUE(WaitFor([&] { return calls >= 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(timers.Running(), 0u);
}

TEST(ThreadTimer, DestroyingTheServiceEndsItsTimers) {
    std::atomic<int> calls{0};
    {
        ThreadTimerService timers;
        timers.Start(1, [&] { ++calls; });
        ASSERT_TRUE(WaitFor([&] { return calls >= 1; }));
    }
    int after = calls;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, after);
}

} // namespace
} // namespace quvira::platform
