// SPDX-License-Identifier: MIT
// Row kernels of the white-balance statistics at each vector level.
//
// Records: the two rows of a row pair are loaded 16 bytes (SSE2), 32 bytes (AVX2) or 64 bytes
// (AVX-512) at a time; the even bytes (blue, lower green) and the odd bytes (upper green, red) of
// each row are split into 16-bit lanes by a mask and a shift, so one register holds the same
// sample of 8, 16 or 32 cells. The Q14 products keep the high half of (4x) x k. The records are
// stored in their groups of four cells, and every g goes, as a byte, into one of eight partial
// histograms.
//
// Acceptance: the cells are worked out again from the samples rather than read back from the
// records, which saves reading the records' 1.5 bytes per sample a second time; the window and the
// clipped-sample test become lane masks, and the masked samples are summed in 16-bit lanes that
// are widened before they can overflow.
//
// The cells after the last whole vector take the plain cell loops of isp/statistics_rows.h.
#include "cpu/vector_target.h"
#include "isp/kernel_table.h"
#include "isp/statistics_rows.h"

#if defined(QUVIRA_VECTOR_X86)
#include <immintrin.h>
#endif

namespace quvira {

namespace {

#if defined(QUVIRA_VECTOR_X86)

// ---- 128-bit lanes: eight cells (sixteen bytes of each row) at a time; four with half loads.

struct Cells128 {
    __m128i blue, greenTop, greenBottom, red;
};
struct Records128 {
    __m128i g, a, b;
};

QUVIRA_TARGET_SSE2 QUVIRA_INLINE Cells128 SplitCells128(__m128i top, __m128i bottom) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return {_mm_and_si128(top, low), _mm_srli_epi16(top, 8), _mm_and_si128(bottom, low),
            _mm_srli_epi16(bottom, 8)};
}

QUVIRA_TARGET_SSE2 QUVIRA_INLINE __m128i MulQ14x8(__m128i x, __m128i k) {
    return _mm_mulhi_epi16(_mm_slli_epi16(x, 2), k);
}

QUVIRA_TARGET_SSE2 QUVIRA_INLINE Records128 MakeRecords128(const Cells128 &c,
                                                           const RecordCoefficients &k) {
    const __m128i g = _mm_srli_epi16(_mm_add_epi16(c.greenTop, c.greenBottom), 1);
    const __m128i db = _mm_sub_epi16(c.blue, g);
    const __m128i dr = _mm_sub_epi16(c.red, g);
    const __m128i a0 =
        _mm_add_epi16(MulQ14x8(dr, _mm_set1_epi16(k.k0)), MulQ14x8(db, _mm_set1_epi16(k.k1)));
    const __m128i b0 =
        _mm_add_epi16(MulQ14x8(db, _mm_set1_epi16(k.k3)), MulQ14x8(dr, _mm_set1_epi16(k.k2)));
    const __m128i s = _mm_set1_epi16(k.scale);
    return {g, MulQ14x8(a0, s), MulQ14x8(b0, s)};
}

// Four g values, one per byte, into partial histograms `part` ... `part` + 3.
QUVIRA_TARGET_SSE2 QUVIRA_INLINE void CountFour(uint32_t levels, PartialHistograms &h,
                                                uint32_t part) {
    ++h[part][levels & 0xFF];
    ++h[part + 1][(levels >> 8) & 0xFF];
    ++h[part + 2][(levels >> 16) & 0xFF];
    ++h[part + 3][levels >> 24];
}

// Eight g values of cells 8m ... 8m + 7, cell k into histogram k % 8.
QUVIRA_TARGET_SSE2 QUVIRA_INLINE void CountEight(__m128i g, PartialHistograms &h) {
    const __m128i bytes = _mm_packus_epi16(g, g);
    CountFour(static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)), h, 0);
    CountFour(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4))), h, 4);
}

// Eight cells' records as two groups: g0-3 A0-3 B0-3 g4-7 A4-7 B4-7.
QUVIRA_TARGET_SSE2 QUVIRA_INLINE void StoreGroups128(int16_t *out, const Records128 &r) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi64(r.g, r.a));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8),
                     _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(r.g), _mm_castsi128_pd(r.b))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi64(r.a, r.b));
}

