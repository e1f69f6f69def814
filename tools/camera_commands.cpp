// SPDX-License-Identifier: MIT
// The quvira commands that drive the camera through the library's exported functions only:
// info, pull, erase and live.
#include "tools/avi_writer.h"
#include "tools/camera_session.h"
#include "tools/cli.h"
#include "tools/image_file.h"
#include "tools/progress.h"

#include "quvira.h"

#include "sim/camera_folder.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quvira::tools {

namespace fs = std::filesystem;

namespace {

// The largest picture the library delivers: 640 x 480 x 3 bytes.
constexpr size_t kLargestPicture = 640 * 480 * 3;
constexpr uint32_t kDefaultFramesPerSecond = 15;

// The size of a picture of `bytes` bytes (width x height x 3) as the library reports it.
bool SizeOfPicture(int bytes, uint32_t *width, uint32_t *height) {
    static const uint32_t kSizes[3][2] = {{640, 480}, {320, 240}, {160, 120}};
    for (const auto &size : kSizes) {
        if (bytes == int(size[0] * size[1] * 3)) {
            *width = size[0];
            *height = size[1];
            return true;
        }
    }
    return false;
}

// "DIR/pic-0007.png": the picture number (index + 1) in at least four digits.
std::string NumberedName(const std::string &folder, const char *prefix, uint32_t number,
                         const std::string &extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%04u.%s", prefix, number, extension.c_str());
    return (fs::path(folder) / name).string();
}

std::string FrameName(const std::string &folder, uint32_t number, uint32_t frame,
                      const std::string &extension) {
    char name[64];
    std::snprintf(name, sizeof name, "pic-%04u-%04u.%s", number, frame, extension.c_str());
    return (fs::path(folder) / name).string();
}

bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A frame file of picture `number` already in `folder`: pic-NNNN-MMMM.EXT with any frame number.
std::string ExistingFrameFile(const std::string &folder, uint32_t number,
                              const std::string &extension) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "pic-%04u-", number);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string suffix = "." + extension;
        if (name.rfind(prefix, 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return it->path().string();
    }
    return "";
}

bool MakeFolder(const std::string &folder, std::string *error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        *error = "--out: cannot make folder '" + folder + "'" + (ec ? ": " + ec.message() : "");
        return false;
    }
    return true;
}

bool ParseFramesPerSecond(const CommandLine &line, uint32_t *fps, std::string *error) {
    *fps = kDefaultFramesPerSecond;
    if (!line.Has("--fps"))
        return true;
    std::string why;
    if (!ParseNumber(line.Value("--fps"), 1, 1000, fps, &why)) {
        *error = "--fps: " + why;
        return false;
    }
    return true;
}

const char *kInfoUsage =
    "usage: quvira info [--device sim|sim:FOLDER] [--registry FILE]\n"
    "\n"
    "Opens the camera in stored-picture mode and prints its status and level bytes, the number\n"
    "of stored pictures and, for each, its number (from 1), picture size and kind (still or\n"
    "clip).\n"
    "\n"
    "  --device sim         the built-in demo camera (the default; QUVIRA_DEVICE if set)\n"
    "  --device sim:FOLDER  a camera memory folder\n"
    "  --registry FILE      a .reg file with the camera's settings and colour tuning\n"
    "                       (QUVIRA_REGISTRY if set)\n";

const char *kPullUsage =
    "usage: quvira pull [--out DIR] [--format png|bmp] [--frames] [--only LIST] [--force]\n"
    "                   [--fps N] [--device sim|sim:FOLDER] [--registry FILE]\n"
    "\n"
    "Reads every stored picture, or those listed, in one camera session in number order.\n"
    "A still goes to DIR/pic-NNNN.png (or .bmp), a clip to DIR/pic-NNNN.avi (uncompressed\n"
    "24-bit frames); NNNN is the picture number from 1. A BMP holds the library's picture buffer\n"
    "itself as its pixel array.\n"
    "\n"
    "  --out DIR       folder for the files (made if missing; default: the current folder)\n"
    "  --format F      png (default) or bmp, for stills and clip frames\n"
    "  --frames        also write each clip frame to DIR/pic-NNNN-MMMM.png, MMMM from 1\n"
    "  --only LIST     picture numbers such as 1,3-5 (see quvira info)\n"
    "  --force         overwrite existing files (never done without it)\n"
    "  --fps N         frame rate written into AVI files, 1 to 1000 (default 15)\n"
    "  --device, --registry  as for quvira info\n";

const char *kEraseUsage =
    "usage: quvira erase --yes [--device sim|sim:FOLDER] [--registry FILE]\n"
    "\n"
    "Erases every stored picture of the camera. On a camera memory folder the picture files of\n"
    "the folder are removed as well, so the folder stays the camera's memory.\n"
    "\n"
    "  --yes           required: confirms that every picture is to be erased\n"
    "  --device, --registry  as for quvira info\n";

