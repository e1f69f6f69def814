// SPDX-License-Identifier: MIT
// The system registry under HKEY_LOCAL_MACHINE.
#include "platform/win32/win32_services.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace quvira::platform {

namespace {

class Win32RegistryKey : public RegistryKey {
public:
    explicit Win32RegistryKey(HKEY key) : key(key) {}
    ~Win32RegistryKey() override { RegCloseKey(key); }
    Win32RegistryKey(const Win32RegistryKey &) = delete;
    Win32RegistryKey &operator=(const Win32RegistryKey &) = delete;

    bool QueryValue(const std::string &name, void *data, uint32_t capacity,
                    uint32_t *size) override {
        // The system may write into the buffer even when the value does not fit, so the query
        // goes to a copy of the true capacity and reaches `data` only when it succeeded.
        std::vector<BYTE> copy(capacity == 0 ? 1 : capacity);
        DWORD length = capacity;
        DWORD type = 0;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, copy.data(), &length) !=
                ERROR_SUCCESS ||
            length > capacity)
            return false;
        if (length > 0)
            std::memcpy(data, copy.data(), length);
        if (size)
            *size = length;
        return true;
    }

    bool SetDword(const std::string &name, uint32_t value) override {
        const DWORD data = value;
        return RegSetValueExA(key, name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE *>(&data), sizeof data) == ERROR_SUCCESS;
    }

private:
    HKEY key;
};

} // namespace

std::unique_ptr<RegistryKey> Win32Registry::OpenKey(const std::string &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<Win32RegistryKey>(key);
}

std::unique_ptr<RegistryKey> Win32Registry::CreateKey(const std::string &path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<Win32RegistryKey>(key);
}

} // namespace quvira::platform
