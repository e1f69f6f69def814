// SPDX-License-Identifier: MIT
// Fakes of the platform services for tests.
#include "tests/support/fakes.h"

#include <thread>

namespace quvira::testing {

namespace {

// A device handle that records every call before passing it on.
class RecordingDevice : public platform::Device {
public:
    // The owner is held by reference and used up to the destructor, so the RecordingDevices must
    // outlive every handle it gave out. The opening itself is recorded by RecordingDevices::Open.
    RecordingDevice(RecordingDevices &owner, std::unique_ptr<platform::Device> inner)
        : owner(owner), inner(std::move(inner)) {}
    // Records the close before the wrapped handle goes, since members are destroyed after this
    // body.
    ~RecordingDevice() override {
        RecordedCall call;
        call.kind = RecordedCall::Kind::Close;
        call.ok = true;
        owner.Record(call);
    }

    // Passes the request on and records it once it has returned, so calls that overlap are listed
    // in the order they finish. The input is copied before the call, in case the caller uses one
    // buffer for input and output.
    bool Control(uint32_t code, const void *input, uint32_t inputSize, void *output,
                 uint32_t outputSize, uint32_t *bytesReturned) override {
        RecordedCall call;
        call.kind = RecordedCall::Kind::Control;
        call.code = code;
        if (input && inputSize)
            call.input.assign(static_cast<const uint8_t *>(input),
                              static_cast<const uint8_t *>(input) + inputSize);
        call.outputSize = outputSize;
        // A local count lets the record have the number even when the caller passes no pointer for
        // it.
        uint32_t returned = 0;
        owner.CallStarted();
        call.ok = inner->Control(code, input, inputSize, output, outputSize, &returned);
        owner.CallEnded();
        call.delivered = returned;
        if (bytesReturned)
            *bytesReturned = returned;
        owner.Record(call);
        return call.ok;
    }

    // Works like Control, but keeps only the counts asked for and delivered, not the data itself.
    bool Read(void *buffer, uint32_t count, uint32_t *delivered) override {
        RecordedCall call;
        call.kind = RecordedCall::Kind::Read;
        call.readCount = count;
        uint32_t got = 0;
        owner.CallStarted();
        call.ok = inner->Read(buffer, count, &got);
        owner.CallEnded();
        call.delivered = got;
        if (delivered)
            *delivered = got;
        owner.Record(call);
        return call.ok;
    }

private:
    RecordingDevices &owner;
    std::unique_ptr<platform::Device> inner;
};

} // namespace

RecordingDevices::RecordingDevices(platform::DeviceProvider &inner) : inner(inner) {}

// Records failed attempts too, with ok false, and wraps the handle only when there is one.
std::unique_ptr<platform::Device> RecordingDevices::Open(const std::string &path) {
    auto device = inner.Open(path);
    RecordedCall call;
    call.kind = RecordedCall::Kind::Open;
    call.path = path;
    call.ok = device != nullptr;
    Record(call);
    if (!device)
        return nullptr;
    return std::make_unique<RecordingDevice>(*this, std::move(device));
}

void RecordingDevices::Record(RecordedCall call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// recording. The filters below build on this copy and take no lock themselves.
std::vector<RecordedCall> RecordingDevices::Calls() const {
    std::lock_guard lock(mutex);
    return calls;
}

std::vector<RecordedCall> RecordingDevices::Requests() const {
    std::vector<RecordedCall> out;
    for (auto &call : Calls())
        if (call.kind == RecordedCall::Kind::Control)
            out.push_back(call);
    return out;
}

std::vector<RecordedCall> RecordingDevices::Requests(uint32_t code) const {
    std::vector<RecordedCall> out;
    for (auto &call : Requests())
        if (call.code == code)
            out.push_back(call);
    return out;
}

// The input blocks of the requests with this code, oldest first. Failed requests are included, and
// one sent without input gives an empty block.
std::vector<std::vector<uint8_t>> RecordingDevices::Commands() const {
    std::vector<std::vector<uint8_t>> out;
    for (auto &call : Requests(0x220028))
        out.push_back(call.input);
    return out;
}

// Counts the call in and keeps the highest number seen at once: two overlapping calls leave a peak
// of 2. Each call must be matched by CallEnded, or later peaks come out too high.
void RecordingDevices::CallStarted() {
    std::chrono::microseconds delay;
    {
        std::lock_guard lock(mutex);
        ++callsUnderWay;
        if (callsUnderWay > maxCallsUnderWay)
            maxCallsUnderWay = callsUnderWay;
        delay = callDelay;
    }
    // Sleeps after the lock is released and while the call is counted, so other threads can enter
    // and overlap; under the lock the calls would wait for each other here.
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
}

void RecordingDevices::SetCallDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex);
    callDelay = delay;
}

