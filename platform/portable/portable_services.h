// SPDX-License-Identifier: MIT
// Services that need nothing beyond the standard library, for every system: messages on
// standard error, real sleeping, and a periodic timer with one thread per timer. They are the
// defaults on POSIX systems; on Windows, QUVIRA_MESSAGES=stderr chooses the messages.
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quvira::platform {

// Writes each message as one line on standard error: "caption: text", or the text alone when
// the caption is empty. Returns at once, as if the user had acknowledged the box.
class StderrMessages : public UserMessages {
public:
    void Show(const std::string &text, const std::string &caption, MessageIcon icon) override;
    // The line Show writes, without the newline.
    static std::string FormatLine(const std::string &text, const std::string &caption);

private:
    std::mutex mutex;
};

class RealClock : public Clock {
public:
    void Sleep(uint32_t milliseconds) override;
};

// Each timer runs its handler on its own thread, every periodMs milliseconds counted from the
// start (a slow handler delays the next call, it does not shift the whole schedule). Stop only
// marks the timer stopped and wakes its thread; a handler that is running finishes on its own,
// which lets Stop be called while holding a lock the handler waits for, or from the handler
// itself. Finished threads are joined by later Start and Stop calls and by the destructor.
class ThreadTimerService : public TimerService {
public:
    ThreadTimerService();
    ~ThreadTimerService() override;
    ThreadTimerService(const ThreadTimerService &) = delete;
    ThreadTimerService &operator=(const ThreadTimerService &) = delete;

    uint32_t Start(uint32_t periodMs, std::function<void()> handler) override;
    void Stop(uint32_t timerId) override;
    // Timers started and not yet stopped.
    size_t Running() const;

private:
    struct Timer;
    void JoinFinished(); // with `mutex` held

    mutable std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<Timer>> running;
    std::vector<std::shared_ptr<Timer>> stopping;
    uint32_t nextId = 1;
};

} // namespace quvira::platform
