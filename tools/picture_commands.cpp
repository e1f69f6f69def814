// SPDX-License-Identifier: MIT
// The quvira commands that work on stored pictures without a camera: develop (a stored still
// through the image pipeline) and store (PNG, BMP or JPEG pictures into a camera memory folder).
#include "tools/cli.h"
#include "tools/image_file.h"
#include "tools/interrupt.h"
#include "tools/output_file.h"
#include "tools/short_picture.h"
#include "tools/still_developer.h"
#include "tools/camera_session.h"
#include "formats/little_endian.h"
#include "tools/tuning.h"

#include "pipeline/stored_picture.h"
#include "platform/memory_registry.h"
#include "services/default_services.h"
#include "sim/camera_folder.h"
#include "text/names.h"
#include "sim/picture_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quvira::tools {

using formats::Get16;

namespace fs = std::filesystem;

namespace {

// The camera reports a stored picture's size in three bytes.
constexpr size_t kLargestStoredPicture = 0xFFFFFF;

// Defaults and accepted values are written here by hand and again in RunDevelop's own checks
// ("edge", "png", "." for --out), so a change to one needs the same change in the other.
const char *kDevelopUsage =
    "usage: quvira develop FILE [--size WxH] [-o OUT.png|OUT.bmp|OUT.jpg | --out DIR]\n"
    "                      [--format png|bmp|jpeg]\n"
    "                      [--interpolation edge|bilinear] [--registry FILE] [--force]\n"
    "\n"
    "Turns one stored still (the bytes of a still file of a camera memory folder) into a\n"
    "picture with a fresh image pipeline, exactly as the camera library would: tuning from the\n"
    "COLOR key and orientation from the sensor version of the registry file. The still's size\n"
    "and kind come from its .kXX name, else from its information bytes (quvira store writes\n"
    "width and height there); a clip, a file that is no stored still, or a --size that differs\n"
    "from the file's own is an error that writes nothing.\n"
    "\n"
    "  --size WxH          640x480, 320x240 or 160x120; needed only when the file does not say\n"
    "  -o OUT              the picture to write: OUT.png, OUT.bmp or OUT.jpg (JPEG quality 92;\n"
    "                      its folder made if missing)\n"
    "  --out DIR           or into folder DIR (made if missing) as DIR/NAME.png, NAME being the\n"
    "                      file's name without its extension (default: the current folder)\n"
    "  --format F          png (default), bmp or jpeg, with --out\n"
    "  --interpolation M   edge (default, as the library reads stills) or bilinear\n"
    "  --registry FILE     a .reg file (QUVIRA_REGISTRY if set; else default tuning)\n"
    "  --force             overwrite the picture if it exists\n";

const char *kTuningUsage =
    "usage: quvira tuning\n"
    "\n"
    "Prints a complete .reg file with the camera library's built-in settings: the sensor version\n"
    "and all thirty values of the COLOR key, each under a comment that says what it is and its\n"
    "unit. Save it, change the values you want and load it with --registry FILE or\n"
    "QUVIRA_REGISTRY=FILE. A COLOR key must hold every value: each one it lacks counts as 0.\n";

const char *kStoreUsage =
    "usage: quvira store IMAGE... --size WxH --to FOLDER [--raw] [--clip]\n"
    "\n"
    "Adds stored pictures to a camera memory folder (made if missing): each PNG, BMP or JPEG\n"
    "IMAGE is scaled to the size, mosaicked to the sensor's Bayer pattern and compressed with\n"
    "the camera's code, and becomes one still; with --clip all IMAGEs become the frames of one\n"
    "clip. New files sort after the folder's existing pictures, so they are the camera's last\n"
    "ones. JPEG files are read through libjpeg-turbo (Linux); the Windows build, which has\n"
    "only its own JPEG encoder, reads PNG and BMP files only and says so for a JPEG file.\n"
    "\n"
    "  --size WxH     picture size: 640x480, 320x240 or 160x120\n"
    "  --to FOLDER    the camera memory folder (use it with --device sim:FOLDER)\n"
    "  --raw          store the samples uncompressed\n"
    "  --clip         make one clip of all the images, in the order given\n";

// Scales a picture in the library's layout (bottom row first) to `width` x `height` by
// averaging the source pixels that each output pixel covers (repeating them when enlarging), and
// returns it top row first, the order of the sensor's rows.
std::vector<uint8_t> ScaleTopFirst(const Picture &source, uint32_t width, uint32_t height) {
    // Three bytes per pixel in the source's channel order, which the averaging leaves as it is.
    // The source must have at least one row and one column, since every output pixel reads at
    // least one source pixel.
    std::vector<uint8_t> out(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        // The product is taken in 64 bits so that a tall source cannot wrap it. When shrinking,
        // each window ends where the next begins, so every source row counts once: 960 rows to 480
        // gives output row 1 the source rows 2 and 3.
        const uint32_t y0 = uint32_t(uint64_t(y) * source.height / height);
        // When enlarging, both bounds can round down to the same row; the max keeps the window one
        // row high, so n below is never 0. From 100 rows to 240, output row 1 has 100/240 = 0 and
        // 200/240 = 0, and so reads row 0 again.
        const uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * source.height / height));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * source.width / width);
            // Windows are whole pixels, so their widths vary when the ratio is not whole: 1000
            // columns to 640 gives output column 0 the source column 0 alone, and output column 1
            // the columns 1 and 2.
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
            // Adding half of n before dividing rounds to the nearest value instead of down: four
            // samples adding up to 10 give (10 + 2) / 4 = 3. A mean of bytes stays within 255, so
            // the cast loses nothing.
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
    // Stays 0 when no name has the pic- form, which makes the first picture of an empty folder
    // number 1, "pic-0001".
    uint32_t number = 0;
    for (const std::string &name : existing) {
        // A name without a dot gives npos, which the length test below also rejects. At least one
        // and at most eight characters may stand between "pic-" and the last dot; eight digits are
        // at most 99999999, so std::stoul cannot throw for range and the result fits 32 bits.
        const size_t dot = name.rfind('.');
        if (name.rfind("pic-", 0) != 0 || dot <= 4 || dot - 4 > 8)
            continue;
        const std::string digits = name.substr(4, dot - 4);
        // A stem with anything but digits is passed over, including the '~' names made below:
        // "pic-9999~10000" does not raise the number.
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            number = std::max(number, uint32_t(std::stoul(digits)));
    }
    ++number;
    char tail[8];
    std::snprintf(tail, sizeof tail, ".k%02x", kind);
    char stem[32];
    // Four digits is a minimum width, not a limit. From 10000 on the plain name no longer sorts
    // last by itself, because "pic-10000" comes before "pic-9999"; the comparison below catches
    // that case.
    std::snprintf(stem, sizeof stem, "pic-%04u", number);
    std::string name = std::string(stem) + tail;
    // Relies on `existing` being sorted, so that its last entry is the greatest. With
    // "pic-9999.kXX" last and number 10000, the name becomes "pic-9999~10000.kXX". The next call
    // finds the number 10000 again and appends to the new last stem, giving
    // "pic-9999~10000~10000.kXX", which still sorts later.
    if (!existing.empty() && !(existing.back() < name)) {
        const std::string &last = existing.back();
        name = last.substr(0, last.rfind('.')) + "~" + std::to_string(number) + tail;
    }
    return name;
}

