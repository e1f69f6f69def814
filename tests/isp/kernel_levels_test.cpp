// SPDX-License-Identifier: MIT
// The picture kernels' level harness: every entry of the kernel table, at every level this
// processor runs, held byte for byte to the plain body over one table of cases (kernel x size x
// fill x settings). Each case runs the plain body and the level's entry on copies of the same
// input, with guard bytes around every buffer, and compares everything the kernel leaves behind:
// the output, the Bayer buffer, the protected part of the work area, the statistics' records
// and results. A level's entries are told apart from a lower level's, so that a table row which
// repeats another cannot pass unnoticed.
// QUVIRA_TEST_SEED=N repeats a run; the seed in use is printed with every failure.
#include "cpu/cpu_level.h"
#include "isp/image_processor.h"
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "tests/isp/interpolate_fixture.h"
#include "tests/support/cpu_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quvira::testing {
namespace {

// ---- Buffers -------------------------------------------------------------------------------

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer with kGuard guard bytes on either side; Intact says whether they still hold.
class Guarded {
public:
    explicit Guarded(size_t size, uint8_t fill = 0)
        : bytes_(size + 2 * kGuard, kGuardByte), size_(size) {
        std::fill(bytes_.begin() + kGuard, bytes_.end() - kGuard, fill);
    }
    explicit Guarded(const std::vector<uint8_t> &contents) : Guarded(contents.size()) {
        std::copy(contents.begin(), contents.end(), data());
    }
    uint8_t *data() { return bytes_.data() + kGuard; }
    const uint8_t *data() const { return bytes_.data() + kGuard; }
    size_t size() const { return size_; }
    bool Intact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte)
                return false;
        }
        return true;
    }
    std::vector<uint8_t> Contents() const { return {data(), data() + size_}; }

private:
    std::vector<uint8_t> bytes_;
    size_t size_;
};

// ---- Pictures ------------------------------------------------------------------------------

// The pictures every kernel is held to: the extremes that drive the arithmetic to its clamps and
// its largest steps, patterns that put every value at every kind of site, and random pictures.
enum class Fill {
    Zero,             // every sample 0: clamps low after any negative detail
    Full,             // every sample 255: clamps high, every sample clipped
    Flat,             // one mid value everywhere
    Bright,           // 254, the largest sample that still counts in the white sums
    AlternateColumns, // 0/255 along rows only: the largest column-to-column step
    Checker,          // 0/255 along rows and columns: greens at one extreme, the rest the other
    Blocks,           // 4 x 4 blocks of 0 and 255: edges in both directions, flat between
    Stripes,          // slanted stripes of 3 and 250
    Ramp,             // every value at every kind of site
    Noise,            // independent samples: large differences, clamping, both directions
    Scene,            // shading, a few hard edges, light noise: coring and edge directions
    Neutral,          // bright, nearly grey, a few clipped samples: many cells accepted and summed
};

const char *FillName(Fill fill) {
    switch (fill) {
    case Fill::Zero:
        return "Zero";
    case Fill::Full:
        return "Full";
    case Fill::Flat:
        return "Flat";
    case Fill::Bright:
        return "Bright";
    case Fill::AlternateColumns:
        return "AlternateColumns";
    case Fill::Checker:
        return "Checker";
    case Fill::Blocks:
        return "Blocks";
    case Fill::Stripes:
        return "Stripes";
    case Fill::Ramp:
        return "Ramp";
    case Fill::Noise:
        return "Noise";
    case Fill::Scene:
        return "Scene";
    case Fill::Neutral:
        return "Neutral";
    }
    return "?";
}

