// SPDX-License-Identifier: MIT
// The quvira commands that work on stored pictures without a camera: develop (a stored still
// through the image pipeline) and store (PNG or BMP pictures into a camera memory folder).
#include "tools/cli.h"
#include "tools/image_file.h"
#include "tools/still_developer.h"

#include "api/camera_state.h"
#include "api/repacked_frame.h"
#include "platform/memory_registry.h"
#include "sim/camera_folder.h"
#include "sim/picture_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quvira::tools {

namespace fs = std::filesystem;

namespace {

// The camera reports a stored picture's size in three bytes.
constexpr size_t kLargestStoredPicture = 0xFFFFFF;

const char *kDevelopUsage =
    "usage: quvira develop FILE --size WxH -o OUT [--interpolation edge|bilinear]\n"
    "                      [--registry FILE] [--force]\n"
    "\n"
    "Turns one stored still (the bytes of a still file of a camera memory folder) into a\n"
    "picture with a fresh image pipeline, exactly as the camera library would: tuning from the\n"
    "COLOR key and orientation from the sensor version of the registry file.\n"
    "\n"
    "  --size WxH          the still's size: 640x480, 320x240 or 160x120\n"
    "  -o, --out OUT       the picture to write: OUT.png or OUT.bmp\n"
    "  --interpolation M   edge (default, as the library reads stills) or bilinear\n"
    "  --registry FILE     a .reg file (QUVIRA_REGISTRY if set; else default tuning)\n"
    "  --force             overwrite OUT if it exists\n";

const char *kStoreUsage =
    "usage: quvira store IMAGE... --size WxH --to FOLDER [--raw] [--clip]\n"
    "\n"
    "Adds stored pictures to a camera memory folder (made if missing): each PNG or BMP IMAGE is\n"
    "scaled to the size, mosaicked to the sensor's Bayer pattern and compressed with the\n"
    "camera's code, and becomes one still; with --clip all IMAGEs become the frames of one clip.\n"
    "New files sort after the folder's existing pictures, so they are the camera's last ones.\n"
    "\n"
    "  --size WxH     picture size: 640x480, 320x240 or 160x120\n"
    "  --to FOLDER    the camera memory folder (use it with --device sim:FOLDER)\n"
    "  --raw          store the samples uncompressed\n"
    "  --clip         make one clip of all the images, in the order given\n";

// Scales a picture in the library's layout (bottom row first) to `width` x `height` by
// averaging the source pixels that each output pixel covers (repeating them when enlarging), and
// returns it top row first, the order of the sensor's rows.
std::vector<uint8_t> ScaleTopFirst(const Picture &source, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t y0 = uint32_t(uint64_t(y) * source.height / height);
        const uint32_t y1 =
            std::max(y0 + 1, uint32_t(uint64_t(y + 1) * source.height / height));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * source.width / width);
            const uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * source.width / width));
            uint64_t sum[3] = {0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                // Row sy counted from the top is row height - 1 - sy of the bottom-up buffer.
                const uint8_t *row =
                    source.bgr.data() + size_t(source.height - 1 - sy) * source.width * 3;
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += row[sx * 3 + c];
            }
            const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
            uint8_t *pixel = out.data() + (size_t(y) * width + x) * 3;
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// A file name for a new stored picture that sorts after every picture already in the folder
// (`existing`, sorted): pic-NNNN.kXX with NNNN above every pic- number there, or, when the folder
// holds names that sort later, the last name's stem followed by '~' (which sorts after '.') and
// the number.
std::string NewPictureName(const std::vector<std::string> &existing, uint8_t kind) {
    uint32_t number = 0;
    for (const std::string &name : existing) {
        const size_t dot = name.rfind('.');
        if (name.rfind("pic-", 0) != 0 || dot <= 4 || dot - 4 > 8)
            continue;
        const std::string digits = name.substr(4, dot - 4);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            number = std::max(number, uint32_t(std::stoul(digits)));
    }
    ++number;
    char tail[8];
    std::snprintf(tail, sizeof tail, ".k%02x", kind);
    char stem[32];
    std::snprintf(stem, sizeof stem, "pic-%04u", number);
    std::string name = std::string(stem) + tail;
    if (!existing.empty() && !(existing.back() < name)) {
        const std::string &last = existing.back();
        name = last.substr(0, last.rfind('.')) + "~" + std::to_string(number) + tail;
    }
    return name;
}

