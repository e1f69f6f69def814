// SPDX-License-Identifier: MIT
// White-balance statistics of a frame (cell records, luma histogram, bright window, accepted
// cells) and the gain decision made from them.
#include "isp/image_processor.h"

#include "isp/kernel_table.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace quvira {

namespace {

// Below this share of accepted cells a dark picture has no usable white reference.
constexpr double kMinCellFraction = 0.01;

// Room for the peaks of a whole frame's runs of cells; at 640 x 480, 240 row pairs of 5 runs. A
// picture with more runs has its row pairs' peaks written over one another, pieces of a row pair
// at a time, and takes every run in the acceptance.
constexpr uint32_t kPeakRoom = 2048;

} // namespace

WhiteBalanceStatistics MeasureWhiteBalance(const PictureKernels &kernels,
                                           const StatisticsSettings &settings, const uint8_t *bayer,
                                           int16_t *records, int16_t previousLumaLow) {
    const ProcessorGeometry &geometry = settings.geometry;
    const uint32_t rowPairs = static_cast<uint32_t>(geometry.rowPairs);
    const int32_t stride = geometry.stride;
    const uint32_t perRowPair = static_cast<uint32_t>(geometry.recordsPerRowPair);
    // Only whole groups of eight samples are walked; every picture size in use is a multiple of
    // eight wide, and a narrower remainder must not spill into the next row pair's records.
    const uint32_t cellsPerRowPair = static_cast<uint32_t>(geometry.groupsPerRow) * 4u;
    const RecordCoefficients &k = settings.coefficients;

    auto firstBlue = [&](uint32_t j) {
        return bayer + static_cast<size_t>(2 * j + 3) * static_cast<size_t>(stride) + 3;
    };

    WhiteBalanceStatistics result;

    // Records with their histogram and the peaks of their runs, in one sweep of each row pair.
    PartialHistograms partial = {};
    const uint32_t runsPerRowPair = (cellsPerRowPair + kPeakCells - 1) / kPeakCells;
    const bool framePeaks = static_cast<size_t>(runsPerRowPair) * rowPairs <= kPeakRoom;
    uint8_t peaks[kPeakRoom] = {};
    auto rowPeaks = [&](uint32_t j) { return peaks + (framePeaks ? j * runsPerRowPair : 0); };
    constexpr uint32_t kPieceCells = kPeakRoom * kPeakCells;
    for (uint32_t j = 0; j < rowPairs; ++j) {
        int16_t *rowRecords = records + static_cast<size_t>(j) * perRowPair;
        for (uint32_t first = 0; first < cellsPerRowPair; first += kPieceCells) {
            kernels.statisticsRecords(firstBlue(j) + 2 * first, stride,
                                      std::min(kPieceCells, cellsPerRowPair - first),
                                      rowRecords + GroupOffset(first), k, partial, rowPeaks(j));
        }
    }
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t counted = 0;
        for (const auto &histogram : partial)
            counted += histogram[i];
        result.lumaHistogram[i] = counted;
    }

    // Lower bound of the bright window: the level above which the brightest `brightFraction` of
    // the frame's cells lie. The search starts at most at 255, the top of the histogram; when no
    // level holds enough cells (or lumaHigh is negative) the bound of the frame before stays.
    result.lumaLow = previousLumaLow;
    const int16_t lumaHigh = settings.lumaHigh;
    if (lumaHigh >= 0) {
        const double cells = static_cast<double>(geometry.cellTotal);
        uint32_t count = 0;
        for (int i = lumaHigh < 255 ? lumaHigh : 255; i >= 0; --i) {
            count += result.lumaHistogram[i];
            if (static_cast<double>(count) / cells > settings.brightFraction) {
                result.lumaLow = static_cast<int16_t>(i);
                break;
            }
        }
    }

    uint32_t levelSum = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        levelSum += i * result.lumaHistogram[i];
    }
    const uint32_t cellTotal = static_cast<uint32_t>(geometry.cellTotal);
    const uint32_t meanLevel = cellTotal != 0 ? levelSum / cellTotal : 0;
    result.pictureBright = meanLevel >= 30;

    // White reference: bright, near-neutral cells. A cell with a clipped sample still counts as
    // accepted but adds nothing to the sums, since its true colour is unknown.
    const AcceptWindow window{result.lumaLow,      lumaHigh,
                              settings.chromaAMin, settings.chromaAMax,
                              settings.chromaBMin, settings.chromaBMax};
    AcceptSums sums;
    if (!framePeaks)
        std::fill(std::begin(peaks), std::end(peaks), uint8_t{255}); // no run passed over
    for (uint32_t j = 0; j < rowPairs; ++j) {
        for (uint32_t first = 0; first < cellsPerRowPair; first += kPieceCells) {
            kernels.statisticsAccept(firstBlue(j) + 2 * first, stride,
                                     std::min(kPieceCells, cellsPerRowPair - first), k, window,
                                     rowPeaks(j), sums);
        }
    }
    result.cellCount = sums.cells;
    result.sumBlue = sums.blue;
    result.sumGreen = sums.green;
    result.sumRed = sums.red;
    return result;
}

WhiteBalanceGains DecideGains(const WhiteBalanceStatistics &statistics, int32_t cellTotal,
                              const GainLimits &limits) {
    const double share = static_cast<double>(statistics.cellCount) / static_cast<double>(cellTotal);
    double red = 1.0;
    double blue = 1.0;
    if (share < kMinCellFraction && !statistics.pictureBright) {
        // Too few neutral bright cells in a dark picture: no usable white reference.
    } else if (statistics.sumGreen != 0) {
        // Each cell contributes two green samples, hence the factor 0.5.
        if (statistics.sumRed != 0) {
            red = static_cast<double>(statistics.sumGreen) /
                  static_cast<double>(statistics.sumRed) * 0.5;
        }
        if (statistics.sumBlue != 0) {
            blue = static_cast<double>(statistics.sumGreen) /
                   static_cast<double>(statistics.sumBlue) * 0.5;
        }
    }
    // The maximum first, then the minimum: a minimum above its maximum wins.
    if (red > limits.redMax) {
        red = limits.redMax;
    }
    if (red < limits.redMin) {
        red = limits.redMin;
    }
    if (blue > limits.blueMax) {
        blue = limits.blueMax;
    }
    if (blue < limits.blueMin) {
        blue = limits.blueMin;
    }
    return {red, blue};
}

} // namespace quvira