// The picture of `fill`, W x H samples without a border.
std::vector<uint8_t> MakeFill(Fill fill, int w, int h, std::mt19937 &rng) {
    if (fill == Fill::Scene)
        return MakePicture(PictureKind::Scene, w, h, rng);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h);
    std::uniform_int_distribution<int> near(-12, 12);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            int v = 0;
            switch (fill) {
            case Fill::Zero:
                break;
            case Fill::Full:
                v = 255;
                break;
            case Fill::Flat:
                v = 120;
                break;
            case Fill::Bright:
                v = 254;
                break;
            case Fill::AlternateColumns:
                v = (c & 1) ? 255 : 0;
                break;
            case Fill::Checker:
                v = ((r + c) & 1) ? 255 : 0;
                break;
            case Fill::Blocks:
                v = (((r / 4) ^ (c / 4)) & 1) ? 255 : 0;
                break;
            case Fill::Stripes:
                v = ((c / 3 + r / 2) & 1) ? 250 : 3;
                break;
            case Fill::Ramp:
                // Every value at every kind of site once a picture has 256 cells: the table
                // lookups by byte shuffles take the index apart in sixteen ranges, and each
                // range boundary must come out right through every table.
                v = c / 2 + 32 * (r / 2) + 85 * (c & 1) + 170 * (r & 1);
                break;
            case Fill::Noise:
                v = static_cast<int>(rng() & 0xFF);
                break;
            case Fill::Neutral:
                v = std::min(255, 150 + r % 64 + near(rng));
                break;
            case Fill::Scene:
                break;
            }
            picture[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(v);
        }
    }
    return picture;
}

struct Size {
    int w, h;
};

// ---- Settings ------------------------------------------------------------------------------

// The interpolations' settings: the corners of the arithmetic (gains, coring, rotation and
// thresholds at and beyond the 16-bit lanes, which the vector entries must notice and hand to the
// plain body) and the processor's own values. A case runs in every orientation or in its own.
struct LevelSettings {
    SettingsCase values;       // width and height unused: each case has its own size
    bool randomValues = false; // threshold, coring and coefficients drawn at random instead
};

const LevelSettings kInterpolationCases[] = {
    {{"SpreadTables", 0, 0, Tables::Spread, 10, 16384, 21299, 0, false, false}},
    {{"Random", 0, 0, Tables::DistinctRandom, 0, 0, 0, 0, true, false}, true},
    {{"StrongGains", 0, 0, Tables::Spread, 0, 32767, 32767, 32767, false, true, 0}},
    {{"NegativeRotation", 0, 0, Tables::Spread, -7, -32768, -32768, -32768, true, true, -1}},
    {{"WideCoring", 0, 0, Tables::Spread, 4096, 16384, 21299, 0, false, false, 32767}},
    // Every coefficient fits 16 bits but the coring does not fit the doubled cored detail: the
    // vector entries must hand this to the plain body on the coring alone.
    {{"CoringBeyondLanes", 0, 0, Tables::Spread, -16300, 32767, 21299, 0, true, false}},
    {{"BeyondLanes", 0, 0, Tables::Spread, 5000, 40000, -40000, 70000, false, true, 100000}},
    {kSettingsCases[0]}, // the processor's defaults
    {kSettingsCases[1]}, // hue 30
    {kSettingsCases[2]}, // hue -120, full saturation
    {kSettingsCases[4]}, // no coring, a gain just under one
    {kSettingsCases[5]}, // coring 50
    // Saturation 2.5 and a gain of 1.25: outside the 16-bit lanes.
    {{"WideCoefficients", 0, 0, Tables::DistinctRandom, 5, 40960, 35472, -20480, true, true}},
};

// Bit 0 flips, bit 1 mirrors.
int OwnOrientation(const LevelSettings &k) {
    return (k.values.flip ? 1 : 0) | (k.values.mirror ? 2 : 0);
}

// The settings of one case; `tables` holds the tone tables they point at.
InterpolationSettings MakeInterpolationSettings(const LevelSettings &k, Size size, int orientation,
                                                ReferenceSettings &tables, std::mt19937 &rng) {
    tables = MakeSettings(k.values, rng);
    tables.width = size.w;
    tables.height = size.h;
    tables.flip = (orientation & 1) != 0;
    tables.mirror = (orientation & 2) != 0;
    if (k.randomValues) {
        tables.threshold = static_cast<int>(rng() % 64);
        tables.coring = static_cast<int>(rng() % 51);
        tables.gainQ15 = static_cast<int>(rng() % 65536) - 32768;
        tables.cosQ14 = static_cast<int>(rng() % 65536) - 32768;
        tables.sinQ14 = static_cast<int>(rng() % 65536) - 32768;
    }
    return ToLibrary(tables);
}

// The statistics' settings: the cell rotation and scale, and the window of the white reference.
enum class Window {
    Default,     // the processor's
    Wide,        // chroma -200 ... 200
    WideAllLuma, // chroma -200 ... 200, every luma level up to 255
    Point,       // chroma 0 ... 0
};

