// SPDX-License-Identifier: MIT
// The platform services on Windows: the camera driver through CreateFile, DeviceIoControl and
// ReadFile; the system registry under HKEY_LOCAL_MACHINE; message boxes; thread timers without
// a window; Sleep. Each is as thin as its interface.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quvira::platform {

// Opens a device path for reading and writing, shared for reading and writing, as an existing
// device, for synchronous I/O.
class Win32DeviceProvider : public DeviceProvider {
public:
    std::unique_ptr<Device> Open(const std::string &path) override;
};

// Keys under HKEY_LOCAL_MACHINE, opened and created with full access. A 32-bit program on 64-bit
// Windows sees the registry's 32-bit view, as every 32-bit program does.
class Win32Registry : public Registry {
public:
    std::unique_ptr<RegistryKey> OpenKey(const std::string &path) override;
    std::unique_ptr<RegistryKey> CreateKey(const std::string &path) override;
};

// An OK box without owner window. A box that cannot be shown (no desktop) writes its line to
// standard error instead, so the message is not lost.
class MessageBoxMessages : public UserMessages {
public:
    // The title of boxes shown without a caption.
    static constexpr const char *kDefaultCaption = "quvira";
    void Show(const std::string &text, const std::string &caption, MessageIcon icon) override;
};

// SetTimer without a window: the handler runs on the thread that called Start, from that
// thread's message dispatch. Stop from that thread kills the timer at once; Stop from another
// thread makes every later tick a no-op, and the first of them kills the timer on its own thread
// (a thread timer can only be killed there).
class Win32TimerService : public TimerService {
public:
    uint32_t Start(uint32_t periodMs, std::function<void()> handler) override;
    void Stop(uint32_t timerId) override;
    // Timers started and not yet stopped, in every instance.
    static size_t Running();
};

class Win32Clock : public Clock {
public:
    void Sleep(uint32_t milliseconds) override;
};

} // namespace quvira::platform
