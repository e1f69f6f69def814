// SPDX-License-Identifier: MIT
// The image signal processing of one frame, as the sequence it is: measure the white-balance
// statistics of the Bayer picture, decide the gains from them, build the tone tables for those
// gains, and interpolate the finished 24-bit picture.
//
// Bayer picture (input): the bordered buffer of the decoder, rows of width + 6 bytes, height + 6
// rows, picture sample (row r, column c) at (r + 3)(width + 6) + c + 3. Within every 2 x 2 cell
// that starts at an even picture row and column: blue top left, green top right, green bottom
// left, red bottom right.
// Output: width x height pixels of blue, green, red bytes, rows of 3 x width bytes without gaps;
// the interpolations write rows 1 ... height - 2 and columns 1 ... width - 2 only.
//
// The settings are one immutable record (ProcessorSettings) built from the choices
// (ProcessorTuning); the only state that passes from one frame to the next is FrameToFrameState.
#pragma once

#include "cpu/cpu_level.h"
#include "isp/interpolation.h"
#include "isp/statistics_rows.h"

#include <cstdint>

namespace quvira {

struct PictureKernels;

// Values derived from the picture size.
struct ProcessorGeometry {
    int32_t stride = 0;            // W + 6: row stride of the Bayer buffer
    int32_t groupsPerRow = 0;      // W / 8: groups of 8 samples in a row
    int32_t rowPairs = 0;          // H / 2
    int32_t cellTotal = 0;         // W * H / 4: 2 x 2 cells of the picture
    int32_t recordsPerRowPair = 0; // 3 * (W / 2): statistics values of one row pair

    static ProcessorGeometry Of(uint32_t width, uint32_t height);
};

// The bounds the decided gains are held to.
struct GainLimits {
    double redMax = 1.3;
    double redMin = 0.7;
    double blueMax = 3.0;
    double blueMin = 1.0;

    bool operator==(const GainLimits &) const = default;
};

// White-balance gains of the red and blue sites (green is never gained).
struct WhiteBalanceGains {
    double red = 1.0;
    double blue = 1.0;
};

// The choices the processor is built from: picture size, output orientation and the tuning, as
// plain numbers. Nothing here is derived from anything else. The tuning's initial values are the
// library's built-in tuning; the registry value of each is derived from them
// (pipeline/tuning_values.h).
struct ProcessorTuning {
    uint32_t width = 352;
    uint32_t height = 288;
    bool flipVertical = false;
    bool mirrorHorizontal = false;
    double gamma = 0.65;
    // White-balance measurement: the cell transform and the window of the white reference.
    double statisticsAngleDegrees = 30.0;
    double statisticsScale = 1.0;
    int16_t lumaHigh = 230;
    double brightFraction = 0.08; // share of all cells the bright window holds at least
    int16_t chromaAMax = 120;
    int16_t chromaAMin = -60;
    int16_t chromaBMax = 10;
    int16_t chromaBMin = -80;
    GainLimits gainLimits;
    // Interpolation: detail gain of each method, coring, saturation and hue.
    double sharpenGainEdgeDirected = 0.2;
    double sharpenGainBilinear = 0.5;
    int16_t sharpenCoring = 10;
    double saturation = 1.3; // held to 0 ... 1.9999 when the settings are built
    double hueDegrees = 0.0;

    bool operator==(const ProcessorTuning &) const = default;
};

// What the statistics read besides the picture.
struct StatisticsSettings {
    ProcessorGeometry geometry;
    RecordCoefficients coefficients{}; // cell rotation and scale, Q14
    int16_t lumaHigh = 0;
    double brightFraction = 0.0;
    int16_t chromaAMin = 0, chromaAMax = 0, chromaBMin = 0, chromaBMax = 0;
};

// Fixed-point values of the interpolations, without the tone tables.
struct InterpolationCoefficients {
    int32_t directionThreshold = 10;
    int32_t coring = 10;
    int32_t gainQ15EdgeDirected = 0;
    int32_t gainQ15Bilinear = 0;
    int32_t cosQ14 = 16384; // saturation x cos(hue)
    int32_t sinQ14 = 0;     // saturation x sin(hue)
};

// Everything the processor's rules read, built once from the choices with every derived value
// computed together; it has no setters, so nothing derived can fall behind what it came from.
class ProcessorSettings {
public:
    explicit ProcessorSettings(const ProcessorTuning &tuning = ProcessorTuning{});