struct StatisticsCase {
    const char *name;
    double degrees, scale;
    Window window;
    bool limits = false; // the Q14 coefficients set to the ends of the 16-bit range directly
};

// The default rotation, one with both sines negative and a scale near its 16-bit top, a zero
// scale that zeroes both colour differences, and coefficients at the ends of the 16-bit range,
// where the sums of products are largest.
const StatisticsCase kStatisticsCases[] = {
    {"Defaults", 30.0, 1.0, Window::Default},
    {"Minus170AllLuma", -170.0, 1.9999, Window::WideAllLuma},
    {"PointWindowAtTheLimits", 30.0, 1.0, Window::Point, true},
    {"WideWindow", 30.0, 1.0, Window::Wide},
    {"Minus170Scale1_9999", -170.0, 1.9999, Window::Wide},
    {"ScaleZero", 45.0, 0.0, Window::Wide},
    {"CoefficientsAtTheLimits", 0.0, 1.0, Window::Wide, true},
};

StatisticsSettings MakeStatisticsSettings(const StatisticsCase &k, Size size) {
    ProcessorTuning tuning;
    tuning.width = static_cast<uint32_t>(size.w);
    tuning.height = static_cast<uint32_t>(size.h);
    tuning.statisticsAngleDegrees = k.degrees;
    tuning.statisticsScale = k.scale;
    if (k.window == Window::Wide || k.window == Window::WideAllLuma) {
        tuning.chromaAMax = tuning.chromaBMax = 200;
        tuning.chromaAMin = tuning.chromaBMin = -200;
    }
    if (k.window == Window::WideAllLuma)
        tuning.lumaHigh = 255;
    if (k.window == Window::Point)
        tuning.chromaAMax = tuning.chromaBMax = tuning.chromaAMin = tuning.chromaBMin = 0;
    StatisticsSettings settings = ProcessorSettings(tuning).Statistics();
    if (k.limits)
        settings.coefficients = {-32768, 32767, 32767, -32768, -32768};
    return settings;
}

// ---- The table of cases --------------------------------------------------------------------

enum class Kernel { EdgeDirected, Bilinear, Statistics };

// One row of the table: every size x fill x setting (indices into the kernel's settings table,
// none for all of them), each in every orientation or in the setting's own. The statistics have
// no orientation.
struct CaseRow {
    std::vector<Kernel> kernels;
    std::vector<Size> sizes;
    std::vector<Fill> fills;
    std::vector<int> settings;
    bool everyOrientation;
};

const std::vector<Fill> kEveryFill = {
    Fill::Zero,    Fill::Full,   Fill::Flat,    Fill::Bright, Fill::AlternateColumns,
    Fill::Checker, Fill::Blocks, Fill::Stripes, Fill::Ramp,   Fill::Noise,
    Fill::Scene,   Fill::Neutral};
const std::vector<Kernel> kInterpolations = {Kernel::EdgeDirected, Kernel::Bilinear};

// The smallest allowed size; widths of one, odd and even numbers of 8-column groups; widths
// around the narrow-picture cut-over and one run of staged columns (72, 136); heights of a few
// rows, around the rolling-row limits and a little past them.
const std::vector<Size> kSmallSizes = {{8, 4},   {8, 6},   {8, 8},   {8, 10},  {8, 12},
                                       {16, 8},  {24, 6},  {24, 10}, {40, 10}, {40, 14},
                                       {40, 18}, {72, 12}, {72, 16}, {136, 6}};
const std::vector<Size> kPictureSizes = {{160, 120}, {320, 240}, {640, 480}};

// The camera's sizes run every fill in random settings and in the processor's values with their
// hues, coring and coefficients, and random pictures and scenes in the settings at the corners of
// the arithmetic (indices in kInterpolationCases).
const std::vector<int> kPictureSettings = {1, 7, 8, 9, 10, 11, 12};
const std::vector<int> kCornerSettings = {0, 2, 3, 4, 5, 6};

