// SPDX-License-Identifier: MIT
// The quvira commands that drive the camera through the library's exported functions only:
// info, pull, erase and live.
#include "tools/avi_writer.h"
#include "tools/camera_session.h"
#include "tools/cli.h"
#include "tools/existing_file.h"
#include "tools/image_file.h"
#include "tools/interrupt.h"
#include "tools/jpeg_encoder.h"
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

bool MakeFolder(const std::string &option, const std::string &folder, std::string *error,
                bool *made = nullptr) {
    std::error_code ec;
    if (made)
        *made = !fs::exists(fs::symlink_status(folder, ec));
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        const std::string why = text::WhyNotRegularFile(folder);
        *error = option + ": cannot make folder " + QuotedName(folder) + ": " +
                 (why.empty() ? "a file of that name is in the way"
                  : ec        ? ec.message()
                              : "it " + why);
        return false;
    }
    return true;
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
    std::error_code ec;
    const bool removed = made && fs::remove(folder, ec);
    *code = Stopped(command,
                    "stopped before the first picture" +
                        (removed ? "; the folder " + QuotedName(folder) + " it made was removed"
                                 : std::string()));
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

int RunInfo(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kInfoUsage);
    if (!line.Operands().empty())
        return Fail("info", "unexpected argument " + QuotedName(line.Operands()[0]), kExitUsage);
    const bool json = line.Has("--json");
    CameraChoice choice;
    std::string error;
    if (!SelectCamera("info", line, &choice, &error))
        return Fail("info", error, kExitUsage);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("info", error);
    int count = 0;
    if (!Quvira_DSC_GetPicNum(&count))
        return Fail("info", "the camera did not report its number of pictures");
    const auto *files = FolderPictures(choice, count);
    // A folder of more pictures than the camera's two-byte count: the camera reports 65,535 and
    // the rest cannot be reached through it.
    const size_t beyond = files ? files->size() - size_t(count) : 0;
    if (json) {
        std::printf("{\"camera\": %s, \"statusByte\": %d, \"level\": %d, \"pictureCount\": %d, ",
                    JsonString(choice.device).c_str(), session.StatusByte(), session.LevelTenths(),
                    count);
        if (beyond)
            std::printf("\"folderPictureFiles\": %zu, \"unreachable\": %zu, ", files->size(),
                        beyond);
        std::printf("\"pictures\": [");
    } else {
        std::printf("camera: %s\n"
                    "status byte: %d (the camera's own status byte, as it sends it)\n"
                    "level: %d (0 to 9: the camera's level byte x 10 / 256)\n"
                    "stored pictures: %d",
                    Escaped(choice.device).c_str(), session.StatusByte(), session.LevelTenths(),
                    count);
        if (beyond)
            std::printf(" (the folder holds %zu picture files, more than the 65,535 a camera "
                        "can report: the last %zu cannot be reached)",
                        files->size(), beyond);
        std::printf("\n");
    }
    int failures = 0;
    for (int index = 0; index < count; ++index) {
        const int number = index + 1;
        std::string unreadable;
        int size = 0, isClip = 0;
        uint32_t width = 0, height = 0;
        unreadable = FolderUnreadable(files, index);
        if (unreadable.empty()) {
            if (!Quvira_DSC_GetPicInfo(index, &size, &isClip)) {
                unreadable = "the camera gave no information on it";
                ++failures;
            } else if (!SizeOfPicture(size, &width, &height)) {
                unreadable = "the camera reports no size the library makes";
            }
        }
        // On a camera memory folder: the file behind the picture, whether it is raw or
        // compressed, and whether its data ends early.
        std::string file, encoding, shortness;
        uint32_t shortFrames = 0, missing = 0;
        uint64_t clipFrames = 0; // a clip's frames, where the stored bytes tell them
        if (files) {
            const sim::CameraFolderFile &listed = (*files)[size_t(index)];
            file = (fs::path(choice.folder) / listed.name).string();
            sim::StoredPicture stored;
            std::string why;
            if (sim::ReadCameraFolderFile(choice.folder, listed, &stored, &why)) {
                encoding = StoredEncoding(stored.kind, stored.bytes);
                if (isClip)
                    clipFrames = CountClipFrames(stored.bytes);
                if (unreadable.empty()) {
                    for (const ShortFrame &frame : FindShortFrames(stored.kind, stored.bytes)) {
                        ++shortFrames;
                        missing += frame.missingSamples;
                        if (shortness.empty())
                            shortness =
                                (frame.frame ? "frame " + std::to_string(frame.frame) + ": " : "") +
                                DescribeShortFrame(frame);
                    }
                    if (shortFrames > 1)
                        shortness += " (and " + std::to_string(shortFrames - 1) + " more frames)";
                }
            } else if (unreadable.empty()) {
                unreadable = why;
            }
        }
        if (json) {
            std::printf("%s{\"number\": %d, ", index ? ", " : "", number);
            if (files)
                std::printf("\"file\": %s, \"encoding\": %s, ", JsonString(file).c_str(),
                            encoding.empty() ? "null" : JsonString(encoding).c_str());
            if (unreadable.empty()) {
                std::printf("\"readable\": true, \"width\": %u, \"height\": %u, \"kind\": "
                            "\"%s\", \"bytes\": %d, ",
                            width, height, isClip ? "clip" : "still", size);
                if (isClip && files)
                    std::printf("\"frames\": %llu, ", static_cast<unsigned long long>(clipFrames));
                if (shortFrames)
                    std::printf("\"short\": {\"frames\": %u, \"missingSamples\": %u}}", shortFrames,
                                missing);
                else
                    std::printf("\"short\": false}");
            } else {
                std::printf("\"readable\": false, \"reason\": %s}", JsonString(unreadable).c_str());
            }
            continue;
        }
        const std::string from = file.empty() ? ""
                                              : " (file " + QuotedName(file) +
                                                    (encoding.empty() ? "" : ", " + encoding) + ")";
        if (unreadable.empty()) {
            const std::string dimensions = std::to_string(width) + "x" + std::to_string(height);
            std::printf("%4d  %-9s %-5s %d bytes%s\n", number, dimensions.c_str(),
                        isClip ? "clip" : "still", size,
                        shortFrames ? ("  SHORT: " + shortness).c_str() : "");
        } else {
            std::printf("%4d  cannot be read: %s%s\n", number, unreadable.c_str(), from.c_str());
        }
    }
    if (json)
        std::printf("]}\n");
    return failures ? kExitFailure : kExitOk;
}