const char *kLiveUsage =
    "usage: quvira live [--size 640x480|320x240|160x120] [--count N] [--out DIR]\n"
    "                   [--format png|bmp|avi] [--fps N] [--force] [--device D] [--registry F]\n"
    "\n"
    "Captures live pictures in PC-camera mode: to DIR/live-NNNN.png (or .bmp), or all of them\n"
    "into DIR/live.avi.\n"
    "\n"
    "  --size WxH      picture size (default 640x480)\n"
    "  --count N       number of pictures, 1 to 100000 (default 1, or 30 for avi)\n"
    "  --out DIR       folder for the files (made if missing; default: the current folder)\n"
    "  --format F      png (default), bmp or avi\n"
    "  --fps N         frame rate written into the AVI file (default 15)\n"
    "  --force         overwrite existing files (never done without it)\n"
    "  --device, --registry  as for quvira info\n";

} // namespace

int RunInfo(const std::vector<std::string> &args) {
    CommandLine line;
    int exitCode = 0;
    if (!ParseCommand("info", kInfoUsage, args, CameraOptions({}), &line, &exitCode))
        return exitCode;
    if (!line.Operands().empty())
        return Fail("info", "unexpected argument '" + line.Operands()[0] + "'", kExitUsage);
    CameraChoice choice;
    std::string error;
    if (!SelectCamera(line, &choice, &error))
        return Fail("info", error);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("info", error);
    int count = 0;
    if (!Quvira_DSC_GetPicNum(&count))
        return Fail("info", "the camera did not report its number of pictures");
    std::printf("camera: %s\n", choice.device.c_str());
    std::printf("status byte: %d\n", session.StatusByte());
    std::printf("level: %d/10\n", session.LevelTenths());
    std::printf("stored pictures: %d\n", count);
    int failures = 0;
    for (int index = 0; index < count; ++index) {
        int size = 0, isClip = 0;
        if (!Quvira_DSC_GetPicInfo(index, &size, &isClip)) {
            Fail("info", "picture " + std::to_string(index + 1) + ": no information");
            ++failures;
            continue;
        }
        uint32_t width = 0, height = 0;
        std::string dimensions = SizeOfPicture(size, &width, &height)
                                     ? std::to_string(width) + "x" + std::to_string(height)
                                     : "unknown size";
        std::printf("%4d  %-9s %-5s %d bytes\n", index + 1, dimensions.c_str(),
                    isClip ? "clip" : "still", size);
    }
    return failures ? kExitFailure : kExitOk;
}