const std::vector<CaseRow> kCaseTable = {
    // Small pictures: every fill, every setting, every orientation.
    {kInterpolations, kSmallSizes, kEveryFill, {}, true},
    {{Kernel::Statistics}, kSmallSizes, kEveryFill, {}, false},
    // The camera's sizes, each setting in its own orientation.
    {kInterpolations, kPictureSizes, kEveryFill, kPictureSettings, false},
    {kInterpolations, kPictureSizes, {Fill::Noise, Fill::Scene}, kCornerSettings, false},
    {{Kernel::Statistics}, kPictureSizes, kEveryFill, {}, false},
    // Row pairs far wider than the library's pictures, every cell accepted and summed: the
    // statistics kernels' narrow running sums must be widened before they overflow.
    {{Kernel::Statistics}, {{4112, 4}}, {Fill::Bright, Fill::Noise, Fill::Neutral}, {1}, false},
};

struct Case {
    Kernel kernel;
    Size size;
    Fill fill;
    int setting;
    int orientation;
};

size_t SettingCount(Kernel kernel) {
    return kernel == Kernel::Statistics ? std::size(kStatisticsCases)
                                        : std::size(kInterpolationCases);
}

// The table's rows spelled out for one kernel.
std::vector<Case> CasesOf(Kernel kernel) {
    std::vector<Case> cases;
    for (const CaseRow &row : kCaseTable) {
        if (std::find(row.kernels.begin(), row.kernels.end(), kernel) == row.kernels.end())
            continue;
        std::vector<int> settings = row.settings;
        if (settings.empty()) {
            for (size_t i = 0; i < SettingCount(kernel); ++i)
                settings.push_back(static_cast<int>(i));
        }
        for (Size size : row.sizes) {
            for (Fill fill : row.fills) {
                for (int setting : settings) {
                    std::vector<int> orientations = {0};
                    if (kernel != Kernel::Statistics) {
                        if (row.everyOrientation)
                            orientations = {0, 1, 2, 3};
                        else
                            orientations = {OwnOrientation(kInterpolationCases[setting])};
                    }
                    for (int orientation : orientations)
                        cases.push_back({kernel, size, fill, setting, orientation});
                }
            }
        }
    }
    return cases;
}

std::string Describe(CpuLevel level, const Case &c) {
    const char *setting = c.kernel == Kernel::Statistics
                              ? kStatisticsCases[c.setting].name
                              : kInterpolationCases[c.setting].values.name;
    return std::string("seed ") + std::to_string(TestSeed()) + " (QUVIRA_TEST_SEED), level " +
           CpuLevelName(level) + ", " + std::to_string(c.size.w) + "x" + std::to_string(c.size.h) +
           ", picture " + FillName(c.fill) + ", settings " + setting + ", orientation " +
           std::to_string(c.orientation);
}

// Each case's own random numbers, the same at every level of one run.
std::mt19937 CaseRandom(const Case &c) {
    return std::mt19937(TestSeed() ^ static_cast<uint32_t>(c.size.w * 7919 + c.size.h * 104729 +
                                                           static_cast<int>(c.fill) * 31 +
                                                           c.setting * 131 + c.orientation * 7 +
                                                           static_cast<int>(c.kernel) * 1009));
}

// ---- The fixture ---------------------------------------------------------------------------

// The reference is the plain bodies by name, not the table's scalar row: a table whose rows
// mix up their entries must not be its own reference.
const PictureKernels kPlainBodies{InterpolateEdgeDirectedPlain, InterpolateBilinearPlain,
                                  StatisticsRecordsPlain, StatisticsAcceptPlain};

// Walks the levels this processor runs. The plain body runs once per case, and each level's
// entry on its own copies of the same input; a level whose entry is the plain body itself (the
// scalar level, and every level where the build has no vector bodies) has nothing to compare.
class KernelLevels : public ::testing::Test {
protected:
    // Every case of `kernel`; the first case that fails ends the run, since the ones after it
    // mostly repeat its fault.
    template <typename Check> void RunCases(Kernel kernel, Check check) {
        const std::vector<Case> cases = CasesOf(kernel);
        std::cout << "seed " << TestSeed() << ", " << cases.size() << " cases, levels:";
        for (CpuLevel level : LevelsHere())
            std::cout << ' ' << CpuLevelName(level);
        std::cout << '\n';
        for (const Case &c : cases) {
            check(c);
            if (HasFailure())
                return;
        }
    }

