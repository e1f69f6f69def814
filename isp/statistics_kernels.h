// SPDX-License-Identifier: MIT
// The row kernels of the white-balance statistics, for the processor's statistics pass only: cell
// records with their histogram, and the bright-window acceptance with its sums, each at a chosen
// vector level. Every level gives the same records, counts and sums as the plain cell-by-cell pass.
//
// A row pair's records are stored in groups of four cells: four g values, then four A values,
// then four B values (12 values per group).
#pragma once

#include "cpu/cpu_level.h"

#include <cstdint>

namespace quvira {

struct RecordCoefficients {
    int16_t k0, k1, k2, k3; // rotation, Q14
    int16_t scale;          // Q14
};

// Records of the first `cells` cells of the row pair whose first blue sample is at `row`, into
// `out`; counts each cell's g in one of eight partial histograms (cell k in histograms[k % 8]), so
// that runs of equal levels do not wait on one counter. Their sum is the histogram.
inline constexpr int kPartialHistograms = 8;
using PartialHistograms = uint32_t[kPartialHistograms][256];
void WriteRecordsAt(CpuLevel level, const uint8_t *row, int32_t stride, uint32_t cells,
                    int16_t *out, const RecordCoefficients &k, PartialHistograms &histograms);

// Bounds of the white reference: g, A and B within these, inclusive.
struct AcceptWindow {
    int16_t gMin, gMax, aMin, aMax, bMin, bMax;
};

struct AcceptSums {
    uint32_t cells = 0;                    // accepted cells
    uint32_t blue = 0, green = 0, red = 0; // their samples, cells with a 255 sample left out
};

// Counts the accepted cells of one row pair and adds their samples to `sums`. The cells' g, A and
// B are worked out again from the samples with `k`, as WriteRecordsAt stores them, rather than
// read back from the records.
void AcceptCellsAt(CpuLevel level, const uint8_t *row, int32_t stride, uint32_t cells,
                   const RecordCoefficients &k, const AcceptWindow &window, AcceptSums &sums);

} // namespace quvira
