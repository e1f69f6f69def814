// SPDX-License-Identifier: MIT
// Message boxes, thread timers without a window, and sleeping on Windows.
#include "platform/win32/win32_services.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace quvira::platform {

void MessageBoxMessages::Show(const std::string &text, const std::string &caption,
                              MessageIcon icon) {
    const char *title = caption.empty() ? kDefaultCaption : caption.c_str();
    const UINT style =
        MB_OK | MB_SETFOREGROUND | (icon == MessageIcon::Information ? MB_ICONINFORMATION : 0);
    // A box that was shown returns the button pressed; one that could not be shown returns 0
    // (Wine without a desktop returns -1).
    if (MessageBoxA(nullptr, text.c_str(), title, style) > 0)
        return;
    std::fprintf(stderr, "%s: %s\n", title, text.c_str());
    std::fflush(stderr);
}

namespace {

struct ThreadTimer {
    std::function<void()> handler;
    DWORD thread = 0;
};

// Every thread timer of the process, by the identifier SetTimer gave it. The callback has no
// context argument, so it finds its handler here.
std::mutex &TimersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<UINT_PTR, std::shared_ptr<ThreadTimer>> &Timers() {
    static std::map<UINT_PTR, std::shared_ptr<ThreadTimer>> timers;
    return timers;
}

VOID CALLBACK TimerTick(HWND, UINT, UINT_PTR id, DWORD) {
    std::shared_ptr<ThreadTimer> timer;
    {
        std::lock_guard lock(TimersMutex());
        auto it = Timers().find(id);
        if (it != Timers().end())
            timer = it->second;
    }
    if (!timer) {
        // Stopped from another thread: the timer belongs to this one, so it is killed here.
        KillTimer(nullptr, id);
        return;
    }
    timer->handler();
}

} // namespace

uint32_t Win32TimerService::Start(uint32_t periodMs, std::function<void()> handler) {
    if (!handler)
        return 0;
    auto timer = std::make_shared<ThreadTimer>();
    timer->handler = std::move(handler);
    timer->thread = GetCurrentThreadId();
    // The first tick can only come from this thread's own message dispatch, after this returns.
    const UINT_PTR id = SetTimer(nullptr, 0, periodMs == 0 ? 1 : periodMs, TimerTick);
    if (id == 0)
        return 0;
    if (id > UINT32_MAX) {
        KillTimer(nullptr, id);
        return 0;
    }
    std::lock_guard lock(TimersMutex());
    Timers()[id] = std::move(timer);
    return static_cast<uint32_t>(id);
}

void Win32TimerService::Stop(uint32_t timerId) {
    std::shared_ptr<ThreadTimer> timer;
    {
        std::lock_guard lock(TimersMutex());
        auto it = Timers().find(timerId);
        if (it == Timers().end())
            return;
        timer = std::move(it->second);
        Timers().erase(it);
    }
    if (timer->thread == GetCurrentThreadId())
        KillTimer(nullptr, timerId);
}

size_t Win32TimerService::Running() {
    std::lock_guard lock(TimersMutex());
    return Timers().size();
}

void Win32Clock::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

} // namespace quvira::platform
