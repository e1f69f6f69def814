// SPDX-License-Identifier: MIT
// The stand-in registry: keys and values under the local-machine root, held in memory and
// optionally loaded from a Windows .reg file. Safe to use from several threads.
#pragma once

#include "platform/platform.h"

#include <cstddef>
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

// The data of a REG_DWORD: its four bytes, lowest first.
inline std::vector<uint8_t> DwordBytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// What Windows refuses, refused here too: a key name (one part of a path) longer than 255
// characters, a key path deeper than 512 levels below the root, a value name longer than 16,383
// characters. Characters are counted as UTF-16 units, as Windows counts them.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxValueNameLength = 16383;

// The largest .reg file loaded: 1 MiB. An export of the camera's keys (its settings and the thirty
// COLOR values) takes under 4 KB, so no real registry file comes near it; a larger one is refused
// before it is read, which bounds what loading one costs.
inline constexpr uint64_t kMaxRegFileSize = uint64_t(1) << 20;

// What a registry holds: its keys (the root not counted) and the bytes of its key names, value
// names and value data.
struct RegistryUsage {
    size_t keys = 0;
    size_t bytes = 0;
};

class MemoryRegistry : public Registry {
public:
    MemoryRegistry();
    ~MemoryRegistry() override;

    std::unique_ptr<RegistryKey> OpenKey(const std::string &path) override;
    std::unique_ptr<RegistryKey> CreateKey(const std::string &path) override;

    // Direct access for the .reg loader, the simulated camera and tests. Key paths are relative
    // to the local-machine root, with backslashes; names of keys and values are case-insensitive.
    // Setting a value creates its key and the key's parents; it fails, changing nothing, for a
    // path or name beyond the limits above (as CreateKey and OpenKey do).
    bool SetValue(const std::string &keyPath, const std::string &name, RegistryValue value);
    bool SetDwordValue(const std::string &keyPath, const std::string &name, uint32_t value);
    bool GetValue(const std::string &keyPath, const std::string &name, RegistryValue *value) const;
    void DeleteValue(const std::string &keyPath, const std::string &name);
    void DeleteKey(const std::string &keyPath); // the key and its subkeys
    bool KeyExists(const std::string &keyPath) const;
    RegistryUsage Usage() const;

    // Merges the keys and values of .reg file text (REGEDIT4 or "Windows Registry Editor Version
    // 5.00"; dword:, hex:, hex(N): and string values; keys under HKEY_LOCAL_MACHINE). On a
    // malformed text, or a key or value name beyond the limits above, returns false, changes
    // nothing, and sets `error` to one line that names the line number and what is wrong.
    bool LoadRegText(const std::string &text, std::string *error);
    // LoadRegText of a file; the error names the file. Only a regular file of at most
    // kMaxRegFileSize bytes is read (judged on the opened file: a FIFO is never waited on, a
    // device never read); anything else is refused with what it is.
    bool LoadRegFile(const std::string &path, std::string *error);

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

} // namespace quvira::platform
