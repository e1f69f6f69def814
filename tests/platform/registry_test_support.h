// SPDX-License-Identifier: MIT
// What the registry tests share: the camera's key paths, byte lists, reading a value back, and
// .reg files with deep keys.
#pragma once

#include "platform/memory_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quvira::platform::testing {

inline constexpr const char *kMain = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9";
inline constexpr const char *kColor = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR";

inline std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline RegistryValue Get(const MemoryRegistry &registry, const char *key, const char *name) {
    RegistryValue value;
    EXPECT_TRUE(registry.GetValue(key, name, &value)) << key << " " << name;
    return value;
}

// A file that sets one value at the end of a key path of `depth` name parts of `part` each.
inline std::string DeepKeyFile(size_t depth, const std::string &part,
                               const std::string &valueName = "v") {
    std::string text = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE";
    text.reserve(text.size() + depth * (part.size() + 1) + valueName.size() + 32);
    for (size_t i = 0; i < depth; ++i)
        text += "\\" + part;
    text += "]\n\"" + valueName + "\"=dword:1\n";
    return text;
}

} // namespace quvira::platform::testing