    void CheckInterpolation(Kernel kernel, const Case &c);
    void CheckStatistics(const Case &c);
};

// One interpolation case at every level against the plain body. The work areas start with
// different contents, so a level whose output depends on scratch it has not written differs;
// the edge-directed method must leave the work area's last part alone (the working block keeps
// the Bayer picture there), the bilinear method the whole of it. The bilinear method maps the
// Bayer buffer in place, so a second call, on what the first left, must agree too.
void KernelLevels::CheckInterpolation(Kernel kernel, const Case &c) {
    std::mt19937 rng = CaseRandom(c);
    ReferenceSettings tables;
    const InterpolationSettings settings = MakeInterpolationSettings(
        kInterpolationCases[c.setting], c.size, c.orientation, tables, rng);
    const std::vector<uint8_t> picture = MakeFill(c.fill, c.size.w, c.size.h, rng);
    const size_t pixels = static_cast<size_t>(c.size.w) * c.size.h;
    const size_t workBytes = kWorkBytesPerPixel * pixels;
    const size_t keptFrom = kernel == Kernel::Bilinear
                                ? 0
                                : (kWorkBytesPerPixel - kWorkUntouchedBytesPerPixel) * pixels;
    auto entryOf = [kernel](const PictureKernels &kernels) {
        return kernel == Kernel::EdgeDirected ? kernels.interpolateEdgeDirected
                                              : kernels.interpolateBilinear;
    };
    const Guarded bayerIn(MakeBayer(picture, c.size.w, c.size.h, rng));
    const int calls = kernel == Kernel::Bilinear ? 2 : 1;

    // What the plain body leaves after each call.
    std::vector<std::vector<uint8_t>> plainBayer, plainOutput;
    Guarded bayer = bayerIn, output(3 * pixels, kRingFill), work(workBytes, 0x00);
    for (int call = 0; call < calls; ++call) {
        entryOf(kPlainBodies)(bayer.data(), output.data(), work.data(), settings);
        plainBayer.push_back(bayer.Contents());
        plainOutput.push_back(output.Contents());
    }

    for (CpuLevel level : LevelsHere()) {
        const InterpolateEntry entry = entryOf(PictureKernelsAt(level));
        if (entry == entryOf(kPlainBodies))
            continue;
        SCOPED_TRACE(Describe(level, c));
        bayer = bayerIn, output = Guarded(3 * pixels, kRingFill), work = Guarded(workBytes, 0x5A);
        for (int call = 0; call < calls; ++call) {
            SCOPED_TRACE(call == 0 ? "first call" : "second call");
            entry(bayer.data(), output.data(), work.data(), settings);
            EXPECT_TRUE(bayer.Intact() && output.Intact() && work.Intact())
                << "a guard byte changed";
            EXPECT_TRUE(bayer.Contents() == plainBayer[call]) << "the Bayer buffers differ";
            EXPECT_TRUE(SamePicture(output.Contents(), plainOutput[call], c.size.w));
            const uint8_t *kept = work.data() + keptFrom, *end = work.data() + workBytes;
            EXPECT_TRUE(std::all_of(kept, end, [](uint8_t b) { return b == 0x5A; }))
                << "the kernel wrote into the work area from byte " << keptFrom << " on";
        }
    }

    // The working block at the largest size: the edge-directed method with the Bayer picture
    // inside its own work area's part it leaves alone, as the pipeline places it, at every level
    // the plain body included, gives the picture and the bordered Bayer picture of separate
    // buffers.
    const bool block = kernel == Kernel::EdgeDirected && c.size.w == 640 && c.size.h == 480 &&
                       (c.fill == Fill::Noise || c.fill == Fill::Scene) &&
                       c.setting == kCornerSettings.front();
    for (CpuLevel level : block ? LevelsHere() : std::vector<CpuLevel>{}) {
        SCOPED_TRACE(Describe(level, c) + ", the Bayer picture inside the work area");
        Guarded shared(workBytes, 0x5A);
        const std::vector<uint8_t> bayerBytes = bayerIn.Contents();
        std::copy(bayerBytes.begin(), bayerBytes.end(), shared.data() + keptFrom);
        output = Guarded(3 * pixels, kRingFill);
        entryOf(PictureKernelsAt(level))(shared.data() + keptFrom, output.data(), shared.data(),
                                         settings);
        EXPECT_TRUE(shared.Intact() && output.Intact()) << "a guard byte changed";
        EXPECT_TRUE(SamePicture(output.Contents(), plainOutput[0], c.size.w));
        EXPECT_TRUE(
            std::equal(plainBayer[0].begin(), plainBayer[0].end(), shared.data() + keptFrom))
            << "the Bayer picture and its border differ from the plain body's after the call";
    }
}

