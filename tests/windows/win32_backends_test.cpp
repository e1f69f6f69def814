// SPDX-License-Identifier: MIT
// The Win32 services against the system's own: the registry as reg.exe and regedit.exe see it,
// device handles, thread timers ticking from message dispatch, the critical section, and
// message boxes on a machine without a desktop.
#include "pipeline/stored_picture.h"
#include "platform/process.h"
#include "platform/win32/win32_services.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace quvira::platform {
namespace {

// A key of its own per test program, removed before and after each test.
const std::string kTestKey = "SOFTWARE\\QuviraWin32Test";

// Returns what the command prints on standard output. Its standard error and exit status are not
// collected, and a pipe that cannot be opened gives an empty string, so a caller's search of the
// text fails rather than the run itself.
std::string RunCommand(const std::string &command) {
    std::string output;
    FILE *pipe = _popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    // A line longer than 511 characters arrives in pieces, which the appending joins again.
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    _pclose(pipe);
    return output;
}

// GetTempPathA ends the folder with a backslash, so the name is appended as it is.
std::string TempPath(const std::string &name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

// The key is also deleted before each test because a run that broke off would leave values behind,
// and a test expecting an absent key would then fail. Deleting a key that is not there only
// returns an error, which is ignored. Writing under HKEY_LOCAL_MACHINE normally needs an elevated
// process.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey.c_str()); }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey.c_str()); }
    Win32Registry registry;
};

TEST_F(RegistryTest, ValuesWrittenAreSeenByRegQueryAndReadBack) {
    // Has to come before CreateKey: it shows that opening an absent key does not create it.
    EXPECT_EQ(registry.OpenKey(kTestKey + "\\Sub"), nullptr);
    auto key = registry.CreateKey(kTestKey + "\\Sub");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetDword("TWAIN_Open_Status", 58));
    ASSERT_TRUE(key->SetDword("Big", 0xFFFFFFFFu));

    const std::string seen =
        RunCommand("reg query \"HKLM\\" + kTestKey + "\\Sub\" /v TWAIN_Open_Status");
    EXPECT_NE(seen.find("REG_DWORD"), std::string::npos) << seen;
    // reg.exe prints a DWORD in hexadecimal: 58 = 3 * 16 + 10 = 0x3a.
    EXPECT_NE(seen.find("0x3a"), std::string::npos) << seen;

    auto again = registry.OpenKey(kTestKey + "\\Sub");
    ASSERT_NE(again, nullptr);
    uint8_t data[4] = {};
    uint32_t size = 0;
    ASSERT_TRUE(again->QueryValue("Big", data, sizeof data, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data[0], 0xFF);
    // Registry value names ignore case. The DWORD is stored low byte first, so 58 is in data[0].
    ASSERT_TRUE(again->QueryValue("twain_open_status", data, sizeof data, &size));
    EXPECT_EQ(data[0], 58);
}

TEST_F(RegistryTest, QueryFailsWithoutTouchingTheBufferWhenAbsentOrTooLarge) {
    const std::string reg = TempPath("quvira-win32-test.reg");
    {
        // The inner block closes the file, and so flushes it, before regedit reads it.
        std::ofstream file(reg);
        // Against the 4-byte buffer below, "d" fits with its terminating null, the five bytes of
        // "Long" are one too many, and dword 0x164 is stored as 64 01 00 00, so its first byte is
        // 0x64.
        file << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" << kTestKey << "]\n"
             << "\"USB_ConnectOk\"=\"d\"\n"
             << "\"Long\"=hex:01,02,03,04,05\n"
             << "\"Word\"=dword:00000164\n";
    }
    ASSERT_EQ(std::system(("regedit /S \"" + reg + "\"").c_str()), 0);
    std::remove(reg.c_str());

