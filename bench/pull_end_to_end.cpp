// SPDX-License-Identifier: MIT
// The command's main job end to end: a camera memory folder of stills made from photographs and
// one clip, pulled to PNG, BMP and JPEG by the quvira command, beside the encoders alone on the
// same pictures: libpng at its default settings and libjpeg-turbo.
//
//   pull_end_to_end QUVIRA PHOTO_FOLDER [WORK_FOLDER]
//
// Per picture it reports the time to read a still from the camera, to develop it, to encode it in
// each format and to write the file (measured in this process through the library's exports and
// the command's own encoders), then the whole `quvira pull` per format with one thread and with
// one per core. The camera's two-second start is taken out of the per-picture figures: it is
// timed alone (`quvira info`) and subtracted. Each whole run is repeated and the median kept.
#include "tools/image_file.h"
#include "tools/output_file.h"

#include "api/registry_settings.h"
#include "cpu/cpu_level.h"
#include "pipeline/stored_picture.h"
#include "platform/memory_registry.h"
#include "quvira.h"

#include <sys/resource.h>

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using quvira::tools::Picture;

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kStills = 24;
constexpr int kClipFrames = 24;
constexpr int kRepeats = 3;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void Die(const std::string &message) {
    std::fprintf(stderr, "pull_end_to_end: %s\n", message.c_str());
    std::exit(1);
}

bool ReadJpeg(const std::string &path, Picture *picture) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!quvira::tools::ReadWholeFile(path, &bytes, &error))
        return false;
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colours = 0;
    bool ok = tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                                  &colours) == 0;
    if (ok) {
        picture->width = uint32_t(width);
        picture->height = uint32_t(height);
        picture->bgr.resize(size_t(width) * height * 3);
        ok = tjDecompress2(handle, bytes.data(), bytes.size(), picture->bgr.data(), width,
                           width * 3, height, TJPF_BGR, TJFLAG_BOTTOMUP) == 0;
    }
    tjDestroy(handle);
    return ok;
}

// A 640 x 480 view of `photo`: scaled (bilinear) to cover the frame at `zoom`, cropped at the
// fraction `shift` of the spare width and height, mirrored when asked.
Picture Frame(const Picture &photo, double zoom, double shift, bool mirror) {
    const double scale =
        std::max(double(kWidth) / photo.width, double(kHeight) / photo.height) * zoom;
    const double spareX = photo.width * scale - kWidth, spareY = photo.height * scale - kHeight;
    Picture out{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 3)};
    for (uint32_t y = 0; y < kHeight; ++y) {
        const double sy = std::clamp((y + spareY * shift) / scale, 0.0, photo.height - 1.001);
        const uint32_t y0 = uint32_t(sy);
        const double fy = sy - y0;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t column = mirror ? kWidth - 1 - x : x;
            const double sx =
                std::clamp((column + spareX * shift) / scale, 0.0, photo.width - 1.001);
            const uint32_t x0 = uint32_t(sx);
            const double fx = sx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](uint32_t px, uint32_t py) {
                    return double(photo.bgr[(size_t(py) * photo.width + px) * 3 + c]);
                };
                const double value = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                     (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
                out.bgr[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(std::lround(value));
            }
        }
    }
    return out;
}