QUVIRA_TARGET_SSE2 QUVIRA_INLINE uint32_t Records128Body(const uint8_t *row, int32_t stride,
                                                         uint32_t first, uint32_t cells,
                                                         int16_t *out, const RecordCoefficients &k,
                                                         PartialHistograms &h) {
    for (; first + 8 <= cells; first += 8) {
        const uint8_t *top = row + 2 * first;
        const Records128 r = MakeRecords128(
            SplitCells128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(top)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + stride))),
            k);
        StoreGroups128(out + GroupOffset(first), r);
        CountEight(r.g, h);
    }
    if (first + 4 <= cells) {
        // Widths are multiples of eight samples, so a row pair ends in whole groups of four.
        const uint8_t *top = row + 2 * first;
        const Records128 r = MakeRecords128(
            SplitCells128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)),
                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(top + stride))),
            k);
        int16_t *group = out + GroupOffset(first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(group), _mm_unpacklo_epi64(r.g, r.a));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(group + 8), r.b);
        CountFour(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r.g, r.g))), h,
                  first % kPartialHistograms);
        first += 4;
    }
    return first;
}

// Lane masks (all ones) of the accepted cells and of the cells without a 255 sample.
QUVIRA_TARGET_SSE2 QUVIRA_INLINE __m128i RejectedLanes128(const Records128 &r,
                                                          const AcceptWindow &w) {
    __m128i out = _mm_or_si128(_mm_cmplt_epi16(r.g, _mm_set1_epi16(w.gMin)),
                               _mm_cmpgt_epi16(r.g, _mm_set1_epi16(w.gMax)));
    out = _mm_or_si128(out, _mm_cmplt_epi16(r.b, _mm_set1_epi16(w.bMin)));
    out = _mm_or_si128(out, _mm_cmpgt_epi16(r.b, _mm_set1_epi16(w.bMax)));
    out = _mm_or_si128(out, _mm_cmplt_epi16(r.a, _mm_set1_epi16(w.aMin)));
    return _mm_or_si128(out, _mm_cmpgt_epi16(r.a, _mm_set1_epi16(w.aMax)));
}

QUVIRA_TARGET_SSE2 QUVIRA_INLINE __m128i UnclippedLanes128(__m128i top, __m128i bottom) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i full = _mm_cmpeq_epi8(_mm_max_epu8(top, bottom), ones);
    return _mm_cmpeq_epi16(full, _mm_setzero_si128());
}

// Running 16-bit lane sums of one stretch of at most kFlushEvery blocks: count at most 1 and the
// green pair at most 510 per block, so every lane stays below 32768 and widens as signed.
constexpr uint32_t kFlushEvery = 64;

struct Sums128 {
    __m128i cells, blue, green, red;
};

QUVIRA_TARGET_SSE2 QUVIRA_INLINE void Accept128Block(__m128i top, __m128i bottom,
                                                     const RecordCoefficients &k,
                                                     const AcceptWindow &w, Sums128 &s) {
    const Cells128 c = SplitCells128(top, bottom);
    const __m128i rejected = RejectedLanes128(MakeRecords128(c, k), w);
    const __m128i added = _mm_andnot_si128(rejected, UnclippedLanes128(top, bottom));
    s.cells = _mm_sub_epi16(s.cells, _mm_andnot_si128(rejected, _mm_set1_epi8(-1)));
    s.blue = _mm_add_epi16(s.blue, _mm_and_si128(c.blue, added));
    s.green =
        _mm_add_epi16(s.green, _mm_and_si128(_mm_add_epi16(c.greenTop, c.greenBottom), added));
    s.red = _mm_add_epi16(s.red, _mm_and_si128(c.red, added));
}

QUVIRA_TARGET_SSE2 QUVIRA_INLINE uint32_t HorizontalSum128(__m128i v16) {
    const __m128i v = _mm_madd_epi16(v16, _mm_set1_epi16(1));
    const __m128i two = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(two, _mm_srli_si128(two, 4))));
}