// The statistics with each level's row kernels against the plain ones: the records (in a
// guarded buffer), the histogram, window, counts and sums, and the gains decided from them.
void KernelLevels::CheckStatistics(const Case &c) {
    std::mt19937 rng = CaseRandom(c);
    const Guarded bayer(
        MakeBayer(MakeFill(c.fill, c.size.w, c.size.h, rng), c.size.w, c.size.h, rng));
    const StatisticsSettings settings = MakeStatisticsSettings(kStatisticsCases[c.setting], c.size);
    const size_t records = 3u * static_cast<size_t>(c.size.w) * c.size.h / 4u;
    Guarded plainRecords(2 * records, 0x7A);
    const WhiteBalanceStatistics plain = MeasureWhiteBalance(
        kPlainBodies, settings, bayer.data(), reinterpret_cast<int16_t *>(plainRecords.data()), 50);
    const GainLimits limits;
    const WhiteBalanceGains plainGains = DecideGains(plain, settings.geometry.cellTotal, limits);

    for (CpuLevel level : LevelsHere()) {
        const PictureKernels &kernels = PictureKernelsAt(level);
        if (kernels.statisticsRecords == kPlainBodies.statisticsRecords &&
            kernels.statisticsAccept == kPlainBodies.statisticsAccept)
            continue;
        SCOPED_TRACE(Describe(level, c));
        Guarded testedRecords(2 * records, 0x7A);
        const WhiteBalanceStatistics tested = MeasureWhiteBalance(
            kernels, settings, bayer.data(), reinterpret_cast<int16_t *>(testedRecords.data()), 50);
        EXPECT_TRUE(testedRecords.Intact()) << "a guard byte of the records changed";
        EXPECT_TRUE(testedRecords.Contents() == plainRecords.Contents()) << "the records differ";
        EXPECT_EQ(
            0, std::memcmp(tested.lumaHistogram, plain.lumaHistogram, sizeof tested.lumaHistogram))
            << "the histograms differ";
        EXPECT_EQ(tested.lumaLow, plain.lumaLow);
        EXPECT_EQ(tested.pictureBright, plain.pictureBright);
        EXPECT_EQ(tested.cellCount, plain.cellCount);
        EXPECT_EQ(tested.sumRed, plain.sumRed);
        EXPECT_EQ(tested.sumGreen, plain.sumGreen);
        EXPECT_EQ(tested.sumBlue, plain.sumBlue);
        const WhiteBalanceGains gains = DecideGains(tested, settings.geometry.cellTotal, limits);
        EXPECT_EQ(gains.red, plainGains.red);
        EXPECT_EQ(gains.blue, plainGains.blue);
    }
}

bool SameEntries(const PictureKernels &a, const PictureKernels &b) {
    return a.interpolateEdgeDirected == b.interpolateEdgeDirected &&
           a.interpolateBilinear == b.interpolateBilinear &&
           a.statisticsRecords == b.statisticsRecords && a.statisticsAccept == b.statisticsAccept;
}

// The scalar row holds the plain bodies; on x86-64, where every level has bodies, every level
// this processor runs has entries of its own (a row that repeated a lower one would pass every
// comparison unnoticed); a level above the detected one gets the detected row, never entries
// that would fault.
TEST_F(KernelLevels, TableRowsAreTheLevelsOwn) {
    EXPECT_TRUE(SameEntries(PictureKernelsAt(CpuLevel::Scalar), kPlainBodies));
    const CpuLevel detected = DetectCpuLevel();
    for (CpuLevel level : kCpuLevels) {
        SCOPED_TRACE(CpuLevelName(level));
        if (level > detected) {
            EXPECT_EQ(&PictureKernelsAt(level), &PictureKernelsAt(detected));
            continue;
        }
#if defined(QUVIRA_VECTOR_WIDE)
        for (CpuLevel lower : kCpuLevels) {
            if (lower >= level)
                break;
            const PictureKernels &row = PictureKernelsAt(level), &below = PictureKernelsAt(lower);
            EXPECT_NE(row.interpolateEdgeDirected, below.interpolateEdgeDirected);
            EXPECT_NE(row.interpolateBilinear, below.interpolateBilinear);
            EXPECT_NE(row.statisticsRecords, below.statisticsRecords);
            EXPECT_NE(row.statisticsAccept, below.statisticsAccept);
        }
#endif
    }
}