    auto key = registry.OpenKey(kTestKey);
    ASSERT_NE(key, nullptr);
    struct Case {
        const char *name;
        bool found;
        uint8_t first;
    } cases[] = {{"USB_ConnectOk", true, 'd'},
                 {"Word", true, 0x64},
                 {"Long", false, 0xAA},
                 {"Missing", false, 0xAA}};
    for (const Case &c : cases) {
        // The 0xAA fill and the size of 99 are markers: a failed query must leave both as they
        // are.
        uint8_t data[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        uint32_t size = 99;
        EXPECT_EQ(key->QueryValue(c.name, data, sizeof data, &size), c.found) << c.name;
        EXPECT_EQ(data[0], c.first) << c.name;
        if (!c.found) {
            EXPECT_EQ(data[3], 0xAA) << c.name;
            EXPECT_EQ(size, 99u) << c.name;
        }
    }
}

TEST(Win32Device, TheCameraPathWithoutDriverFailsAndAFileReadsThroughTheHandle) {
    Win32DeviceProvider devices;
    EXPECT_EQ(devices.Open("\\\\.\\TavrelUsbDv"), nullptr);

    const std::string path = TempPath("quvira-win32-device.bin");
    {
        std::ofstream file(path, std::ios::binary);
        file << "ABCDEFG";
    }
    {
        auto device = devices.Open(path);
        ASSERT_NE(device, nullptr);
        char buffer[16] = {};
        uint32_t delivered = 0;
        EXPECT_TRUE(device->Read(buffer, 4, &delivered));
        EXPECT_EQ(delivered, 4u);
        EXPECT_EQ(std::string(buffer, 4), "ABCD");
        // Reading goes on where the first read stopped: 16 bytes are asked for, 3 of the 7 are
        // left, and the short read still counts as success.
        EXPECT_TRUE(device->Read(buffer, sizeof buffer, &delivered));
        EXPECT_EQ(delivered, 3u);
        // A file is no driver: device-control requests fail cleanly.
        uint32_t returned = 77;
        uint8_t reply[6] = {};
        EXPECT_FALSE(device->Control(0x220028, "\x18\0\0\0\0\0", 6, reply, 6, &returned));
        EXPECT_EQ(returned, 0u);
    }
    // The handle was closed with the device: the file can be deleted.
    EXPECT_EQ(std::remove(path.c_str()), 0);
}

// Dispatches this thread's messages for `milliseconds`.
void Pump(DWORD milliseconds) {
    // GetTickCount wraps to 0 after about 49.7 days. The signed difference stays right across the
    // wrap: with end = 0x10 and now = 0xFFFFFFF0 it is 0x20, so 32 ms remain.
    const DWORD end = GetTickCount() + milliseconds;
    while (static_cast<int32_t>(end - GetTickCount()) > 0) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        // Sleeps until a message arrives or 5 ms pass, so the loop neither spins nor overruns its
        // end by much.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

TEST(Win32Timer, TicksOnlyFromThisThreadsMessageDispatchAndStops) {
    Win32TimerService timers;
    std::atomic<int> ticks{0};
    std::atomic<DWORD> tickThread{0};
    const uint32_t id = timers.Start(20, [&] {
        tickThread = GetCurrentThreadId();
        ++ticks;
    });
    ASSERT_NE(id, 0u);
    // The count is static, shared by all services of the process, so a timer left running by
    // another test would show here.
    EXPECT_EQ(Win32TimerService::Running(), 1u);
    Sleep(150); // no dispatch, no tick
    EXPECT_EQ(ticks.load(), 0);
    Pump(300);
    // 300 ms hold about 15 periods of 20 ms; asking for 3 leaves room for a slow machine.
    EXPECT_GE(ticks.load(), 3);
    EXPECT_EQ(tickThread.load(), GetCurrentThreadId());

    timers.Stop(id);
    EXPECT_EQ(Win32TimerService::Running(), 0u);
    const int stoppedAt = ticks.load();
    Pump(200);
    EXPECT_EQ(ticks.load(), stoppedAt);
    timers.Stop(id); // a second Stop finds nothing
}

TEST(Win32Timer, StopFromAnotherThreadOrFromTheHandlerEndsTheTicks) {
    Win32TimerService timers;
    std::atomic<int> ticks{0};
    const uint32_t id = timers.Start(10, [&] { ++ticks; });
    ASSERT_NE(id, 0u);
    Pump(100);
    ASSERT_GT(ticks.load(), 0);
    // The join completes Stop before the count is taken. Ticks come only from Pump on this thread,
    // so none can slip in between.
    std::thread([&] { timers.Stop(id); }).join();
    const int stoppedAt = ticks.load();
    Pump(150);
    EXPECT_EQ(ticks.load(), stoppedAt);

    int selfTicks = 0;
    uint32_t self = 0;
    // The handler captures self by reference because the id is known only once Start returns. It
    // cannot run before Pump dispatches, and by then self is set.
    self = timers.Start(10, [&] {
        ++selfTicks;
        timers.Stop(self);
    });
    ASSERT_NE(self, 0u);
    Pump(150);
    EXPECT_EQ(selfTicks, 1);
    EXPECT_EQ(Win32TimerService::Running(), 0u);
}

TEST(Win32Process, CriticalSectionIsReentrantForItsOwnerOnly) {
    RecursiveLock lock;
    lock.lock();
    ASSERT_TRUE(lock.try_lock());
    // Starts true, so that false can only come from the other thread's try_lock. The owner's own
    // attempt would succeed and prove nothing.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = lock.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt);
    lock.unlock();
    std::thread([&] { otherGotIt = lock.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt); // still held once
    lock.unlock();
    std::thread([&] {
        otherGotIt = lock.try_lock();
        // The thread that took the lock must release it; ending while it owns the lock would leave
        // it held.
        if (otherGotIt)
            lock.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);

    InterlockedCounter counter;
    EXPECT_EQ(counter.Increment(), 1);
    EXPECT_EQ(counter.Increment(), 2);
    EXPECT_EQ(counter.Decrement(), 1);
    EXPECT_EQ(counter.Value(), 1);

    void *block = AllocateWorkingMemory(quvira::kClipBufferSize);
    ASSERT_NE(block, nullptr);
    // Writing the last byte shows that the block is usable over its whole size.
    static_cast<uint8_t *>(block)[quvira::kClipBufferSize - 1] = 1;
    ReleaseWorkingMemory(block);
    ReleaseWorkingMemory(nullptr);
}

TEST(Win32Messages, ABoxThatCannotBeShownLeavesItsLineOnStandardError) {
    MessageBoxMessages messages;
    ::testing::internal::CaptureStderr();
    const DWORD start = GetTickCount();
    messages.Show("Failed to open camera !", "", MessageIcon::None);
    messages.Show("I/O error!", "Tavrel PixaLinks Duo Q2", MessageIcon::Information);
    const DWORD took = GetTickCount() - start;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Without a desktop the box returns at once; where one is shown, a user acknowledged it.
    if (err.empty())
        GTEST_SKIP() << "message boxes were shown (a desktop is present)";
    // An empty title is replaced by "quvira", and the icon leaves no trace in the line.
    EXPECT_EQ(err, "quvira: Failed to open camera !\nTavrel PixaLinks Duo Q2: I/O error!\n");
    EXPECT_LT(took, 5000u);
}

} // namespace
} // namespace quvira::platform