QUVIRA_TARGET_SSE2 QUVIRA_INLINE void Flush128(Sums128 &s, AcceptSums &sums) {
    sums.cells += HorizontalSum128(s.cells);
    sums.blue += HorizontalSum128(s.blue);
    sums.green += HorizontalSum128(s.green);
    sums.red += HorizontalSum128(s.red);
    s = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
}

QUVIRA_TARGET_SSE2 QUVIRA_INLINE uint32_t Accept128Body(const uint8_t *row, int32_t stride,
                                                        uint32_t first, uint32_t cells,
                                                        const RecordCoefficients &k,
                                                        const AcceptWindow &w, AcceptSums &sums) {
    Sums128 s = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                 _mm_setzero_si128()};
    uint32_t blocks = 0;
    for (; first + 8 <= cells; first += 8) {
        const uint8_t *top = row + 2 * first;
        Accept128Block(_mm_loadu_si128(reinterpret_cast<const __m128i *>(top)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + stride)), k, w, s);
        if (++blocks == kFlushEvery) {
            Flush128(s, sums);
            blocks = 0;
        }
    }
    if (first + 4 <= cells) {
        // The upper four lanes load as zeros: cells of all-zero samples, so they are masked off.
        const uint8_t *top = row + 2 * first;
        Sums128 half = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                        _mm_setzero_si128()};
        Accept128Block(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(top + stride)), k, w,
                       half);
        const __m128i lowLanes = _mm_set_epi32(0, 0, -1, -1);
        s.cells = _mm_add_epi16(s.cells, _mm_and_si128(half.cells, lowLanes));
        s.blue = _mm_add_epi16(s.blue, _mm_and_si128(half.blue, lowLanes));
        s.green = _mm_add_epi16(s.green, _mm_and_si128(half.green, lowLanes));
        s.red = _mm_add_epi16(s.red, _mm_and_si128(half.red, lowLanes));
        first += 4;
    }
    Flush128(s, sums);
    return first;
}

#endif // QUVIRA_VECTOR_X86

#if defined(QUVIRA_VECTOR_WIDE)

// ---- 256-bit lanes: sixteen cells (32 bytes of each row) at a time, cells 0-7 in the low
// 128-bit lane and 8-15 in the high one; every step as in the 128-bit body, per lane.

struct Cells256 {
    __m256i blue, greenTop, greenBottom, red;
};
struct Records256 {
    __m256i g, a, b;
};

QUVIRA_TARGET_AVX2 QUVIRA_INLINE Cells256 SplitCells256(__m256i top, __m256i bottom) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    return {_mm256_and_si256(top, low), _mm256_srli_epi16(top, 8), _mm256_and_si256(bottom, low),
            _mm256_srli_epi16(bottom, 8)};
}

QUVIRA_TARGET_AVX2 QUVIRA_INLINE __m256i MulQ14x16(__m256i x, __m256i k) {
    return _mm256_mulhi_epi16(_mm256_slli_epi16(x, 2), k);
}

QUVIRA_TARGET_AVX2 QUVIRA_INLINE Records256 MakeRecords256(const Cells256 &c,
                                                           const RecordCoefficients &k) {
    const __m256i g = _mm256_srli_epi16(_mm256_add_epi16(c.greenTop, c.greenBottom), 1);
    const __m256i db = _mm256_sub_epi16(c.blue, g);
    const __m256i dr = _mm256_sub_epi16(c.red, g);
    const __m256i a0 = _mm256_add_epi16(MulQ14x16(dr, _mm256_set1_epi16(k.k0)),
                                        MulQ14x16(db, _mm256_set1_epi16(k.k1)));
    const __m256i b0 = _mm256_add_epi16(MulQ14x16(db, _mm256_set1_epi16(k.k3)),
                                        MulQ14x16(dr, _mm256_set1_epi16(k.k2)));
    const __m256i s = _mm256_set1_epi16(k.scale);
    return {g, MulQ14x16(a0, s), MulQ14x16(b0, s)};
}