int RunPull(const std::vector<std::string> &args) {
    CommandLine line;
    int exitCode = 0;
    if (!ParseCommand("pull", kPullUsage, args,
                      CameraOptions({{"--out", true, ""},
                                     {"--format", true, ""},
                                     {"--frames", false, ""},
                                     {"--only", true, ""},
                                     {"--force", false, ""},
                                     {"--fps", true, ""}}),
                      &line, &exitCode))
        return exitCode;
    if (!line.Operands().empty())
        return Fail("pull", "unexpected argument '" + line.Operands()[0] + "'", kExitUsage);
    PictureFormat format = PictureFormat::Png;
    if (!ParsePictureFormat(line.Value("--format", "png"), &format))
        return Fail("pull", "--format: '" + line.Value("--format") + "' is not png or bmp",
                    kExitUsage);
    const std::string extension = FormatExtension(format);
    std::vector<uint32_t> only;
    std::string error;
    if (line.Has("--only") && !ParseNumberList(line.Value("--only"), &only, &error))
        return Fail("pull", "--only: " + error, kExitUsage);
    uint32_t fps = 0;
    if (!ParseFramesPerSecond(line, &fps, &error))
        return Fail("pull", error, kExitUsage);
    const std::string out = line.Value("--out", ".");
    const bool force = line.Has("--force");
    const bool frames = line.Has("--frames");

    CameraChoice choice;
    if (!SelectCamera(line, &choice, &error))
        return Fail("pull", error);
    if (!MakeFolder(out, &error))
        return Fail("pull", error);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("pull", error);
    int count = 0;
    if (!Quvira_DSC_GetPicNum(&count))
        return Fail("pull", "the camera did not report its number of pictures");
    std::vector<uint32_t> numbers = only;
    if (!line.Has("--only"))
        for (int n = 1; n <= count; ++n)
            numbers.push_back(uint32_t(n));
    for (uint32_t number : numbers)
        if (number > uint32_t(count))
            return Fail("pull", "--only: there is no picture " + std::to_string(number) +
                                    ": the camera holds " + std::to_string(count));

    // Look at every picture first, so that an existing file stops the command before anything
    // is written.
    struct Job {
        uint32_t number;
        bool clip;
        std::string path;
    };
    std::vector<Job> jobs;
    for (uint32_t number : numbers) {
        int size = 0, isClip = 0;
        if (!Quvira_DSC_GetPicInfo(int(number) - 1, &size, &isClip))
            return Fail("pull", "picture " + std::to_string(number) + ": no information");
        Job job{number, isClip != 0,
                NumberedName(out, "pic", number, isClip ? "avi" : extension)};
        if (!force) {
            std::string existing = Exists(job.path) ? job.path : "";
            if (existing.empty() && job.clip && frames)
                existing = ExistingFrameFile(out, number, extension);
            if (!existing.empty())
                return Fail("pull", "'" + existing + "' exists: use --force to overwrite it");
        }
        jobs.push_back(job);
    }

    // One picture buffer for the whole session, as an application keeps it: the pipeline paints
    // a picture's outer ring only when the picture size changes, and otherwise leaves the ring
    // of the picture before.
    std::vector<uint8_t> buffer(kLargestPicture, 0);
    Progress progress("pull");
    uint32_t done = 0, failed = 0, clips = 0, clipFrames = 0;
    for (const Job &job : jobs) {
        progress.Update(done, uint32_t(jobs.size()), fs::path(job.path).filename().string());
        const std::string what = "picture " + std::to_string(job.number) + " (" + job.path + ")";
        const int index = int(job.number) - 1;
        int size = 0, isClip = 0;
        uint32_t width = 0, height = 0;
        if (!Quvira_DSC_GetPicInfo(index, &size, &isClip) || !SizeOfPicture(size, &width, &height)) {
            progress.Clear();
            Fail("pull", what + ": the camera reports no picture size the library can make");
            ++failed;
            continue;
        }
        Picture picture{width, height, {}};
        int frameReady = 0;
        if (!isClip) {
            if (!Quvira_DSC_ReadImage(index, buffer.data(), &frameReady)) {
                progress.Clear();
                Fail("pull", what + ": the camera did not deliver the picture");
                ++failed;
                continue;
            }
            picture.bgr.assign(buffer.begin(), buffer.begin() + size);
            if (!WritePictureFile(job.path, picture, format, &error)) {
                progress.Clear();
                Fail("pull", error);
                ++failed;
                continue;
            }
            ++done;
            continue;
        }
        AviWriter avi;
        bool ok = avi.Open(job.path, width, height, fps, &error);
        uint32_t frame = 0;
        while (ok) {
            if (!Quvira_DSC_ReadImage(index, buffer.data(), &frameReady)) {
                error = what + ": the camera did not deliver frame " + std::to_string(frame + 1);
                ok = false;
                break;
            }
            if (!frameReady)
                break;
            ++frame;
            ok = avi.AddFrame(buffer.data(), &error);
            if (ok && frames) {
                picture.bgr.assign(buffer.begin(), buffer.begin() + size);
                ok = WritePictureFile(FrameName(out, job.number, frame, extension), picture,
                                      format, &error);
            }
        }
        if (ok && frame == 0) {
            error = what + ": the clip holds no frame";
            ok = false;
        }
        if (ok)
            ok = avi.Finish(&error);
        if (!ok) {
            avi.Abandon();
            progress.Clear();
            Fail("pull", error);
            ++failed;
            continue;
        }
        ++done;
        ++clips;
        clipFrames += frame;
    }
    progress.Clear();
    std::printf("pulled %u of %zu pictures", done, jobs.size());
    if (clips)
        std::printf(" (%u clip%s, %u frames)", clips, clips == 1 ? "" : "s", clipFrames);
    std::printf(" into %s\n", fs::absolute(out).lexically_normal().string().c_str());
    if (failed)
        return Fail("pull", std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                                " pictures failed");
    return kExitOk;
}

