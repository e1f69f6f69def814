// SPDX-License-Identifier: MIT
// Fuzz target: a .reg file loaded into the in-memory registry, then the library's registry
// settings read from it (sensor version, removal report, tuning record), the record applied to
// a pipeline, and one frame made with that pipeline.
//
// Input: the file's bytes. Their count chooses the frame: odd sizes a compressed frame, even
// sizes a raw one.
#include "api/registry_settings.h"
#include "fuzz/fuzz_support.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/stored_picture.h"
#include "platform/memory_registry.h"
#include "sim/picture_builder.h"

#include <cstring>
#include <memory>

namespace {

using namespace quvira;
using namespace quvira::fuzz;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

const char *const kTuningNames[] = {"V001", "E001", "E002", "E003", "E004", "E005", "E006", "C001",
                                    "C002", "C003", "C004", "C005", "C006", "C007", "C008", "C009",
                                    "C010", "C011", "C012", "C013", "C014", "C015", "C016", "C017",
                                    "C018", "C019", "C020", "C021", "C022", "C023"};

std::string Hex8(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

std::vector<std::vector<uint8_t>> Seeds() {
    const std::string main = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9]\r\n";
    const std::string color = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR]\r\n";
    std::vector<std::vector<uint8_t>> seeds;
    auto add = [&seeds](const std::string &text) {
        std::vector<uint8_t> seed;
        PutText(seed, text);
        seeds.push_back(std::move(seed));
    };

    // A full tuning key of dwords, and the settings the library reads and writes.
    std::string full = "Windows Registry Editor Version 5.00\r\n\r\n" + main +
                       "\"USB_ConnectOk\"=dword:00000001\r\n"
                       "\"HYNIX_HV7131D_Ver\"=dword:00000100\r\n"
                       "\"TWAIN_Open_Status\"=dword:0000003a\r\n\r\n" +
                       color;
    uint32_t value = 1;
    for (const char *name : kTuningNames) {
        full += "\"" + std::string(name) + "\"=dword:" + Hex8(value * 97 % 2000) + "\r\n";
        ++value;
    }
    add(full);
    // Every value form: text, binary over several lines, typed hex, a -1, deletions.
    add("REGEDIT4\n\n; comment\n" + main + "\"USB_ConnectOk\"=\"d\"\n" + color +
        "\"V001\"=hex:02,00,00,00\n\"C001\"=hex(4):e8,03,\\\n  00,00\n\"C002\"=dword:ffffffff\n"
        "\"C003\"=\"12\"\n@=\"default\"\n\"C004\"=-\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\n");
    // The same as UTF-16LE with its byte-order mark, as regedit writes it.
    {
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n" + color +
                           "\"C009\"=dword:000004b0\r\n\"V001\"=dword:00000000\r\n";
        std::vector<uint8_t> seed{0xFF, 0xFE};
        for (char c : text) {
            seed.push_back(static_cast<uint8_t>(c));
            seed.push_back(0);
        }
        seeds.push_back(std::move(seed));
    }
    // A deep key path and long names near the limits the registry holds to.
    std::string deep = "REGEDIT4\n[HKLM";
    for (int i = 0; i < 40; ++i)
        deep += "\\k" + std::to_string(i);
    deep += "]\n\"" + std::string(300, 'v') + "\"=dword:1\n";
    add(deep);
    // Odd and even sizes of the first seed: both decoder modes.
    add(std::string(reinterpret_cast<const char *>(seeds[0].data()), seeds[0].size()) + "\n");
    return seeds;
}

// Stored stills made once: a compressed and a raw 160 x 120 still of the test scene.
struct Frames {
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> raw;
};

const Frames &TheFrames() {
    static const Frames frames = [] {
        Frames f;
        if (auto still = sim::SceneStill(kWidth, kHeight, 3, true))
            f.compressed = still->bytes;
        if (auto still = sim::SceneStill(kWidth, kHeight, 4, false))
            f.raw = still->bytes;
        if (f.compressed.empty() || f.raw.empty())
            Finding("the test scene stills could not be made");
        return f;
    }();
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    WriteSeedsIfAsked(Seeds);
    TheFrames();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    platform::MemoryRegistry registry;
    std::string error;
    if (!registry.LoadRegText(text, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos)
            Finding("a refused file gave no one-line error");
        if (registry.Usage().keys != 0)
            Finding("a refused file left keys behind");
        return 0;
    }

    int32_t sensorVersion = -1;
    ReadSensorVersion(registry, sensorVersion);
    TakeRemovalReport(registry);
    WriteTwainStatus(registry);

    ImagePipeline pipeline;
    TuningRecord tuning;
    LoadTuning(registry, tuning, pipeline);
    pipeline.SetOutputOrientation(1, sensorVersion != 0 ? 1 : 0);

    // The still developed as the library develops it, in a working block of its own.
    const std::vector<uint8_t> &stored = size % 2 == 1 ? TheFrames().compressed : TheFrames().raw;
    std::vector<uint8_t> workBlock(kWorkBlockSize, 0x5A);
    std::vector<int16_t> statistics(kStatisticsBufferSize / sizeof(int16_t));
    std::vector<uint8_t> output(3 * kPixels, 0x37);
    std::memcpy(workBlock.data() + kFrameAreaOffset, stored.data(), stored.size());
    DevelopBuffers buffers;
    buffers.workBase = workBlock.data();
    buffers.statistics = statistics.data();
    FrameDescriptor frame;
    uint8_t info[kInfoSize];
    const DevelopOutcome outcome =
        DevelopStoredPicture(pipeline, buffers, kSizeCode160, static_cast<uint32_t>(stored.size()),
                             Interpolation::EdgeDirected, output.data(), frame, info);
    if (outcome == DevelopOutcome::Refused)
        Finding("a whole still was refused");
    return 0;
}