QUVIRA_TARGET_AVX2 QUVIRA_INLINE __m256i LoadRow256(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Sixteen cells' records as four groups. Each 128-bit lane makes the 48 bytes of its eight cells
// as three 16-byte parts (g0-3 A0-3, B0-3 g4-7, A4-7 B4-7); the parts of the two lanes are then
// put in memory order.
QUVIRA_TARGET_AVX2 QUVIRA_INLINE void StoreGroups256(int16_t *out, const Records256 &r) {
    const __m256i p0 = _mm256_unpacklo_epi64(r.g, r.a);
    const __m256i p1 = _mm256_blend_epi32(r.g, r.b, 0x33); // B0-3 g4-7 in each lane
    const __m256i p2 = _mm256_unpackhi_epi64(r.a, r.b);
    auto *o = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p0, 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p1, p2, 0x31));
}

// Running 16-bit lane sums of at most kFlushEvery blocks, widened into 32-bit lanes.
struct Sums256 {
    __m256i cells, blue, green, red;
};

QUVIRA_TARGET_AVX2 QUVIRA_INLINE Sums256 ZeroSums256() {
    return {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
            _mm256_setzero_si256()};
}

QUVIRA_TARGET_AVX2 QUVIRA_INLINE void Widen256(const Sums256 &narrow, Sums256 &wide) {
    const __m256i ones = _mm256_set1_epi16(1);
    wide.cells = _mm256_add_epi32(wide.cells, _mm256_madd_epi16(narrow.cells, ones));
    wide.blue = _mm256_add_epi32(wide.blue, _mm256_madd_epi16(narrow.blue, ones));
    wide.green = _mm256_add_epi32(wide.green, _mm256_madd_epi16(narrow.green, ones));
    wide.red = _mm256_add_epi32(wide.red, _mm256_madd_epi16(narrow.red, ones));
}

// The sum of eight 32-bit lanes, wrapping like the plain pass's unsigned sums.
QUVIRA_TARGET_AVX2 QUVIRA_INLINE uint32_t LaneSum256(__m256i v) {
    const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i two = _mm_add_epi32(four, _mm_srli_si128(four, 8));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(two, _mm_srli_si128(two, 4))));
}

#endif // QUVIRA_VECTOR_WIDE

#if defined(QUVIRA_VECTOR_WIDE)

// ---- 512-bit lanes: 32 cells (64 bytes of each row) at a time.

struct Records512 {
    __m512i blue, greenTop, greenBottom, red;
    __m512i g, a, b;
};

QUVIRA_TARGET_AVX512 QUVIRA_INLINE __m512i MulQ14x32(__m512i x, __m512i k) {
    return _mm512_mulhi_epi16(_mm512_slli_epi16(x, 2), k);
}

QUVIRA_TARGET_AVX512 QUVIRA_INLINE Records512 MakeRecords512(__m512i top, __m512i bottom,
                                                             const RecordCoefficients &k) {
    const __m512i low = _mm512_set1_epi16(0x00FF);
    Records512 r;
    r.blue = _mm512_and_si512(top, low);
    r.greenTop = _mm512_srli_epi16(top, 8);
    r.greenBottom = _mm512_and_si512(bottom, low);
    r.red = _mm512_srli_epi16(bottom, 8);
    r.g = _mm512_srli_epi16(_mm512_add_epi16(r.greenTop, r.greenBottom), 1);
    const __m512i db = _mm512_sub_epi16(r.blue, r.g);
    const __m512i dr = _mm512_sub_epi16(r.red, r.g);
    const __m512i a0 = _mm512_add_epi16(MulQ14x32(dr, _mm512_set1_epi16(k.k0)),
                                        MulQ14x32(db, _mm512_set1_epi16(k.k1)));
    const __m512i b0 = _mm512_add_epi16(MulQ14x32(db, _mm512_set1_epi16(k.k3)),
                                        MulQ14x32(dr, _mm512_set1_epi16(k.k2)));
    const __m512i s = _mm512_set1_epi16(k.scale);
    r.a = MulQ14x32(a0, s);
    r.b = MulQ14x32(b0, s);
    return r;
}