TEST_F(KernelLevels, EdgeDirectedMatchesThePlainKernel) {
    RunCases(Kernel::EdgeDirected,
             [&](const Case &c) { CheckInterpolation(Kernel::EdgeDirected, c); });
}

TEST_F(KernelLevels, BilinearMatchesThePlainKernel) {
    RunCases(Kernel::Bilinear, [&](const Case &c) { CheckInterpolation(Kernel::Bilinear, c); });
}

TEST_F(KernelLevels, StatisticsMatchThePlainPass) {
    RunCases(Kernel::Statistics, [&](const Case &c) { CheckStatistics(c); });
}

// A dark picture whose only bright cells sit at the ends of the 64-cell runs that the acceptance
// passes over by their peaks: in every run of some row pairs, in every other run of others (so
// that dark runs are passed over between bright ones, and at the end), and at one cell moving
// along the rest. With a bright window of 0.1 % of the cells each bright, grey cell is accepted
// and summed, and no dark one: a run whose peak is taken too low, or credited to its neighbour,
// or a pass over a run that goes too far, changes the count. 16 x 4400 has more runs than the
// measurement keeps peaks for, and takes every run.
TEST_F(KernelLevels, StatisticsAcceptBrightCellsAtTheEndsOfRuns) {
    constexpr uint8_t kDark = 20, kBright = 200;
    for (const Size size :
         {Size{640, 480}, Size{320, 240}, Size{160, 120}, Size{40, 10}, Size{16, 4400}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const uint32_t stride = static_cast<uint32_t>(size.w) + 6;
        const uint32_t cells = static_cast<uint32_t>(size.w) / 2;
        std::vector<uint8_t> bayer(static_cast<size_t>(stride) * (size.h + 6), kDark);
        uint32_t bright = 0;
        for (uint32_t j = 0; j < static_cast<uint32_t>(size.h) / 2; ++j) {
            std::set<uint32_t> marked;
            for (uint32_t start = 0; start < cells && j % 3 != 2; start += 64) {
                // j % 3 == 0: every run; 1: runs 1, 3, ... only.
                if (j % 3 == 1 && (start / 64) % 2 == 0)
                    continue;
                marked.insert(start);
                marked.insert(std::min(start + 63, cells - 1));
            }
            if (j % 3 == 2)
                marked.insert(j * 7 % cells);
            for (uint32_t cell : marked)
                for (uint32_t y : {0u, 1u})
                    for (uint32_t x : {0u, 1u})
                        bayer[(2 * j + 3 + y) * stride + 2 * cell + 3 + x] = kBright;
            bright += static_cast<uint32_t>(marked.size());
        }
        ProcessorTuning tuning;
        tuning.width = static_cast<uint32_t>(size.w);
        tuning.height = static_cast<uint32_t>(size.h);
        tuning.brightFraction = 0.001;
        const StatisticsSettings settings = ProcessorSettings(tuning).Statistics();
        std::vector<int16_t> records(3u * static_cast<size_t>(size.w) * size.h / 4u);
        for (CpuLevel level : LevelsHere()) {
            SCOPED_TRACE(CpuLevelName(level));
            const WhiteBalanceStatistics measured = MeasureWhiteBalance(
                PictureKernelsAt(level), settings, bayer.data(), records.data(), 0);
            EXPECT_EQ(measured.lumaLow, kBright);
            EXPECT_EQ(measured.cellCount, bright);
            EXPECT_EQ(measured.sumBlue, bright * kBright);
            EXPECT_EQ(measured.sumGreen, 2 * bright * kBright);
            EXPECT_EQ(measured.sumRed, bright * kBright);
        }
    }
}

} // namespace
} // namespace quvira::testing