int RunPull(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kPullUsage);
    if (!line.Operands().empty())
        return Fail("pull", "unexpected argument " + QuotedName(line.Operands()[0]), kExitUsage);
    PictureFormat format = PictureFormat::Png;
    if (!ParsePictureFormat(line.Value("--format", "png"), &format))
        return Fail("pull", "--format: '" + line.Value("--format") + "' is not png, bmp or jpeg",
                    kExitUsage);
    const std::string extension = FormatExtension(format);
    EncodeOptions encode;
    std::string error;
    if (!ParseQuality(line, format, &encode, &error))
        return Fail("pull", error, kExitUsage);
    unsigned threads = OrderedWorkers::DefaultThreads();
    if (line.Has("--threads")) {
        uint32_t count = 0;
        if (!ParseNumber(line.Value("--threads"), 1, OrderedWorkers::kMostThreads, &count, &error))
            return Fail("pull", "--threads: " + error, kExitUsage);
        threads = count;
    }
    std::vector<PictureRange> only;
    if (line.Has("--only") && !ParsePictureList(line.Value("--only"), &only, &error))
        return Fail("pull", "--only: " + error, kExitUsage);
    uint32_t fps = 0;
    if (!ParseFramesPerSecond(line, &fps, &error))
        return Fail("pull", error, kExitUsage);
    std::string pattern = line.Value("--name", kDefaultNamePattern);
    if (!CheckNamePattern(pattern, &error))
        return Fail("pull", "--name: " + error, kExitUsage);
    // A name given with the output's own extension (--name holiday-%n.png) gets it once.
    for (const std::string &own : {std::string(".") + extension, std::string(".avi")})
        if (pattern.size() > own.size() &&
            std::equal(own.rbegin(), own.rend(), pattern.rbegin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            pattern.resize(pattern.size() - own.size());
    const bool force = line.Has("--force");
    const bool skipExisting = line.Has("--skip-existing");
    const bool onlyNew = line.Has("--new");
    if (int(force) + int(skipExisting) + int(onlyNew) > 1)
        return Fail("pull",
                    std::string(force ? "--force" : "--skip-existing") + " and " +
                        (onlyNew ? "--new" : "--skip-existing") + " exclude each other",
                    kExitUsage);
    const std::string out = line.Value("--out", ".");
    const bool frames = line.Has("--frames");

    CameraChoice choice;
    if (!SelectCamera("pull", line, &choice, &error))
        return Fail("pull", error, kExitUsage);
    bool madeOut = false;
    if (!MakeFolder("--out", out, &error, &madeOut) || !CanWriteIn("--out", out, &error))
        return Fail("pull", error);
    CameraSession session;
    if (!session.Start(1, 0, &error))
        return Fail("pull", error);
    if (int code = 0; StoppedAtStart("pull", out, madeOut, &code))
        return code;
    int count = 0;
    if (!Quvira_DSC_GetPicNum(&count))
        return Fail("pull", "the camera did not report its number of pictures");
    std::vector<uint32_t> numbers;
    if (line.Has("--only")) {
        if (!ExpandPictureList(only, uint32_t(count), &numbers, &error))
            return Fail("pull", "--only: " + error);
    } else {
        for (int n = 1; n <= count; ++n)
            numbers.push_back(uint32_t(n));
    }
    const auto *files = FolderPictures(choice, count);

    // Look at every picture's file first. Without a flag an existing file is left as it is, and
    // the run writes the others and fails naming it; --new passes over it without reading the
    // picture; --skip-existing reads the picture and compares.
    struct Job {
        uint32_t number;
        bool clip;
        std::string stem; // the path without extension
        std::string path;
        bool keepMain; // --skip-existing: the still or AVI file exists and is kept
    };
    std::vector<Job> jobs;
    std::vector<std::string> left; // existing files left as they were, without a flag
    // Pictures --new passes over, and the existing files it keeps by name: the picture's own
    // file and, with --frames, every frame file of a clip already there.
    uint32_t skipped = 0, passedOver = 0, keptByName = 0;
    for (uint32_t number : numbers) {
        int size = 0, isClip = 0;
        if (!Quvira_DSC_GetPicInfo(int(number) - 1, &size, &isClip))
            return Fail("pull", "picture " + std::to_string(number) +
                                    ": the camera gave no information on it");
        const std::string stem = (fs::path(out) / ExpandNamePattern(pattern, number)).string();
        Job job{number, isClip != 0, stem, stem + "." + (isClip ? "avi" : extension), false};
        const bool mainExists = !force && Exists(job.path);
        const std::vector<std::string> frameFiles =
            !force && job.clip && frames
                ? ExistingFrameFiles(out, fs::path(stem).filename().string(), extension)
                : std::vector<std::string>();
        if (mainExists && onlyNew) {
            ++passedOver;
            keptByName += 1 + uint32_t(frameFiles.size());
            continue;
        }
        // Without a flag a clip with any of its files there is left whole, every file named.
        if (!skipExisting && !onlyNew && (mainExists || !frameFiles.empty())) {
            if (mainExists)
                left.push_back(job.path);
            left.insert(left.end(), frameFiles.begin(), frameFiles.end());
            continue;
        }
        // --skip-existing keeps the file only when it holds the very picture the camera holds
        // now: the picture is read and compared with the file.
        job.keepMain = mainExists;
        jobs.push_back(job);
    }

    // One picture buffer for the whole session, as an application keeps it: the pipeline paints
    // a picture's outer ring only when the picture size changes, and otherwise leaves the ring
    // of the picture before.
    std::vector<uint8_t> buffer(kLargestPicture, 0);
    Progress progress("pull");
    uint32_t done = 0, failed = 0, clips = 0, clipFrames = 0;
    auto fail = [&](const std::string &message) {
        progress.Clear();
        Fail("pull", message);
        ++failed;
    };
    const std::string where = QuotedName(out); // as the user gave it
    PullOutputSettings settings;
    settings.format = format;
    settings.encode = encode;
    settings.framesPerSecond = fps;
    // No more workers than pictures to encode: a clip's frames may keep them all busy.
    size_t tasks = 0;
    for (const Job &job : jobs)
        tasks += job.clip ? threads : job.keepMain ? 0 : 1;
    settings.threads = unsigned(std::clamp<size_t>(tasks, 1, threads));
    settings.replace = force;
    PullOutput output(settings, fail, [&](uint32_t framesWritten) {
        ++done;
        if (framesWritten) {
            ++clips;
            clipFrames += framesWritten;
        }
    });
    // An interruption stops before the next picture or clip frame: the pictures given to the
    // workers are written, and the clip being read keeps its frames so far.
    auto stopped = [&](uint32_t number) {
        output.Finish();
        progress.Clear();
        std::string message = "kept the " + Pictures(done) + " pulled before picture " +
                              std::to_string(number) + " in " + where;
        if (!output.StopNote().empty())
            message += "; " + output.StopNote();
        return Stopped("pull", message);
    };
    // --skip-existing: an existing file is kept only when it holds the picture now at its
    // number; another picture under that name is named and kept, and the run fails.
    auto otherPicture = [](const std::string &path, Comparison held, const std::string &why) {
        return QuotedName(path) +
               (held == Comparison::Unreadable ? " cannot be read (" : " holds another picture (") +
               why + "); it is kept and the picture not pulled: use --force to replace it";
    };
    // A picture of a camera memory folder whose data ends early is written as the library makes
    // it, with a warning that says so.
    uint32_t shortPictures = 0;
    auto warnIfShort = [&](const Job &job, const sim::StoredPicture &stored) {
        const std::vector<ShortFrame> found = FindShortFrames(stored.kind, stored.bytes);
        for (const ShortFrame &frame : found) {
            progress.Clear();
            Warn("pull", "picture " + std::to_string(job.number) +
                             (frame.frame ? " frame " + std::to_string(frame.frame) : "") + " (" +
                             QuotedName(job.path) + "): " + DescribeShortFrame(frame));
        }
        if (!found.empty())
            ++shortPictures;
    };
    for (const Job &job : jobs) {
        if (InterruptSignal())
            return stopped(job.number);
        progress.Update(done + failed, uint32_t(jobs.size()),
                        fs::path(job.path).filename().string());
        const std::string what =
            "picture " + std::to_string(job.number) + " (" + QuotedName(job.path) + ")";
        const int index = int(job.number) - 1;
        if (const std::string why = FolderUnreadable(files, index); !why.empty()) {
            output.Fail(what + " cannot be read: " + why);
            continue;
        }
        // The stored bytes of a camera memory folder's picture, read one picture at a time: to
        // find a short picture, and a clip's frames.
        sim::StoredPicture stored;
        if (files) {
            std::string why;
            if (!sim::ReadCameraFolderFile(choice.folder, (*files)[size_t(index)], &stored, &why))
                stored = sim::StoredPicture{};
        }
        int size = 0, isClip = 0;
        uint32_t width = 0, height = 0;
        if (!Quvira_DSC_GetPicInfo(index, &size, &isClip) ||
            !SizeOfPicture(size, &width, &height)) {
            output.Fail(what + ": the camera reports no picture size the library can make");
            continue;
        }
        int frameReady = 0;
        if (!isClip) {
            if (!Quvira_DSC_ReadImage(index, buffer.data(), &frameReady)) {
                output.Fail(what + ": the camera did not deliver the picture");
                continue;
            }
            Picture picture{width, height, {buffer.begin(), buffer.begin() + size}};
            warnIfShort(job, stored);
            if (job.keepMain) {
                std::string differs;
                const Comparison held = ComparePictureFile(job.path, picture, encode, &differs);
                if (held == Comparison::Same) {
                    ++skipped;
                    ++done;
                } else {
                    output.Fail("picture " + std::to_string(job.number) + ": " +
                                otherPicture(job.path, held, differs));
                }
                continue;
            }
            output.Still(job.path, std::move(picture));
            continue;
        }
        warnIfShort(job, stored);
        const uint64_t expectedFrames = files ? CountClipFrames(stored.bytes) : 0;
        // An AVI file kept must hold every frame of the clip as it is now.
        AviFrames existing;
        std::string differs;
        bool unreadable = false;
        if (job.keepMain) {
            const Comparison opened = existing.Open(job.path, width, height, &differs);
            unreadable = opened == Comparison::Unreadable;
            if (opened == Comparison::Same)
                differs.clear();
        }
        const ExistingFrames existingFrames = skipExisting ? ExistingFrames::KeepSame
                                              : onlyNew    ? ExistingFrames::KeepByName
                                                           : ExistingFrames::Write;
        if (!output.StartClip(what, job.keepMain ? "" : job.path, frames ? job.stem : "",
                              existingFrames, width, height, expectedFrames))
            continue;
        std::string readFailure;
        uint32_t frame = 0;
        while (!output.ClipFailed()) {
            if (InterruptSignal()) {
                output.EndClip("", true);
                return stopped(job.number);
            }
            if (!Quvira_DSC_ReadImage(index, buffer.data(), &frameReady)) {
                readFailure =
                    what + ": the camera did not deliver frame " + std::to_string(frame + 1);
                break;
            }
            if (!frameReady)
                break;
            ++frame;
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
            ++skipped;
        output.EndClip(readFailure, false);
    }
    output.Finish();
    skipped += output.KeptFrameFiles() + keptByName;
    done += passedOver;
    progress.Clear();
    std::printf("pulled %u of %s", done, Pictures(uint32_t(numbers.size())).c_str());
    if (clips)
        std::printf(" (%s, %u frame%s)", Count(clips, "clip").c_str(), clipFrames,
                    clipFrames == 1 ? "" : "s");
    std::printf(" into %s", where.c_str());
    if (skipExisting || onlyNew)
        std::printf("; kept %u existing file%s", skipped, skipped == 1 ? "" : "s");
    if (!left.empty())
        std::printf("; left %s as %s", Count(uint32_t(left.size()), "existing file").c_str(),
                    left.size() == 1 ? "it was" : "they were");
    if (shortPictures)
        std::printf("; %s whose data ended early (see the warnings)",
                    Pictures(shortPictures).c_str());
    std::printf("\n");
    if (failed)
        Fail("pull", std::to_string(failed) + " of " + Pictures(uint32_t(numbers.size())) +
                         " failed, each named above" +
                         (done ? "; the " + Pictures(done) + " pulled are in " + where : ""));
    if (!left.empty()) {
        // One line however many: the first few named, the rest counted.
        constexpr size_t kNamed = 3;
        std::string names;
        for (size_t i = 0; i < std::min(left.size(), kNamed); ++i)
            names += (i ? ", " : "") + QuotedName(left[i]);
        if (left.size() > kNamed)
            names += " and " + std::to_string(left.size() - kNamed) + " more";
        Fail("pull", (left.size() == 1 ? names + " exists and was" : names + " exist and were") +
                         " left as " + (left.size() == 1 ? "it was" : "they were") +
                         ": use --force to overwrite, --skip-existing to keep files that hold "
                         "the same picture, or --new to take only pictures whose file is not "
                         "there");
    }
    return failed || !left.empty() ? kExitFailure : kExitOk;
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

int RunLive(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kLiveUsage);
    if (!line.Operands().empty())
        return Fail("live", "unexpected argument " + QuotedName(line.Operands()[0]), kExitUsage);
    std::string error;
    uint32_t width = 0, height = 0;
    if (!ParseSize(line.Value("--size", "640x480"), &width, &height, &error))
        return Fail("live", "--size: " + error, kExitUsage);
    if (!IsCameraSize(width, height))
        return Fail("live",
                    "--size: the camera delivers 640x480, 320x240 or 160x120, not " +
                        line.Value("--size"),
                    kExitUsage);
    const int resolutionIndex = *ResolutionModeOfSize(width, height);
    const std::string formatText = line.Value("--format", "png");
    const bool toMjpeg = formatText == "mjpeg";
    const bool toAvi = formatText == "avi" || toMjpeg;
    PictureFormat format = toMjpeg ? PictureFormat::Jpeg : PictureFormat::Png;
    if (!toAvi && !ParsePictureFormat(formatText, &format))
        return Fail("live", "--format: '" + formatText + "' is not png, bmp, jpeg, avi or mjpeg",
                    kExitUsage);
    EncodeOptions encode;
    if (!ParseQuality(line, format, &encode, &error))
        return Fail("live", error, kExitUsage);
    // 0, or --until-stopped: until Ctrl+C or the camera is lost.
    uint32_t count = toAvi ? 30 : 1;
    if (line.Has("--count") && line.Has("--until-stopped"))
        return Fail("live", "--count and --until-stopped exclude each other", kExitUsage);
    if (line.Has("--until-stopped"))
        count = 0;
    if (line.Has("--count") && !ParseNumber(line.Value("--count"), 0, 100000, &count, &error))
        return Fail("live", "--count: " + error, kExitUsage);
    const bool untilStopped = count == 0;
    uint32_t fps = 0;
    if (!ParseFramesPerSecond(line, &fps, &error))
        return Fail("live", error, kExitUsage);
    // As --quality with PNG: a value that would change nothing is an error, not ignored.
    if (line.Has("--fps") && !toAvi)
        return Fail("live", "--fps: only AVI files have a frame rate (--format avi or mjpeg)",
                    kExitUsage);
    const std::string out = line.Value("--out", ".");
    const bool force = line.Has("--force");
    const bool show = line.Has("--show");
    if (show && (toAvi || line.Has("--count") || line.Has("--until-stopped")))
        return Fail("live",
                    "--show saves single pictures as asked: not with --count, --until-stopped or "
                    "an AVI --format",
                    kExitUsage);

    // No display fails here, in one line: before the camera is chosen (and the demo camera's
    // note), before its start and before any folder is made.
    std::unique_ptr<PreviewWindow> window;
    if (show && !(window = OpenPreviewWindow(width, height, "quvira live", &error)))
        return Fail("live", error);
    CameraChoice choice;
    if (!SelectCamera("live", line, &choice, &error))
        return Fail("live", error, kExitUsage);
    bool madeOut = false;
    if (!MakeFolder("--out", out, &error, &madeOut) || !CanWriteIn("--out", out, &error))
        return Fail("live", error);
    const std::string extension = toAvi ? "avi" : FormatExtension(format);
    // Numbering goes on after the files already there, unless --force starts again at 1.
    uint32_t first = 1;
    std::string aviPath = (fs::path(out) / "live.avi").string();
    if (!force) {
        const uint32_t highest = HighestNumber(out, "live", "");
        if (toAvi && (highest > 0 || Exists(aviPath)))
            aviPath = (fs::path(out) / ("live-" + FourDigits(std::max(highest, 1u) + 1) + ".avi"))
                          .string();
        if (!toAvi)
            first = highest + 1;
        if (uint64_t(first) + std::max(count, 1u) - 1 > 99999999)
            return Fail("live", "the live picture numbers in " + QuotedName(out) +
                                    " have run out: use another --out folder");
    }
    auto picturePath = [&](uint32_t n) {
        return (fs::path(out) / ("live-" + FourDigits(n) + "." + extension)).string();
    };
    CameraSession session;
    if (!session.Start(0, resolutionIndex, &error))
        return Fail("live", error);
    if (int code = 0; StoppedAtStart("live", out, madeOut, &code))
        return code;

    std::vector<uint8_t> buffer(size_t(width) * height * 3, 0);
    Picture picture{width, height, {}};
    // A capture until stopped checks the free space as it goes instead.
    if (toAvi && !toMjpeg && !untilStopped) {
        const std::string noRoom =
            WhyNoRoom(out, AviWriter::UncompressedFileBytes(width, height, count));
        if (!noRoom.empty())
            return Fail("live", QuotedName(aviPath) + " of " + std::to_string(count) +
                                    " pictures " + noRoom + "; nothing written");
    }
    AviWriter avi;
    avi.SetReplaceExisting(force);
    // A capture cannot be made again: when another run takes the file's name meanwhile, the file
    // takes the next free live-NNNN.avi, as the picture series do, and the last line says so.
    avi.SetNameWhenTaken([&] {
        return (fs::path(out) /
                ("live-" + FourDigits(std::max(HighestNumber(out, "live", ""), 1u) + 1) + ".avi"))
            .string();
    });
    // The AVI file as it was finished: "'x/live-0002.avi' ('x/live.avi' was taken meanwhile)".
    auto aviName = [&]() {
        std::string name = QuotedName(avi.Path());
        if (avi.Path() != aviPath)
            name += " (" + QuotedName(aviPath) + " was taken by another file meanwhile)";
        return name;
    };
    if (toAvi &&
        !avi.Open(aviPath, width, height, fps, toMjpeg ? AviCodec::Mjpeg : AviCodec::Dib, &error))
        return Fail("live", error);
    std::vector<uint8_t> jpeg;
    Progress progress("live");
    uint32_t last = first - 1; // the number of the last picture written
    uint32_t firstWritten = 0; // and of the first
    // The names of the pictures written: "live-0001.png to live-0005.png".
    auto Range = [&]() {
        const std::string from = fs::path(picturePath(firstWritten)).filename().string();
        const std::string to = fs::path(picturePath(last)).filename().string();
        return firstWritten == last ? from : from + " to " + to;
    };
    // Writes `picture` as the next live picture file. Another run numbering into the same folder
    // may take a number first: the picture then takes the next free one, and neither replaces
    // the other's.
    auto writeNext = [&](std::string *why) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            bool taken = false;
            if (WritePictureFile(picturePath(last + 1), picture, format, encode, force, why,
                                 &taken)) {
                ++last;
                firstWritten = firstWritten ? firstWritten : last;
                return true;
            }
            if (!taken)
                return false;
            last = std::max(last + 1, HighestNumber(out, "live", ""));
        }
        return false;
    };
    const std::string where = QuotedName(out); // as the user gave it
    // What a run that ends early keeps: the pictures written before picture `n`. An AVI file is
    // finished with them.
    auto kept = [&](uint32_t n) -> std::string {
        if (toAvi) {
            const uint32_t frames = avi.Frames();
            std::string why;
            if (frames == 0 || !avi.Finish(&why)) {
                avi.Abandon();
                return "the AVI file " + QuotedName(aviPath) + " was not kept" +
                       (why.empty() ? "" : ": " + why);
            }
            return aviName() + " keeps the " + Count(frames, "live picture") + " captured before";
        }
        if (n == 1)
            return "no live picture was kept";
        return "kept " + Count(n - 1, "live picture") + " in " + where + " (" + Range() + ")";
    };
    if (window) {
        picture.bgr = buffer;
        return RunLivePreview(*window, &picture,
                              {writeNext, [&] { return picturePath(last); }, kept});
    }
    // AVI frames are paced to --fps where the camera delivers faster, so that the file's length
    // in seconds is true.
    const auto started = std::chrono::steady_clock::now();
    const auto framePeriod = std::chrono::duration<double>(1.0 / fps);
    bool diskFull = false;
    uint32_t captured = 0;
    for (uint32_t n = 1; untilStopped || n <= count; ++n) {
        if (toAvi)
            while (!InterruptSignal() &&
                   std::chrono::steady_clock::now() < started + (n - 1) * framePeriod)
                std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(
                    started + (n - 1) * framePeriod - std::chrono::steady_clock::now(),
                    std::chrono::milliseconds(50)));
        if (InterruptSignal()) {
            progress.Clear();
            return Stopped("live", kept(n));
        }
        // Room for this frame, its index entries and the file's end, before it is captured.
        if (untilStopped && toAvi && !HasRoom(out, uint64_t(width) * height * 3 + (1u << 20))) {
            diskFull = true;
            break;
        }
        progress.Update(n - 1, count, "pictures");
        if (!Quvira_PC_ReadImage(buffer.data())) {
            progress.Clear();
            return Fail("live", "the camera did not deliver live picture " + std::to_string(n) +
                                    "; " + kept(n));
        }
        if (toAvi) {
            bool added;
            if (toMjpeg) {
                picture.bgr = buffer;
                added = EncodeJpeg(picture, encode.jpegQuality, &jpeg, &error);
                if (!added)
                    error = "cannot write " + QuotedName(aviPath) + ": " + error;
                added = added && avi.AddCompressedFrame(jpeg.data(), jpeg.size(), &error);
            } else {
                added = avi.AddFrame(buffer.data(), &error);
            }
            if (!added) {
                // A full disk: the file is already cut back to its whole frames and finished,
                // and the error says how many it keeps.
                progress.Clear();
                return Fail("live", avi.IsOpen() ? error + "; " + kept(n) : error);
            }
            continue;
        }
        picture.bgr = buffer;
        if (!writeNext(&error)) {
            progress.Clear();
            return Fail("live", error + "; " + kept(n));
        }
    }
    progress.Clear();
    captured = toAvi ? avi.Frames() : last - first + 1;
    if (diskFull)
        Note("live", "stopped: the disk of " + where + " has no room for another frame");
    if (toAvi && !avi.Finish(&error))
        return Fail("live", error);
    if (toAvi)
        std::printf("captured %s of %ux%u into %s\n", Count(captured, "live picture").c_str(),
                    width, height, aviName().c_str());
    else
        std::printf("captured %s of %ux%u into %s (%s)\n", Count(captured, "live picture").c_str(),
                    width, height, where.c_str(), Range().c_str());
    return kExitOk;
}

} // namespace quvira::tools