// 32 cells' records as eight groups of g, A, B quadruples: each output register takes its 64-bit
// quarters from g and A by one two-source permute and from B by a masked one.
QUVIRA_TARGET_AVX512 QUVIRA_INLINE void StoreGroups512(int16_t *out, __m512i g, __m512i a,
                                                       __m512i b) {
    // Quarter q of the output sequence g0 A0 B0 g1 A1 B1 ... g7 A7 B7 is (q % 3) of group q / 3;
    // in a two-source permute index, 8 + i names quarter i of the second source.
    const __m512i ga0 = _mm512_set_epi64(10, 2, 0, 9, 1, 0, 8, 0);
    const __m512i bb0 = _mm512_set_epi64(0, 0, 1, 0, 0, 0, 0, 0);
    const __m512i ga1 = _mm512_set_epi64(5, 0, 12, 4, 0, 11, 3, 0);
    const __m512i bb1 = _mm512_set_epi64(0, 4, 0, 0, 3, 0, 0, 2);
    const __m512i ga2 = _mm512_set_epi64(0, 15, 7, 0, 14, 6, 0, 13);
    const __m512i bb2 = _mm512_set_epi64(7, 0, 0, 6, 0, 0, 5, 0);
    const __mmask8 b0 = 0x24, b1 = 0x49, b2 = 0x92;
    _mm512_storeu_si512(
        out, _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(g, ga0, a), b0, bb0, b));
    _mm512_storeu_si512(
        out + 32, _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(g, ga1, a), b1, bb1, b));
    _mm512_storeu_si512(
        out + 64, _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(g, ga2, a), b2, bb2, b));
}

// The sum of sixteen 32-bit lanes, wrapping like the plain pass's unsigned sums.
QUVIRA_TARGET_AVX512 QUVIRA_INLINE uint32_t LaneSum512(__m512i v) {
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, v);
    uint32_t sum = 0;
    for (uint32_t lane : lanes)
        sum += lane;
    return sum;
}

#endif // QUVIRA_VECTOR_WIDE

} // namespace

#if defined(QUVIRA_VECTOR_WIDE)
QUVIRA_TARGET_AVX512 void StatisticsRecordsAvx512(const uint8_t *row, int32_t stride,
                                                  uint32_t cells, int16_t *out,
                                                  const RecordCoefficients &k,
                                                  PartialHistograms &h) {
    // The levels of each block are stored as bytes and counted one block later, so that the
    // byte loads find the store already in the cache instead of waiting for it.
    alignas(32) uint8_t levels[2][32];
    auto count = [&h](const uint8_t *block) {
        for (uint32_t i = 0; i < 32; i += kPartialHistograms)
            for (uint32_t part = 0; part < kPartialHistograms; ++part)
                ++h[part][block[i + part]];
    };
    uint32_t first = 0, blocks = 0;
    for (; first + 32 <= cells; first += 32, ++blocks) {
        const uint8_t *top = row + 2 * first;
        const Records512 r =
            MakeRecords512(_mm512_loadu_si512(top), _mm512_loadu_si512(top + stride), k);
        StoreGroups512(out + GroupOffset(first), r.g, r.a, r.b);
        _mm256_store_si256(reinterpret_cast<__m256i *>(levels[blocks & 1]),
                           _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, r.g));
        if (blocks > 0)
            count(levels[(blocks - 1) & 1]);
    }
    if (blocks > 0)
        count(levels[(blocks - 1) & 1]);
    first = Records128Body(row, stride, first, cells, out, k, h);
    RecordCellsFrom(first, row, stride, cells, out, k, h);
}

