// SPDX-License-Identifier: MIT
// Per-frame white-balance statistics: cell records, luma histogram, bright window and the gains.
#include "isp/image_processor.h"

#include "isp/fixed_point.h"
#include "isp/kernel_table.h"

namespace quvira {

void ImageProcessor::CollectStatistics(const uint8_t *bayer, int16_t *records) {
    CollectStatisticsAt(ActiveCpuLevel(), bayer, records);
}

void ImageProcessor::CollectStatisticsAt(CpuLevel level, const uint8_t *bayer, int16_t *records) {
    const PictureKernels &kernels = PictureKernelsAt(level);
    const uint32_t rowPairs = static_cast<uint32_t>(geometry.rowPairs);
    const uint32_t c = rowPairCursor;

    if (c >= rowPairs) {
        // Closing: turn the sums of the accepted cells into the frame's gains.
        const double share =
            static_cast<double>(cellCount) / static_cast<double>(geometry.cellTotal);
        double red = 1.0;
        double blue = 1.0;
        if (share < minCellFraction && pictureBright == 0) {
            // Too few neutral bright cells in a dark picture: no usable white reference.
        } else if (sumGreen != 0) {
            // Each cell contributes two green samples, hence the factor 0.5.
            if (sumRed != 0) {
                red = static_cast<double>(sumGreen) / static_cast<double>(sumRed) * 0.5;
            }
            if (sumBlue != 0) {
                blue = static_cast<double>(sumGreen) / static_cast<double>(sumBlue) * 0.5;
            }
        }
        // The maximum first, then the minimum: a minimum above its maximum wins.
        if (red > gainRedMax) {
            red = gainRedMax;
        }
        if (red < gainRedMin) {
            red = gainRedMin;
        }
        if (blue > gainBlueMax) {
            blue = gainBlueMax;
        }
        if (blue < gainBlueMin) {
            blue = gainBlueMin;
        }
        SetWhiteBalanceGains(red, blue);
        rowPairCursor = 0;
        return;
    }

    // One pass over the band of row pairs c ... c + n - 1.
    const uint32_t n = rowsPerPass < rowPairs - c ? rowsPerPass : rowPairs - c;
    const int32_t stride = geometry.stride;
    const uint32_t perRowPair = static_cast<uint32_t>(geometry.recordsPerRowPair);
    // Only whole groups of eight samples are walked; every picture size in use is a multiple of
    // eight wide, and a narrower remainder must not spill into the next row pair's records.
    const uint32_t cellsPerRowPair = static_cast<uint32_t>(geometry.groupsPerRow) * 4u;
    const RecordCoefficients k{statRotationQ14[0], statRotationQ14[1], statRotationQ14[2],
                               statRotationQ14[3], statScaleQ14};

    auto firstBlue = [&](uint32_t j) {
        return bayer + static_cast<size_t>(2 * j + 3) * static_cast<size_t>(stride) + 3;
    };

    // Records with their histogram, in one sweep of each row pair.
    PartialHistograms partial = {};
    for (uint32_t j = c; j < c + n; ++j) {
        kernels.statisticsRecords(firstBlue(j), stride, cellsPerRowPair,
                                  records + static_cast<size_t>(j) * perRowPair, k, partial);
    }
    rowPairCursor = c + rowsPerPass;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t counted = 0;
        for (const auto &histogram : partial)
            counted += histogram[i];
        lumaHistogram[i] = c == 0 ? counted : lumaHistogram[i] + counted;
    }

    // Lower bound of the bright window: the level above which the brightest `brightFraction` of
    // all the frame's cells lie. The search starts at most at 255, the top of the histogram.
    if (lumaHigh >= 0) {
        const double cells = static_cast<double>(geometry.cellTotal);
        uint32_t count = 0;
        for (int i = lumaHigh < 255 ? lumaHigh : 255; i >= 0; --i) {
            count += lumaHistogram[i];
            if (static_cast<double>(count) / cells > brightFraction) {
                lumaLow = static_cast<int16_t>(i);
                break;
            }
        }
    }

    uint32_t levelSum = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        levelSum += i * lumaHistogram[i];
    }
    const uint32_t cellTotal = static_cast<uint32_t>(geometry.cellTotal);
    const uint32_t meanLevel = cellTotal != 0 ? levelSum / cellTotal : 0;
    pictureBright = meanLevel >= 30 ? 1 : 0;

    if (c == 0) {
        sumRed = 0;
        sumGreen = 0;
        sumBlue = 0;
        cellCount = 0;
    }

    // White reference: bright, near-neutral cells. A cell with a clipped sample still counts as
    // accepted but adds nothing to the sums, since its true colour is unknown.
    const AcceptWindow window{lumaLow, lumaHigh, chromaAMin, chromaAMax, chromaBMin, chromaBMax};
    AcceptSums sums;
    for (uint32_t j = c; j < c + n; ++j)
        kernels.statisticsAccept(firstBlue(j), stride, cellsPerRowPair, k, window, sums);
    cellCount += sums.cells;
    sumBlue += sums.blue;
    sumGreen += sums.green;
    sumRed += sums.red;
}

} // namespace quvira
