// SPDX-License-Identifier: MIT
// The quvira commands that drive the camera through the library's exported functions only:
// info, pull, erase and live. Pull and live each read in the same steps: a plan made from the
// command line (PlanPull, PlanLive) and checked before the camera starts, the files already
// there (PlanPullJobs, NumberLive), the reading and writing once it runs (PullReading with the
// workers of PullOutput, LiveCapture), and the last lines (ReportPull, LiveCapture::Report).
#include "tools/avi_file.h"
#include "tools/camera_session.h"
#include "tools/cli.h"
#include "tools/existing_file.h"
#include "tools/image_file.h"
#include "tools/interrupt.h"
#include "formats/jpeg_encoder.h"
#include "tools/live_preview.h"
#include "tools/ordered_workers.h"
#include "tools/progress.h"
#include "tools/pull_output.h"
#include "tools/short_picture.h"

#include "quvira.h"

#include "decode/stored_format.h"

#include "services/default_services.h"
#include "sim/camera_folder.h"
#include "text/names.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

namespace quvira::tools {

namespace fs = std::filesystem;

namespace {

// The largest picture the library delivers, in bytes.
constexpr size_t kLargestPicture = size_t{3} * kLargestCameraSize.width * kLargestCameraSize.height;
constexpr uint32_t kDefaultFramesPerSecond = 15;
const char *kDefaultNamePattern = "pic-%n";

using text::QuotedName;

// The size of a picture of `bytes` bytes (width x height x 3) as the library reports it.
bool SizeOfPicture(int bytes, uint32_t *width, uint32_t *height) {
    for (const CameraSize &size : kCameraSizes) {
        if (bytes == int(size.width * size.height * 3)) {
            *width = size.width;
            *height = size.height;
            return true;
        }
    }
    return false;
}

// "1 picture", "2 pictures".
std::string Count(uint32_t n, const std::string &thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}
std::string Pictures(uint32_t n) { return Count(n, "picture"); }

std::string FourDigits(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u", number);
    return text;
}

bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The frame files of the picture named `stem` already in `folder`: STEM-MMMM.EXT, any frame,
// in name order.
std::vector<std::string> ExistingFrameFiles(const std::string &folder, const std::string &stem,
                                            const std::string &extension) {
    const std::string prefix = stem + "-";
    const std::string suffix = "." + extension;
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 4 + suffix.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The highest NNNN of the files PREFIX-NNNN.EXT in `folder` (any number of digits; any EXT when
// `extension` is empty), or 0.
uint32_t HighestNumber(const std::string &folder, const std::string &prefix,
                       const std::string &extension) {
    const std::string head = prefix + "-";
    uint32_t highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An empty `extension` stands for any: the name's own, after its digits.
        const size_t dot = name.find('.', head.size());
        const std::string tail =
            "." +
            (extension.empty() && dot != std::string::npos ? name.substr(dot + 1) : extension);
        if (name.size() <= head.size() + tail.size() || name.rfind(head, 0) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits =
            name.substr(head.size(), name.size() - head.size() - tail.size());
        if (digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        highest = std::max(highest, uint32_t(std::stoul(digits)));
    }
    return highest;
}

// Whether the file system of `folder` has `bytes` free; true when it cannot tell.
bool HasRoom(const std::string &folder, uint64_t bytes) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    return ec || space.available >= bytes;
}

// Whether files can be made in `folder`, found by making a folder there and removing it again:
// a folder that takes no files (read-only, not the user's) is refused in one line before the
// camera's start, rather than once for every picture after it.
bool CanWriteIn(const std::string &option, const std::string &folder, std::string *error) {
    std::random_device random;
    const fs::path probe = fs::path(folder) / (".quvira-probe-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(probe, ec)) {
        fs::remove(probe, ec);
        return true;
    }
    // A name already taken tells nothing: the pictures' own writes will say.
    if (!ec)
        return true;
    *error = option + ": cannot write in folder " + QuotedName(folder) + ": " + ec.message();
    return false;
}

// After the camera's start: an interruption during it ends the command before the first
// picture, and the --out folder the command made for it goes again (when still empty).
bool StoppedAtStart(const std::string &command, const std::string &folder, bool made, int *code) {
    if (!InterruptSignal())
        return false;
    *code = StoppedBeforeFirstPicture(command, folder, made);
    return true;
}

// --quality for JPEG files; an error for other formats, where it would mean nothing.
bool ParseQuality(const CommandLine &line, PictureFormat format, EncodeOptions *options,
                  std::string *error) {
    if (!line.Has("--quality"))
        return true;
    if (format != PictureFormat::Jpeg) {
        *error = "--quality: only JPEG files have a quality (--format jpeg)";
        return false;
    }
    uint32_t quality = 0;
    std::string why;
    if (!ParseNumber(line.Value("--quality"), 1, 100, &quality, &why)) {
        *error = "--quality: " + why;
        return false;
    }
    options->jpegQuality = int(quality);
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

// The most pictures the camera can report: its count is two bytes.
constexpr size_t kMostReported = 0xFFFF;

// The folder's pictures as listed before the camera loaded them, when they are the camera's:
// as many as the camera reports (all of them, or the first 65,535 of a larger folder). Null
// otherwise (the demo camera, or a folder that changed).
const std::vector<sim::CameraFolderFile> *FolderPictures(const CameraChoice &choice, int count) {
    if (choice.folder.empty() ||
        std::min(choice.folderFiles.size(), kMostReported) != size_t(count))
        return nullptr;
    return &choice.folderFiles;
}

// The unreadable reason of the folder's picture `index`, or empty.
std::string FolderUnreadable(const std::vector<sim::CameraFolderFile> *files, int index) {
    if (!files)
        return "";
    const sim::CameraFolderFile &file = (*files)[size_t(index)];
    return UnreadableReason(file.kind, file.size);
}

// `text` with its control characters and stray bytes escaped as QuotedName does, without the
// quotes: for success lines that name a path.
std::string Escaped(const std::string &text) {
    const std::string quoted = QuotedName(text);
    return quoted.substr(1, quoted.size() - 2);
}

// The length of the well-formed UTF-8 sequence at `text`[i] (no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0.
size_t Utf8Length(const std::string &text, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

// `text` as a JSON string. JSON is UTF-8, and a file name may hold any bytes: a byte that is not
// part of well-formed UTF-8 becomes U+FFFD, the replacement character.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const size_t length = Utf8Length(text, i);
            if (length)
                out.append(text, i, length);
            else
                out += "\\ufffd";
            i += length ? length : 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
        ++i;
    }
    return out + "\"";
}

const char *kInfoUsage =
    "usage: quvira info [--json] [--device sim|sim:FOLDER] [--registry FILE] [--quiet]\n"
    "\n"
    "Opens the camera in stored-picture mode and prints what it reports: its status byte, its\n"
    "level, the number of stored pictures and, for each, its number (from 1), picture size and\n"
    "kind (still or clip), or why the library cannot read it.\n"
    "\n"
    "  status byte      the camera's own status byte, shown as the camera sends it; the\n"
    "                   library passes it on without interpreting it\n"
    "  level            the camera's level from 0 to 9 (its level byte x 10 / 256)\n"
    "\n"
    "  --json               print the same facts as one JSON object\n"
    "  --device sim         the built-in demo camera: the default when neither --device nor\n"
    "                       QUVIRA_DEVICE chooses, and then a note on standard error says so\n"
    "  --device sim:FOLDER  a camera memory folder\n"
    "  --registry FILE      a .reg file with the camera's settings and colour tuning\n"
    "                       (QUVIRA_REGISTRY if set; see quvira tuning)\n"
    "  -q, --quiet          no note about the demo camera\n"
    "\n"
    "On Linux the library has no driver for the camera: it reaches the demo camera and camera\n"
    "memory folders only. A real camera needs the library built for Windows (the DLL) and the\n"
    "camera's driver.\n";

const char *kPullUsage =
    "usage: quvira pull [--out DIR] [--format png|bmp|jpeg] [--quality N] [--frames]\n"
    "                   [--only LIST] [--force | --skip-existing | --new] [--name PATTERN]\n"
    "                   [--fps N]\n"
    "                   [--threads N] [--device sim|sim:FOLDER] [--registry FILE] [--quiet]\n"
    "\n"
    "Reads every stored picture, or those listed, in one camera session in number order.\n"
    "A still goes to DIR/pic-NNNN.png (or .bmp, .jpg), a clip to DIR/pic-NNNN.avi (uncompressed\n"
    "24-bit frames, or Motion-JPEG with --format jpeg); NNNN is the picture number from 1. A BMP\n"
    "holds the library's picture buffer itself as its pixel array. Pictures are encoded and\n"
    "written on worker threads while the next ones are read.\n"
    "\n"
    "  --out DIR        folder for the files (made if missing; default: the current folder)\n"
    "  --format F       png (default), bmp or jpeg, for stills and clip frames\n"
    "  --quality N      JPEG quality 1 to 100 (default 92; below 90 colour at half resolution)\n"
    "  --frames         also write each clip frame to DIR/NAME-MMMM.png (.bmp, .jpg: the\n"
    "                   --format), MMMM from 1\n"
    "  --only LIST      picture numbers such as 1,3-5 (see quvira info)\n"
    "  --force          overwrite existing files (never done without it)\n"
    "  --skip-existing  keep the files that hold the picture now at their number (compared),\n"
    "                   write the others, and say how many were kept\n"
    "  --new            take only pictures whose file is not there, by name alone (no file is\n"
    "                   read: for resuming large pulls)\n"
    "  (none of them)   existing files are left as they are, the others written, and the run\n"
    "                   names what it left and ends with exit code 1\n"
    "  --name PATTERN   file names without extension: %n is the picture number in four digits,\n"
    "                   %1n ... %9n in at least that many, %% a percent sign (default pic-%n)\n"
    "  --fps N          frame rate written into AVI files, 1 to 1000 (default 15)\n"
    "  --threads N      threads that encode and write, 1 to 16 (default: one per core);\n"
    "                   1 does everything on one thread\n"
    "  --device, --registry, --quiet  as for quvira info\n";

const char *kEraseUsage =
    "usage: quvira erase --yes [--device sim|sim:FOLDER] [--registry FILE] [--quiet]\n"
    "\n"
    "Erases every stored picture of the camera. On a camera memory folder the picture files the\n"
    "camera held are removed as well, so the folder stays the camera's memory; a picture file\n"
    "added or changed after the camera read the folder is kept. The built-in demo camera is made\n"
    "anew by every process that starts it, so its erase lasts only for that run.\n"
    "\n"
    "  --yes           required: confirms that every picture is to be erased\n"
    "  --device, --registry, --quiet  as for quvira info\n";

const char *kLiveUsage =
    "usage: quvira live [--size 640x480|320x240|160x120] [--count N | --until-stopped]\n"
    "                   [--out DIR] [--format png|bmp|jpeg|avi|mjpeg] [--quality N] [--fps N]\n"
    "                   [--force] [--device D] [--registry F] [--quiet]\n"
    "       quvira live --show [--size WxH] [--out DIR] [--format png|bmp|jpeg] [--quality N]\n"
    "\n"
    "Captures live pictures in PC-camera mode: to DIR/live-NNNN.png (or .bmp, .jpg),\n"
    "numbered on from the highest live-NNNN file of any kind already there; or all of them\n"
    "into one AVI file, DIR/live.avi, or DIR/live-NNNN.avi when that exists or another run\n"
    "takes the name during the capture.\n"
    "\n"
    "  --size WxH      picture size (default 640x480)\n"
    "  --count N       number of pictures, 1 to 100000 (default 1, or 30 for avi); 0: until\n"
    "                  Ctrl+C or the camera is lost (an AVI file then stops, finished, before\n"
    "                  its disk is full)\n"
    "  --until-stopped the same as --count 0\n"
    "  --out DIR       folder for the files (made if missing; default: the current folder)\n"
    "  --format F      png (default), bmp, jpeg, avi (uncompressed) or mjpeg (Motion-JPEG\n"
    "                  AVI); a stopped AVI capture keeps the pictures captured so far\n"
    "  --quality N     JPEG quality 1 to 100 (default 92)\n"
    "  --fps N         frame rate of the AVI file (default 15); frames are taken no faster\n"
    "                  than that, so the file lasts as long as the capture; avi and mjpeg only\n"
    "  --force         number from 1 (live.avi) and overwrite existing files\n"
    "  --show          a window of the live picture with its frame rate, until Escape or\n"
    "                  closing it; Space, S or a click saves the picture shown as the next\n"
    "                  DIR/live-NNNN file (needs a display)\n"
    "  --device, --registry, --quiet  as for quvira info\n";

} // namespace

namespace {

// What info reports of one stored picture.
struct InfoPicture {
    int number = 0;
    std::string unreadable;     // why the library cannot read it, or empty
    bool noInformation = false; // the camera gave none: a failure of the run
    int size = 0;
    bool clip = false;
    uint32_t width = 0, height = 0;
    // On a camera memory folder: the file behind the picture, whether it is raw or compressed,
    // a clip's frames where the stored bytes tell them, and whether its data ends early.
    std::string file, encoding;
    uint64_t clipFrames = 0;
    uint32_t shortFrames = 0, missingSamples = 0;
    std::string shortness; // the first short frame, described
};

// What info reports of the camera.
struct InfoReport {
    std::string device;
    int statusByte = 0, level = 0, count = 0;
    bool folder = false; // a camera memory folder, whose files are reported too
    // A folder of more pictures than the camera's two-byte count: the camera reports 65,535 and
    // the rest cannot be reached through it.
    size_t folderFiles = 0, unreachable = 0;
    std::vector<InfoPicture> pictures;
};

// What the camera (and, on a camera memory folder, the picture's file) says of picture `index`.
InfoPicture GatherInfoPicture(const CameraChoice &choice,
                              const std::vector<sim::CameraFolderFile> *files, int index) {
    InfoPicture picture;
    picture.number = index + 1;
    picture.unreadable = FolderUnreadable(files, index);
    int isClip = 0;
    if (picture.unreadable.empty()) {
        if (!Quvira_DSC_GetPicInfo(index, &picture.size, &isClip)) {
            picture.unreadable = "the camera gave no information on it";
            picture.noInformation = true;
        } else if (!SizeOfPicture(picture.size, &picture.width, &picture.height)) {
            picture.unreadable = "the camera reports no size the library makes";
        }
    }
    picture.clip = isClip != 0;
    if (!files)
        return picture;
    const sim::CameraFolderFile &listed = (*files)[size_t(index)];
    picture.file = (fs::path(choice.folder) / listed.name).string();
    sim::StoredPicture stored;
    std::string why;
    if (!sim::ReadCameraFolderFile(choice.folder, listed, &stored, &why)) {
        if (picture.unreadable.empty())
            picture.unreadable = why;
        return picture;
    }
    picture.encoding = StoredEncoding(stored.kind, stored.bytes);
    if (picture.clip)
        picture.clipFrames = CountClipFrames(stored.bytes);
    if (!picture.unreadable.empty())
        return picture;
    for (const ShortFrame &frame : FindShortFrames(stored.kind, stored.bytes)) {
        ++picture.shortFrames;
        picture.missingSamples += frame.missingSamples;
        if (picture.shortness.empty())
            picture.shortness = (frame.frame ? "frame " + std::to_string(frame.frame) + ": " : "") +
                                DescribeShortFrame(frame);
    }
    if (picture.shortFrames > 1)
        picture.shortness += " (and " + std::to_string(picture.shortFrames - 1) + " more frames)";
    return picture;
}

void PrintInfoJson(const InfoReport &report) {
    std::printf("{\"camera\": %s, \"statusByte\": %d, \"level\": %d, \"pictureCount\": %d, ",
                JsonString(report.device).c_str(), report.statusByte, report.level, report.count);
    if (report.unreachable)
        std::printf("\"folderPictureFiles\": %zu, \"unreachable\": %zu, ", report.folderFiles,
                    report.unreachable);
    std::printf("\"pictures\": [");
    for (const InfoPicture &picture : report.pictures) {
        std::printf("%s{\"number\": %d, ", picture.number > 1 ? ", " : "", picture.number);
        if (report.folder)
            std::printf("\"file\": %s, \"encoding\": %s, ", JsonString(picture.file).c_str(),
                        picture.encoding.empty() ? "null" : JsonString(picture.encoding).c_str());
        if (!picture.unreadable.empty()) {
            std::printf("\"readable\": false, \"reason\": %s}",
                        JsonString(picture.unreadable).c_str());
            continue;
        }
        std::printf("\"readable\": true, \"width\": %u, \"height\": %u, \"kind\": \"%s\", "
                    "\"bytes\": %d, ",
                    picture.width, picture.height, picture.clip ? "clip" : "still", picture.size);
        if (picture.clip && report.folder)
            std::printf("\"frames\": %llu, ", static_cast<unsigned long long>(picture.clipFrames));
        if (picture.shortFrames)
            std::printf("\"short\": {\"frames\": %u, \"missingSamples\": %u}}", picture.shortFrames,
                        picture.missingSamples);
        else
            std::printf("\"short\": false}");
    }
    std::printf("]}\n");
}

void PrintInfoText(const InfoReport &report) {
    std::printf("camera: %s\n"
                "status byte: %d (the camera's own status byte, as it sends it)\n"
                "level: %d (0 to 9: the camera's level byte x 10 / 256)\n"
                "stored pictures: %d",
                Escaped(report.device).c_str(), report.statusByte, report.level, report.count);
    if (report.unreachable)
        std::printf(" (the folder holds %zu picture files, more than the 65,535 a camera can "
                    "report: the last %zu cannot be reached)",
                    report.folderFiles, report.unreachable);
    std::printf("\n");
    for (const InfoPicture &picture : report.pictures) {
        if (!picture.unreadable.empty()) {
            const std::string from =
                picture.file.empty()
                    ? ""
                    : " (file " + QuotedName(picture.file) +
                          (picture.encoding.empty() ? "" : ", " + picture.encoding) + ")";
            std::printf("%4d  cannot be read: %s%s\n", picture.number, picture.unreadable.c_str(),
                        from.c_str());
            continue;
        }
        const std::string dimensions =
            std::to_string(picture.width) + "x" + std::to_string(picture.height);
        std::printf("%4d  %-9s %-5s %d bytes%s\n", picture.number, dimensions.c_str(),
                    picture.clip ? "clip" : "still", picture.size,
                    picture.shortFrames ? ("  SHORT: " + picture.shortness).c_str() : "");
    }
}

} // namespace

int RunInfo(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kInfoUsage);
    if (!line.Operands().empty())
        return Fail("info", "unexpected argument " + QuotedName(line.Operands()[0]), kExitUsage);
    CameraChoice choice;
    std::string error;
    if (!SelectCamera("info", line, &choice, &error))
        return Fail("info", error, kExitUsage);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("info", error);
    InfoReport report;
    if (!Quvira_DSC_GetPicNum(&report.count))
        return Fail("info", "the camera did not report its number of pictures");
    report.device = choice.device;
    report.statusByte = session.StatusByte();
    report.level = session.LevelTenths();
    const auto *files = FolderPictures(choice, report.count);
    report.folder = files != nullptr;
    report.folderFiles = files ? files->size() : 0;
    report.unreachable = files ? files->size() - size_t(report.count) : 0;
    int failures = 0;
    for (int index = 0; index < report.count; ++index) {
        report.pictures.push_back(GatherInfoPicture(choice, files, index));
        failures += report.pictures.back().noInformation ? 1 : 0;
    }
    if (line.Has("--json"))
        PrintInfoJson(report);
    else
        PrintInfoText(report);
    return failures ? kExitFailure : kExitOk;
}

namespace {

// What a pull is to do, as its command line says.
struct PullPlan {
    PictureFormat format = PictureFormat::Png;
    std::string extension; // of the still and frame files
    EncodeOptions encode;
    unsigned threads = 0;
    bool listed = false; // --only
    std::vector<PictureRange> only;
    uint32_t fps = 0;
    std::string pattern; // --name, without the output's own extension
    bool force = false, skipExisting = false, onlyNew = false, frames = false;
    std::string out;
};

// `pattern` without the extension of the files it names, when it was given with one
// (--name holiday-%n.png), so that the files get it once.
std::string WithoutOwnExtension(std::string pattern, const std::string &extension) {
    for (const std::string &own : {"." + extension, std::string(".avi")})
        if (pattern.size() > own.size() &&
            std::equal(own.rbegin(), own.rend(), pattern.rbegin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            pattern.resize(pattern.size() - own.size());
    return pattern;
}

// False, with `error` named as the option's: "--threads: '0' is not a number from 1 to 16".
bool Prefixed(const std::string &option, std::string *error) {
    *error = option + ": " + *error;
    return false;
}

// The plan of a pull's command line; false with the one-line `error` of a line that cannot run.
bool PlanPull(const CommandLine &line, PullPlan *plan, std::string *error) {
    if (!ParsePictureFormat(line.Value("--format", "png"), &plan->format)) {
        *error = "--format: '" + line.Value("--format") + "' is not png, bmp or jpeg";
        return false;
    }
    plan->extension = FormatExtension(plan->format);
    if (!ParseQuality(line, plan->format, &plan->encode, error))
        return false;
    plan->threads = OrderedWorkers::DefaultThreads();
    if (line.Has("--threads")) {
        uint32_t threads = 0;
        if (!ParseNumber(line.Value("--threads"), 1, OrderedWorkers::kMostThreads, &threads, error))
            return Prefixed("--threads", error);
        plan->threads = threads;
    }
    plan->listed = line.Has("--only");
    if (plan->listed && !ParsePictureList(line.Value("--only"), &plan->only, error))
        return Prefixed("--only", error);
    if (!ParseFramesPerSecond(line, &plan->fps, error))
        return false;
    plan->pattern = line.Value("--name", kDefaultNamePattern);
    if (!CheckNamePattern(plan->pattern, error))
        return Prefixed("--name", error);
    plan->pattern = WithoutOwnExtension(plan->pattern, plan->extension);
    plan->force = line.Has("--force");
    plan->skipExisting = line.Has("--skip-existing");
    plan->onlyNew = line.Has("--new");
    if (int(plan->force) + int(plan->skipExisting) + int(plan->onlyNew) > 1) {
        *error = std::string(plan->force ? "--force" : "--skip-existing") + " and " +
                 (plan->onlyNew ? "--new" : "--skip-existing") + " exclude each other";
        return false;
    }
    plan->out = line.Value("--out", ".");
    plan->frames = line.Has("--frames");
    return true;
}

// The numbers of the pictures to pull: those of --only, or every one the camera holds.
bool PullNumbers(const PullPlan &plan, int count, std::vector<uint32_t> *numbers,
                 std::string *error) {
    if (plan.listed) {
        return ExpandPictureList(plan.only, uint32_t(count), numbers, error) ||
               Prefixed("--only", error);
    }
    for (int n = 1; n <= count; ++n)
        numbers->push_back(uint32_t(n));
    return true;
}

// One picture to read, and its file.
struct PullJob {
    uint32_t number;
    bool clip;
    std::string stem; // the path without extension
    std::string path;
    bool keepMain; // --skip-existing: the still or AVI file exists and is kept if it holds it
};

// The existing files a pull meets before it reads a picture.
struct ExistingAtStart {
    std::vector<std::string> left; // left as they were, without a flag
    uint32_t passedOver = 0;       // pictures --new passes over
    // Files --new keeps by name: a passed-over picture's own file and, with --frames, every
    // frame file of a clip already there.
    uint32_t keptByName = 0;
    // Names --new finds taken by something that holds no picture (a dangling symbolic link, a
    // folder, a FIFO): each left as it is, its picture not pulled, one line each.
    std::vector<std::string> noPicture;
};

// Looks at every picture's file first. Without a flag an existing file is left as it is, and
// the run writes the others and fails naming it (a clip with any of its files there is left
// whole); --new passes over it without reading the picture; --skip-existing reads the picture
// and compares. False with `error` when the camera gives no information on a picture.
bool PlanPullJobs(const PullPlan &plan, const std::vector<uint32_t> &numbers,
                  std::vector<PullJob> *jobs, ExistingAtStart *existing, std::string *error) {
    for (uint32_t number : numbers) {
        int size = 0, isClip = 0;
        if (!Quvira_DSC_GetPicInfo(int(number) - 1, &size, &isClip)) {
            *error = "picture " + std::to_string(number) + ": the camera gave no information on it";
            return false;
        }
        const std::string stem =
            (fs::path(plan.out) / ExpandNamePattern(plan.pattern, number)).string();
        PullJob job{number, isClip != 0, stem, stem + "." + (isClip ? "avi" : plan.extension),
                    false};
        const bool mainExists = !plan.force && Exists(job.path);
        const std::vector<std::string> frameFiles =
            !plan.force && job.clip && plan.frames
                ? ExistingFrameFiles(plan.out, fs::path(stem).filename().string(), plan.extension)
                : std::vector<std::string>();
        if (mainExists && plan.onlyNew) {
            // Only a file (or a link to one) is a picture kept; a name that leads to no file
            // is not, and writing the picture would replace it.
            const std::string notFile = text::WhyNotRegularFile(job.path);
            if (!notFile.empty()) {
                existing->noPicture.push_back(
                    QuotedName(job.path) + " " + notFile + ": it holds no picture to keep, " +
                    "and picture " + std::to_string(number) +
                    " was not pulled so as not to replace it (--force replaces it)");
                continue;
            }
            ++existing->passedOver;
            existing->keptByName += 1 + uint32_t(frameFiles.size());
            continue;
        }
        if (!plan.skipExisting && !plan.onlyNew && (mainExists || !frameFiles.empty())) {
            if (mainExists)
                existing->left.push_back(job.path);
            existing->left.insert(existing->left.end(), frameFiles.begin(), frameFiles.end());
            continue;
        }
        job.keepMain = mainExists;
        jobs->push_back(job);
    }
    return true;
}

// What became of the pictures a pull read.
struct PullCounts {
    uint32_t done = 0, failed = 0, clips = 0, clipFrames = 0;
    uint32_t kept = 0;          // existing files kept
    uint32_t shortPictures = 0; // pictures whose data ended early
};

// A picture as the camera describes it, with its stored bytes where a camera memory folder
// gives them (to find a short picture, and a clip's frames).
struct CameraPicture {
    const PullJob &job;
    std::string what; // "picture 3 ('dir/pic-0003.png')"
    int index;        // the library's, from 0
    int size;         // bytes
    uint32_t width, height;
    sim::StoredPicture stored;
};

// --skip-existing: an existing file is kept only when it holds the picture now at its number;
// another picture under that name is named and kept, and the run fails.
std::string OtherPicture(const std::string &path, Comparison held, const std::string &why) {
    return QuotedName(path) +
           (held == Comparison::Unreadable ? " cannot be read (" : " holds another picture (") +
           why + "); it is kept and the picture not pulled: use --force to replace it";
}

// The reading of a pull: the jobs' pictures in number order, in one camera session, each handed
// to the workers of a PullOutput as soon as it is read, and counted when its files are in place.
class PullReading {
public:
    PullReading(const PullPlan &plan, const CameraChoice &choice,
                const std::vector<sim::CameraFolderFile> *files, unsigned threads)
        : plan(plan), choice(choice), files(files),
          output(
              Settings(plan, threads), [this](const std::string &message) { Failed(message); },
              [this](uint32_t frames) { PictureDone(frames); }) {}

    // Reads every job. The exit code of an interruption, which stops before the next picture or
    // clip frame: the pictures given to the workers are written, and the clip being read keeps
    // its frames so far. Nothing when all were read.
    std::optional<int> ReadAll(const std::vector<PullJob> &jobs);
    const PullCounts &Counts() const { return counts; }
    uint32_t KeptFrameFiles() const { return output.KeptFrameFiles(); }

private:
    static PullOutputSettings Settings(const PullPlan &plan, unsigned threads);
    void Failed(const std::string &message);
    void PictureDone(uint32_t framesWritten);
    int Stopped(uint32_t number);
    // Reads one picture; false when an interruption stopped it part way.
    bool ReadPicture(const PullJob &job);
    void ReadStill(const CameraPicture &picture);
    bool ReadClip(const CameraPicture &picture);
    void WarnIfShort(const CameraPicture &picture);

    const PullPlan &plan;
    const CameraChoice &choice;
    const std::vector<sim::CameraFolderFile> *files;
    PullCounts counts;
    // One picture buffer for the whole session, as an application keeps it: the pipeline paints
    // a picture's outer ring only when the picture size changes, and otherwise leaves the ring
    // of the picture before.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kLargestPicture, 0);
    uint32_t jobCount = 0; // pictures to read
    Progress progress{"pull"};
    PullOutput output; // last: its workers report to the members above
};

PullOutputSettings PullReading::Settings(const PullPlan &plan, unsigned threads) {
    PullOutputSettings settings;
    settings.format = plan.format;
    settings.encode = plan.encode;
    settings.framesPerSecond = plan.fps;
    settings.threads = threads;
    settings.replace = plan.force;
    return settings;
}

void PullReading::Failed(const std::string &message) {
    progress.Clear();
    Fail("pull", message);
    ++counts.failed;
}

void PullReading::PictureDone(uint32_t framesWritten) {
    ++counts.done;
    if (framesWritten) {
        ++counts.clips;
        counts.clipFrames += framesWritten;
    }
}

int PullReading::Stopped(uint32_t number) {
    output.Finish();
    progress.Clear();
    std::string message = counts.done
                              ? "kept the " + Pictures(counts.done) + " pulled before picture " +
                                    std::to_string(number) + " in " + QuotedName(plan.out)
                              : "no picture was pulled before picture " + std::to_string(number);
    if (!output.StopNote().empty())
        message += "; " + output.StopNote();
    return tools::Stopped("pull", message);
}

std::optional<int> PullReading::ReadAll(const std::vector<PullJob> &jobs) {
    jobCount = uint32_t(jobs.size());
    for (const PullJob &job : jobs) {
        if (InterruptSignal())
            return Stopped(job.number);
        progress.Update(counts.done + counts.failed, jobCount,
                        fs::path(job.path).filename().string());
        if (!ReadPicture(job))
            return Stopped(job.number);
    }
    output.Finish();
    progress.Clear();
    return std::nullopt;
}

bool PullReading::ReadPicture(const PullJob &job) {
    CameraPicture picture{job,
                          "picture " + std::to_string(job.number) + " (" + QuotedName(job.path) +
                              ")",
                          int(job.number) - 1,
                          0,
                          0,
                          0,
                          {}};
    if (const std::string why = FolderUnreadable(files, picture.index); !why.empty()) {
        output.Fail(picture.what + " cannot be read: " + why);
        return true;
    }
    if (files) {
        std::string why;
        if (!sim::ReadCameraFolderFile(choice.folder, (*files)[size_t(picture.index)],
                                       &picture.stored, &why))
            picture.stored = sim::StoredPicture{};
    }
    int isClip = 0;
    if (!Quvira_DSC_GetPicInfo(picture.index, &picture.size, &isClip) ||
        !SizeOfPicture(picture.size, &picture.width, &picture.height)) {
        output.Fail(picture.what + ": the camera reports no picture size the library can make");
        return true;
    }
    if (!isClip) {
        ReadStill(picture);
        return true;
    }
    return ReadClip(picture);
}

// A picture of a camera memory folder whose data ends early is written as the library makes
// it, with a warning that says so.
void PullReading::WarnIfShort(const CameraPicture &picture) {
    const std::vector<ShortFrame> found =
        FindShortFrames(picture.stored.kind, picture.stored.bytes);
    for (const ShortFrame &frame : found) {
        progress.Clear();
        Warn("pull", "picture " + std::to_string(picture.job.number) +
                         (frame.frame ? " frame " + std::to_string(frame.frame) : "") + " (" +
                         QuotedName(picture.job.path) + "): " + DescribeShortFrame(frame));
    }
    if (!found.empty())
        ++counts.shortPictures;
}

void PullReading::ReadStill(const CameraPicture &still) {
    int frameReady = 0;
    if (!Quvira_DSC_ReadImage(still.index, buffer.data(), &frameReady)) {
        output.Fail(still.what + ": the camera did not deliver the picture");
        return;
    }
    Picture picture{still.width, still.height, {buffer.begin(), buffer.begin() + still.size}};
    WarnIfShort(still);
    if (!still.job.keepMain) {
        output.Still(still.job.path, std::move(picture));
        return;
    }
    std::string differs;
    const Comparison held = ComparePictureFile(still.job.path, picture, plan.encode, &differs);
    if (held == Comparison::Same) {
        ++counts.kept;
        ++counts.done;
    } else {
        output.Fail("picture " + std::to_string(still.job.number) + ": " +
                    OtherPicture(still.job.path, held, differs));
    }
}

bool PullReading::ReadClip(const CameraPicture &clip) {
    const PullJob &job = clip.job;
    WarnIfShort(clip);
    const uint64_t expectedFrames = files ? CountClipFrames(clip.stored.bytes) : 0;
    // An AVI file kept must hold every frame of the clip as it is now.
    AviFrames existing;
    std::string differs;
    bool unreadable = false;
    if (job.keepMain) {
        const Comparison opened = existing.Open(job.path, clip.width, clip.height, &differs);
        unreadable = opened == Comparison::Unreadable;
        if (opened == Comparison::Same)
            differs.clear();
    }
    const ExistingFrames existingFrames = plan.skipExisting ? ExistingFrames::KeepSame
                                          : plan.onlyNew    ? ExistingFrames::KeepByName
                                                            : ExistingFrames::Write;
    if (!output.StartClip(clip.what, job.keepMain ? "" : job.path, plan.frames ? job.stem : "",
                          existingFrames, clip.width, clip.height, expectedFrames))
        return true;
    std::string readFailure;
    uint32_t frame = 0;
    int frameReady = 0;
    while (!output.ClipFailed()) {
        if (InterruptSignal()) {
            output.EndClip("", true);
            return false;
        }
        if (!Quvira_DSC_ReadImage(clip.index, buffer.data(), &frameReady)) {
            readFailure =
                clip.what + ": the camera did not deliver frame " + std::to_string(frame + 1);
            break;
        }
        if (!frameReady)
            break;
        ++frame;
        // A clip may take long: the progress goes on frame by frame within it.
        progress.Update(counts.done + counts.failed, jobCount,
                        fs::path(job.path).filename().string() + ", frame " +
                            std::to_string(frame) +
                            (expectedFrames ? " of " + std::to_string(expectedFrames) : ""));
        if (job.keepMain && differs.empty())
            existing.NextFrameIs(buffer.data(), &differs);
        output.ClipFrame(buffer.data());
    }
    // A frame file that holds another picture has failed the clip already.
    const bool keptAvi = job.keepMain && readFailure.empty() && !output.ClipFailed();
    if (keptAvi && differs.empty() && !existing.AtEnd())
        differs = "it holds more frames than the clip's " + std::to_string(frame);
    unreadable = unreadable || existing.Unreadable();
    if (keptAvi && (!differs.empty() || unreadable))
        readFailure = "picture " + std::to_string(job.number) + ": " + QuotedName(job.path) +
                      (unreadable ? " cannot be read (" : " holds another clip (") + differs +
                      "); it is kept and the clip not pulled: use --force to replace it";
    else if (keptAvi)
        ++counts.kept;
    output.EndClip(readFailure, false);
    return true;
}

// No more workers than pictures to encode: a clip's frames may keep them all busy.
unsigned PullThreads(const std::vector<PullJob> &jobs, unsigned most) {
    size_t tasks = 0;
    for (const PullJob &job : jobs)
        tasks += job.clip ? most : job.keepMain ? 0 : 1;
    return unsigned(std::clamp<size_t>(tasks, 1, most));
}

// One line for the files left as they were, however many: the first few named, the rest
// counted.
std::string LeftFilesMessage(const std::vector<std::string> &left) {
    constexpr size_t kNamed = 3;
    std::string names;
    for (size_t i = 0; i < std::min(left.size(), kNamed); ++i)
        names += (i ? ", " : "") + QuotedName(left[i]);
    if (left.size() > kNamed)
        names += " and " + std::to_string(left.size() - kNamed) + " more";
    return (left.size() == 1 ? names + " exists and was" : names + " exist and were") +
           " left as " + (left.size() == 1 ? "it was" : "they were") +
           ": use --force to overwrite, --skip-existing to keep files that hold the same "
           "picture, or --new to take only pictures whose file is not there";
}

// The last line of a pull and, after it, the failures and the files left as they were.
int ReportPull(const PullPlan &plan, const PullCounts &counts, size_t pictures,
               const ExistingAtStart &existing) {
    const std::vector<std::string> &left = existing.left;
    const std::string where = QuotedName(plan.out); // as the user gave it
    std::printf("pulled %u of %s", counts.done, Pictures(uint32_t(pictures)).c_str());
    if (counts.clips)
        std::printf(" (%s, %u frame%s)", Count(counts.clips, "clip").c_str(), counts.clipFrames,
                    counts.clipFrames == 1 ? "" : "s");
    std::printf(" into %s", where.c_str());
    // --new reads no picture whose file is there: those are passed over, not pulled.
    if (existing.passedOver)
        std::printf(", passing over the %u whose files are there", existing.passedOver);
    if (plan.skipExisting || plan.onlyNew)
        std::printf("; kept %u existing file%s", counts.kept, counts.kept == 1 ? "" : "s");
    if (!existing.noPicture.empty())
        std::printf("; left %s that hold%s no picture",
                    Count(uint32_t(existing.noPicture.size()), "name").c_str(),
                    existing.noPicture.size() == 1 ? "s" : "");
    if (!left.empty())
        std::printf("; left %s as %s", Count(uint32_t(left.size()), "existing file").c_str(),
                    left.size() == 1 ? "it was" : "they were");
    if (counts.shortPictures)
        std::printf("; %s whose data ended early (see the warnings)",
                    Pictures(counts.shortPictures).c_str());
    std::printf("\n");
    if (counts.failed)
        Fail("pull", std::to_string(counts.failed) + " of " + Pictures(uint32_t(pictures)) +
                         " failed, each named above" +
                         (counts.done ? "; the " + Pictures(counts.done) + " pulled " +
                                            (counts.done == 1 ? "is" : "are") + " in " + where
                                      : ""));
    if (!left.empty())
        Fail("pull", LeftFilesMessage(left));
    for (const std::string &line : existing.noPicture)
        Fail("pull", line);
    return counts.failed || !left.empty() || !existing.noPicture.empty() ? kExitFailure : kExitOk;
}

} // namespace

int RunPull(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kPullUsage);
    if (!line.Operands().empty())
        return Fail("pull", "unexpected argument " + QuotedName(line.Operands()[0]), kExitUsage);
    PullPlan plan;
    std::string error;
    if (!PlanPull(line, &plan, &error))
        return Fail("pull", error, kExitUsage);
    CameraChoice choice;
    if (!SelectCamera("pull", line, &choice, &error))
        return Fail("pull", error, kExitUsage);
    bool madeOut = false;
    const bool folderMade = MakeFolder("--out", plan.out, &error, &madeOut);
    const FolderMadeForFiles outFolder(plan.out, folderMade && madeOut);
    if (!folderMade || !CanWriteIn("--out", plan.out, &error))
        return Fail("pull", error);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("pull", error);
    if (int code = 0; StoppedAtStart("pull", plan.out, madeOut, &code))
        return code;
    int count = 0;
    if (!Quvira_DSC_GetPicNum(&count))
        return Fail("pull", "the camera did not report its number of pictures");
    std::vector<uint32_t> numbers;
    if (!PullNumbers(plan, count, &numbers, &error))
        return Fail("pull", error);
    std::vector<PullJob> jobs;
    ExistingAtStart existing;
    if (!PlanPullJobs(plan, numbers, &jobs, &existing, &error))
        return Fail("pull", error);

    PullReading reading(plan, choice, FolderPictures(choice, count),
                        PullThreads(jobs, plan.threads));
    if (const std::optional<int> stopped = reading.ReadAll(jobs))
        return *stopped;
    PullCounts counts = reading.Counts();
    counts.kept += reading.KeptFrameFiles() + existing.keptByName;
    return ReportPull(plan, counts, numbers.size(), existing);
}

int RunErase(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kEraseUsage);
    if (!line.Operands().empty())
        return Fail("erase", "unexpected argument " + QuotedName(line.Operands()[0]), kExitUsage);
    if (!line.Has("--yes"))
        return Fail("erase", "erasing every stored picture needs --yes", kExitUsage);
    CameraChoice choice;
    std::string error;
    if (!SelectCamera("erase", line, &choice, &error))
        return Fail("erase", error, kExitUsage);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("erase", error);
    int count = 0;
    if (!Quvira_DSC_GetPicNum(&count))
        return Fail("erase", "the camera did not report its number of pictures");
    // The camera erases a camera memory folder's picture files itself, as a program on the
    // library erases them; what it did is read back from it for the summary.
    sim::FolderErase erased;
    const bool erasedAll = Quvira_DSC_EraseAll() != 0;
    const bool folderOk =
        choice.folder.empty() || services::DefaultCamera().LastFolderErase(&erased, &error);
    if (!erasedAll && (choice.folder.empty() || folderOk))
        return Fail("erase", "the camera did not erase its pictures");
    if (choice.folder.empty()) {
        std::printf("erased %s of the built-in demo camera (for this run only: every run starts "
                    "it anew)\n",
                    Count(uint32_t(count), "stored picture").c_str());
        return kExitOk;
    }
    if (!erasedAll && erased.removed == 0)
        return Fail("erase", error);
    for (const std::string &name : erased.kept)
        Note("erase", "kept " + QuotedName((fs::path(choice.folder) / name).string()) +
                          ": it changed after the camera read the folder");
    // Files removed by another erase of the same folder at the same time were erased all the
    // same: the camera's memory is empty either way.
    std::printf("erased %s",
                Count(uint32_t(erased.removed + erased.gone), "stored picture").c_str());
    if (erased.gone)
        std::printf(" (%zu of their files removed already by another run)", erased.gone);
    std::printf("\n");
    if (!folderOk)
        return Fail("erase",
                    error + "; " + Count(uint32_t(erased.removed), "file") + " removed before it");
    return kExitOk;
}

namespace {

// What a live capture is to do, as its command line says.
struct LivePlan {
    uint32_t width = 0, height = 0;
    int resolutionIndex = 0;
    // The picture files' format; JPEG for Motion-JPEG frames, PNG (unused) for uncompressed ones.
    PictureFormat format = PictureFormat::Png;
    bool toAvi = false, toMjpeg = false;
    EncodeOptions encode;
    uint32_t count = 0; // 0: until Ctrl+C or the camera is lost
    uint32_t fps = 0;
    std::string out;
    bool force = false, show = false;