// libpng with nothing set: its default compression level, filters and strategy.
std::vector<uint8_t> LibpngDefault(const Picture &picture) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        Die("libpng failed");
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto *bytes = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_set_bgr(png);
    const size_t row = size_t(picture.width) * 3;
    for (uint32_t y = picture.height; y-- > 0;)
        png_write_row(png, const_cast<png_bytep>(picture.bgr.data() + y * row));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> Turbojpeg(tjhandle handle, const Picture &picture, int quality) {
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int subsampling =
        quality >= quvira::tools::EncodeOptions::kFullColourQuality ? TJSAMP_444 : TJSAMP_420;
    if (tjCompress2(handle, picture.bgr.data(), int(picture.width), int(picture.width) * 3,
                    int(picture.height), TJPF_BGR, &out, &size, subsampling, quality,
                    TJFLAG_BOTTOMUP) != 0)
        Die("libjpeg-turbo failed");
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

// Processor seconds of this thread so far.
double ThreadCpu() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Processor seconds (user and system) of the commands run so far.
double ChildCpu() {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall = 0, cpu = 0;
    double steady = 0; // seconds a picture between the first and the last file written
};

// The pace of a pull once under way, free of the camera's start: the time between the first and
// the last picture file's modification, over the pictures after the first. 0 with fewer than two
// files.
double SteadyPace(const fs::path &folder) {
    std::vector<fs::file_time_type> times;
    for (const auto &entry : fs::directory_iterator(folder))
        times.push_back(entry.last_write_time());
    if (times.size() < 2)
        return 0;
    const auto [first, last] = std::minmax_element(times.begin(), times.end());
    return std::chrono::duration<double>(*last - *first).count() / double(times.size() - 1);
}

// Wall and processor seconds of a command, its output thrown away; dies when it fails.
Timing Run(const std::string &command) {
    const double start = Now(), cpu = ChildCpu();
    if (std::system((command + " > /dev/null").c_str()) != 0)
        Die("failed: " + command);
    return {Now() - start, ChildCpu() - cpu};
}

// The run of median wall time among `runs`.
Timing MedianRun(std::vector<Timing> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Timing &a, const Timing &b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// The library's develop step alone, as it runs inside Quvira_DSC_ReadImage: one pipeline kept
// for the session, each 640 x 480 still repacked in the working block and processed.
class Developer {
public:
    Developer()
        : workBlock(quvira::kWorkBlockSize, 0),
          statistics(quvira::kStatisticsBufferSize / sizeof(int16_t), 0) {
        quvira::platform::MemoryRegistry registry;
        quvira::TuningRecord tuning;
        quvira::LoadTuning(registry, tuning, *pipeline);
        pipeline->SetOutputOrientation(1, 0);
        buffers.workBase = workBlock.data();
        buffers.statistics = statistics.data();
    }
    // Seconds to develop `stored` (a 640 x 480 still) into `out`.
    double Develop(const std::vector<uint8_t> &stored, std::vector<uint8_t> *out) {
        std::memcpy(buffers.workBase + quvira::kFrameAreaOffset, stored.data(), stored.size());
        quvira::FrameDescriptor frame;
        uint8_t info[quvira::kInfoSize];
        const double start = Now();
        if (quvira::DevelopStoredPicture(*pipeline, buffers, kStillKind, uint32_t(stored.size()),
                                         quvira::Interpolation::EdgeDirected, out->data(), frame,
                                         info) != quvira::DevelopOutcome::Developed)
            Die("the pipeline refused a still");
        return Now() - start;
    }

private:
    static constexpr uint8_t kStillKind = 0x02; // a 640 x 480 still
    std::unique_ptr<quvira::ImagePipeline> pipeline = std::make_unique<quvira::ImagePipeline>();
    std::vector<uint8_t> workBlock;
    std::vector<int16_t> statistics;
    quvira::DevelopBuffers buffers;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        Die("usage: pull_end_to_end QUVIRA PHOTO_FOLDER [WORK_FOLDER]");
    const std::string quvira = fs::absolute(argv[1]).string();
    const fs::path photoFolder = argv[2];
    // Without a folder given, a new one of this run's own: two runs at once never share one.
    fs::path work;
    if (argc > 3) {
        work = argv[3];
    } else {
        std::string name = (fs::temp_directory_path() / "quvira-e2e-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            Die("cannot make a work folder in " + fs::temp_directory_path().string());
        work = name;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    // The photographs, colour ones of natural scenes (scikit-image's sample data).
    const char *kPhotos[] = {"astronaut.png",
                             "coffee.png",
                             "chelsea.png",
                             "motorcycle_left.png",
                             "motorcycle_right.png",
                             "rocket.jpg",
                             "grass.png",
                             "gravel.png",
                             "ihc.png",
                             "hubble_deep_field.jpg",
                             "retina.jpg",
                             "color.png"};
    std::vector<Picture> photos;
    for (const char *name : kPhotos) {
        const std::string path = (photoFolder / name).string();
        Picture photo;
        std::string error;
        const bool ok = fs::path(name).extension() == ".jpg"
                            ? ReadJpeg(path, &photo)
                            : quvira::tools::ReadPictureFile(path, &photo, &error);
        if (ok)
            photos.push_back(std::move(photo));
    }
    if (photos.size() < 6)
        Die("found " + std::to_string(photos.size()) + " of the photographs in " +
            Quoted(photoFolder.string()) +
            ": bash bench/run-pull-bench.sh fetches them (Debian's python3-skimage)");

    // The stills: two views of each photograph; the clip: a slow pan over the first one.
    fs::remove_all(work);
    fs::create_directories(work / "source");
    std::vector<Picture> stills;
    std::string stillArgs, clipArgs;
    for (int i = 0; i < kStills; ++i) {
        const Picture &photo = photos[size_t(i) % photos.size()];
        const int view = i / int(photos.size());
        stills.push_back(Frame(photo, 1.0 + 0.3 * view, 0.5 - 0.4 * view, view % 2 == 1));
        const std::string path =
            (work / "source" / ("still-" + std::to_string(i) + ".bmp")).string();
        std::string error;
        if (!quvira::tools::WritePictureFile(path, stills.back(), quvira::tools::PictureFormat::Bmp,
                                             true, &error))
            Die(error);
        stillArgs.append(" ").append(Quoted(path));
    }
    for (int i = 0; i < kClipFrames; ++i) {
        const std::string path =
            (work / "source" / ("frame-" + std::to_string(i) + ".bmp")).string();
        std::string error;
        if (!quvira::tools::WritePictureFile(path,
                                             Frame(photos[0], 1.4, i / double(kClipFrames), false),
                                             quvira::tools::PictureFormat::Bmp, true, &error))
            Die(error);
        clipArgs.append(" ").append(Quoted(path));
    }
    const std::string camera = (work / "camera").string();
    Run(Quoted(quvira) + " store" + stillArgs + " --size 640x480 --to " + Quoted(camera));
    Run(Quoted(quvira) + " store" + clipArgs + " --size 640x480 --clip --to " + Quoted(camera));

    // The stages, one picture at a time in this process, through the library's exports.
    setenv("QUVIRA_DEVICE", ("sim:" + camera).c_str(), 1);
    setenv("QUVIRA_MESSAGES", "stderr", 1);
    int status = 0, level = 0, count = 0, size = 0, isClip = 0, ready = 0;
    if (!Quvira_Init() || !Quvira_Open(0) || !Quvira_DualMode(1, &status, &level) ||
        !Quvira_DSC_GetPicNum(&count) || count != kStills + 1)
        Die("the library did not start on the camera folder");
    std::vector<fs::path> stored;
    for (const auto &entry : fs::directory_iterator(camera))
        stored.push_back(entry.path());
    std::sort(stored.begin(), stored.end());
    // The develop line runs this program's own copy of the pipeline, beside the library's: the
    // same level the library took from QUVIRA_CPU is set for it here.
    if (const char *name = std::getenv("QUVIRA_CPU"))
        if (const std::optional<quvira::CpuLevel> cpu = quvira::ParseCpuLevel(name))
            quvira::SetActiveCpuLevel(*cpu);
    Developer developer;
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 3), developed(buffer.size());
    std::vector<double> readAndDevelop, develop;
    std::vector<Picture> pulled;
    for (int i = 0; i < kStills; ++i) {
        if (!Quvira_DSC_GetPicInfo(i, &size, &isClip))
            Die("no picture information");
        double start = Now();
        if (!Quvira_DSC_ReadImage(i, buffer.data(), &ready))
            Die("the library did not deliver a still");
        readAndDevelop.push_back(Now() - start);
        pulled.push_back(Picture{kWidth, kHeight, buffer});
        std::vector<uint8_t> bytes;
        std::string error;
        if (!quvira::tools::ReadWholeFile(stored[size_t(i)].string(), &bytes, &error))
            Die(error);
        develop.push_back(developer.Develop(bytes, &developed));
    }
    Quvira_Close();

    struct Encoder {
        const char *name;
        std::function<std::vector<uint8_t>(const Picture &)> encode;
        std::vector<double> encodeTimes, writeTimes;
        double total = 0; // wall seconds for all the pictures, encoding and writing
        double cpu = 0;   // and processor seconds
        uint64_t bytes = 0;
    };
    tjhandle jpegHandle = tjInitCompress();
    const int quality = quvira::tools::EncodeOptions::kDefaultJpegQuality;
    auto ours = [](quvira::tools::PictureFormat format) {
        return [format](const Picture &picture) {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!quvira::tools::EncodePicture(picture, format, {}, &bytes, &error))
                Die(error);
            return bytes;
        };
    };
    std::vector<Encoder> encoders = {
        {"png (quvira)", ours(quvira::tools::PictureFormat::Png), {}, {}},
        {"bmp (quvira)", ours(quvira::tools::PictureFormat::Bmp), {}, {}},
        {"jpeg (quvira)", ours(quvira::tools::PictureFormat::Jpeg), {}, {}},
        {"libpng default", LibpngDefault, {}, {}},
        {"libjpeg-turbo q92",
         [&](const Picture &p) { return Turbojpeg(jpegHandle, p, quality); },
         {},
         {}},
    };
    fs::create_directories(work / "written");
    for (Encoder &encoder : encoders) {
        const double all = Now(), allCpu = ThreadCpu();
        for (int i = 0; i < kStills; ++i) {
            double start = Now();
            const std::vector<uint8_t> bytes = encoder.encode(pulled[size_t(i)]);
            encoder.encodeTimes.push_back(Now() - start);
            encoder.bytes += bytes.size();
            std::string error;
            start = Now();
            if (!quvira::tools::WriteFileExclusively((work / "written" / "picture").string(),
                                                     bytes.data(), bytes.size(), true, &error))
                Die(error);
            encoder.writeTimes.push_back(Now() - start);
        }
        encoder.total = Now() - all;
        encoder.cpu = ThreadCpu() - allCpu;
    }
    tjDestroy(jpegHandle);

    const double ms = 1000.0;
    std::printf("End-to-end pull: %d stills of 640x480 from %zu photographs and a clip of %d "
                "frames, %u cores, kernels at level %s (QUVIRA_CPU lowers it)\n\n",
                kStills, photos.size(), kClipFrames, cores,
                quvira::CpuLevelName(quvira::ActiveCpuLevel()));
    std::printf("Per picture, one at a time in one thread (median of %d; mean in brackets):\n",
                kStills);
    const double readDevelop = Median(readAndDevelop), developOnly = Median(develop);
    std::printf("  %-22s %8.2f ms\n", "read from the camera", (readDevelop - developOnly) * ms);
    std::printf("  %-22s %8.2f ms\n", "develop", developOnly * ms);
    for (const Encoder &encoder : encoders)
        std::printf("  %-22s encode %7.2f ms  write %5.2f ms  (both %7.2f ms)  %6.1f KB a "
                    "picture\n",
                    encoder.name, Median(encoder.encodeTimes) * ms, Median(encoder.writeTimes) * ms,
                    encoder.total / kStills * ms, double(encoder.bytes) / kStills / 1000);

    // Whole runs of the command. The camera's start is timed by `info`, which reads no picture.
    const std::string device = " --device " + Quoted("sim:" + camera);
    std::vector<Timing> starts;
    for (int r = 0; r < kRepeats; ++r)
        starts.push_back(Run(Quoted(quvira) + " info" + device));
    const Timing start = MedianRun(starts);
    std::printf("\nWhole `quvira pull` runs (median of %d), the camera's start (%.2f s, `quvira "
                "info`) taken out;\nper picture: wall time, processor time of all threads in "
                "brackets, and the pace once under way\n(between the first and the last file "
                "written: free of the start's spread, which a 24-picture run feels):\n",
                kRepeats, start.wall);
    auto pull = [&](const std::string &format, const std::string &only, unsigned threads) {
        std::vector<Timing> runs;
        std::vector<double> paces;
        for (int r = 0; r < kRepeats; ++r) {
            const fs::path out = work / ("out-" + format);
            fs::remove_all(out);
            runs.push_back(Run(Quoted(quvira) + " pull" + device + " --out " +
                               Quoted(out.string()) + " --format " + format + " --only " + only +
                               " --threads " + std::to_string(threads)));
            paces.push_back(SteadyPace(out));
        }
        const Timing median = MedianRun(runs);
        return Timing{median.wall - start.wall, median.cpu - start.cpu, Median(paces)};
    };
    const std::string stillsOnly = "1-" + std::to_string(kStills);
    const std::string clipOnly = std::to_string(kStills + 1);
    Timing pngAll, pngOne;
    for (const char *format : {"png", "bmp", "jpeg"}) {
        const Timing one = pull(format, stillsOnly, 1);
        const Timing all = pull(format, stillsOnly, cores);
        const Timing clip = pull(format, clipOnly, cores);
        if (std::string(format) == "png") {
            pngAll = all;
            pngOne = one;
        }
        // A format that costs less than the start's spread can come out at or below zero once
        // the start is taken out: its time and ratio then say nothing, and the pace is the figure.
        const auto each = [ms](double wall, int pictures) {
            char text[32] = "  (in the spread)";
            if (wall > 0)
                std::snprintf(text, sizeof text, "%6.2f ms", wall / pictures * ms);
            return std::string(text);
        };
        char ratio[32] = "within the start's spread";
        if (all.wall > 0 && one.wall > 0)
            std::snprintf(ratio, sizeof ratio, "x%.2f", one.wall / all.wall);
        std::printf("  %-4s  %u threads %s (%6.2f) pace %6.2f ms   1 thread %s (%6.2f) pace %6.2f "
                    "ms   whole run %.2f s against %.2f s: %s   clip %s a frame\n",
                    format, cores, each(all.wall, kStills).c_str(), all.cpu / kStills * ms,
                    all.steady * ms, each(one.wall, kStills).c_str(), one.cpu / kStills * ms,
                    one.steady * ms, all.wall + start.wall, one.wall + start.wall, ratio,
                    each(clip.wall, kClipFrames).c_str());
    }

    const Encoder &png = encoders[0], &libpng = encoders[3];
    // The anchor as the pull is measured: the wall time of encoding and writing every picture.
    const double libpngPerPicture = libpng.total / kStills;
    const double speed = libpngPerPicture / (pngAll.wall / kStills);
    const double sizeRatio = double(png.bytes) / double(libpng.bytes);
    std::printf("\nGoals:\n");
    std::printf("  PNG pull per picture (%u threads) against libpng's default encoder alone: x%.1f "
                "(goal at least x8) %s;\n    in processor time (all the pull's threads against "
                "libpng's): x%.1f\n",
                cores, speed, speed >= 8 ? "met" : "NOT MET", libpng.cpu / pngAll.cpu);
    std::printf("  PNG files against libpng's defaults: %.3f of their size (goal at most 1.15) "
                "%s\n",
                sizeRatio, sizeRatio <= 1.15 ? "met" : "NOT MET");
    std::printf("  PNG pull of %d stills, whole run with %u threads against 1: %.2f s against "
                "%.2f s (x%.2f beyond the camera's start; x%.2f in pace)\n",
                kStills, cores, pngAll.wall + start.wall, pngOne.wall + start.wall,
                pngOne.wall / pngAll.wall, pngOne.steady / pngAll.steady);
    std::printf("  PNG pull's pace (%u threads) against libpng's default encoder alone: x%.1f\n",
                cores, libpngPerPicture / pngAll.steady);
    double load[3] = {0, 0, 0};
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = -1;
        std::fclose(file);
    }
    std::printf("  machine load (1, 5, 15 minutes): %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (argc <= 3)
        fs::remove_all(work); // a folder given is kept, with the camera and the pulled files
    return 0;
}