int RunErase(const std::vector<std::string> &args) {
    CommandLine line;
    int exitCode = 0;
    if (!ParseCommand("erase", kEraseUsage, args, CameraOptions({{"--yes", false, ""}}), &line,
                      &exitCode))
        return exitCode;
    if (!line.Operands().empty())
        return Fail("erase", "unexpected argument '" + line.Operands()[0] + "'", kExitUsage);
    if (!line.Has("--yes"))
        return Fail("erase", "erasing every stored picture needs --yes", kExitUsage);
    CameraChoice choice;
    std::string error;
    if (!SelectCamera(line, &choice, &error))
        return Fail("erase", error);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("erase", error);
    int count = 0;
    Quvira_DSC_GetPicNum(&count);
    if (!Quvira_DSC_EraseAll())
        return Fail("erase", "the camera did not erase its pictures");
    // The library erased the camera it loaded from the folder; the folder is that camera's
    // memory, so its picture files go too.
    if (!choice.folder.empty()) {
        std::error_code ec;
        for (fs::directory_iterator it(choice.folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string nameError;
            if (!sim::KindFromFileName(it->path().filename().string(), &nameError))
                continue;
            std::error_code removeError;
            fs::remove(it->path(), removeError);
            if (removeError)
                return Fail("erase", "cannot remove '" + it->path().string() +
                                         "': " + removeError.message());
        }
        if (ec)
            return Fail("erase", "cannot read folder '" + choice.folder + "': " + ec.message());
    }
    std::printf("erased %d stored picture%s\n", count, count == 1 ? "" : "s");
    return kExitOk;
}

int RunLive(const std::vector<std::string> &args) {
    CommandLine line;
    int exitCode = 0;
    if (!ParseCommand("live", kLiveUsage, args,
                      CameraOptions({{"--size", true, ""},
                                     {"--count", true, ""},
                                     {"--out", true, ""},
                                     {"--format", true, ""},
                                     {"--fps", true, ""},
                                     {"--force", false, ""}}),
                      &line, &exitCode))
        return exitCode;
    if (!line.Operands().empty())
        return Fail("live", "unexpected argument '" + line.Operands()[0] + "'", kExitUsage);
    std::string error;
    uint32_t width = 0, height = 0;
    if (!ParseSize(line.Value("--size", "640x480"), &width, &height, &error))
        return Fail("live", "--size: " + error, kExitUsage);
    if (!IsCameraSize(width, height))
        return Fail("live", "--size: the camera delivers 640x480, 320x240 or 160x120, not " +
                                line.Value("--size"),
                    kExitUsage);
    const int resolutionIndex = width == 640 ? 0 : width == 320 ? 1 : 2;
    const std::string formatText = line.Value("--format", "png");
    const bool toAvi = formatText == "avi";
    PictureFormat format = PictureFormat::Png;
    if (!toAvi && !ParsePictureFormat(formatText, &format))
        return Fail("live", "--format: '" + formatText + "' is not png, bmp or avi", kExitUsage);
    uint32_t count = toAvi ? 30 : 1;
    if (line.Has("--count") && !ParseNumber(line.Value("--count"), 1, 100000, &count, &error))
        return Fail("live", "--count: " + error, kExitUsage);
    uint32_t fps = 0;
    if (!ParseFramesPerSecond(line, &fps, &error))
        return Fail("live", error, kExitUsage);
    const std::string out = line.Value("--out", ".");
    const bool force = line.Has("--force");

    CameraChoice choice;
    if (!SelectCamera(line, &choice, &error))
        return Fail("live", error);
    if (!MakeFolder(out, &error))
        return Fail("live", error);
    const std::string aviPath = (fs::path(out) / "live.avi").string();
    if (!force) {
        for (uint32_t n = 1; n <= (toAvi ? 1 : count); ++n) {
            const std::string path = toAvi ? aviPath : NumberedName(out, "live", n, FormatExtension(format));
            if (Exists(path))
                return Fail("live", "'" + path + "' exists: use --force to overwrite it");
        }
    }
    CameraSession session;
    if (!session.Start(0, resolutionIndex, &error))
        return Fail("live", error);

    std::vector<uint8_t> buffer(size_t(width) * height * 3, 0);
    Picture picture{width, height, {}};
    AviWriter avi;
    if (toAvi && !avi.Open(aviPath, width, height, fps, &error))
        return Fail("live", error);
    Progress progress("live");
    for (uint32_t n = 1; n <= count; ++n) {
        progress.Update(n - 1, count, "pictures");
        if (!Quvira_PC_ReadImage(buffer.data())) {
            progress.Clear();
            return Fail("live", "the camera did not deliver live picture " + std::to_string(n) +
                                    (toAvi ? "" : "; earlier pictures are kept"));
        }
        if (toAvi) {
            if (!avi.AddFrame(buffer.data(), &error))
                return Fail("live", error);
            continue;
        }
        picture.bgr = buffer;
        if (!WritePictureFile(NumberedName(out, "live", n, FormatExtension(format)), picture, format,
                              &error)) {
            progress.Clear();
            return Fail("live", error);
        }
    }
    progress.Clear();
    if (toAvi && !avi.Finish(&error))
        return Fail("live", error);
    std::printf("captured %u live picture%s of %ux%u into %s\n", count, count == 1 ? "" : "s",
                width, height,
                toAvi ? aviPath.c_str() : fs::absolute(out).lexically_normal().string().c_str());
    return kExitOk;
}

} // namespace quvira::tools