// Lowers the current number only; the peak stays for MaxConcurrentCalls.
void RecordingDevices::CallEnded() {
    std::lock_guard lock(mutex);
    --callsUnderWay;
}

size_t RecordingDevices::MaxConcurrentCalls() const {
    std::lock_guard lock(mutex);
    return maxCallsUnderWay;
}

size_t RecordingDevices::Count(RecordedCall::Kind kind) const {
    size_t n = 0;
    for (auto &call : Calls())
        n += call.kind == kind;
    return n;
}

// Forgets the recorded calls but keeps the concurrency peak and the call delay.
void RecordingDevices::Clear() {
    std::lock_guard lock(mutex);
    calls.clear();
}

// Returns at once and only notes the time asked for, so tests do not really wait.
void FakeClock::Sleep(uint32_t milliseconds) {
    std::lock_guard lock(mutex);
    sleeps.push_back(milliseconds);
}

std::vector<uint32_t> FakeClock::Sleeps() const {
    std::lock_guard lock(mutex);
    return sleeps;
}

uint64_t FakeClock::TotalMilliseconds() const {
    uint64_t total = 0;
    for (uint32_t ms : Sleeps())
        total += ms;
    return total;
}

// Only stores the handler, which runs when the test calls Fire; the period is noted but never
// waited for. Ids count upwards, so a stopped timer's id is not given to the next one.
uint32_t ManualTimer::Start(uint32_t periodMs, std::function<void()> handler) {
    std::lock_guard lock(mutex);
    uint32_t id = nextId++;
    timers[id] = std::move(handler);
    ++started;
    lastPeriod = periodMs;
    return id;
}

// An id that is not running is ignored.
void ManualTimer::Stop(uint32_t timerId) {
    std::lock_guard lock(mutex);
    timers.erase(timerId);
}

// Runs each handler once on the calling thread. They are copied first and called without the lock,
// so a handler may call Start or Stop without deadlock. A timer started by a handler waits for the
// next Fire, and one stopped during this round still runs if its turn is yet to come.
void ManualTimer::Fire() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex);
        for (auto &[id, handler] : timers)
            handlers.push_back(handler);
    }
    for (auto &handler : handlers)
        handler();
}

size_t ManualTimer::Running() const {
    std::lock_guard lock(mutex);
    return timers.size();
}

// Counts every start so far; unlike Running, it does not fall when a timer stops.
size_t ManualTimer::Started() const {
    std::lock_guard lock(mutex);
    return started;
}

uint32_t ManualTimer::LastPeriod() const {
    std::lock_guard lock(mutex);
    return lastPeriod;
}

// Stores the message before calling the hook, and calls it outside the lock, so the hook can
// already find the message through All.
void CapturedMessages::Show(const std::string &text, const std::string &caption,
                            platform::MessageIcon icon) {
    {
        std::lock_guard lock(mutex);
        messages.push_back({text, caption, icon});
    }
    if (whileShown)
        whileShown();
}

std::vector<CapturedMessage> CapturedMessages::All() const {
    std::lock_guard lock(mutex);
    return messages;
}

std::vector<std::string> CapturedMessages::Texts() const {
    std::vector<std::string> out;
    for (auto &message : All())
        out.push_back(message.text);
    return out;
}

// The services point at this object's own members, so it must stay alive for as long as code under
// test uses them.
FakePlatform::FakePlatform() {
    services::InstallServices({&devices, &registry, &messages, &timers, &clock});
}

// Runs before the members are destroyed, so the installed services do not outlast the fakes they
// point to.
FakePlatform::~FakePlatform() { services::RestoreDefaultServices(); }

} // namespace quvira::testing
