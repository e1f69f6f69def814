// SPDX-License-Identifier: MIT
// Fuzz target: a camera memory folder made of fuzzed files, loaded into the simulated camera and
// read through the exported functions: count, then for each picture its information and its
// picture (every frame of a clip). The camera must stay connected whatever the files hold.
//
// Input: records of one name byte, one kind byte, a 24-bit length and that many bytes (fewer at
// the end). The name byte's low two bits choose the file: 0 a picture file named by the kind
// byte, 1 the same name in upper-case hex (a malformed name), 2 a file that is not a picture,
// 3 a folder named like a picture. Its upper six bits make the name's sort key.
#include "api/camera_state.h"
#include "fuzz/fuzz_support.h"
#include "platform/memory_registry.h"
#include "platform/platform.h"
#include "services/current_services.h"
#include "quvira.h"
#include "sim/picture_builder.h"
#include "sim/sim_camera.h"

#include <unistd.h>

namespace {

using namespace quvira;
using namespace quvira::fuzz;

class SilentMessages : public platform::UserMessages {
public:
    void Show(const std::string &, const std::string &, platform::MessageIcon) override {}
};

// The watchdog never ticks: the fuzzed pictures, not the timer, are under test.
class IdleTimers : public platform::TimerService {
public:
    uint32_t Start(uint32_t, std::function<void()>) override { return 1; }
    void Stop(uint32_t) override {}
};

class NoWaitClock : public platform::Clock {
public:
    void Sleep(uint32_t) override {}
};

struct Camera {
    sim::SimCamera camera;
    platform::MemoryRegistry registry;
    SilentMessages messages;
    IdleTimers timers;
    NoWaitClock clock;
    std::filesystem::path folder;
    std::vector<uint8_t> output =
        std::vector<uint8_t>(size_t{3} * kLargestCameraSize.width * kLargestCameraSize.height);

    Camera() {
        services::InstallServices({&camera, &registry, &messages, &timers, &clock});
        folder = std::filesystem::temp_directory_path() /
                 ("quvira_folder_fuzz_" + std::to_string(getpid()));
        int status = 0, level = 0;
        if (Quvira_Init() != 1 || Quvira_Open(0) != 1 || Quvira_DualMode(1, &status, &level) != 1)
            Finding("the simulated camera did not start in stored-picture mode");
    }
    ~Camera() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Camera &TheCamera() {
    static Camera camera;
    return camera;
}

void PutRecord(std::vector<uint8_t> &out, uint8_t nameByte, const sim::StoredPicture &picture) {
    PutU8(out, nameByte);
    PutU8(out, picture.kind);
    PutU24(out, static_cast<uint32_t>(picture.bytes.size()));
    PutBytes(out, picture.bytes);
}

std::vector<std::vector<uint8_t>> Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    auto compressedStill = sim::SceneStill(160, 120, 0, true);
    auto rawStill = sim::SceneStill(160, 120, 1, false);
    auto mediumStill = sim::SceneStill(320, 240, 2, true);
    auto clip = sim::SceneClip(160, 120, 0, 3, true);
    auto rawClip = sim::SceneClip(160, 120, 5, 2, false);
    if (!compressedStill || !rawStill || !mediumStill || !clip || !rawClip)
        Finding("the test scene pictures could not be made");
    {
        std::vector<uint8_t> seed;
        PutRecord(seed, 0 << 2, *compressedStill);
        PutRecord(seed, 1 << 2, *clip);
        PutRecord(seed, 2 << 2 | 2, sim::StoredPicture{0, {'n', 'o', 't', 'e'}});
        PutRecord(seed, 3 << 2, *rawStill);
        seeds.push_back(std::move(seed));
    }
    {
        std::vector<uint8_t> seed;
        PutRecord(seed, 5 << 2, *mediumStill);
        PutRecord(seed, 4 << 2, *rawClip);
        seeds.push_back(std::move(seed));
    }
    {
        // A still cut short, a picture of an unknown size code, an empty file.
        std::vector<uint8_t> seed;
        sim::StoredPicture cut = *compressedStill;
        cut.bytes.resize(cut.bytes.size() / 2);
        PutRecord(seed, 0, cut);
        PutRecord(seed, 1 << 2, sim::StoredPicture{0x07, compressedStill->bytes});
        PutRecord(seed, 2 << 2, sim::StoredPicture{0x05, {}});
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

// Writes the input's files into the (emptied) folder; false when a file cannot be written.
bool WriteFolder(const std::filesystem::path &folder, ByteReader &input) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return false;
    for (int index = 0; !input.Empty() && index < 64; ++index) {
        const uint8_t nameByte = input.U8();
        const uint8_t kind = input.U8();
        const uint32_t length = input.U24();
        const std::vector<uint8_t> bytes = input.Take(length);
        char name[32];
        const unsigned key = (nameByte >> 2) * 100u + static_cast<unsigned>(index);
        switch (nameByte & 3) {
        case 0:
        case 3:
            std::snprintf(name, sizeof name, "%05u.k%02x", key, kind);
            break;
        case 1:
            std::snprintf(name, sizeof name, "%05u.k%02X", key, kind);
            break;
        default:
            std::snprintf(name, sizeof name, "%05u.txt", key);
            break;
        }
        const auto path = folder / name;
        if ((nameByte & 3) == 3) {
            std::filesystem::create_directories(path, ec);
            continue;
        }
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (!file)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    WriteSeedsIfAsked(Seeds);
    TheCamera();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Camera &camera = TheCamera();
    ByteReader input(data, size);
    if (!WriteFolder(camera.folder, input))
        return 0;
    std::string error;
    if (!camera.camera.LoadFolder(camera.folder.string(), &error)) {
        if (error.empty())
            Finding("a folder that could not be read gave no error");
        return 0;
    }

    int count = -1;
    if (Quvira_DSC_GetPicNum(&count) != 1 || count < 0)
        Finding("the picture count failed");
    for (int index = 0; index < count; ++index) {
        int bytes = 0, isClip = -1;
        if (Quvira_DSC_GetPicInfo(index, &bytes, &isClip) != 1)
            Finding("the information of an existing picture failed");
        if (bytes <= 0 || static_cast<size_t>(bytes) > camera.output.size())
            Finding("a picture size beyond 640 x 480 x 3 bytes");
        // The picture buffer is exactly the size the library reported.
        std::vector<uint8_t> picture(static_cast<size_t>(bytes), 0x37);
        for (int frame = 0; frame < 300; ++frame) {
            int ready = -1;
            Quvira_DSC_ReadImage(index, picture.data(), &ready);
            if (!isClip || ready != 1)
                break;
        }
        if (!State().connected)
            Finding("a stored picture made the library drop the camera");
    }
    return 0;
}