QUVIRA_TARGET_AVX512 void StatisticsAcceptAvx512(const uint8_t *row, int32_t stride, uint32_t cells,
                                                 const RecordCoefficients &k, const AcceptWindow &w,
                                                 AcceptSums &sums) {
    const __m512i ones16 = _mm512_set1_epi16(1);
    __m512i count = _mm512_setzero_si512(), blue = _mm512_setzero_si512(),
            green = _mm512_setzero_si512(), red = _mm512_setzero_si512();
    __m512i count32 = _mm512_setzero_si512(), blue32 = _mm512_setzero_si512(),
            green32 = _mm512_setzero_si512(), red32 = _mm512_setzero_si512();
    uint32_t blocks = 0;
    uint32_t first = 0;
    for (; first + 32 <= cells; first += 32) {
        const uint8_t *top = row + 2 * first;
        const __m512i topRow = _mm512_loadu_si512(top);
        const __m512i bottomRow = _mm512_loadu_si512(top + stride);
        const Records512 r = MakeRecords512(topRow, bottomRow, k);
        const __mmask32 accepted = _mm512_cmpge_epi16_mask(r.g, _mm512_set1_epi16(w.gMin)) &
                                   _mm512_cmple_epi16_mask(r.g, _mm512_set1_epi16(w.gMax)) &
                                   _mm512_cmpge_epi16_mask(r.b, _mm512_set1_epi16(w.bMin)) &
                                   _mm512_cmple_epi16_mask(r.b, _mm512_set1_epi16(w.bMax)) &
                                   _mm512_cmpge_epi16_mask(r.a, _mm512_set1_epi16(w.aMin)) &
                                   _mm512_cmple_epi16_mask(r.a, _mm512_set1_epi16(w.aMax));
        const __m512i full = _mm512_movm_epi8(
            _mm512_cmpeq_epi8_mask(_mm512_max_epu8(topRow, bottomRow), _mm512_set1_epi8(-1)));
        const __mmask32 added = accepted & ~_mm512_test_epi16_mask(full, full);
        count = _mm512_mask_add_epi16(count, accepted, count, ones16);
        blue = _mm512_mask_add_epi16(blue, added, blue, r.blue);
        green =
            _mm512_mask_add_epi16(green, added, green, _mm512_add_epi16(r.greenTop, r.greenBottom));
        red = _mm512_mask_add_epi16(red, added, red, r.red);
        if (++blocks == kFlushEvery || first + 64 > cells) {
            count32 = _mm512_add_epi32(count32, _mm512_madd_epi16(count, ones16));
            blue32 = _mm512_add_epi32(blue32, _mm512_madd_epi16(blue, ones16));
            green32 = _mm512_add_epi32(green32, _mm512_madd_epi16(green, ones16));
            red32 = _mm512_add_epi32(red32, _mm512_madd_epi16(red, ones16));
            count = blue = green = red = _mm512_setzero_si512();
            blocks = 0;
        }
    }
    sums.cells += LaneSum512(count32);
    sums.blue += LaneSum512(blue32);
    sums.green += LaneSum512(green32);
    sums.red += LaneSum512(red32);
    first = Accept128Body(row, stride, first, cells, k, w, sums);
    AcceptCellsFrom(first, row, stride, cells, k, w, sums);
}

#endif // QUVIRA_VECTOR_WIDE

#if defined(QUVIRA_VECTOR_X86)

QUVIRA_TARGET_SSE2 void StatisticsRecordsSse2(const uint8_t *row, int32_t stride, uint32_t cells,
                                              int16_t *out, const RecordCoefficients &k,
                                              PartialHistograms &histograms) {
    const uint32_t first = Records128Body(row, stride, 0, cells, out, k, histograms);
    RecordCellsFrom(first, row, stride, cells, out, k, histograms);
}

QUVIRA_TARGET_SSE2 void StatisticsAcceptSse2(const uint8_t *row, int32_t stride, uint32_t cells,
                                             const RecordCoefficients &k, const AcceptWindow &w,
                                             AcceptSums &sums) {
    const uint32_t first = Accept128Body(row, stride, 0, cells, k, w, sums);
    AcceptCellsFrom(first, row, stride, cells, k, w, sums);
}

#endif

#if defined(QUVIRA_VECTOR_WIDE)

