// SPDX-License-Identifier: MIT
// The tuning values of the registry as a user edits them: the complete .reg file and the
// values a COLOR key lacks.
#include "tools/tuning.h"

#include "api/registry_settings.h"
#include "pipeline/tuning_values.h"

#include <cstdio>

namespace quvira::tools {

std::string BuiltInRegFile() {
    std::string out =
        "REGEDIT4\n"
        "\n"
        "; The camera library's settings with its built-in values. Load this file with\n"
        "; --registry FILE or QUVIRA_REGISTRY=FILE, after changing what you want: each value\n"
        "; of the COLOR key that is missing counts as 0, so keep every value in it. Without the\n"
        "; COLOR key the library uses these very values. Numbers are dword (hexadecimal); the\n"
        "; library reads their low three bytes as an unsigned number.\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\";
    out += kSettingsKeyPath;
    out += "]\n"
           "; sensor version: when its first byte is not 0, pictures come out mirrored left to\n"
           "; right (stored pictures and their clip frames). The library also writes\n"
           "; TWAIN_Open_Status (always 58) and reads USB_ConnectOk (100 = camera removed).\n"
           "\"HYNIX_HV7131D_Ver\"=dword:00000000\n"
           "\n"
           "[HKEY_LOCAL_MACHINE\\";
    out += kTuningKeyPath;
    out += "]\n";
    for (const TuningDescriptor &value : TuningDescriptors()) {
        const int32_t builtIn = BuiltInValue(value);
        char line[64];
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", value.key,
                      static_cast<uint32_t>(builtIn));
        out += "; " + std::string(value.key) + ": " + value.meaning +
               "; built in: " + std::to_string(builtIn) + "\n" + line;
    }
    return out;
}

std::vector<std::string> MissingTuningValues(platform::Registry &registry) {
    std::vector<std::string> missing;
    auto key = registry.OpenKey(kTuningKeyPath);
    if (!key)
        return missing;
    for (const TuningDescriptor &value : TuningDescriptors()) {
        // The library's query: a 4-byte buffer. A value it cannot read (absent, or longer than
        // four bytes) counts as 0 just the same.
        uint8_t data[4];
        uint32_t size = 0;
        if (!key->QueryValue(value.key, data, sizeof data, &size))
            missing.push_back(value.key);
    }
    return missing;
}

std::vector<std::string> TuningValuesOutsideHeldRange(platform::Registry &registry) {
    std::vector<std::string> outside;
    // The values as the library reads them (the low three bytes, unsigned); those the key lacks
    // keep a mark no registry value can carry, and are left to MissingTuningValues.
    constexpr int32_t kAbsent = -1;
    TuningRecord record;
    for (const TuningDescriptor &value : TuningDescriptors())
        record.*value.field = kAbsent;
    if (!ReadTuningRecord(registry, record))
        return outside;
    for (const TuningDescriptor &value : TuningDescriptors()) {
        const int32_t held = record.*value.field;
        if (held == kAbsent || InHeldRange(value, held))
            continue;
        outside.push_back(std::string(value.key) + " = " + std::to_string(held) +
                          " is outside the " + std::to_string(value.low) + " to " +
                          std::to_string(value.high) + " the library holds (" + value.meaning +
                          ")");
    }
    return outside;
}

std::string JoinNames(const std::vector<std::string> &names) {
    // Runs of consecutive values of one letter ("C001", "C002", ...) become "C001-C014".
    auto number = [](const std::string &name) { return std::stoi(name.substr(1)); };
    std::string out;
    for (size_t i = 0; i < names.size();) {
        size_t j = i;
        while (j + 1 < names.size() && names[j + 1][0] == names[i][0] &&
               number(names[j + 1]) == number(names[j]) + 1)
            ++j;
        if (!out.empty())
            out += ", ";
        out += names[i];
        if (j > i)
            out += (j == i + 1 ? ", " : "-") + names[j];
        i = j + 1;
    }
    return out;
}

} // namespace quvira::tools
