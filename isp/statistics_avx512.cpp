// SPDX-License-Identifier: MIT
// The AVX-512 row kernels of the white-balance statistics: the records of isp/statistics_lanes.h on
// 32 lanes, and an acceptance that keeps its lane tests in mask registers; the 8-lane body for the
// tail.
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_WIDE)
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/statistics_rows.h"

#include <cstdint>

QUVIRA_BEGIN_TARGET_AVX512
#include "isp/statistics_lanes.h"

namespace quvira {

namespace {

struct StatisticsStore32 {
    // 32 cells' records as eight groups of g, A, B quadruples: each output register takes its
    // 64-bit quarters from g and A by one two-source permute and from B by a masked one.
    QUVIRA_INLINE static void Groups(int16_t *out, const StatisticsRecords<Lanes32> &r) {
        // Quarter q of the output sequence g0 A0 B0 g1 A1 B1 ... g7 A7 B7 is (q % 3) of group
        // q / 3; in a two-source permute index, 8 + i names quarter i of the second source.
        const __m512i ga0 = _mm512_set_epi64(10, 2, 0, 9, 1, 0, 8, 0);
        const __m512i bb0 = _mm512_set_epi64(0, 0, 1, 0, 0, 0, 0, 0);
        const __m512i ga1 = _mm512_set_epi64(5, 0, 12, 4, 0, 11, 3, 0);
        const __m512i bb1 = _mm512_set_epi64(0, 4, 0, 0, 3, 0, 0, 2);
        const __m512i ga2 = _mm512_set_epi64(0, 15, 7, 0, 14, 6, 0, 13);
        const __m512i bb2 = _mm512_set_epi64(7, 0, 0, 6, 0, 0, 5, 0);
        const __mmask8 b0 = 0x24, b1 = 0x49, b2 = 0x92;
        _mm512_storeu_si512(out, _mm512_mask_permutexvar_epi64(
                                     _mm512_permutex2var_epi64(r.g, ga0, r.a), b0, bb0, r.b));
        _mm512_storeu_si512(out + 32, _mm512_mask_permutexvar_epi64(
                                          _mm512_permutex2var_epi64(r.g, ga1, r.a), b1, bb1, r.b));
        _mm512_storeu_si512(out + 64, _mm512_mask_permutexvar_epi64(
                                          _mm512_permutex2var_epi64(r.g, ga2, r.a), b2, bb2, r.b));
    }
    // The zero-masked form: the plain one starts from an undefined register, which GCC warns of.
    QUVIRA_INLINE static void Levels(uint8_t *bytes, __m512i g) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(bytes),
                           _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, g));
    }
};

// The sum of sixteen 32-bit lanes, wrapping like the plain pass's unsigned sums.
QUVIRA_INLINE uint32_t LaneSum512(__m512i v) {
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, v);
    uint32_t sum = 0;
    for (uint32_t lane : lanes)
        sum += lane;
    return sum;
}

} // namespace

void StatisticsRecordsAvx512(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                             const RecordCoefficients &k, PartialHistograms &h, uint8_t *peaks) {
    uint32_t first =
        RecordBlocks<Lanes32, StatisticsStore32>(row, stride, 0, cells, out, k, h, peaks);
    first = RecordsTail8(row, stride, first, cells, out, k, h, peaks);
    RecordCellsFrom(first, row, stride, cells, out, k, h, peaks);
}

void StatisticsAcceptAvx512(const uint8_t *row, int32_t stride, uint32_t cells,
                            const RecordCoefficients &k, const AcceptWindow &w,
                            const uint8_t *peaks, AcceptSums &sums) {
    const __m512i ones16 = _mm512_set1_epi16(1);
    __m512i count = _mm512_setzero_si512(), blue = _mm512_setzero_si512(),
            green = _mm512_setzero_si512(), red = _mm512_setzero_si512();
    __m512i count32 = _mm512_setzero_si512(), blue32 = _mm512_setzero_si512(),
            green32 = _mm512_setzero_si512(), red32 = _mm512_setzero_si512();
    const RecordLanes<Lanes32> coefficients(k);
    const WindowLanes<Lanes32> window(w);
    // The 16-bit sums added into the 32-bit ones.
    const auto widen = [&] {
        count32 = _mm512_add_epi32(count32, _mm512_madd_epi16(count, ones16));
        blue32 = _mm512_add_epi32(blue32, _mm512_madd_epi16(blue, ones16));
        green32 = _mm512_add_epi32(green32, _mm512_madd_epi16(green, ones16));
        red32 = _mm512_add_epi32(red32, _mm512_madd_epi16(red, ones16));
        count = blue = green = red = _mm512_setzero_si512();
    };
    uint32_t blocks = 0;
    uint32_t first = 0;
    for (; first + 32 <= cells; first += 32) {
        if (RunBelowWindow(first, peaks, w)) {
            first += kPeakCells - 32;
            continue;
        }
        const uint8_t *top = row + 2 * first;
        const __m512i topRow = _mm512_loadu_si512(top);
        const __m512i bottomRow = _mm512_loadu_si512(top + stride);
        const StatisticsCells<Lanes32> c = SplitCells<Lanes32>(topRow, bottomRow);
        const __m512i g = GreenLevel<Lanes32>(c);
        const __mmask32 withinLevels =
            _mm512_cmpge_epi16_mask(g, window.gMin) & _mm512_cmple_epi16_mask(g, window.gMax);
        // Most blocks have no cell within the window's levels (AcceptBlock).
        if (withinLevels != 0) {
            const StatisticsRecords<Lanes32> r = MakeRecords<Lanes32>(c, coefficients);
            const __mmask32 accepted = withinLevels & _mm512_cmpge_epi16_mask(r.b, window.bMin) &
                                       _mm512_cmple_epi16_mask(r.b, window.bMax) &
                                       _mm512_cmpge_epi16_mask(r.a, window.aMin) &
                                       _mm512_cmple_epi16_mask(r.a, window.aMax);
            const __m512i full = _mm512_movm_epi8(
                _mm512_cmpeq_epi8_mask(_mm512_max_epu8(topRow, bottomRow), _mm512_set1_epi8(-1)));
            const __mmask32 added = accepted & ~_mm512_test_epi16_mask(full, full);
            count = _mm512_mask_add_epi16(count, accepted, count, ones16);
            blue = _mm512_mask_add_epi16(blue, added, blue, c.blue);
            green = _mm512_mask_add_epi16(green, added, green,
                                          _mm512_add_epi16(c.greenTop, c.greenBottom));
            red = _mm512_mask_add_epi16(red, added, red, c.red);
        }
        if (++blocks == kFlushEvery) {
            widen();
            blocks = 0;
        }
    }
    widen();
    sums.cells += LaneSum512(count32);
    sums.blue += LaneSum512(blue32);
    sums.green += LaneSum512(green32);
    sums.red += LaneSum512(red32);
    first = AcceptTail8(row, stride, first, cells, k, w, peaks, sums);
    AcceptCellsFrom(first, row, stride, cells, k, w, peaks, sums);
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
