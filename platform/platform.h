// SPDX-License-Identifier: MIT
// The operating-system services the camera library uses, behind narrow interfaces.
//
// The library needs a device channel to the camera driver, the registry, message boxes, a
// periodic thread timer and sleeping. Here each is an abstract interface. portable/ implements
// some of them with the standard library alone, win32/ puts the Windows calls behind all of
// them, memory_registry.h is a registry held in memory, the simulated camera (sim/) is a device
// provider, and tests install fakes. Which implementation serves the library is decided in
// services/, above all of these. Nothing outside platform/ names an OS service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quvira::platform {

// One open handle on the camera driver. Destroying it closes the handle.
class Device {
public:
    virtual ~Device() = default;
    // One synchronous device-control request. `bytesReturned` receives the number of output
    // bytes the driver reports. Returns the request's success.
    virtual bool Control(uint32_t code, const void *input, uint32_t inputSize, void *output,
                         uint32_t outputSize, uint32_t *bytesReturned) = 0;
    // One synchronous read of at most `count` bytes; `delivered` receives the bytes read.
    virtual bool Read(void *buffer, uint32_t count, uint32_t *delivered) = 0;
};

// Opens device paths such as \\.\TavrelUsbDv (read and write access, shared, existing device).
class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    // Returns the open device, or null when it cannot be opened.
    virtual std::unique_ptr<Device> Open(const std::string &path) = 0;
};

// An open registry key under the local-machine root. Destroying it closes the key.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // Copies the raw data of value `name` into `data`, whose true capacity is `capacity` bytes.
    // Fails, leaving `data` alone, when the value is absent or larger than the capacity. On
    // success `size` receives the data length.
    virtual bool QueryValue(const std::string &name, void *data, uint32_t capacity,
                            uint32_t *size) = 0;
    // Sets value `name` to the 32-bit number `value` (a REG_DWORD).
    virtual bool SetDword(const std::string &name, uint32_t value) = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    // Opens key `path` (relative to the local-machine root) with full access; null if absent.
    virtual std::unique_ptr<RegistryKey> OpenKey(const std::string &path) = 0;
    // Opens key `path`, creating it and its parents (non-volatile) when absent.
    virtual std::unique_ptr<RegistryKey> CreateKey(const std::string &path) = 0;
};

enum class MessageIcon { None, Information };

// Modal messages for the user: an OK box with a text, a caption and an icon. Returns when the
// user has acknowledged it.
class UserMessages {
public:
    virtual ~UserMessages() = default;
    // An empty caption means the platform's default title for the library.
    virtual void Show(const std::string &text, const std::string &caption, MessageIcon icon) = 0;
};

// A periodic timer without a window. Where its handler runs depends on the service: the
// portable service runs it on a thread of its own, never on the thread that calls Start or Stop;
// the Windows service runs it on the thread that called Start, while that thread dispatches its
// messages (a message loop, or the modal loop of a message box), and never while that thread is
// doing anything else. Callers must allow for both: a handler may run on the starting thread
// inside a message box that this thread shows, and must take any lock it needs itself.
class TimerService {
public:
    virtual ~TimerService() = default;
    // Starts a timer that calls `handler` every `periodMs` milliseconds; returns its identifier,
    // never 0, or 0 when no timer can be started.
    virtual uint32_t Start(uint32_t periodMs, std::function<void()> handler) = 0;
    // Stops the timer: no handler call starts after Stop has returned. Stop does not wait for a
    // call that is already running, since that call may be waiting for a lock that the caller of
    // Stop holds; such a call finishes where it runs. Stop may be called from any thread and
    // from the handler itself.
    virtual void Stop(uint32_t timerId) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The services in force. Each pointer is owned elsewhere (the defaults by services/, fakes by
// their test) and is never null. Which ones are in force is decided in services/
// (services/current_services.h), since the defaults include the simulated camera, which sits
// above this layer.
struct Services {
    DeviceProvider *devices;
    Registry *registry;
    UserMessages *messages;
    TimerService *timers;
    Clock *clock;
};

} // namespace quvira::platform
