// SPDX-License-Identifier: MIT
// ImageProcessor: geometry and settings of the image signal processing, the three tone tables,
// the per-frame white-balance statistics, and the two colour interpolations that turn a bordered
// Bayer picture into the finished 24-bit picture.
//
// Bayer picture (input): the bordered buffer of the decoder, rows of width + 6 bytes, height + 6
// rows, picture sample (row r, column c) at (r + 3)(width + 6) + c + 3. Within every 2 x 2 cell
// that starts at an even picture row and column: blue top left, green top right, green bottom
// left, red bottom right.
// Output: width x height pixels of blue, green, red bytes, rows of 3 x width bytes without gaps;
// the interpolations write rows 1 ... height - 2 and columns 1 ... width - 2 only.
#pragma once

#include "cpu/cpu_level.h"

#include <cstdint>

namespace quvira {

// Values derived from the picture size, recomputed together whenever the size changes.
struct ProcessorGeometry {
    int32_t stride = 0;            // W + 6: row stride of the Bayer buffer
    int32_t diagonal = 0;          // W + 7: from a cell's blue sample to its red one
    int32_t groupsPerRow = 0;      // W / 8: groups of 8 samples in a row
    int32_t rowPairs = 0;          // H / 2
    int32_t cellTotal = 0;         // W * H / 4: 2 x 2 cells of the picture
    int32_t rowPairStep = 0;       // W + 12: from the end of a row pair's samples to the next pair
    int32_t recordsPerRowPair = 0; // 3 * (W / 2): statistics values of one row pair
};

class ImageProcessor {
public:
    // Every default below, geometry for 352 x 288, rowsPerPass 144, and the three tone tables.
    ImageProcessor();

    void SetResolution(uint32_t width, uint32_t height);
    void SetGamma(double g);
    void SetWhiteBalanceGains(double red, double blue);
    void SetSharpenCoring(int16_t v);
    void SetSharpenGain(double w);
    void SetHue(double degrees);
    void SetSaturation(double s);
    void SetStatisticsRotation(double degrees, double scale);
    void SetLumaHigh(int16_t v);
    void SetBrightFraction(double f);
    void SetGainLimits(double redMax, double redMin, double blueMax, double blueMin);
    void SetChromaWindow(int16_t aMax, int16_t aMin, int16_t bMax, int16_t bMin);
    void SetRowsPerPass(uint16_t h);
    void SetRowCursor(uint32_t n);
    void SetOutputOrientation(uint8_t flip, uint8_t mirror);

    // One statistics pass over the next band of row pairs, or, once the cursor has passed the
    // last row pair, the closing step that sets the white-balance gains. `records` holds
    // 3 x width x height / 4 values.
    void CollectStatistics(const uint8_t *bayer, int16_t *records);
    // CollectStatistics with the row kernels of a chosen level (isp/kernel_table.h;
    // CollectStatistics uses the active one); the same records and fields at every level.
    void CollectStatisticsAt(CpuLevel level, const uint8_t *bayer, int16_t *records);

    // The default interpolation: edge-directed green, sharpening, saturation, hue, orientation.
    // Fills the border of `bayer`; `work` is 8 x width x height bytes and may hold `bayer` at its
    // byte 6 x width x height (the working-block layout at 640 x 480).
    void InterpolateEdgeDirected(uint8_t *bayer, uint8_t *output, uint8_t *work);
    // The alternative interpolation: bilinear colours; tone-maps `bayer` in place. `work` is
    // accepted for symmetry with the default interpolation and left untouched.
    void InterpolateBilinear(uint8_t *bayer, uint8_t *output, uint8_t *work);

    double gamma = 0.65;
    uint8_t toneTableRed[256] = {};
    uint8_t toneTableGreen[256] = {};
    uint8_t toneTableBlue[256] = {};
    double gainBlue = 1.0;
    double gainRed = 1.0;
    uint32_t width = 352;
    uint32_t height = 288;
    int16_t greenDirectionThreshold = 10;
    int16_t sharpenCoring = 10;
    int16_t sharpenCoringNegative = -10;
    double sharpenGain = 0.5;
    int16_t sharpenGainQ15 = 16384;
    double hueDegrees = 0.0;
    double saturation = 1.3;
    int16_t chromaCosQ14 = 21299;
    int16_t chromaSinQ14 = 0;
    ProcessorGeometry geometry;
    double statAngleDegrees = 30.0;
    double statScale = 1.0;
    uint16_t rowsPerPass = 0;
    uint32_t rowPairCursor = 0;
    uint32_t lumaHistogram[256] = {};
    int16_t lumaHigh = 230;
    int16_t lumaLow = 50;
    double brightFraction = 0.08;
    uint32_t sumRed = 0;
    uint32_t sumGreen = 0;
    uint32_t sumBlue = 0;
    int16_t chromaAMin = -60;
    int16_t chromaAMax = 120;
    int16_t chromaBMin = -80;
    int16_t chromaBMax = 10;
    double minCellFraction = 0.01;
    uint32_t cellCount = 0;
    double gainRedMax = 1.3;
    double gainRedMin = 0.7;
    double gainBlueMax = 3.0;
    double gainBlueMin = 1.0;
    int16_t statRotationQ14[4] = {14189, -8192, 8192, 14189}; // cos, -sin, sin, cos
    int16_t statScaleQ14 = 16384;
    uint8_t flipVertical = 0;
    uint8_t mirrorHorizontal = 0;
    uint8_t pictureBright = 0;

private:
    // Row kernels at *level, or the plain cell-by-cell pass when level is null.
    void CollectStatisticsWith(const uint8_t *bayer, int16_t *records, const CpuLevel *level);
    void UpdateGeometry();
    void UpdateChromaCoefficients();
    // Green: gamma curve alone. Red and blue: own gain, highlight knee steered by the other
    // site's gain, then the gamma curve.
    void BuildGreenToneTable();
    void BuildColourToneTable(uint8_t *table, double ownGain, double otherGain);

    // The last colour table built from each pair of gains and gamma. Every frame's closing
    // rebuilds the red and blue tables, usually from the gains of the frame before; a table whose
    // inputs are bit for bit the same is copied from here instead of computed again.
    struct ToneTableMemo {
        bool valid = false;
        double ownGain = 0.0, otherGain = 0.0, gamma = 0.0;
        uint8_t table[256] = {};
    };
    ToneTableMemo toneMemo[2];
};

} // namespace quvira