    bool UntilStopped() const { return count == 0; }
};

// The picture size, the format and the quality of a live command line.
bool PlanLivePictures(const CommandLine &line, LivePlan *plan, std::string *error) {
    if (!ParseSize(line.Value("--size", "640x480"), &plan->width, &plan->height, error))
        return Prefixed("--size", error);
    if (!IsCameraSize(plan->width, plan->height)) {
        *error =
            "--size: the camera delivers 640x480, 320x240 or 160x120, not " + line.Value("--size");
        return false;
    }
    plan->resolutionIndex = *ResolutionModeOfSize(plan->width, plan->height);
    const std::string formatText = line.Value("--format", "png");
    plan->toMjpeg = formatText == "mjpeg";
    plan->toAvi = formatText == "avi" || plan->toMjpeg;
    plan->format = plan->toMjpeg ? PictureFormat::Jpeg : PictureFormat::Png;
    if (!plan->toAvi && !ParsePictureFormat(formatText, &plan->format)) {
        *error = "--format: '" + formatText + "' is not png, bmp, jpeg, avi or mjpeg";
        return false;
    }
    return ParseQuality(line, plan->format, &plan->encode, error);
}

// The plan of a live command line; false with the one-line `error` of a line that cannot run.
bool PlanLive(const CommandLine &line, LivePlan *plan, std::string *error) {
    if (!PlanLivePictures(line, plan, error))
        return false;
    plan->count = plan->toAvi ? 30 : 1;
    if (line.Has("--count") && line.Has("--until-stopped")) {
        *error = "--count and --until-stopped exclude each other";
        return false;
    }
    if (line.Has("--until-stopped"))
        plan->count = 0;
    if (line.Has("--count") && !ParseNumber(line.Value("--count"), 0, 100000, &plan->count, error))
        return Prefixed("--count", error);
    if (!ParseFramesPerSecond(line, &plan->fps, error))
        return false;
    // As --quality with PNG: a value that would change nothing is an error, not ignored.
    if (line.Has("--fps") && !plan->toAvi) {
        *error = "--fps: only AVI files have a frame rate (--format avi or mjpeg)";
        return false;
    }
    plan->out = line.Value("--out", ".");
    plan->force = line.Has("--force");
    plan->show = line.Has("--show");
    if (plan->show && (plan->toAvi || line.Has("--count") || line.Has("--until-stopped"))) {
        *error = "--show saves single pictures as asked: not with --count, --until-stopped or an "
                 "AVI --format";
        return false;
    }
    return true;
}

// The next free live-NNNN.avi in `out` after the highest live-NNNN file, numbered `highest`.
std::string LiveAviAfter(const std::string &out, uint32_t highest) {
    return (fs::path(out) / ("live-" + FourDigits(std::max(highest, 1u) + 1) + ".avi")).string();
}

// Where the capture's files go. Numbering goes on after the files already there, unless --force
// starts again at 1: the first picture's number and the AVI file's path. False with `error` when
// the numbers have run out.
bool NumberLive(const LivePlan &plan, uint32_t *first, std::string *aviPath, std::string *error) {
    *first = 1;
    *aviPath = (fs::path(plan.out) / "live.avi").string();
    if (plan.force)
        return true;
    const uint32_t highest = HighestNumber(plan.out, "live", "");
    if (plan.toAvi && (highest > 0 || Exists(*aviPath)))
        *aviPath = LiveAviAfter(plan.out, highest);
    if (!plan.toAvi)
        *first = highest + 1;
    if (uint64_t(*first) + std::max(plan.count, 1u) - 1 > 99999999) {
        *error = "the live picture numbers in " + QuotedName(plan.out) +
                 " have run out: use another --out folder";
        return false;
    }
    return true;
}

// Frame `n` of an AVI capture is taken no sooner than n - 1 frame periods after `started`, so
// that the file's length in seconds is true where the camera delivers faster than --fps.
void PaceFrame(std::chrono::steady_clock::time_point started, uint32_t fps, uint32_t n) {
    const auto due = started + (n - 1) * std::chrono::duration<double>(1.0 / fps);
    while (!InterruptSignal() && std::chrono::steady_clock::now() < due)
        std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
}

// A live capture once the camera runs: its pictures read one by one and written as numbered
// picture files or as the frames of one AVI file, and what it kept.
class LiveCapture {
public:
    LiveCapture(const LivePlan &plan, uint32_t first, std::string aviPath);
    LiveCapture(const LiveCapture &) = delete;
    LiveCapture &operator=(const LiveCapture &) = delete;

