// SPDX-License-Identifier: MIT
// Every entry of the kernel table at every level this machine runs, against the plain body:
// random and extreme pictures and settings, sizes from the smallest allowed to 640 x 480, guard
// bytes around every buffer and over the part of the work area the kernels must leave alone.
// QUVIRA_TEST_SEED=N repeats a run; the seed in use is printed with every failure.
#include "cpu/cpu_level.h"
#include "isp/image_processor.h"
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "tests/support/cpu_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quvira {
namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer with kGuard guard bytes on either side; Intact says whether they still hold.
class Guarded {
public:
    explicit Guarded(size_t size, uint8_t fill = 0)
        : bytes_(size + 2 * kGuard, kGuardByte), size_(size) {
        if (size > (size_t{1} << 30))
            std::abort(); // no test buffer comes near this
        std::fill(bytes_.begin() + kGuard, bytes_.end() - kGuard, fill);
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

enum class Fill { Zero, Full, Alternating, Stripes, Checker, Random, Bright, Ramp };
const char *FillName(Fill f) {
    switch (f) {
    case Fill::Zero:
        return "zero";
    case Fill::Full:
        return "full";
    case Fill::Alternating:
        return "alternating";
    case Fill::Stripes:
        return "stripes";
    case Fill::Checker:
        return "checker";
    case Fill::Random:
        return "random";
    case Fill::Bright:
        return "bright";
    case Fill::Ramp:
        return "ramp";
    }
    return "?";
}

uint8_t SampleFor(Fill fill, int r, int c, std::mt19937 &rng) {
    switch (fill) {
    case Fill::Zero:
        return 0;
    case Fill::Full:
        return 255;
    case Fill::Alternating:
        return (c & 1) ? 255 : 0;
    case Fill::Stripes:
        return ((c / 3 + r / 2) & 1) ? 250 : 3;
    case Fill::Checker:
        return (((r / 4) ^ (c / 4)) & 1) ? 255 : 0;
    case Fill::Random:
        return static_cast<uint8_t>(rng());
    case Fill::Bright:
        return 254; // the largest sample that still counts in the white sums
    case Fill::Ramp:
        // Every value at every kind of site once a picture has 256 cells: the table lookups by
        // byte shuffles take the index apart in sixteen ranges, and each range boundary must
        // come out right through every table.
        return static_cast<uint8_t>(c / 2 + 32 * (r / 2) + 85 * (c & 1) + 170 * (r & 1));
    }
    return 0;
}

// Settings that reach the corners of the arithmetic: gains, coring, rotation and thresholds.
enum class Tuning {
    Default,
    RandomTables,
    StrongGains,
    NegativeRotation,
    WideCoring,
    CoringBeyondLanes,
    Extreme
};
const char *TuningName(Tuning t) {
    switch (t) {
    case Tuning::Default:
        return "default";
    case Tuning::RandomTables:
        return "random-tables";
    case Tuning::StrongGains:
        return "strong-gains";
    case Tuning::NegativeRotation:
        return "negative-rotation";
    case Tuning::WideCoring:
        return "wide-coring";
    case Tuning::CoringBeyondLanes:
        return "coring-beyond-lanes";
    case Tuning::Extreme:
        return "extreme";
    }
    return "?";
}

struct Tables {
    uint8_t red[256], green[256], blue[256];
};

InterpolationSettings MakeSettings(Tuning tuning, int w, int h, int orientation, Tables &tables,
                                   std::mt19937 &rng) {
    for (int i = 0; i < 256; ++i) {
        tables.red[i] = static_cast<uint8_t>(i);
        tables.green[i] = static_cast<uint8_t>(255 - i / 2);
        tables.blue[i] = static_cast<uint8_t>((i * 3) / 4);
    }
    InterpolationSettings s;
    s.width = w;
    s.height = h;
    s.toneRed = tables.red;
    s.toneGreen = tables.green;
    s.toneBlue = tables.blue;
    s.flipVertical = (orientation & 1) != 0;
    s.mirrorHorizontal = (orientation & 2) != 0;
    s.directionThreshold = 10;
    s.coring = 10;
    s.gainQ15 = 16384;
    s.cosQ14 = 21299;
    s.sinQ14 = 0;
    switch (tuning) {
    case Tuning::Default:
        break;
    case Tuning::RandomTables:
        for (int i = 0; i < 256; ++i) {
            tables.red[i] = static_cast<uint8_t>(rng());
            tables.green[i] = static_cast<uint8_t>(rng());
            tables.blue[i] = static_cast<uint8_t>(rng());
        }
        s.directionThreshold = static_cast<int32_t>(rng() % 64);
        s.coring = static_cast<int32_t>(rng() % 51);
        s.gainQ15 = static_cast<int32_t>(rng() % 65536) - 32768;
        s.cosQ14 = static_cast<int32_t>(rng() % 65536) - 32768;
        s.sinQ14 = static_cast<int32_t>(rng() % 65536) - 32768;
        break;
    case Tuning::StrongGains:
        s.gainQ15 = 32767;
        s.cosQ14 = 32767;
        s.sinQ14 = 32767;
        s.coring = 0;
        s.directionThreshold = 0;
        break;
    case Tuning::NegativeRotation:
        s.gainQ15 = -32768;
        s.cosQ14 = -32768;
        s.sinQ14 = -32768;
        s.coring = -7;
        s.directionThreshold = -1;
        break;
    case Tuning::WideCoring:
        s.coring = 4096;
        s.directionThreshold = 32767;
        break;
    case Tuning::CoringBeyondLanes:
        // Every coefficient fits 16 bits but the coring does not fit the doubled cored detail:
        // the vector entries must hand this to the plain body on the coring alone.
        s.coring = -16300;
        s.gainQ15 = 32767;
        break;
    case Tuning::Extreme:
        // Outside the 16-bit lanes: the vector levels must notice and still match.
        s.coring = 5000;
        s.gainQ15 = 40000;
        s.cosQ14 = -40000;
        s.sinQ14 = 70000;
        s.directionThreshold = 100000;
        break;
    }
    return s;
}

struct Size {
    int w, h;
};

// The smallest allowed size, odd multiples of eight, heights just around the rolling-row limits,
// and the three picture sizes.
constexpr Size kSmallSizes[] = {{8, 4}, {8, 6}, {16, 8}, {8, 12}, {24, 10}, {40, 14}, {72, 16}};
constexpr Size kPictureSizes[] = {{160, 120}, {320, 240}, {640, 480}};

std::string Describe(CpuLevel level, Size size, Fill fill, Tuning tuning, int orientation) {
    return std::string("seed ") + std::to_string(TestSeed()) + " (QUVIRA_TEST_SEED), level " +
           CpuLevelName(level) + ", " + std::to_string(size.w) + "x" + std::to_string(size.h) +
           ", picture " + FillName(fill) + ", settings " + TuningName(tuning) + ", orientation " +
           std::to_string(orientation);
}

// The Bayer picture with noise in its border (the kernels fill it), in a guarded buffer.
Guarded MakeBayer(Size size, Fill fill, std::mt19937 &rng) {
    const int stride = size.w + 6;
    Guarded bayer(static_cast<size_t>(stride) * (size.h + 6));
    for (size_t i = 0; i < bayer.size(); ++i)
        bayer.data()[i] = static_cast<uint8_t>(rng());
    for (int r = 0; r < size.h; ++r) {
        for (int c = 0; c < size.w; ++c)
            bayer.data()[(r + 3) * stride + c + 3] = SampleFor(fill, r, c, rng);
    }
    return bayer;
}

enum class Method { EdgeDirected, Bilinear };

// The reference is the plain bodies by name, not the table's scalar row: a table whose rows
// mix up their entries must not be its own reference.
const PictureKernels kPlainBodies{InterpolateEdgeDirectedPlain, InterpolateBilinearPlain,
                                  StatisticsRecordsPlain, StatisticsAcceptPlain};

bool SameEntries(const PictureKernels &a, const PictureKernels &b) {
    return a.interpolateEdgeDirected == b.interpolateEdgeDirected &&
           a.interpolateBilinear == b.interpolateBilinear &&
           a.statisticsRecords == b.statisticsRecords && a.statisticsAccept == b.statisticsAccept;
}

// The scalar row holds the plain bodies; on x86-64, where every level has bodies, every level
// this processor runs has entries of its own (a row that repeated a lower one would pass every
// comparison below unnoticed); a level above the detected one gets the detected row, never
// entries that would fault.
TEST(KernelLevels, TableRowsAreTheLevelsOwn) {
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

// Runs one case at one level and at the plain reference; every byte of Bayer buffer, output and
// the protected part of the work area must match, and every guard must hold.
void CheckInterpolation(Method method, CpuLevel level, Size size, Fill fill, Tuning tuning,
                        int orientation) {
    SCOPED_TRACE(Describe(level, size, fill, tuning, orientation));
    std::mt19937 rng(TestSeed() ^
                     static_cast<uint32_t>(size.w * 7919 + size.h * 104729 +
                                           static_cast<int>(fill) * 31 +
                                           static_cast<int>(tuning) * 131 + orientation));
    Tables tables;
    const InterpolationSettings settings =
        MakeSettings(tuning, size.w, size.h, orientation, tables, rng);
    const Guarded bayerIn = MakeBayer(size, fill, rng);
    const size_t pixels = static_cast<size_t>(size.w) * size.h;

    auto run = [&](bool reference, Guarded &bayer, Guarded &output, Guarded &work) {
        const PictureKernels &kernels = reference ? kPlainBodies : PictureKernelsAt(level);
        const InterpolateEntry entry = method == Method::EdgeDirected
                                           ? kernels.interpolateEdgeDirected
                                           : kernels.interpolateBilinear;
        entry(bayer.data(), output.data(), work.data(), settings);
    };
    Guarded refBayer = bayerIn, refOutput(3 * pixels, 0x88), refWork(8 * pixels, 0x5A);
    Guarded bayer = bayerIn, output(3 * pixels, 0x88), work(8 * pixels, 0x5A);
    run(true, refBayer, refOutput, refWork);
    run(false, bayer, output, work);

    EXPECT_TRUE(bayer.Intact() && output.Intact() && work.Intact()) << "a guard byte changed";
    EXPECT_TRUE(bayer.Contents() == refBayer.Contents()) << "Bayer buffer differs";
    const std::vector<uint8_t> got = output.Contents(), want = refOutput.Contents();
    if (got != want) {
        size_t i = 0;
        while (got[i] == want[i])
            ++i;
        const size_t pixel = i / 3;
        ADD_FAILURE() << "output differs first at row " << pixel / size.w << ", column "
                      << pixel % size.w << ", byte " << i % 3 << ": " << int(got[i])
                      << " instead of " << int(want[i]);
    }
    // The last 2 x W x H bytes of the work area hold the Bayer picture in the working block.
    const uint8_t *tail = work.data() + 6 * pixels;
    bool tailKept = true;
    for (size_t i = 0; i < 2 * pixels; ++i)
        tailKept = tailKept && tail[i] == 0x5A;
    EXPECT_TRUE(tailKept) << "the kernel wrote into the last 2 x W x H bytes of the work area";
}

constexpr Fill kFills[] = {Fill::Zero,    Fill::Full,   Fill::Alternating, Fill::Stripes,
                           Fill::Checker, Fill::Random, Fill::Ramp};
constexpr Tuning kTunings[] = {
    Tuning::Default,    Tuning::RandomTables,      Tuning::StrongGains, Tuning::NegativeRotation,
    Tuning::WideCoring, Tuning::CoringBeyondLanes, Tuning::Extreme};

void CheckAllCases(Method method) {
    std::cout << "seed " << TestSeed() << ", levels:";
    for (CpuLevel level : LevelsHere())
        std::cout << ' ' << CpuLevelName(level);
    std::cout << '\n';
    for (CpuLevel level : LevelsHere()) {
        // Small sizes: every picture, every setting, every orientation.
        for (Size size : kSmallSizes)
            for (Fill fill : kFills)
                for (Tuning tuning : kTunings)
                    for (int orientation = 0; orientation < 4; ++orientation)
                        CheckInterpolation(method, level, size, fill, tuning, orientation);
        // Picture sizes: random pictures in every setting, the extreme pictures once each.
        for (Size size : kPictureSizes) {
            for (Tuning tuning : kTunings)
                CheckInterpolation(method, level, size, Fill::Random, tuning,
                                   static_cast<int>(tuning) % 4);
            for (Fill fill : kFills)
                CheckInterpolation(method, level, size, fill, Tuning::RandomTables, 1);
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(KernelLevels, EdgeDirectedMatchesThePlainKernel) { CheckAllCases(Method::EdgeDirected); }

TEST(KernelLevels, BilinearMatchesThePlainKernel) { CheckAllCases(Method::Bilinear); }

// The statistics with one level's row kernels against the plain ones: the records (in a guarded
// buffer), the histogram, window, counts and sums, and the gains decided from them.
void CheckStatistics(CpuLevel level, Size size, Fill fill, int setting) {
    SCOPED_TRACE(Describe(level, size, fill, Tuning::Default, 0) + ", statistics setting " +
                 std::to_string(setting));
    std::mt19937 rng(TestSeed() ^ static_cast<uint32_t>(size.w * 31 + size.h * 17 + setting));
    const Guarded bayer = MakeBayer(size, fill, rng);
    const size_t values = 3u * static_cast<size_t>(size.w) * size.h / 4u;
    ProcessorTuning tuning;
    tuning.width = static_cast<uint32_t>(size.w);
    tuning.height = static_cast<uint32_t>(size.h);
    switch (setting) {
    case 0: // defaults
        break;
    case 1: // a wide window, a rotation with negative terms
        tuning.statisticsAngleDegrees = -170.0;
        tuning.statisticsScale = 1.9999;
        tuning.chromaAMax = tuning.chromaBMax = 200;
        tuning.chromaAMin = tuning.chromaBMin = -200;
        tuning.lumaHigh = 255;
        break;
    case 2: // a window of single values
        tuning.chromaAMax = tuning.chromaBMax = tuning.chromaAMin = tuning.chromaBMin = 0;
        break;
    }
    StatisticsSettings settings = ProcessorSettings(tuning).Statistics();
    if (setting == 2) // coefficients at the 16-bit limits
        settings.coefficients = {-32768, 32767, 32767, -32768, -32768};
    Guarded testedRecords(2 * values, 0x7A), plainRecords(2 * values, 0x7A);
    const WhiteBalanceStatistics tested =
        MeasureWhiteBalance(PictureKernelsAt(level), settings, bayer.data(),
                            reinterpret_cast<int16_t *>(testedRecords.data()), 50);
    const WhiteBalanceStatistics plain = MeasureWhiteBalance(
        kPlainBodies, settings, bayer.data(), reinterpret_cast<int16_t *>(plainRecords.data()), 50);
    ASSERT_TRUE(testedRecords.Intact()) << "a guard byte of the records changed";
    ASSERT_TRUE(testedRecords.Contents() == plainRecords.Contents()) << "records differ";
    ASSERT_EQ(0,
              std::memcmp(tested.lumaHistogram, plain.lumaHistogram, sizeof tested.lumaHistogram));
    ASSERT_EQ(tested.lumaLow, plain.lumaLow);
    ASSERT_EQ(tested.pictureBright, plain.pictureBright);
    ASSERT_EQ(tested.cellCount, plain.cellCount);
    ASSERT_EQ(tested.sumRed, plain.sumRed);
    ASSERT_EQ(tested.sumGreen, plain.sumGreen);
    ASSERT_EQ(tested.sumBlue, plain.sumBlue);
    const GainLimits limits;
    const WhiteBalanceGains testedGains = DecideGains(tested, settings.geometry.cellTotal, limits);
    const WhiteBalanceGains plainGains = DecideGains(plain, settings.geometry.cellTotal, limits);
    ASSERT_EQ(testedGains.red, plainGains.red);
    ASSERT_EQ(testedGains.blue, plainGains.blue);
}

TEST(KernelLevels, StatisticsMatchThePlainPass) {
    std::cout << "seed " << TestSeed() << '\n';
    for (CpuLevel level : LevelsHere()) {
        for (Size size : kSmallSizes)
            for (Fill fill : kFills)
                for (int setting = 0; setting < 3; ++setting)
                    CheckStatistics(level, size, fill, setting);
        for (Size size : kPictureSizes)
            for (Fill fill : kFills)
                CheckStatistics(level, size, fill, static_cast<int>(fill) % 3);
        // Row pairs far wider than the library's pictures, every cell accepted and summed: the
        // kernels' narrow running sums must be widened before they overflow.
        for (Fill fill : {Fill::Bright, Fill::Random})
            CheckStatistics(level, {4112, 4}, fill, 1);
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
} // namespace quvira
