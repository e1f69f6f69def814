// SPDX-License-Identifier: MIT
// The AVX2 row kernels of the white-balance statistics: isp/statistics_lanes.h on 16 lanes (cells
// 0-7 of a block in the low 128-bit lane, 8-15 in the high one), the 8-lane body for the tail.
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_WIDE)
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/statistics_rows.h"

#include <cstdint>

QUVIRA_BEGIN_TARGET_AVX2
#include "isp/statistics_lanes.h"

namespace quvira {

namespace {

struct StatisticsStore16 {
    // Sixteen cells' records as four groups. Each 128-bit lane makes the 48 bytes of its eight
    // cells as three 16-byte parts (g0-3 A0-3, B0-3 g4-7, A4-7 B4-7); the parts of the two lanes
    // are then put in memory order.
    QUVIRA_INLINE static void Groups(int16_t *out, const StatisticsRecords<Lanes16> &r) {
        const __m256i p0 = _mm256_unpacklo_epi64(r.g, r.a);
        const __m256i p1 = _mm256_blend_epi32(r.g, r.b, 0x33); // B0-3 g4-7 in each lane
        const __m256i p2 = _mm256_unpackhi_epi64(r.a, r.b);
        Lanes16::Store(out, _mm256_permute2x128_si256(p0, p1, 0x20));
        Lanes16::Store(out + 16, _mm256_permute2x128_si256(p2, p0, 0x30));
        Lanes16::Store(out + 32, _mm256_permute2x128_si256(p1, p2, 0x31));
    }
    // Packed per lane: g0-7 g0-7 | g8-15 g8-15; quarters 0 and 2 hold the sixteen in order.
    QUVIRA_INLINE static void Levels(uint8_t *bytes, __m256i g) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(g, g), 0x08);
        _mm_store_si128(reinterpret_cast<__m128i *>(bytes), _mm256_castsi256_si128(packed));
    }
};

} // namespace

void StatisticsRecordsAvx2(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                           const RecordCoefficients &k, PartialHistograms &h, uint8_t *peaks) {
    uint32_t first =
        RecordBlocks<Lanes16, StatisticsStore16>(row, stride, 0, cells, out, k, h, peaks);
    first = RecordsTail8(row, stride, first, cells, out, k, h, peaks);
    RecordCellsFrom(first, row, stride, cells, out, k, h, peaks);
}

void StatisticsAcceptAvx2(const uint8_t *row, int32_t stride, uint32_t cells,
                          const RecordCoefficients &k, const AcceptWindow &w, const uint8_t *peaks,
                          AcceptSums &sums) {
    uint32_t first = AcceptBlocks<Lanes16>(row, stride, 0, cells, k, w, peaks, sums);
    first = AcceptTail8(row, stride, first, cells, k, w, peaks, sums);
    AcceptCellsFrom(first, row, stride, cells, k, w, peaks, sums);
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