    // Opens the AVI file of an AVI capture; false with `error`.
    bool Start(std::string *error);
    // Shows the live picture in `window`, saving the pictures asked for: the exit code.
    int Preview(PreviewWindow &window);
    // Captures the pictures and says what it captured: the exit code.
    int Capture();

private:
    std::string PicturePath(uint32_t n) const;
    std::string Range() const;
    std::string AviName() const;
    bool WriteNext(std::string *why);
    bool Keep(std::string *error);
    std::string Kept(uint32_t n);
    int Report(bool diskFull);

    const LivePlan &plan;
    const std::string extension;
    const std::string aviPath; // as chosen before the capture
    const std::string where;   // the --out folder as the user gave it, quoted
    uint32_t last;             // the number of the last picture written
    // The numbers of the pictures written, as runs of consecutive numbers: another run writing
    // into the same folder at the same time takes the numbers between them.
    std::vector<std::pair<uint32_t, uint32_t>> written;
    std::vector<uint8_t> buffer;
    Picture picture;
    std::vector<uint8_t> jpeg;
    AviFile avi;
    Progress progress{"live"};
};

LiveCapture::LiveCapture(const LivePlan &plan, uint32_t first, std::string aviPath)
    : plan(plan), extension(plan.toAvi ? "avi" : FormatExtension(plan.format)),
      aviPath(std::move(aviPath)), where(QuotedName(plan.out)), last(first - 1),
      buffer(size_t(plan.width) * plan.height * 3, 0), picture{plan.width, plan.height, {}} {}

bool LiveCapture::Start(std::string *error) {
    avi.SetReplaceExisting(plan.force);
    // A capture cannot be made again: when another run takes the file's name meanwhile, the file
    // takes the next free live-NNNN.avi, as the picture series do, and the last line says so.
    avi.SetNameWhenTaken(
        [this] { return LiveAviAfter(plan.out, HighestNumber(plan.out, "live", "")); });
    if (!plan.toAvi)
        return true;
    if (!avi.Open(aviPath, plan.width, plan.height, plan.fps,
                  plan.toMjpeg ? AviCodec::Mjpeg : AviCodec::Dib, error))
        return false;
    avi.MarkAsRecording();
    return true;
}

std::string LiveCapture::PicturePath(uint32_t n) const {
    return (fs::path(plan.out) / ("live-" + FourDigits(n) + "." + extension)).string();
}

// The names of the pictures written: "live-0001.png to live-0005.png", or with the numbers that
// others took left out, "live-0001.png to live-0003.png, live-0007.png".
std::string LiveCapture::Range() const {
    std::string names;
    for (const auto &[from, to] : written) {
        if (!names.empty())
            names += ", ";
        names += fs::path(PicturePath(from)).filename().string();
        if (to != from)
            names += " to " + fs::path(PicturePath(to)).filename().string();
    }
    return names;
}

// The AVI file as it was finished: "'x/live-0002.avi' ('x/live.avi' was taken meanwhile)".
std::string LiveCapture::AviName() const {
    std::string name = QuotedName(avi.Path());
    if (avi.Path() != aviPath)
        name += " (" + QuotedName(aviPath) + " was taken by another file meanwhile)";
    return name;
}

// Writes `picture` as the next live picture file. Another run numbering into the same folder may
// take a number first: the picture then takes the next free one, and neither replaces the
// other's.
bool LiveCapture::WriteNext(std::string *why) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool taken = false;
        if (WritePictureFile(PicturePath(last + 1), picture, plan.format, plan.encode, plan.force,
                             why, &taken)) {
            ++last;
            if (!written.empty() && written.back().second + 1 == last)
                written.back().second = last;
            else
                written.emplace_back(last, last);
            return true;
        }
        if (!taken)
            return false;
        last = std::max(last + 1, HighestNumber(plan.out, "live", ""));
    }
    return false;
}

// Writes the picture just read: the next picture file, or the AVI file's next frame.
bool LiveCapture::Keep(std::string *error) {
    if (!plan.toAvi) {
        picture.bgr = buffer;
        return WriteNext(error);
    }
    bool added = false;
    if (!plan.toMjpeg) {
        added = avi.AddFrame(buffer.data(), error);
    } else {
        picture.bgr = buffer;
        if (!EncodeJpeg(picture, plan.encode.jpegQuality, &jpeg, error)) {
            *error = "cannot write " + QuotedName(aviPath) + ": " + *error;
            return false;
        }
        added = avi.AddCompressedFrame(jpeg.data(), jpeg.size(), error);
    }
    if (added && avi.Frames() == 1)
        RecordingHoldsFrames();
    return added;
}

// What a run that ends early keeps: the pictures written before picture `n`. An AVI file is
// finished with them.
std::string LiveCapture::Kept(uint32_t n) {
    if (plan.toAvi) {
        const uint32_t frames = avi.Frames();
        std::string why;
        if (frames == 0 || !avi.Finish(&why)) {
            avi.Abandon();
            return "the AVI file " + QuotedName(aviPath) + " was not kept" +
                   (why.empty() ? "" : ": " + why);
        }
        return AviName() + " keeps the " + Count(frames, "live picture") + " captured before";
    }
    if (n == 1)
        return "no live picture was kept";
    return "kept " + Count(n - 1, "live picture") + " in " + where + " (" + Range() + ")";
}

int LiveCapture::Preview(PreviewWindow &window) {
    picture.bgr = buffer;
    return RunLivePreview(window, &picture,
                          {[this](std::string *why) { return WriteNext(why); },
                           [this] { return PicturePath(last); },
                           [this](uint32_t n) { return Kept(n); }});
}

int LiveCapture::Capture() {
    const auto started = std::chrono::steady_clock::now();
    bool diskFull = false;
    for (uint32_t n = 1; plan.UntilStopped() || n <= plan.count; ++n) {
        if (plan.toAvi)
            PaceFrame(started, plan.fps, n);
        if (InterruptSignal()) {
            progress.Clear();
            return Stopped("live", Kept(n));
        }
        // Until stopped, an AVI capture checks for room for this frame, its index entries and
        // the file's end before the frame is captured.
        if (plan.UntilStopped() && plan.toAvi &&
            !HasRoom(plan.out, uint64_t(plan.width) * plan.height * 3 + (1u << 20))) {
            diskFull = true;
            break;
        }
        progress.Update(n - 1, plan.count, "pictures");
        if (!Quvira_PC_ReadImage(buffer.data())) {
            progress.Clear();
            return Fail("live", "the camera did not deliver live picture " + std::to_string(n) +
                                    "; " + Kept(n));
        }
        if (std::string error; !Keep(&error)) {
            progress.Clear();
            // A full disk has already cut an AVI file back to its whole frames and finished it,
            // and the error says how many it keeps.
            return Fail("live", plan.toAvi && !avi.IsOpen() ? error : error + "; " + Kept(n));
        }
    }
    progress.Clear();
    return Report(diskFull);
}

// The last line of a capture that ran to its end.
int LiveCapture::Report(bool diskFull) {
    uint32_t captured = plan.toAvi ? avi.Frames() : 0;
    for (const auto &[from, to] : written)
        captured += to - from + 1;
    if (diskFull)
        Note("live", "stopped: the disk of " + where + " has no room for another frame");
    std::string error;
    if (plan.toAvi && !avi.Finish(&error))
        return Fail("live", error);
    if (plan.toAvi)
        std::printf("captured %s of %ux%u into %s\n", Count(captured, "live picture").c_str(),
                    plan.width, plan.height, AviName().c_str());
    else
        std::printf("captured %s of %ux%u into %s (%s)\n", Count(captured, "live picture").c_str(),
                    plan.width, plan.height, where.c_str(), Range().c_str());
    return kExitOk;
}

} // namespace

