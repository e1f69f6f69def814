// SPDX-License-Identifier: MIT
// The stand-in registry: keys and values under the local-machine root, held in memory and
// optionally loaded from a Windows .reg file. Safe to use from several threads.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quvira::platform {

inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

struct RegistryValue {
    uint32_t type = REG_BINARY;
    std::vector<uint8_t> data;
};

class MemoryRegistry : public Registry {
public:
    MemoryRegistry();
    ~MemoryRegistry() override;

    std::unique_ptr<RegistryKey> OpenKey(const std::string &path) override;
    std::unique_ptr<RegistryKey> CreateKey(const std::string &path) override;

    // Direct access for the .reg loader, the simulated camera and tests. Key paths are relative
    // to the local-machine root, with backslashes; names of keys and values are case-insensitive.
    void SetValue(const std::string &keyPath, const std::string &name, RegistryValue value);
    void SetDwordValue(const std::string &keyPath, const std::string &name, uint32_t value);
    bool GetValue(const std::string &keyPath, const std::string &name, RegistryValue *value) const;
    void DeleteValue(const std::string &keyPath, const std::string &name);
    void DeleteKey(const std::string &keyPath); // the key and its subkeys
    bool KeyExists(const std::string &keyPath) const;

    // Merges the keys and values of .reg file text (REGEDIT4 or "Windows Registry Editor Version
    // 5.00"; dword:, hex:, hex(N): and string values; keys under HKEY_LOCAL_MACHINE). On a
    // malformed text returns false, changes nothing, and sets `error` to one line that names the
    // line number and what is wrong.
    bool LoadRegText(const std::string &text, std::string *error);
    // LoadRegText of a file; the error names the file.
    bool LoadRegFile(const std::string &path, std::string *error);

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

// The registry behind the default services: empty, or loaded from the .reg file named by the
// environment variable QUVIRA_REGISTRY when it is set.
MemoryRegistry &DefaultRegistry();
// The error of loading QUVIRA_REGISTRY, or empty when it loaded (or is not set).
const std::string &DefaultRegistryError();

} // namespace quvira::platform