// The picture file names of a camera memory folder in the order the camera reads them.
bool FolderPictureNames(const std::string &folder, std::vector<std::string> *names,
                        std::string *error) {
    std::vector<sim::StoredPicture> pictures;
    if (!sim::ReadCameraFolder(folder, &pictures, error))
        return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ignored;
        const std::string name = it->path().filename().string();
        if (sim::KindFromFileName(name, &ignored))
            names->push_back(name);
    }
    std::sort(names->begin(), names->end());
    return true;
}

} // namespace

int RunDevelop(const std::vector<std::string> &args) {
    CommandLine line;
    int exitCode = 0;
    if (!ParseCommand("develop", kDevelopUsage, args,
                      {{"--size", true, ""},
                       {"--out", true, "-o"},
                       {"--interpolation", true, ""},
                       {"--registry", true, ""},
                       {"--force", false, ""}},
                      &line, &exitCode))
        return exitCode;
    if (line.Operands().size() != 1)
        return Fail("develop",
                    line.Operands().empty()
                        ? "which stored still? give one FILE"
                        : "one stored still at a time, not '" + line.Operands()[1] + "' too",
                    kExitUsage);
    const std::string input = line.Operands()[0];
    std::string error;
    if (!line.Has("--size"))
        return Fail("develop", "--size is required (640x480, 320x240 or 160x120)", kExitUsage);
    uint32_t width = 0, height = 0;
    if (!ParseSize(line.Value("--size"), &width, &height, &error))
        return Fail("develop", "--size: " + error, kExitUsage);
    if (!IsCameraSize(width, height))
        return Fail("develop", "--size: the pipeline makes 640x480, 320x240 or 160x120, not " +
                                   line.Value("--size"),
                    kExitUsage);
    const std::string method = line.Value("--interpolation", "edge");
    if (method != "edge" && method != "bilinear")
        return Fail("develop", "--interpolation: '" + method + "' is not edge or bilinear",
                    kExitUsage);
    if (!line.Has("--out"))
        return Fail("develop", "-o OUT is required", kExitUsage);
    const std::string out = line.Value("--out");
    const std::string extension = fs::path(out).extension().string();
    PictureFormat format = PictureFormat::Png;
    if (extension.size() < 2 || !ParsePictureFormat(extension.substr(1), &format))
        return Fail("develop", "-o: '" + out + "' must end in .png or .bmp", kExitUsage);
    std::error_code ec;
    if (!line.Has("--force") && fs::exists(fs::symlink_status(out, ec)))
        return Fail("develop", "'" + out + "' exists: use --force to overwrite it");

    platform::MemoryRegistry registry;
    const char *environment = std::getenv("QUVIRA_REGISTRY");
    const std::string registryFile =
        line.Value("--registry", environment ? environment : "");
    if (!registryFile.empty() && !registry.LoadRegFile(registryFile, &error))
        return Fail("develop",
                    (line.Has("--registry") ? "--registry: " : "QUVIRA_REGISTRY: ") + error);
    std::vector<uint8_t> stored;
    if (!ReadWholeFile(input, &stored, &error))
        return Fail("develop", error);
    Picture picture;
    if (!DevelopStill(stored, width, height,
                      method == "bilinear" ? Interpolation::Bilinear : Interpolation::EdgeDirected,
                      registry, &picture, &error))
        return Fail("develop", "'" + input + "': " + error);
    if (!WritePictureFile(out, picture, format, &error))
        return Fail("develop", error);
    std::printf("developed %s into %s (%ux%u)\n", input.c_str(), out.c_str(), width, height);
    return kExitOk;
}

