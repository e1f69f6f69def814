// SPDX-License-Identifier: MIT
// The portable services: messages on standard error, sleeping, and a periodic timer with one
// thread per timer.
#include "platform/portable/portable_services.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace quvira::platform {

std::string StderrMessages::FormatLine(const std::string &text, const std::string &caption) {
    return caption.empty() ? text : caption + ": " + text;
}

void StderrMessages::Show(const std::string &text, const std::string &caption, MessageIcon) {
    std::string line = FormatLine(text, caption) + "\n";
    std::lock_guard lock(mutex); // keeps lines of concurrent messages whole
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void RealClock::Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

struct ThreadTimerService::Timer {
    uint32_t periodMs = 0;
    std::function<void()> handler;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;  // under `mutex`
    bool finished = false; // under `mutex`: the thread has left its loop
    std::thread thread;

    void Run() {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        std::unique_lock lock(mutex);
        for (;;) {
            next += std::chrono::milliseconds(periodMs);
            if (wake.wait_until(lock, next, [this] { return stopped; }))
                break;
            // The stop check and the start of the call happen under one lock, so once Stop
            // has returned no new call begins.
            lock.unlock();
            handler();
            lock.lock();
            if (stopped)
                break;
            auto now = Clock::now();
            if (next < now - std::chrono::milliseconds(periodMs))
                next = now - std::chrono::milliseconds(periodMs); // skip calls missed while busy
        }
        finished = true;
    }
};

ThreadTimerService::ThreadTimerService() = default;

ThreadTimerService::~ThreadTimerService() {
    std::vector<std::shared_ptr<Timer>> all;
    {
        std::lock_guard lock(mutex);
        for (auto &[id, timer] : running)
            all.push_back(timer);
        running.clear();
        all.insert(all.end(), stopping.begin(), stopping.end());
        stopping.clear();
    }
    for (auto &timer : all) {
        {
            std::lock_guard lock(timer->mutex);
            timer->stopped = true;
        }
        timer->wake.notify_all();
    }
    for (auto &timer : all) {
        if (timer->thread.get_id() == std::this_thread::get_id())
            timer->thread.detach(); // destroyed from its own handler: it exits by itself
        else if (timer->thread.joinable())
            timer->thread.join();
    }
}

uint32_t ThreadTimerService::Start(uint32_t periodMs, std::function<void()> handler) {
    if (!handler)
        return 0;
    auto timer = std::make_shared<Timer>();
    timer->periodMs = periodMs == 0 ? 1 : periodMs;
    timer->handler = std::move(handler);
    std::lock_guard lock(mutex);
    JoinFinished();
    uint32_t id = nextId++;
    if (nextId == 0)
        nextId = 1;
    try {
        // The thread keeps its own reference, so Stop may drop the service's at any time.
        timer->thread = std::thread([timer] { timer->Run(); });
    } catch (const std::system_error &) {
        return 0;
    }
    running[id] = timer;
    return id;
}

void ThreadTimerService::Stop(uint32_t timerId) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex);
        auto it = running.find(timerId);
        if (it == running.end())
            return;
        timer = it->second;
        running.erase(it);
        stopping.push_back(timer);
    }
    {
        std::lock_guard lock(timer->mutex);
        timer->stopped = true;
    }
    timer->wake.notify_all();
    std::lock_guard lock(mutex);
    JoinFinished();
}

size_t ThreadTimerService::Running() const {
    std::lock_guard lock(mutex);
    return running.size();
}

void ThreadTimerService::JoinFinished() {
    for (auto it = stopping.begin(); it != stopping.end();) {
        bool finished;
        {
            std::lock_guard lock((*it)->mutex);
            finished = (*it)->finished;
        }
        if (finished && (*it)->thread.get_id() != std::this_thread::get_id()) {
            (*it)->thread.join(); // the thread has left its loop: this returns at once
            it = stopping.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace quvira::platform