// The picture file names of a camera memory folder in the order the camera reads them.
bool FolderPictureNames(const std::string &folder, std::vector<std::string> *names,
                        std::string *error) {
    // Listed into a local first, so `names` keeps its old content when the listing fails.
    std::vector<sim::CameraFolderFile> files;
    if (!sim::ListCameraFolder(folder, &files, error))
        return false;
    names->clear();
    for (const sim::CameraFolderFile &file : files)
        names->push_back(file.name);
    return true;
}

} // namespace

namespace {

std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// On false the outputs are left as they were. The resolution mode found for the code is the index
// into kCameraSizes, so that table must stay in the order of the modes.
bool SizeOfCode(uint32_t sizeCode, uint32_t *width, uint32_t *height) {
    const std::optional<uint16_t> mode = ResolutionModeOfSizeCode(static_cast<uint8_t>(sizeCode));
    if (!mode)
        return false;
    *width = kCameraSizes[*mode].width;
    *height = kCameraSizes[*mode].height;
    return true;
}

// What other kind of file `bytes` is, by its first bytes; empty when none is recognised.
std::string ForeignFormat(const std::vector<uint8_t> &bytes) {
    // The length is compared first, so a file shorter than the signature, even an empty one, is
    // simply no match and is not read past its end.
    auto starts = [&bytes](std::initializer_list<uint8_t> head) {
        return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
    };
    if (starts({0x89, 'P', 'N', 'G'}))
        return "a PNG picture";
    if (starts({'B', 'M'}))
        return "a BMP picture";
    if (starts({0xFF, 0xD8, 0xFF}))
        return "a JPEG picture";
    if (starts({'G', 'I', 'F', '8'}))
        return "a GIF picture";
    if (starts({'R', 'I', 'F', 'F'}))
        return "a RIFF file (such as an AVI)";
    return "";
}

// The size of the stored still `bytes` read from `name`, from the name's kind byte, the
// information bytes and, for a raw still, its number of samples; each source that gives a size
// must agree, and --size (`given`) with them. False with a one-line `error`.
bool StillSize(const std::string &name, const std::vector<uint8_t> &bytes, bool sizeGiven,
               uint32_t givenWidth, uint32_t givenHeight, uint32_t *width, uint32_t *height,
               std::string *error) {
    // Errors from this function are the rest of a sentence: RunDevelop puts the quoted file name
    // and a space before them. The signature test comes first so that a picture given by mistake
    // is named as what it is, rather than faulted for its name or its missing marker.
    if (const std::string foreign = ForeignFormat(bytes); !foreign.empty()) {
        *error = "is " + foreign + ", not a stored still";
        return false;
    }
    // Everything below subtracts kStoredTailSize from the length and reads the tail, so a shorter
    // file has to leave here; the unsigned subtraction would wrap otherwise.
    if (bytes.size() < kStoredTailSize) {
        *error = "is not a stored still: it holds " + std::to_string(bytes.size()) +
                 " bytes, less than the " + std::to_string(kStoredTailSize) +
                 " of a frame marker and information bytes";
        return false;
    }
    // One statement of the size: `what` is the phrase that names where it came from in an error
    // message.
    struct Source {
        std::string what;
        uint32_t width, height;
    };
    std::vector<Source> sources;
    std::string nameError;
    // Three outcomes are told apart: a kind, a malformed name (nameError filled), and neither, for
    // a name that carries no kind. Only the last falls back on the frame marker.
    const std::optional<uint8_t> kind = sim::KindFromFileName(name, &nameError);
    if (!nameError.empty()) {
        *error = "has a malformed name: a stored picture's name ends in .k and its kind byte in "
                 "two lower-case hex digits";
        return false;
    }
    // The marker is looked for at one fixed place, the start of the tail, and its absence rejects
    // the file only when the name gives no kind.
    const size_t length = bytes.size();
    const bool marker = std::equal(std::begin(kFrameMarker), std::end(kFrameMarker),
                                   bytes.begin() + (length - kStoredTailSize));
    if (kind) {
        char kindText[8];
        std::snprintf(kindText, sizeof kindText, "0x%02x", *kind);
        if (IsClipKind(*kind)) {
            *error = std::string("is a clip (kind byte ") + kindText +
                     "): develop takes one still; quvira pull reads clips";
            return false;
        }
        uint32_t w = 0, h = 0;
        // The size code is only some bits of the kind byte, so the rest is masked off before the
        // lookup.
        if (!SizeOfCode(*kind & kKindSizeCodeMask, &w, &h)) {
            *error = std::string("has kind byte ") + kindText + ", whose size code " +
                     std::to_string(*kind & kKindSizeCodeMask) +
                     " is none of the camera's (2, 3 or 5)";
            return false;
        }
        // The name goes in first, so when there is one it is the size the others are measured
        // against in the messages below.
        sources.push_back({"its name", w, h});
    } else if (!marker) {
        // Without a kind in its name, the frame marker before the information bytes is what
        // marks a stored still; a marker elsewhere only marks a clip's frames.
        const auto found = std::search(bytes.begin(), bytes.end(), std::begin(kFrameMarker),
                                       std::end(kFrameMarker));
        *error = found != bytes.end()
                     ? "looks like a clip (its frame marker is not before its last 6 bytes): "
                       "develop takes one still"
                     : "is not a stored still: it has no frame marker (FF FF 00 C4 C4 96) "
                       "before its information bytes";
        return false;
    }
    const uint8_t *info = StoredInfo(bytes.data(), static_cast<uint32_t>(length));
    // A width and height that are no camera size are ignored, not an error: those bytes then just
    // add no source, and the name, the sample count or --size has to decide.
    const uint32_t infoWidth = Get16(info + 2), infoHeight = Get16(info + 4);
    if (IsCameraSize(infoWidth, infoHeight))
        sources.push_back({"its information bytes", infoWidth, infoHeight});
    const bool raw = !IsCompressedInfo(info);
    // A raw still has one byte per pixel, so its length alone can tell its size: 76800 samples are
    // 320x240. A compressed still's length says nothing, hence the test of `raw`. A raw length
    // that matches no size adds no source and is not refused here.
    const size_t samples = length - kStoredTailSize;
    for (const CameraSize &size : kCameraSizes)
        if (raw && samples == size_t(size.width) * size.height)
            sources.push_back(
                {"its " + std::to_string(samples) + " raw samples", size.width, size.height});
    // Comparing with the first source is enough to prove that all agree. If the name says 640x480
    // and the information bytes 320x240, the error reads "its name says 640x480, its information
    // bytes 320x240". An empty list skips the loop, so front() is not reached.
    for (const Source &source : sources)
        if (source.width != sources.front().width || source.height != sources.front().height) {
            *error = "does not say one size: " + sources.front().what + " says " +
                     SizeText(sources.front().width, sources.front().height) + ", " + source.what +
                     " " + SizeText(source.width, source.height);
            return false;
        }
    // Reached only for a file whose name has no kind, since a valid kind has added a source above.
    // --size is then taken at its word; RunDevelop has already limited it to the camera's sizes.
    if (sources.empty()) {
        if (!sizeGiven) {
            *error = "does not say its size (no .kXX name, no camera size in its information "
                     "bytes): give --size";
            return false;
        }
        *width = givenWidth;
        *height = givenHeight;
        return true;
    }
    // When the file states its size, --size can only confirm it. It never overrides the file, as
    // developing with another width would put the samples in the wrong rows.
    if (sizeGiven &&
        (givenWidth != sources.front().width || givenHeight != sources.front().height)) {
        *error = "is a " + SizeText(sources.front().width, sources.front().height) + " still (" +
                 sources.front().what + "), not " + SizeText(givenWidth, givenHeight) +
                 " as --size says";
        return false;
    }
    *width = sources.front().width;
    *height = sources.front().height;
    return true;
}

bool EndsWith(const std::string &text, const std::string &end) {
    // The size test must come first: with a text shorter than `end` the unsigned subtraction would
    // wrap and compare would throw.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// Works in stages so that a failure leaves as little behind as possible: options are checked
// first, then the still is read and developed in memory, and only after that are the output folder
// and the picture made.
int RunDevelop(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kDevelopUsage);
    // The second operand is read only when there are operands, and as their number is not 1 there
    // are then at least two.
    if (line.Operands().size() != 1)
        return Fail("develop",
                    line.Operands().empty() ? "which stored still? give one FILE"
                                            : "one stored still at a time, not " +
                                                  text::QuotedName(line.Operands()[1]) + " too",
                    kExitUsage);
    const std::string input = line.Operands()[0];
    std::string error;
    const bool sizeGiven = line.Has("--size");
    uint32_t givenWidth = 0, givenHeight = 0;
    if (sizeGiven && !ParseSize(line.Value("--size"), &givenWidth, &givenHeight, &error))
        return Fail("develop", "--size: " + error, kExitUsage);
    if (sizeGiven && !IsCameraSize(givenWidth, givenHeight))
        return Fail("develop",
                    "--size: the pipeline makes 640x480, 320x240 or 160x120, not " +
                        line.Value("--size"),
                    kExitUsage);
    const std::string method = line.Value("--interpolation", "edge");
    if (method != "edge" && method != "bilinear")
        return Fail("develop", "--interpolation: '" + method + "' is not edge or bilinear",
                    kExitUsage);
    if (line.Has("-o") && line.Has("--out"))
        return Fail("develop", "-o names the picture and --out its folder: give one of them",
                    kExitUsage);
    PictureFormat format = PictureFormat::Png;
    std::string out;
    if (line.Has("-o")) {
        out = line.Value("-o");
        // extension() keeps its leading dot, and a name ending in a bare dot yields just ".", so
        // fewer than two characters means there is no format to parse.
        const std::string extension = fs::path(out).extension().string();
        // A JPEG file's extension is .jpg, its format's name jpeg.
        if (extension.size() < 2 ||
            !ParsePictureFormat(extension == ".jpg" ? "jpeg" : extension.substr(1), &format))
            return Fail("develop",
                        "-o: " + text::QuotedName(out) + " must end in .png, .bmp or .jpg",
                        kExitUsage);
        // Giving --format beside -o is allowed as long as both say the same: OUT.jpg with --format
        // jpeg passes, OUT.jpg with --format png is a usage error.
        PictureFormat named = format;
        if (line.Has("--format") &&
            (!ParsePictureFormat(line.Value("--format"), &named) || named != format))
            return Fail("develop",
                        "--format " + line.Value("--format") + " differs from -o " +
                            text::QuotedName(out),
                        kExitUsage);
    } else {
        if (!ParsePictureFormat(line.Value("--format", "png"), &format))
            return Fail("develop",
                        "--format: '" + line.Value("--format") + "' is not png, bmp or jpeg",
                        kExitUsage);
        const std::string folder = line.Value("--out", ".");
        std::error_code ec;
        // Without this, --out shot.png would make a folder called shot.png and put the picture
        // inside. A folder that already exists under such a name is accepted. The error_code
        // overload keeps a missing path from throwing.
        if ((EndsWith(folder, ".png") || EndsWith(folder, ".bmp") || EndsWith(folder, ".jpg")) &&
            !fs::is_directory(folder, ec))
            return Fail("develop",
                        "--out names a folder; for the picture file " + text::QuotedName(folder) +
                            " use -o",
                        kExitUsage);
        // Only the last part of the input path is used, so the picture does not land beside the
        // still: mem/pic-0001.kXX with no options becomes ./pic-0001.png.
        out = (fs::path(folder) / fs::path(input).filename().replace_extension(
                                      std::string(".") + FormatExtension(format)))
                  .string();
    }

    // The pipeline runs in this process: the command states its choices (the registry file read
    // below, the CPU level of QUVIRA_CPU) as it does before the camera starts.
    const services::Configuration environment = services::EnvironmentConfiguration();
    // Stays as constructed when no registry file is named, which is the default tuning case.
    platform::MemoryRegistry registry;
    // --registry wins over the environment. The name goes both to Configure and to the load below,
    // so the two cannot differ.
    const std::string registryFile = line.Value("--registry", environment.registry);
    services::Configure({"", registryFile, "", environment.cpu, ""});
    if (!registryFile.empty() &&
        !LoadRegistryFile("develop", line.Has("--registry") ? "--registry" : "QUVIRA_REGISTRY",
                          registryFile, &registry, &error))
        return Fail("develop", error, kExitUsage);

    std::vector<uint8_t> stored;
    if (!ReadWholeFile(input, &stored, &error))
        return Fail("develop", error);
    uint32_t width = 0, height = 0;
    if (!StillSize(fs::path(input).filename().string(), stored, sizeGiven, givenWidth, givenHeight,
                   &width, &height, &error))
        return Fail("develop", text::QuotedName(input) + " " + error);
    // symlink_status looks at the link itself, so a link whose target is missing also counts as
    // existing and needs --force. Asking before the still is developed spares that work.
    std::error_code ec;
    if (!line.Has("--force") && fs::exists(fs::symlink_status(out, ec)))
        return Fail("develop", text::QuotedName(out) + " exists: use --force to overwrite it");
    Picture picture;
    if (!DevelopStill(stored, width, height,
                      method == "bilinear" ? Interpolation::Bilinear : Interpolation::EdgeDirected,
                      registry, &picture, &error))
        return Fail("develop", text::QuotedName(input) + ": " + error);
    // The parent is empty for a bare name such as OUT.png; it is then written to the current
    // folder and there is nothing to make.
    const fs::path folder = fs::path(out).parent_path();
    if (!folder.empty() && !MakeFolder("", folder.string(), &error))
        return Fail("develop", error);
    if (!WritePictureFile(out, picture, format, line.Has("--force"), &error))
        return Fail("develop", error);
    // A still whose data ends before its last row is made as the library makes it, and said to
    // be short as info and pull say it: the same judgement of the same bytes.
    std::string nameError;
    // nameError needs no look here: StillSize has already refused a malformed name, so no kind
    // means that the name carries none.
    const std::optional<uint8_t> kind =
        sim::KindFromFileName(fs::path(input).filename().string(), &nameError);
    // Without a kind in the name, one is derived from the size StillSize settled on, with false
    // for a still rather than a clip.
    const std::vector<ShortFrame> shortFrames =
        FindShortFrames(kind ? *kind : sim::KindByte(width, height, false).value_or(0), stored);
    // Short data is a warning, not a failure: the picture has been written by now and the command
    // still ends with kExitOk.
    for (const ShortFrame &frame : shortFrames)
        Warn("develop", text::QuotedName(input) + ": " + DescribeShortFrame(frame));
    std::printf("developed %s into %s (%ux%u)%s\n", text::QuotedName(input).c_str(),
                text::QuotedName(out).c_str(), width, height,
                shortFrames.empty() ? "" : "; its data ended early (see the warning)");
    return kExitOk;
}

// The pictures pass from file to scaled pixels to Bayer samples to still bytes, all held in
// memory, before the folder is made or any file opened. The second half then writes each file
// under a temporary name and names it without replacing.
int RunStore(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kStoreUsage);
    const std::vector<std::string> &images = line.Operands();
    if (images.empty())
        return Fail("store", "give at least one PNG, BMP or JPEG picture", kExitUsage);
    std::string error;
    if (!line.Has("--size"))
        return Fail("store", "--size is required (640x480, 320x240 or 160x120)", kExitUsage);
    uint32_t width = 0, height = 0;
    if (!ParseSize(line.Value("--size"), &width, &height, &error))
        return Fail("store", "--size: " + error, kExitUsage);
    const bool clip = line.Has("--clip");
    // Also serves as the size check, having no value for a size the camera does not store. All
    // files of one run share this kind, which becomes the .kXX ending of their names.
    const std::optional<uint8_t> kind = sim::KindByte(width, height, clip);
    if (!kind)
        return Fail("store",
                    "--size: the camera stores 640x480, 320x240 or 160x120, not " +
                        line.Value("--size"),
                    kExitUsage);
    if (!line.Has("--to"))
        return Fail("store", "--to FOLDER is required", kExitUsage);
    const std::string folder = line.Value("--to");
    const bool compressed = !line.Has("--raw");