QUVIRA_TARGET_AVX2 void StatisticsRecordsAvx2(const uint8_t *row, int32_t stride, uint32_t cells,
                                              int16_t *out, const RecordCoefficients &k,
                                              PartialHistograms &h) {
    // As with AVX-512, each block's levels are stored as bytes and counted one block later.
    alignas(16) uint8_t levels[2][16];
    auto count = [&h](const uint8_t *block) {
        for (uint32_t i = 0; i < 16; i += kPartialHistograms)
            for (uint32_t part = 0; part < kPartialHistograms; ++part)
                ++h[part][block[i + part]];
    };
    uint32_t first = 0, blocks = 0;
    for (; first + 16 <= cells; first += 16, ++blocks) {
        const uint8_t *top = row + 2 * first;
        const Records256 r =
            MakeRecords256(SplitCells256(LoadRow256(top), LoadRow256(top + stride)), k);
        StoreGroups256(out + GroupOffset(first), r);
        // Packed per lane: g0-7 g0-7 | g8-15 g8-15; quarters 0 and 2 hold the sixteen in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(r.g, r.g), 0x08);
        _mm_store_si128(reinterpret_cast<__m128i *>(levels[blocks & 1]),
                        _mm256_castsi256_si128(bytes));
        if (blocks > 0)
            count(levels[(blocks - 1) & 1]);
    }
    if (blocks > 0)
        count(levels[(blocks - 1) & 1]);
    first = Records128Body(row, stride, first, cells, out, k, h);
    RecordCellsFrom(first, row, stride, cells, out, k, h);
}

QUVIRA_TARGET_AVX2 void StatisticsAcceptAvx2(const uint8_t *row, int32_t stride, uint32_t cells,
                                             const RecordCoefficients &k, const AcceptWindow &w,
                                             AcceptSums &sums) {
    const __m256i gMin = _mm256_set1_epi16(w.gMin), gMax = _mm256_set1_epi16(w.gMax);
    const __m256i aMin = _mm256_set1_epi16(w.aMin), aMax = _mm256_set1_epi16(w.aMax);
    const __m256i bMin = _mm256_set1_epi16(w.bMin), bMax = _mm256_set1_epi16(w.bMax);
    const __m256i full = _mm256_set1_epi8(-1);
    Sums256 narrow = ZeroSums256(), wide = ZeroSums256();
    uint32_t blocks = 0, first = 0;
    for (; first + 16 <= cells; first += 16) {
        const uint8_t *top = row + 2 * first;
        const __m256i topRow = LoadRow256(top), bottomRow = LoadRow256(top + stride);
        const Cells256 c = SplitCells256(topRow, bottomRow);
        const Records256 r = MakeRecords256(c, k);
        __m256i rejected =
            _mm256_or_si256(_mm256_cmpgt_epi16(gMin, r.g), _mm256_cmpgt_epi16(r.g, gMax));
        rejected = _mm256_or_si256(rejected, _mm256_cmpgt_epi16(bMin, r.b));
        rejected = _mm256_or_si256(rejected, _mm256_cmpgt_epi16(r.b, bMax));
        rejected = _mm256_or_si256(rejected, _mm256_cmpgt_epi16(aMin, r.a));
        rejected = _mm256_or_si256(rejected, _mm256_cmpgt_epi16(r.a, aMax));
        const __m256i clipped = _mm256_cmpeq_epi8(_mm256_max_epu8(topRow, bottomRow), full);
        const __m256i added =
            _mm256_andnot_si256(rejected, _mm256_cmpeq_epi16(clipped, _mm256_setzero_si256()));
        // The count subtracts the accepted lanes' all-ones, that is adds 1.
        narrow.cells = _mm256_sub_epi16(narrow.cells, _mm256_andnot_si256(rejected, full));
        narrow.blue = _mm256_add_epi16(narrow.blue, _mm256_and_si256(c.blue, added));
        narrow.green = _mm256_add_epi16(
            narrow.green, _mm256_and_si256(_mm256_add_epi16(c.greenTop, c.greenBottom), added));
        narrow.red = _mm256_add_epi16(narrow.red, _mm256_and_si256(c.red, added));
        if (++blocks == kFlushEvery) {
            Widen256(narrow, wide);
            narrow = ZeroSums256();
            blocks = 0;
        }
    }
    Widen256(narrow, wide);
    sums.cells += LaneSum256(wide.cells);
    sums.blue += LaneSum256(wide.blue);
    sums.green += LaneSum256(wide.green);
    sums.red += LaneSum256(wide.red);
    first = Accept128Body(row, stride, first, cells, k, w, sums);
    AcceptCellsFrom(first, row, stride, cells, k, w, sums);
}

#endif

} // namespace quvira