    // The choices the settings were built from (saturation as held).
    const ProcessorTuning &Tuning() const { return tuning_; }
    const ProcessorGeometry &Geometry() const { return statistics_.geometry; }
    const StatisticsSettings &Statistics() const { return statistics_; }
    const GainLimits &Limits() const { return tuning_.gainLimits; }
    double Gamma() const { return tuning_.gamma; }
    const InterpolationCoefficients &Coefficients() const { return coefficients_; }

private:
    ProcessorTuning tuning_;
    StatisticsSettings statistics_;
    InterpolationCoefficients coefficients_;
};

// The measurement of one frame: the luma histogram of its cells, the bright window found in it,
// and the cells accepted as the white reference with the sums of their samples.
struct WhiteBalanceStatistics {
    uint32_t lumaHistogram[256] = {};
    int16_t lumaLow = 0;        // lower bound of the bright window the cells were accepted in
    bool pictureBright = false; // mean cell level at least 30
    uint32_t cellCount = 0;     // accepted cells
    uint32_t sumRed = 0, sumGreen = 0, sumBlue = 0;
};

// What the rules carry from one frame to the next: the bright window's lower bound, which a frame
// with no level holding enough bright cells keeps from the frame before, and the gains of the last
// decision, which the tone tables are built from.
struct FrameToFrameState {
    int16_t lumaLow = 50;
    WhiteBalanceGains gains;
};

// Measures the whole picture with the statistics entries of `kernels` (isp/kernel_table.h):
// writes the cell records to `records` (3 x width x height / 4 values) and returns the histogram,
// window and sums. `previousLumaLow` is the bound kept when no level holds enough bright cells.
WhiteBalanceStatistics MeasureWhiteBalance(const PictureKernels &kernels,
                                           const StatisticsSettings &settings, const uint8_t *bayer,
                                           int16_t *records, int16_t previousLumaLow);

// The gains from a frame's statistics, held to the limits.
WhiteBalanceGains DecideGains(const WhiteBalanceStatistics &statistics, int32_t cellTotal,
                              const GainLimits &limits);

// The three 256-entry tone tables (white-balance gain, highlight knee and gamma in one lookup).
// A table is computed again only when its inputs differ, bit for bit, from those of its last
// build: every frame asks for tables, usually for the gains of the frame before.
class ToneTables {
public:
    void Build(double gamma, const WhiteBalanceGains &gains);
    const uint8_t *Red() const { return red_.table; }
    const uint8_t *Green() const { return green_.table; }
    const uint8_t *Blue() const { return blue_.table; }

private:
    struct Table {
        bool valid = false;
        double ownGain = 0.0, otherGain = 0.0, gamma = 0.0;
        uint8_t table[256] = {};
    };
    Table red_, green_, blue_;
};

class ImageProcessor {
public:
    explicit ImageProcessor(const ProcessorTuning &tuning = ProcessorTuning{});

    // Replaces the settings with those built from `tuning`; the frame-to-frame state stays.
    void Configure(const ProcessorTuning &tuning);

    const ProcessorSettings &Settings() const { return settings_; }
    const FrameToFrameState &State() const { return state_; }
    const ToneTables &Tones() const { return tones_; }

    // Measure: the statistics of the whole picture at the active CPU level (MeasureAt: at a
    // chosen one), keeping the window's lower bound for the next frame.
    WhiteBalanceStatistics Measure(const uint8_t *bayer, int16_t *records);
    WhiteBalanceStatistics MeasureAt(CpuLevel level, const uint8_t *bayer, int16_t *records);
    // Decide: the gains for those statistics under the settings' limits.
    WhiteBalanceGains Decide(const WhiteBalanceStatistics &statistics) const;
    // Tone: the gains from now on, and the tone tables built from them.
    void ApplyGains(const WhiteBalanceGains &gains);
    // Interpolate: `method` with the current settings and tone tables. Both methods fill the
    // border of `bayer`; the edge-directed one uses `work` (isp/interpolation.h), the bilinear one
    // tone-maps `bayer` in place instead.
    void Interpolate(Interpolation method, uint8_t *bayer, uint8_t *output, uint8_t *work) const;
    // What the interpolation `method` reads.
    InterpolationSettings InterpolationSettingsFor(Interpolation method) const;

private:
    ProcessorSettings settings_;
    FrameToFrameState state_;
    ToneTables tones_;
};

} // namespace quvira
