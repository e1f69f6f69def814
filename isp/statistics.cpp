// SPDX-License-Identifier: MIT
// Per-frame white-balance statistics: cell records, luma histogram, bright window and the gains.
#include "isp/image_processor.h"

#include "isp/fixed_point.h"
#include "isp/statistics_kernels.h"

namespace quvira {

namespace {

// Value index of cell k of a row pair, relative to the row pair's first value. Cells are stored
// in groups of four: four g values, then four A values, then four B values.
//
//   group q: | g g g g | A A A A | B B B B |   (12 values, 24 bytes)
inline uint32_t GroupOffset(uint32_t cell) { return (cell / 4u) * 12u + cell % 4u; }

struct CellSamples {
    int16_t b, gt, gb, r;
};

// The 2 x 2 cell whose blue sample is at `p`: blue top left, green top right, green bottom left,
// red bottom right.
inline CellSamples ReadCell(const uint8_t *p, int32_t stride) {
    return {p[0], p[1], p[stride], p[stride + 1]};
}

// Green level and the rotated, scaled colour differences of one cell.
struct CellRecord {
    int16_t g, a, b;
};

inline CellRecord MakeRecord(const CellSamples &cell, const RecordCoefficients &k) {
    const int16_t g = static_cast<int16_t>((cell.gt + cell.gb) >> 1);
    const int16_t db = static_cast<int16_t>(cell.b - g);
    const int16_t dr = static_cast<int16_t>(cell.r - g);
    const int16_t a0 = AddSaturate16(MulQ14(dr, k.k0), MulQ14(db, k.k1));
    const int16_t b0 = AddSaturate16(MulQ14(db, k.k3), MulQ14(dr, k.k2));
    return {g, MulQ14(a0, k.scale), MulQ14(b0, k.scale)};
}

// Records of the first `cells` cells of one row pair, one cell at a time. `row` points at the
// pair's first blue sample, `out` at its first record value.
void WriteRecordsPlain(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                       const RecordCoefficients &k) {
    for (uint32_t cell = 0; cell < cells; ++cell) {
        const CellRecord record = MakeRecord(ReadCell(row + 2 * cell, stride), k);
        int16_t *slot = out + GroupOffset(cell);
        slot[0] = record.g;
        slot[4] = record.a;
        slot[8] = record.b;
    }
}

} // namespace

void ImageProcessor::CollectStatistics(const uint8_t *bayer, int16_t *records) {
    CollectStatisticsAt(ActiveCpuLevel(), bayer, records);
}

void ImageProcessor::CollectStatisticsAt(CpuLevel level, const uint8_t *bayer, int16_t *records) {
    CollectStatisticsWith(bayer, records, &level);
}

void ImageProcessor::CollectStatisticsPlain(const uint8_t *bayer, int16_t *records) {
    CollectStatisticsWith(bayer, records, nullptr);
}

void ImageProcessor::CollectStatisticsWith(const uint8_t *bayer, int16_t *records,
                                           const CpuLevel *level) {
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

    if (level != nullptr) {
        // Row kernels: records with their histogram, in one sweep of each row pair.
        PartialHistograms partial = {};
        for (uint32_t j = c; j < c + n; ++j) {
            WriteRecordsAt(*level, firstBlue(j), stride, cellsPerRowPair,
                           records + static_cast<size_t>(j) * perRowPair, k, partial);
        }
        rowPairCursor = c + rowsPerPass;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t counted = 0;
            for (const auto &histogram : partial)
                counted += histogram[i];
            lumaHistogram[i] = c == 0 ? counted : lumaHistogram[i] + counted;
        }
    } else {
        // Cell records: green level and the rotated, scaled colour differences.
        for (uint32_t j = c; j < c + n; ++j) {
            WriteRecordsPlain(firstBlue(j), stride, cellsPerRowPair,
                              records + static_cast<size_t>(j) * perRowPair, k);
        }

        rowPairCursor = c + rowsPerPass;

        if (c == 0) {
            for (uint32_t &bin : lumaHistogram) {
                bin = 0;
            }
        }
        for (uint32_t j = c; j < c + n; ++j) {
            const int16_t *out = records + static_cast<size_t>(j) * perRowPair;
            for (uint32_t k = 0; k < cellsPerRowPair; ++k) {
                const int16_t g = out[GroupOffset(k)];
                if (g >= 0 && g <= 255) {
                    ++lumaHistogram[g];
                }
            }
        }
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
    if (level != nullptr) {
        const AcceptWindow window{lumaLow,    lumaHigh,   chromaAMin,
                                  chromaAMax, chromaBMin, chromaBMax};
        AcceptSums sums;
        for (uint32_t j = c; j < c + n; ++j) {
            AcceptCellsAt(*level, firstBlue(j), stride, cellsPerRowPair, k, window, sums);
        }
        cellCount += sums.cells;
        sumBlue += sums.blue;
        sumGreen += sums.green;
        sumRed += sums.red;
        return;
    }
    for (uint32_t j = c; j < c + n; ++j) {
        const uint8_t *row = firstBlue(j);
        const int16_t *out = records + static_cast<size_t>(j) * perRowPair;
        for (uint32_t k = 0; k < cellsPerRowPair; ++k) {
            const int16_t *slot = out + GroupOffset(k);
            const int16_t g = slot[0];
            const int16_t a = slot[4];
            const int16_t b = slot[8];
            if (g < lumaLow || g > lumaHigh) {
                continue;
            }
            if (b < chromaBMin || b > chromaBMax) {
                continue;
            }
            if (a < chromaAMin || a > chromaAMax) {
                continue;
            }
            ++cellCount;
            const CellSamples cell = ReadCell(row + 2 * k, stride);
            if (cell.b == 255 || cell.gt == 255 || cell.gb == 255 || cell.r == 255) {
                continue;
            }
            sumBlue += static_cast<uint32_t>(cell.b);
            sumGreen += static_cast<uint32_t>(cell.gt + cell.gb);
            sumRed += static_cast<uint32_t>(cell.r);
        }
    }
}

} // namespace quvira
