// SPDX-License-Identifier: MIT
// The tuning values of the registry, with their built-in settings and meanings.
#include "tools/tuning.h"

#include "api/registry_settings.h"

#include <cstdio>

namespace quvira::tools {

const std::vector<TuningValue> &TuningValues() {
    // Built-in values: the processor's and pipeline's construction settings written the way
    // the library reads them (x 0.001 for gains, fractions and gamma; +128 for the colour-
    // difference window; degrees and levels as they are).
    static const std::vector<TuningValue> values = {
        {"V001", 1,
         "interpolation variant: 0, 1 or 3 = edge-directed, any other = bilinear; "
         "stills and clip frames of the camera's three sizes always use edge-directed"},
        {"E001", 0, "read but not used by the library"},
        {"E002", 0, "read but not used by the library"},
        {"E003", 0, "read but not used by the library"},
        {"E004", 0, "read but not used by the library"},
        {"E005", 0, "read but not used by the library"},
        {"E006", 0, "read but not used by the library"},
        {"C001", 1000,
         "white-balance statistics: scale of the colour differences, thousandths "
         "(1000 = 1.0)"},
        {"C002", 30,
         "white-balance statistics: rotation of the colour-difference plane, "
         "degrees"},
        {"C003", 248, "white balance: upper bound of colour difference A, plus 128 (248 = 120)"},
        {"C004", 68, "white balance: lower bound of colour difference A, plus 128 (68 = -60)"},
        {"C005", 138, "white balance: upper bound of colour difference B, plus 128 (138 = 10)"},
        {"C006", 48, "white balance: lower bound of colour difference B, plus 128 (48 = -80)"},
        {"C007", 80,
         "white balance: fraction of the picture taken as its brightest part, "
         "thousandths (80 = 8 %)"},
        {"C008", 230, "white balance: highest green level of a cell taken as white, 0 to 255"},
        {"C009", 1300, "white balance: upper limit of the red gain, thousandths (1300 = 1.3)"},
        {"C010", 700, "white balance: lower limit of the red gain, thousandths (700 = 0.7)"},
        {"C011", 3000, "white balance: upper limit of the blue gain, thousandths (3000 = 3.0)"},
        {"C012", 1000, "white balance: lower limit of the blue gain, thousandths (1000 = 1.0)"},
        {"C013", 0, "read but not used by the library"},
        {"C014", 0, "read but not used by the library"},
        {"C015", 1300, "saturation, thousandths (1300 = 1.3; held within 0 to 1999)"},
        {"C016", 0, "hue rotation, degrees (0 to 359; negative numbers do not arrive as such)"},
        {"C017", 0, "read but not used by the library"},
        {"C018", 0, "read but not used by the library"},
        {"C019", 10,
         "sharpening coring: detail below this level is dropped, 0 to 50 (other "
         "values leave the built-in 10)"},
        {"C020", 200,
         "sharpening gain of the edge-directed interpolation, thousandths "
         "(200 = 0.2)"},
        {"C021", 500, "sharpening gain of the bilinear interpolation, thousandths (500 = 0.5)"},
        {"C022", 650, "gamma of the tone curves, thousandths (650 = 0.65)"},
        {"C023", 0, "read but not used by the library"},
    };
    return values;
}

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
    for (const TuningValue &value : TuningValues()) {
        char line[64];
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", value.name, value.builtIn);
        out += "; " + std::string(value.name) + ": " + value.meaning +
               "; built in: " + std::to_string(value.builtIn) + "\n" + line;
    }
    return out;
}

std::vector<std::string> MissingTuningValues(platform::Registry &registry) {
    std::vector<std::string> missing;
    auto key = registry.OpenKey(kTuningKeyPath);
    if (!key)
        return missing;
    for (const TuningValue &value : TuningValues()) {
        // The library's query: a 4-byte buffer. A value it cannot read (absent, or longer than
        // four bytes) counts as 0 just the same.
        uint8_t data[4];
        uint32_t size = 0;
        if (!key->QueryValue(value.name, data, sizeof data, &size))
            missing.push_back(value.name);
    }
    return missing;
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
