// SPDX-License-Identifier: MIT
// The row kernels of the white-balance statistics, for the processor's statistics pass only: cell
// records with their histogram, and the bright-window acceptance with its sums. The plain bodies
// are written here cell by cell; the vector bodies (isp/statistics_vector.cpp) are reached through
// isp/kernel_table.h and give the same records, counts and sums.
//
// A row pair's records are stored in groups of four cells: four g values, then four A values,
// then four B values (12 values per group).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quvira {

// Every 2 x 2 cell gives three records (g, A and B), each a 16-bit value.
inline constexpr uint32_t kRecordsPerCell = 3;

// The bytes the records of a width x height picture take (W x H / 4 cells).
constexpr size_t StatisticsRecordBytes(uint32_t width, uint32_t height) {
    return static_cast<size_t>(kRecordsPerCell) * (width / 2) * (height / 2) * sizeof(int16_t);
}

// g values go into one of eight partial histograms (cell k in histograms[k % 8]), so that runs of
// equal levels do not wait on one counter. Their sum is the histogram.
inline constexpr int kPartialHistograms = 8;
using PartialHistograms = uint32_t[kPartialHistograms][256];

// Each run of kPeakCells cells of a row pair is summarised by its highest g, its peak: cell c
// raises peaks[c / kPeakCells]. The acceptance passes over a run whose peak lies below the bright
// window, which has no cell to accept; that is most runs, the window holding the brightest few
// per cent of the cells, which lie together in the picture's bright parts.
inline constexpr uint32_t kPeakCells = 64;

inline void RaisePeak(uint8_t &peak, uint32_t level) {
    if (level > peak)
        peak = static_cast<uint8_t>(level);
}

struct RecordCoefficients {
    int16_t k0, k1, k2, k3; // rotation, Q14
    int16_t scale;          // Q14
};

// Bounds of the white reference: g, A and B within these, inclusive.
struct AcceptWindow {
    int16_t gMin, gMax, aMin, aMax, bMin, bMax;
};

struct AcceptSums {
    uint32_t cells = 0;                    // accepted cells
    uint32_t blue = 0, green = 0, red = 0; // their samples, cells with a 255 sample left out
};

// Index of cell k's g value among the records of its row pair (A follows 4 values later, B 8).
//
//   group q: | g g g g | A A A A | B B B B |   (12 values, 24 bytes)
inline uint32_t GroupOffset(uint32_t cell) { return (cell / 4u) * 12u + cell % 4u; }

// floor(x * k / 16384) as the high half of (4x) * k, which is how the vector lanes take it.
inline int16_t MulQ14Lane(int16_t x, int16_t k) {
    const int16_t x4 = static_cast<int16_t>(static_cast<uint16_t>(x) << 2);
    return static_cast<int16_t>((static_cast<int32_t>(x4) * k) >> 16);
}

// One cell's record: its green level g and the rotated, scaled colour differences A and B. The
// two sums need no saturation: the differences are samples minus a mean of samples, within
// -255 ... 255, so each product is within -510 ... 510 whatever the coefficient and each sum
// within -1020 ... 1020. The same holds in every vector lane.
inline void MakeRecord(int16_t blue, int16_t greenTop, int16_t greenBottom, int16_t red,
                       const RecordCoefficients &k, int16_t &g, int16_t &a, int16_t &b) {
    g = static_cast<int16_t>((greenTop + greenBottom) >> 1);
    const int16_t db = static_cast<int16_t>(blue - g);
    const int16_t dr = static_cast<int16_t>(red - g);
    const int16_t a0 = static_cast<int16_t>(MulQ14Lane(dr, k.k0) + MulQ14Lane(db, k.k1));
    const int16_t b0 = static_cast<int16_t>(MulQ14Lane(db, k.k3) + MulQ14Lane(dr, k.k2));
    a = MulQ14Lane(a0, k.scale);
    b = MulQ14Lane(b0, k.scale);
}