int RunStore(const std::vector<std::string> &args) {
    CommandLine line;
    int exitCode = 0;
    if (!ParseCommand("store", kStoreUsage, args,
                      {{"--size", true, ""},
                       {"--to", true, ""},
                       {"--raw", false, ""},
                       {"--clip", false, ""}},
                      &line, &exitCode))
        return exitCode;
    const std::vector<std::string> &images = line.Operands();
    if (images.empty())
        return Fail("store", "give at least one PNG or BMP picture", kExitUsage);
    std::string error;
    if (!line.Has("--size"))
        return Fail("store", "--size is required (640x480, 320x240 or 160x120)", kExitUsage);
    uint32_t width = 0, height = 0;
    if (!ParseSize(line.Value("--size"), &width, &height, &error))
        return Fail("store", "--size: " + error, kExitUsage);
    const bool clip = line.Has("--clip");
    const std::optional<uint8_t> kind = sim::KindByte(width, height, clip);
    if (!kind)
        return Fail("store", "--size: the camera stores 640x480, 320x240 or 160x120, not " +
                                 line.Value("--size"),
                    kExitUsage);
    if (!line.Has("--to"))
        return Fail("store", "--to FOLDER is required", kExitUsage);
    const std::string folder = line.Value("--to");
    const bool compressed = !line.Has("--raw");

    std::error_code ec;
    const bool folderExists = fs::exists(folder, ec);
    std::vector<std::string> names;
    if (folderExists && !FolderPictureNames(folder, &names, &error))
        return Fail("store", "--to: " + error);

    // Every picture is made before anything is written, so a bad image adds nothing.
    std::vector<std::vector<uint8_t>> stills;
    for (const std::string &image : images) {
        Picture picture;
        if (!ReadPictureFile(image, &picture, &error))
            return Fail("store", error);
        const std::vector<uint8_t> bgr = ScaleTopFirst(picture, width, height);
        const std::vector<uint8_t> samples = sim::MosaicBayer(bgr.data(), width, height);
        std::vector<uint8_t> still = sim::BuildStill(samples.data(), width, height, compressed);
        if (still.empty())
            return Fail("store", "'" + image + "': cannot be stored at this size");
        if (!clip && RoundUpTo64(uint32_t(still.size())) > kWorkBlockSize - kFrameAreaOffset)
            return Fail("store", "'" + image + "': its stored still of " +
                                     std::to_string(still.size()) +
                                     " bytes is larger than the camera library reads");
        stills.push_back(std::move(still));
    }
    std::vector<std::vector<uint8_t>> files;
    if (clip) {
        std::vector<uint8_t> bytes;
        if (!sim::BuildClip(stills, &bytes, &error))
            return Fail("store", error);
        if (bytes.size() > kClipCapacity || bytes.size() > kLargestStoredPicture)
            return Fail("store", "a clip of " + std::to_string(bytes.size()) +
                                     " bytes is larger than the camera library reads (" +
                                     std::to_string(kLargestStoredPicture) + " bytes)");
        files.push_back(std::move(bytes));
    } else {
        files = std::move(stills);
    }
    if (!folderExists) {
        fs::create_directories(folder, ec);
        if (ec)
            return Fail("store", "--to: cannot make folder '" + folder + "': " + ec.message());
    }
    for (const std::vector<uint8_t> &bytes : files) {
        const std::string name = NewPictureName(names, *kind);
        const std::string path = (fs::path(folder) / name).string();
        if (!WriteWholeFile(path, bytes, &error))
            return Fail("store", error);
        names.push_back(name); // sorts last, as made
        const size_t number = names.size();
        std::printf("stored %s: picture %zu, %s %ux%u, %s, %zu bytes\n", path.c_str(), number,
                    clip ? "clip" : "still", width, height, compressed ? "compressed" : "raw",
                    bytes.size());
    }
    return kExitOk;
}

} // namespace quvira::tools
