// SPDX-License-Identifier: MIT
// Fakes of the platform services for tests: a recording device provider, a fake clock, a
// manual timer and captured messages, bundled with a simulated camera and an in-memory registry.
#pragma once

#include "platform/memory_registry.h"
#include "platform/platform.h"
#include "services/current_services.h"
#include "sim/sim_camera.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quvira::testing {

// One request or read seen by the device.
struct RecordedCall {
    enum class Kind { Open, Control, Read, Close } kind = Kind::Control;
    std::string path;           // Open
    uint32_t code = 0;          // Control
    std::vector<uint8_t> input; // Control
    uint32_t outputSize = 0;    // Control
    uint32_t readCount = 0;     // Read: bytes asked for
    uint32_t delivered = 0;     // Read: bytes delivered; Control: bytes returned
    bool ok = false;
};

// Passes every call to an inner provider (the simulated camera by default) and records it.
class RecordingDevices : public platform::DeviceProvider {
public:
    explicit RecordingDevices(platform::DeviceProvider &inner);
    std::unique_ptr<platform::Device> Open(const std::string &path) override;

    std::vector<RecordedCall> Calls() const;
    // Only the device-control requests, or only those of one code.
    std::vector<RecordedCall> Requests() const;
    std::vector<RecordedCall> Requests(uint32_t code) const;
    // Vendor commands sent (the input blocks of IOCTL_CAM_COMMAND).
    std::vector<std::vector<uint8_t>> Commands() const;
    size_t Count(RecordedCall::Kind kind) const;
    void Clear();

    void Record(RecordedCall call);

    // The most device calls (requests and reads, on any handle) that were under way at once.
    // Calls made under CameraLock never overlap, so this stays 1.
    size_t MaxConcurrentCalls() const;
    // Called by the recording handles around every request and read.
    void CallStarted();
    void CallEnded();
    // Makes every request and read take at least this long, so that calls from several threads
    // would meet inside the device if nothing kept them apart.
    void SetCallDelay(std::chrono::microseconds delay);

private:
    platform::DeviceProvider &inner;
    mutable std::mutex mutex;
    std::vector<RecordedCall> calls;
    size_t callsUnderWay = 0;
    size_t maxCallsUnderWay = 0;
    std::chrono::microseconds callDelay{0};
};

// Sleeping takes no time; every sleep is recorded.
class FakeClock : public platform::Clock {
public:
    void Sleep(uint32_t milliseconds) override;
    std::vector<uint32_t> Sleeps() const;
    uint64_t TotalMilliseconds() const;

private:
    mutable std::mutex mutex;
    std::vector<uint32_t> sleeps;
};

// Timers fire only when the test says so.
class ManualTimer : public platform::TimerService {
public:
    uint32_t Start(uint32_t periodMs, std::function<void()> handler) override;
    void Stop(uint32_t timerId) override;
    // Calls the handler of every running timer once, on the calling thread.
    void Fire();
    size_t Running() const;
    size_t Started() const;
    uint32_t LastPeriod() const;

private:
    mutable std::mutex mutex;
    std::map<uint32_t, std::function<void()>> timers;
    uint32_t nextId = 1;
    size_t started = 0;
    uint32_t lastPeriod = 0;
};

struct CapturedMessage {
    std::string text;
    std::string caption;
    platform::MessageIcon icon = platform::MessageIcon::None;
};

class CapturedMessages : public platform::UserMessages {
public:
    void Show(const std::string &text, const std::string &caption,
              platform::MessageIcon icon) override;
    std::vector<CapturedMessage> All() const;
    std::vector<std::string> Texts() const;
    // Called inside Show, after recording, while the "message box" is up.
    std::function<void()> whileShown;

private:
    mutable std::mutex mutex;
    std::vector<CapturedMessage> messages;
};

// Everything a test of the exported functions needs, installed on construction and replaced by
// the defaults on destruction.
struct FakePlatform {
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform &) = delete;
    FakePlatform &operator=(const FakePlatform &) = delete;

    sim::SimCamera camera;
    RecordingDevices devices{camera};
    platform::MemoryRegistry registry;
    CapturedMessages messages;
    ManualTimer timers;
    FakeClock clock;
};

// Registry key paths the library uses.
inline constexpr const char *kMainKey = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9";
inline constexpr const char *kColorKey = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR";

} // namespace quvira::testing