inline bool Accepted(int16_t g, int16_t a, int16_t b, const AcceptWindow &w) {
    return g >= w.gMin && g <= w.gMax && b >= w.bMin && b <= w.bMax && a >= w.aMin && a <= w.aMax;
}

// Whether `cell` starts a run whose peak lies below the window's levels: no cell of it is
// accepted, and the acceptance goes on at the next run.
inline bool RunBelowWindow(uint32_t cell, const uint8_t *peaks, const AcceptWindow &w) {
    return cell % kPeakCells == 0 && peaks[cell / kPeakCells] < w.gMin;
}

// Cells first ... cells - 1 of the row pair whose first blue sample is at `row` (blue top left,
// green top right, green bottom left, red bottom right): their records into `out`, each g counted
// in the partial histograms and raising its run's peak.
inline void RecordCellsFrom(uint32_t first, const uint8_t *row, int32_t stride, uint32_t cells,
                            int16_t *out, const RecordCoefficients &k,
                            PartialHistograms &histograms, uint8_t *peaks) {
    uint32_t peak = 0; // of the run's cells so far
    for (uint32_t cell = first; cell < cells; ++cell) {
        const uint8_t *p = row + 2 * cell;
        int16_t g, a, b;
        MakeRecord(p[0], p[1], p[stride], p[stride + 1], k, g, a, b);
        int16_t *slot = out + GroupOffset(cell);
        slot[0] = g;
        slot[4] = a;
        slot[8] = b;
        // g is the mean of two samples, always within 0 ... 255.
        ++histograms[cell % kPartialHistograms][static_cast<uint8_t>(g)];
        peak = std::max<uint32_t>(peak, static_cast<uint8_t>(g));
        if ((cell + 1) % kPeakCells == 0 || cell + 1 == cells) {
            RaisePeak(peaks[cell / kPeakCells], peak);
            peak = 0;
        }
    }
}

// Cells first ... cells - 1 of a row pair: the accepted ones are counted, and their samples added
// to `sums` unless one of them is 255 (a clipped sample leaves the cell's true colour unknown).
// Runs whose peak lies below the window are passed over.
inline void AcceptCellsFrom(uint32_t first, const uint8_t *row, int32_t stride, uint32_t cells,
                            const RecordCoefficients &k, const AcceptWindow &w,
                            const uint8_t *peaks, AcceptSums &sums) {
    for (uint32_t cell = first; cell < cells; ++cell) {
        if (RunBelowWindow(cell, peaks, w)) {
            cell += kPeakCells - 1;
            continue;
        }
        const uint8_t *p = row + 2 * cell;
        int16_t g, a, b;
        MakeRecord(p[0], p[1], p[stride], p[stride + 1], k, g, a, b);
        if (!Accepted(g, a, b, w))
            continue;
        ++sums.cells;
        if (p[0] == 255 || p[1] == 255 || p[stride] == 255 || p[stride + 1] == 255)
            continue;
        sums.blue += p[0];
        sums.green += static_cast<uint32_t>(p[1] + p[stride]);
        sums.red += p[stride + 1];
    }
}

// The plain entries: records of the first `cells` cells of the row pair whose first blue sample
// is at `row`, into `out`, with their histogram and the peaks of their runs (raised from what
// `peaks` holds, which starts at 0); and the accepted cells of a row pair with their sums, given
// those peaks. The cells' g, A and B are worked out again from the samples, as the records store
// them, rather than read back from the records.
void StatisticsRecordsPlain(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                            const RecordCoefficients &k, PartialHistograms &histograms,
                            uint8_t *peaks);
void StatisticsAcceptPlain(const uint8_t *row, int32_t stride, uint32_t cells,
                           const RecordCoefficients &k, const AcceptWindow &window,
                           const uint8_t *peaks, AcceptSums &sums);

} // namespace quvira