int RunLive(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kLiveUsage);
    if (!line.Operands().empty())
        return Fail("live", "unexpected argument " + QuotedName(line.Operands()[0]), kExitUsage);
    LivePlan plan;
    std::string error;
    if (!PlanLive(line, &plan, &error))
        return Fail("live", error, kExitUsage);
    // No display fails here, in one line: before the camera is chosen (and the demo camera's
    // note), before its start and before any folder is made.
    std::unique_ptr<PreviewWindow> window;
    if (plan.show && !(window = OpenPreviewWindow(plan.width, plan.height, "quvira live", &error)))
        return Fail("live", error);
    CameraChoice choice;
    if (!SelectCamera("live", line, &choice, &error))
        return Fail("live", error, kExitUsage);
    bool madeOut = false;
    const bool folderMade = MakeFolder("--out", plan.out, &error, &madeOut);
    const FolderMadeForFiles outFolder(plan.out, folderMade && madeOut);
    if (!folderMade || !CanWriteIn("--out", plan.out, &error))
        return Fail("live", error);
    uint32_t first = 1;
    std::string aviPath;
    if (!NumberLive(plan, &first, &aviPath, &error))
        return Fail("live", error);
    CameraSession session;
    if (!session.Start(0, plan.resolutionIndex, &error))
        return Fail("live", error);
    if (int code = 0; StoppedAtStart("live", plan.out, madeOut, &code))
        return code;
    // A capture until stopped checks the free space as it goes instead.
    if (plan.toAvi && !plan.toMjpeg && !plan.UntilStopped()) {
        const std::string noRoom = WhyNoRoom(
            plan.out, AviFile::UncompressedFileBytes(plan.width, plan.height, plan.count));
        if (!noRoom.empty())
            return Fail("live", QuotedName(aviPath) + " of " + std::to_string(plan.count) +
                                    " pictures " + noRoom + "; nothing written");
    }
    LiveCapture capture(plan, first, aviPath);
    if (!capture.Start(&error))
        return Fail("live", error);
    return window ? capture.Preview(*window) : capture.Capture();
}

} // namespace quvira::tools