    std::error_code ec;
    const bool folderExists = fs::exists(folder, ec);
    // Left empty for a folder that does not exist yet, so its first picture gets number 1. The
    // folder itself is made only once all images have been converted.
    std::vector<std::string> names;
    if (folderExists && !FolderPictureNames(folder, &names, &error))
        return Fail("store", "--to: " + error);

    // Every picture is made before anything is written, so a bad image adds nothing.
    std::vector<std::vector<uint8_t>> stills;
    for (const std::string &image : images) {
        // Asked before each image, as converting many takes time. The last argument is false
        // because this run has not made the folder at this point.
        if (InterruptSignal())
            return StoppedBeforeFirstPicture("store", folder, false);
        Picture picture;
        if (!ReadPictureFile(image, &picture, &error))
            return Fail("store", error);
        // MosaicBayer expects the rows in the sensor's order, top first, which is why the scaling
        // also turns the picture over.
        const std::vector<uint8_t> bgr = ScaleTopFirst(picture, width, height);
        const std::vector<uint8_t> samples = sim::MosaicBayer(bgr.data(), width, height);
        std::vector<uint8_t> still = sim::BuildStill(samples.data(), width, height, compressed);
        if (still.empty())
            return Fail("store", text::QuotedName(image) + ": cannot be stored at this size");
        // Only single stills are measured here. The frames of a clip are judged together, by the
        // size of the finished clip below.
        if (!clip && RefusalOfStill(still.size(), kFrameSpace) == StoredRefusal::TooLarge)
            return Fail("store", text::QuotedName(image) + ": its stored still of " +
                                     std::to_string(still.size()) +
                                     " bytes is larger than the camera library reads");
        stills.push_back(std::move(still));
    }
    std::vector<std::vector<uint8_t>> files;
    if (clip) {
        std::vector<uint8_t> bytes;
        if (!sim::BuildClip(stills, &bytes, &error))
            return Fail("store", error);
        // The clip has to fit both limits; three bytes can express at most 16777215.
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
            return Fail("store", "--to: cannot make folder " + text::QuotedName(folder) + ": " +
                                     ec.message());
    }
    // Counts the files this run has named, unlike `names`, which also holds those that were there
    // before. It decides which message an interruption gets.
    size_t stored = 0;
    for (const std::vector<uint8_t> &bytes : files) {
        // The new file must sort after the folder's last picture when it takes its name. A run
        // of store beside this one may take the same name first: the name is then taken again
        // from the folder as it is now, until one is free; neither file replaces the other.
        std::string name = NewPictureName(names, *kind);
        // One object per file, so each early return below also removes the temporary file through
        // the destructor.
        OutputFile out;
        if (!out.Open((fs::path(folder) / name).string(), &error))
            return Fail("store", error);
        // The stream is buffered, so a full count does not yet mean the bytes reached the disk;
        // Commit flushes and closes the stream and reports what fails then.
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.Stream()) != bytes.size())
            return Fail("store", "cannot write " + text::QuotedName(out.Path()) + ": " +
                                     std::strerror(errno));
        // An interruption that came while the picture was made or written keeps it out: the
        // command stops before naming the file.
        if (InterruptSignal()) {
            // Called explicitly because the destructor would run only after the return expression:
            // this way the temporary file is gone before either message function is called.
            out.Discard();
            if (stored == 0)
                return StoppedBeforeFirstPicture("store", folder, !folderExists);
            return Stopped("store",
                           "the pictures stored so far are kept in " + text::QuotedName(folder));
        }
        // The last argument keeps the complete temporary file when the name is taken, so a retry
        // changes only the name and writes nothing again. If another run took pic-0005 first, the
        // fresh listing ends with it and this file tries pic-0006. After any other failure Commit
        // has already removed the file.
        while (!out.Commit(false, &error, true)) {
            if (!out.NameTaken())
                return Fail("store", error);
            names.clear();
            if (!FolderPictureNames(folder, &names, &error))
                return Fail("store", "--to: " + error);
            name = NewPictureName(names, *kind);
            out.SetPath((fs::path(folder) / name).string());
        }
        names.push_back(name); // sorts last, as made
        ++stored;
        // The picture's place in the camera's order, not a count of this run: the first one stored
        // into a folder of four is picture 5.
        const size_t number = names.size();
        std::printf("stored %s: picture %zu, %s %ux%u, %s, %zu bytes\n",
                    text::QuotedName(out.Path()).c_str(), number, clip ? "clip" : "still", width,
                    height, compressed ? "compressed" : "raw", bytes.size());
        // The file has its final name by now and stays. Asking after the last file too makes an
        // interruption at that moment end as stopped rather than with kExitOk.
        if (InterruptSignal())
            return Stopped("store",
                           "the pictures stored so far are kept in " + text::QuotedName(folder));
    }
    return kExitOk;
}

int RunTuning(const CommandLine &line) {
    if (line.Has("--help"))
        return PrintUsage(kTuningUsage);
    if (!line.Operands().empty())
        return Fail("tuning", "unexpected argument " + text::QuotedName(line.Operands()[0]),
                    kExitUsage);
    // fputs writes the text as it is, so a percent sign in it would not be taken for a format.
    // Nothing else goes to stdout, which lets the output be redirected straight into a .reg file.
    std::fputs(BuiltInRegFile().c_str(), stdout);
    return kExitOk;
}

} // namespace quvira::tools
