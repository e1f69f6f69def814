// SPDX-License-Identifier: MIT
// The camera driver on Windows: one handle from CreateFile, requests through DeviceIoControl,
// reads through ReadFile, all synchronous.
#include "platform/win32/win32_services.h"

#include <windows.h>

namespace quvira::platform {

namespace {

// Wraps one open driver handle, so that control requests and reads go straight to the system and
// come back as a bool and a byte count. Open makes the handle, and the object it returns owns it
// and closes it on destruction, which is why copying is disabled.
class Win32Device : public Device {
public:
    explicit Win32Device(HANDLE handle) : handle(handle) {}
    ~Win32Device() override { CloseHandle(handle); }
    Win32Device(const Win32Device &) = delete;
    Win32Device &operator=(const Win32Device &) = delete;

    bool Control(uint32_t code, const void *input, uint32_t inputSize, void *output,
                 uint32_t outputSize, uint32_t *bytesReturned) override {
        DWORD returned = 0;
        // The null last argument makes the call wait for the driver; without an OVERLAPPED
        // structure the system requires a place for the count, so a local takes it and the
        // caller's pointer may be null.
        const BOOL ok = DeviceIoControl(handle, code, const_cast<void *>(input), inputSize, output,
                                        outputSize, &returned, nullptr);
        if (bytesReturned)
            *bytesReturned = returned;
        return ok != FALSE;
    }

    bool Read(void *buffer, uint32_t count, uint32_t *delivered) override {
        DWORD read = 0;
        const BOOL ok = ReadFile(handle, buffer, count, &read, nullptr);
        if (delivered)
            *delivered = read;
        return ok != FALSE;
    }

private:
    HANDLE handle;
};

} // namespace

std::unique_ptr<Device> Win32DeviceProvider::Open(const std::string &path) {
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null, so a null test would miss
    // it.
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<Win32Device>(handle);
}

} // namespace quvira::platform
