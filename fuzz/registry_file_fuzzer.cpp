// SPDX-License-Identifier: MIT
// Fuzz target: a .reg file as the library loads the one QUVIRA_REGISTRY names: written to a file
// and read by MemoryRegistry::LoadRegFile (the opened file judged, read within its size limit,
// parsed), then the settings and the tuning record read from it as the library reads them. A
// refused file must give one line that names it and leave nothing behind; a loaded one may hold
// no more than a few bytes for each of its own.
//
// Input: the file's bytes.
#include "api/registry_settings.h"
#include "fuzz/fuzz_support.h"
#include "platform/memory_registry.h"

namespace {

using namespace quvira;
using namespace quvira::fuzz;

std::vector<std::vector<uint8_t>> Seeds() {
    const std::string color = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR]\r\n";
    std::vector<std::vector<uint8_t>> seeds;
    auto add = [&seeds](const std::string &text) {
        std::vector<uint8_t> seed;
        PutText(seed, text);
        seeds.push_back(std::move(seed));
    };
    std::string full = "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9]\r\n"
                       "\"HYNIX_HV7131D_Ver\"=dword:00000001\r\n"
                       "\"USB_ConnectOk\"=hex:64,00\r\n\r\n" +
                       color;
    for (int i = 1; i <= 23; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "\"C%03d\"=dword:%08x\r\n", i, i * 37);
        full += line;
    }
    add(full);
    // The hostile files: a broken key line, a value before any key, binary garbage, zeros, an
    // unpaired UTF-16 surrogate, odd-length UTF-16, a key name past Windows' limit, a hex value
    // continued past the end.
    add("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\n\"C001\"=dword:1\n");
    add("REGEDIT4\n\"C001\"=dword:1\n" + color);
    std::string garbage(4096, '\0');
    uint32_t state = 977;
    for (char &c : garbage)
        c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    add(garbage);
    add("REGEDIT4\n" + garbage);
    add(std::string(512, '\0'));
    add(std::string("\xFF\xFE", 2) + std::string("R\0E\0\x00\xD8G\0", 8));
    add(std::string("\xFF\xFE", 2) + std::string("R\0E\0G", 5));
    add("REGEDIT4\n[HKLM\\" + std::string(300, 'k') + "]\n\"v\"=dword:1\n");
    add("REGEDIT4\n" + color + "\"C001\"=hex(4):e8,03,\\\n  00,\\\n");
    return seeds;
}

const InputFile &Input() {
    static const InputFile file("quvira-registry-file-fuzzer", ".reg");
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    WriteSeedsIfAsked(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input().Write(data, size);
    platform::MemoryRegistry registry;
    std::string error;
    if (!registry.LoadRegFile(Input().path, &error)) {
        if (error.find('\n') != std::string::npos ||
            error.rfind("registry file '" + Input().path + "'", 0) != 0)
            Finding("a refused file gave no one-line error naming it");
        if (registry.Usage().keys != 0)
            Finding("a refused file left keys behind");
        return 0;
    }
    if (registry.Usage().bytes > 4 * size + 64)
        Finding("the registry holds more than four bytes for each byte of its file");
    int32_t sensorVersion = -1;
    ReadSensorVersion(registry, sensorVersion);
    TakeRemovalReport(registry);
    TuningRecord tuning;
    ReadTuningRecord(registry, tuning);
    return 0;
}
