// SPDX-License-Identifier: MIT
// The vector bodies of the bilinear interpolation: the same result as InterpolateBilinearPlain,
// buffer and output alike, row by row with rolling row pointers, no per-pixel index arithmetic or
// site branches. At every vector level a run of pixels is computed in 16-bit lanes, one register
// per column parity, and interleaved into the output row without a stage: by unpacks and shifts
// (SSE2), byte shuffles (AVX2) or byte permutes (AVX-512, isp/vector_lookup.h). The tone mapping
// is done by byte shuffles (AVX2) or permutes (AVX-512), and byte by byte with SSE2. Odd sizes,
// pictures narrower than one AVX-512 run (66 columns) and settings outside the 16-bit lanes take
// the plain body.
#include "cpu/vector_target.h"
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <algorithm>
#include <cstdint>

namespace quvira {

namespace {

// Column pairs of one AVX-512 run. Pictures narrower than one run (66 columns) take the plain body
// at every level.
//
// In a blue row the odd columns are green sites and the even ones blue sites; in a red row the
// odd columns are red sites and the even ones green sites. Samples are at most 255, so sums of up
// to eight of them, the kernel (|K| <= 1274), colour differences and the rotated differences all
// fit in 16 bits, and each addition or subtraction gives what the 32-bit rule gives. The Q14
// products become high-half products of four times the difference: floor(4d x q / 2^16) =
// floor(d x q / 2^14), with |4d| <= 1020; the Q15 detail product likewise uses twice the cored
// value.
constexpr int32_t kRunPairs = 32;

#if defined(QUVIRA_VECTOR_WIDE)
// A run of kRunPairs column pairs with AVX-512 intrinsics. A 64-byte load that
// starts at the run's first (odd) column holds the odd columns in its even bytes and the even
// columns in its odd bytes; a mask and a shift split them into 16-bit lanes, so each register
// holds one kind of site and every colour takes its own rule without a select. The finished
// bytes of the two kinds are merged back into column order.

// The samples around 32 pixels of one column parity, widened to 16-bit lanes.
struct Around512 {
    __m512i centre, left, right, leftFar, above, aboveLeft, aboveRight, aboveLeftFar, below,
        belowLeft, belowRight;
};

struct Colours512 {
    __m512i blue, green, red, detail;
};

QUVIRA_TARGET_AVX512 inline __m512i Low512(__m512i v) {
    return _mm512_and_si512(v, _mm512_set1_epi16(0x00FF));
}
QUVIRA_TARGET_AVX512 inline __m512i High512(__m512i v) { return _mm512_srli_epi16(v, 8); }

// The cored, scaled detail of the 3 x 4 kernel.
QUVIRA_TARGET_AVX512 inline __m512i Detail512(const Around512 &a, __m512i coring, __m512i gain) {
    const __m512i negative = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_add_epi16(a.aboveLeftFar, _mm512_srli_epi16(a.aboveLeft, 1)),
                         _mm512_add_epi16(_mm512_srli_epi16(a.above, 1), a.aboveRight)),
        _mm512_add_epi16(a.leftFar, a.right));
    const __m512i positive = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_add_epi16(a.left, a.centre),
                         _mm512_add_epi16(a.belowLeft, _mm512_srli_epi16(a.belowLeft, 1))),
        _mm512_add_epi16(a.below, _mm512_srli_epi16(a.below, 1)));
    const __m512i e = _mm512_srai_epi16(_mm512_sub_epi16(positive, negative), 1);
    const __m512i negativeCoring = _mm512_sub_epi16(_mm512_setzero_si512(), coring);
    // e > k: e - k; otherwise e < -k: e + k; otherwise 0.
    __m512i cored = _mm512_maskz_add_epi16(_mm512_cmplt_epi16_mask(e, negativeCoring), e, coring);
    cored = _mm512_mask_sub_epi16(cored, _mm512_cmpgt_epi16_mask(e, coring), e, coring);
    return _mm512_mulhi_epi16(_mm512_slli_epi16(cored, 1), gain);
}

// A green site: green from the sample and its diagonals; the row pair gives the colour of the
// row's other sites (`rowColour`), the column pair the other colour.
QUVIRA_TARGET_AVX512 inline void GreenSite512(const Around512 &a, __m512i &green,
                                              __m512i &rowColour, __m512i &columnColour) {
    const __m512i diagonal = _mm512_add_epi16(_mm512_add_epi16(a.aboveLeft, a.aboveRight),
                                              _mm512_add_epi16(a.belowLeft, a.belowRight));
    green = _mm512_srli_epi16(_mm512_add_epi16(_mm512_slli_epi16(a.centre, 2), diagonal), 3);
    rowColour = _mm512_srli_epi16(_mm512_add_epi16(a.left, a.right), 1);
    columnColour = _mm512_srli_epi16(_mm512_add_epi16(a.above, a.below), 1);
}

// A red or blue site: its own colour is the sample, green the mean of the four orthogonal
// neighbours, the other colour the mean of the four diagonals.
QUVIRA_TARGET_AVX512 inline void ColourSite512(const Around512 &a, __m512i &green, __m512i &own,
                                               __m512i &other) {
    green = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_add_epi16(a.above, a.below), _mm512_add_epi16(a.left, a.right)), 2);
    own = a.centre;
    other = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(a.aboveLeft, a.aboveRight),
                                               _mm512_add_epi16(a.belowLeft, a.belowRight)),
                              2);
}

// Rotation, detail and clamping: the three finished bytes of each lane, still in 16-bit lanes.
QUVIRA_TARGET_AVX512 inline void Finish512(Colours512 &c, __m512i cosine, __m512i sine) {
    const __m512i luma = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_add_epi16(c.red, c.blue), _mm512_add_epi16(c.green, c.green)), 2);
    const __m512i dr4 = _mm512_slli_epi16(_mm512_sub_epi16(c.red, c.green), 2);
    const __m512i db4 = _mm512_slli_epi16(_mm512_sub_epi16(c.blue, c.green), 2);
    const __m512i red2 =
        _mm512_add_epi16(_mm512_mulhi_epi16(dr4, cosine), _mm512_mulhi_epi16(db4, sine));
    const __m512i blue2 =
        _mm512_sub_epi16(_mm512_mulhi_epi16(db4, cosine), _mm512_mulhi_epi16(dr4, sine));
    const __m512i g = _mm512_sub_epi16(_mm512_add_epi16(luma, c.detail),
                                       _mm512_srai_epi16(_mm512_add_epi16(red2, blue2), 2));
    const __m512i zero = _mm512_setzero_si512(), full = _mm512_set1_epi16(255);
    c.blue = _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(g, blue2), zero), full);
    c.green = _mm512_min_epi16(_mm512_max_epi16(g, zero), full);
    c.red = _mm512_min_epi16(_mm512_max_epi16(_mm512_add_epi16(g, red2), zero), full);
}

template <bool BlueRow>
QUVIRA_TARGET_AVX512 inline void
InterpolateRun512(const uint8_t *up, const uint8_t *mid, const uint8_t *dn, int32_t firstColumn,
                  const InterpolationSettings &settings, uint8_t *out, bool reversed) {
    const __m512i coring = _mm512_set1_epi16(static_cast<int16_t>(settings.coring));
    const __m512i gain = _mm512_set1_epi16(static_cast<int16_t>(settings.gainQ15));
    const __m512i cosine = _mm512_set1_epi16(static_cast<int16_t>(settings.cosQ14));
    const __m512i sine = _mm512_set1_epi16(static_cast<int16_t>(settings.sinQ14));
    const int32_t p = firstColumn;
    const __m512i m0 = _mm512_loadu_si512(mid + p), mL = _mm512_loadu_si512(mid + p - 2),
                  mR = _mm512_loadu_si512(mid + p + 2);
    const __m512i u0 = _mm512_loadu_si512(up + p), uL = _mm512_loadu_si512(up + p - 2),
                  uR = _mm512_loadu_si512(up + p + 2);
    const __m512i d0 = _mm512_loadu_si512(dn + p), dL = _mm512_loadu_si512(dn + p - 2),
                  dR = _mm512_loadu_si512(dn + p + 2);
    // Odd columns o = p + 2m sit in the low bytes of the lanes, even columns o + 1 in the high.
    const Around512 odd{.centre = Low512(m0),
                        .left = High512(mL),
                        .right = High512(m0),
                        .leftFar = Low512(mL),
                        .above = Low512(u0),
                        .aboveLeft = High512(uL),
                        .aboveRight = High512(u0),
                        .aboveLeftFar = Low512(uL),
                        .below = Low512(d0),
                        .belowLeft = High512(dL),
                        .belowRight = High512(d0)};
    const Around512 even{.centre = High512(m0),
                         .left = Low512(m0),
                         .right = Low512(mR),
                         .leftFar = High512(mL),
                         .above = High512(u0),
                         .aboveLeft = Low512(u0),
                         .aboveRight = Low512(uR),
                         .aboveLeftFar = High512(uL),
                         .below = High512(d0),
                         .belowLeft = Low512(d0),
                         .belowRight = Low512(dR)};
    Colours512 o, e;
    o.detail = Detail512(odd, coring, gain);
    e.detail = Detail512(even, coring, gain);
    if constexpr (BlueRow) {
        // Odd columns are green sites between blue ones; even columns are blue sites.
        GreenSite512(odd, o.green, o.blue, o.red);
        ColourSite512(even, e.green, e.blue, e.red);
    } else {
        // Odd columns are red sites; even columns green sites between red ones.
        ColourSite512(odd, o.green, o.red, o.blue);
        GreenSite512(even, e.green, e.red, e.blue);
    }
    Finish512(o, cosine, sine);
    Finish512(e, cosine, sine);
    const __m512i blue = _mm512_or_si512(o.blue, _mm512_slli_epi16(e.blue, 8));
    const __m512i green = _mm512_or_si512(o.green, _mm512_slli_epi16(e.green, 8));
    const __m512i red = _mm512_or_si512(o.red, _mm512_slli_epi16(e.red, 8));
    StoreInterleaved512(out, blue, green, red, reversed);
}
#endif

// Replaces every byte of one bordered row by its tone-mapped value. The row starts at column -3,
// an odd column, so its bytes come in (odd, even) pairs.
QUVIRA_INLINE void ToneMapRow(uint8_t *row, int32_t pairs, const uint8_t *oddTable,
                              const uint8_t *evenTable) {
    for (int32_t i = 0; i < pairs; ++i) {
        row[2 * i] = oddTable[row[2 * i]];
        row[2 * i + 1] = evenTable[row[2 * i + 1]];
    }
}

#if defined(QUVIRA_VECTOR_WIDE)
// The same run with AVX2, 16 column pairs (32 pixels) at a time: a 32-byte load holds the odd
// columns in its even bytes and the even columns in its odd bytes, split into 16-bit lanes by a
// mask and a shift as with AVX-512. The finished bytes of the two kinds are merged back into
// column order in place (the lanes are column pairs), and interleaved into the output row by byte
// shuffles.
constexpr int32_t kRunPairs256 = 16;

struct Around256 {
    __m256i centre, left, right, leftFar, above, aboveLeft, aboveRight, aboveLeftFar, below,
        belowLeft, belowRight;
};

struct Colours256 {
    __m256i blue, green, red, detail;
};

QUVIRA_TARGET_AVX2 inline __m256i Low256(__m256i v) {
    return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF));
}
QUVIRA_TARGET_AVX2 inline __m256i High256(__m256i v) { return _mm256_srli_epi16(v, 8); }

QUVIRA_TARGET_AVX2 inline __m256i Detail256(const Around256 &a, __m256i coring, __m256i gain) {
    const __m256i negative = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(a.aboveLeftFar, _mm256_srli_epi16(a.aboveLeft, 1)),
                         _mm256_add_epi16(_mm256_srli_epi16(a.above, 1), a.aboveRight)),
        _mm256_add_epi16(a.leftFar, a.right));
    const __m256i positive = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(a.left, a.centre),
                         _mm256_add_epi16(a.belowLeft, _mm256_srli_epi16(a.belowLeft, 1))),
        _mm256_add_epi16(a.below, _mm256_srli_epi16(a.below, 1)));
    const __m256i e = _mm256_srai_epi16(_mm256_sub_epi16(positive, negative), 1);
    const __m256i negativeCoring = _mm256_sub_epi16(_mm256_setzero_si256(), coring);
    // e > k: e - k; otherwise e < -k: e + k; otherwise 0.
    __m256i cored =
        _mm256_and_si256(_mm256_cmpgt_epi16(negativeCoring, e), _mm256_add_epi16(e, coring));
    cored = _mm256_blendv_epi8(cored, _mm256_sub_epi16(e, coring), _mm256_cmpgt_epi16(e, coring));
    return _mm256_mulhi_epi16(_mm256_slli_epi16(cored, 1), gain);
}

QUVIRA_TARGET_AVX2 inline void GreenSite256(const Around256 &a, __m256i &green, __m256i &rowColour,
                                            __m256i &columnColour) {
    const __m256i diagonal = _mm256_add_epi16(_mm256_add_epi16(a.aboveLeft, a.aboveRight),
                                              _mm256_add_epi16(a.belowLeft, a.belowRight));
    green = _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(a.centre, 2), diagonal), 3);
    rowColour = _mm256_srli_epi16(_mm256_add_epi16(a.left, a.right), 1);
    columnColour = _mm256_srli_epi16(_mm256_add_epi16(a.above, a.below), 1);
}

QUVIRA_TARGET_AVX2 inline void ColourSite256(const Around256 &a, __m256i &green, __m256i &own,
                                             __m256i &other) {
    green = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(a.above, a.below), _mm256_add_epi16(a.left, a.right)), 2);
    own = a.centre;
    other = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a.aboveLeft, a.aboveRight),
                                               _mm256_add_epi16(a.belowLeft, a.belowRight)),
                              2);
}

QUVIRA_TARGET_AVX2 inline void Finish256(Colours256 &c, __m256i cosine, __m256i sine) {
    const __m256i luma = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(c.red, c.blue), _mm256_add_epi16(c.green, c.green)), 2);
    const __m256i dr4 = _mm256_slli_epi16(_mm256_sub_epi16(c.red, c.green), 2);
    const __m256i db4 = _mm256_slli_epi16(_mm256_sub_epi16(c.blue, c.green), 2);
    const __m256i red2 =
        _mm256_add_epi16(_mm256_mulhi_epi16(dr4, cosine), _mm256_mulhi_epi16(db4, sine));
    const __m256i blue2 =
        _mm256_sub_epi16(_mm256_mulhi_epi16(db4, cosine), _mm256_mulhi_epi16(dr4, sine));
    const __m256i g = _mm256_sub_epi16(_mm256_add_epi16(luma, c.detail),
                                       _mm256_srai_epi16(_mm256_add_epi16(red2, blue2), 2));
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
    c.blue = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(g, blue2), zero), full);
    c.green = _mm256_min_epi16(_mm256_max_epi16(g, zero), full);
    c.red = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(g, red2), zero), full);
}

QUVIRA_TARGET_AVX2 inline __m256i Load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

template <bool BlueRow, bool Mirror>
QUVIRA_TARGET_AVX2 inline void
InterpolateRun256(const uint8_t *up, const uint8_t *mid, const uint8_t *dn, int32_t firstColumn,
                  const InterpolationSettings &settings, uint8_t *out) {
    const __m256i coring = _mm256_set1_epi16(static_cast<int16_t>(settings.coring));
    const __m256i gain = _mm256_set1_epi16(static_cast<int16_t>(settings.gainQ15));
    const __m256i cosine = _mm256_set1_epi16(static_cast<int16_t>(settings.cosQ14));
    const __m256i sine = _mm256_set1_epi16(static_cast<int16_t>(settings.sinQ14));
    const int32_t p = firstColumn;
    const __m256i m0 = Load32(mid + p), mL = Load32(mid + p - 2), mR = Load32(mid + p + 2);
    const __m256i u0 = Load32(up + p), uL = Load32(up + p - 2), uR = Load32(up + p + 2);
    const __m256i d0 = Load32(dn + p), dL = Load32(dn + p - 2), dR = Load32(dn + p + 2);
    // Odd columns o = p + 2m sit in the low bytes of the lanes, even columns o + 1 in the high.
    const Around256 odd{.centre = Low256(m0),
                        .left = High256(mL),
                        .right = High256(m0),
                        .leftFar = Low256(mL),
                        .above = Low256(u0),
                        .aboveLeft = High256(uL),
                        .aboveRight = High256(u0),
                        .aboveLeftFar = Low256(uL),
                        .below = Low256(d0),
                        .belowLeft = High256(dL),
                        .belowRight = High256(d0)};
    const Around256 even{.centre = High256(m0),
                         .left = Low256(m0),
                         .right = Low256(mR),
                         .leftFar = High256(mL),
                         .above = High256(u0),
                         .aboveLeft = Low256(u0),
                         .aboveRight = Low256(uR),
                         .aboveLeftFar = High256(uL),
                         .below = High256(d0),
                         .belowLeft = Low256(d0),
                         .belowRight = Low256(dR)};
    Colours256 o, e;
    o.detail = Detail256(odd, coring, gain);
    e.detail = Detail256(even, coring, gain);
    if constexpr (BlueRow) {
        GreenSite256(odd, o.green, o.blue, o.red);
        ColourSite256(even, e.green, e.blue, e.red);
    } else {
        ColourSite256(odd, o.green, o.red, o.blue);
        GreenSite256(even, e.green, e.red, e.blue);
    }
    Finish256(o, cosine, sine);
    Finish256(e, cosine, sine);
    StoreInterleaved256<Mirror>(out, _mm256_or_si256(o.blue, _mm256_slli_epi16(e.blue, 8)),
                                _mm256_or_si256(o.green, _mm256_slli_epi16(e.green, 8)),
                                _mm256_or_si256(o.red, _mm256_slli_epi16(e.red, 8)));
}

// Interior columns 1 ... W - 2 of one row in runs of 16 column pairs; the last run ends at the last
// pair and may overlap the one before it ((W - 2) / 2 >= 16).
template <bool BlueRow, bool Mirror>
QUVIRA_TARGET_AVX2 inline void InterpolateRow256(const uint8_t *up, const uint8_t *mid,
                                                 const uint8_t *dn, uint8_t *outRow,
                                                 const InterpolationSettings &settings) {
    const int32_t w = settings.width;
    const int32_t totalPairs = (w - 2) / 2;
    for (int32_t firstPair = 0; firstPair < totalPairs; firstPair += kRunPairs256) {
        const int32_t firstColumn = 1 + 2 * std::min(firstPair, totalPairs - kRunPairs256);
        // Mirrored, the run's last pixel comes first in the output row.
        const int32_t outColumn =
            Mirror ? w - 1 - firstColumn - (2 * kRunPairs256 - 1) : firstColumn;
        InterpolateRun256<BlueRow, Mirror>(up, mid, dn, firstColumn, settings,
                                           outRow + 3 * static_cast<size_t>(outColumn));
    }
}

// Tone-maps one bordered row in place, bytes at even offsets from `row` through `evenTable`, at
// odd offsets through `oddTable`: both lookups from one set of shuffle indices, then a blend. The
// bytes after the last whole block take the tables one by one.
QUVIRA_TARGET_AVX2 inline void ToneMapRow256(uint8_t *row, int32_t n, const Table256 &evenTable,
                                             const Table256 &oddTable, const uint8_t *evenBytes,
                                             const uint8_t *oddBytes) {
    const Table256 *tables[2] = {&evenTable, &oddTable};
    const __m256i oddLanes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i mapped[2];
        Lookup256<2>(tables, Load32(row + i), mapped);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i),
                            _mm256_blendv_epi8(mapped[0], mapped[1], oddLanes));
    }
    for (; i < n; ++i)
        row[i] = ((i & 1) == 0 ? evenBytes : oddBytes)[row[i]];
}

// The whole method with AVX2.
QUVIRA_TARGET_AVX2 inline void BilinearRows256(uint8_t *bayer, uint8_t *output,
                                               const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t stride = w + 6;
    FillBayerBorderRows(bayer, w, h);
    Table256 green, red, blue;
    PrepareTable256(settings.toneGreen, green);
    PrepareTable256(settings.toneRed, red);
    PrepareTable256(settings.toneBlue, blue);
    // Border row -3 is odd, so rows alternate red-row / blue-row from the top of the buffer; a row
    // starts at column -3, an odd column.
    for (int32_t r = -3; r < h + 3; ++r) {
        uint8_t *row = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride);
        const bool blueRow = (r & 1) == 0;
        ToneMapRow256(row, stride, blueRow ? green : red, blueRow ? blue : green,
                      blueRow ? settings.toneGreen : settings.toneRed,
                      blueRow ? settings.toneBlue : settings.toneGreen);
    }
    const size_t outStride = 3u * static_cast<size_t>(w);
    for (int32_t r = 1; r < h - 1; ++r) {
        const uint8_t *mid = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride) + 3;
        const uint8_t *up = mid - stride;
        const uint8_t *dn = mid + stride;
        const int32_t outRowIndex = settings.flipVertical ? h - 1 - r : r;
        uint8_t *outRow = output + static_cast<size_t>(outRowIndex) * outStride;
        const bool blueRow = (r & 1) == 0;
        if (settings.mirrorHorizontal) {
            if (blueRow)
                InterpolateRow256<true, true>(up, mid, dn, outRow, settings);
            else
                InterpolateRow256<false, true>(up, mid, dn, outRow, settings);
        } else {
            if (blueRow)
                InterpolateRow256<true, false>(up, mid, dn, outRow, settings);
            else
                InterpolateRow256<false, false>(up, mid, dn, outRow, settings);
        }
    }
}
#endif

#if defined(QUVIRA_VECTOR_X86)
// The same run with SSE2, 8 column pairs (16 pixels) at a time, the AVX2 run's operations on
// 128-bit registers; the selects are AND, ANDNOT and OR, and the interleave into the output row
// unpacks and shifts (isp/vector_lookup.h).
constexpr int32_t kRunPairs128 = 8;

struct Around128 {
    __m128i centre, left, right, leftFar, above, aboveLeft, aboveRight, aboveLeftFar, below,
        belowLeft, belowRight;
};

struct Colours128 {
    __m128i blue, green, red, detail;
};

QUVIRA_TARGET_SSE2 inline __m128i Low128(__m128i v) {
    return _mm_and_si128(v, _mm_set1_epi16(0x00FF));
}
QUVIRA_TARGET_SSE2 inline __m128i High128(__m128i v) { return _mm_srli_epi16(v, 8); }

QUVIRA_TARGET_SSE2 inline __m128i Detail128(const Around128 &a, __m128i coring, __m128i gain) {
    const __m128i negative =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a.aboveLeftFar, _mm_srli_epi16(a.aboveLeft, 1)),
                                    _mm_add_epi16(_mm_srli_epi16(a.above, 1), a.aboveRight)),
                      _mm_add_epi16(a.leftFar, a.right));
    const __m128i positive =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a.left, a.centre),
                                    _mm_add_epi16(a.belowLeft, _mm_srli_epi16(a.belowLeft, 1))),
                      _mm_add_epi16(a.below, _mm_srli_epi16(a.below, 1)));
    const __m128i e = _mm_srai_epi16(_mm_sub_epi16(positive, negative), 1);
    const __m128i negativeCoring = _mm_sub_epi16(_mm_setzero_si128(), coring);
    // e > k: e - k; otherwise e < -k: e + k; otherwise 0.
    __m128i cored = _mm_and_si128(_mm_cmpgt_epi16(negativeCoring, e), _mm_add_epi16(e, coring));
    cored = Select128(_mm_cmpgt_epi16(e, coring), cored, _mm_sub_epi16(e, coring));
    return _mm_mulhi_epi16(_mm_slli_epi16(cored, 1), gain);
}

QUVIRA_TARGET_SSE2 inline void GreenSite128(const Around128 &a, __m128i &green, __m128i &rowColour,
                                            __m128i &columnColour) {
    const __m128i diagonal = _mm_add_epi16(_mm_add_epi16(a.aboveLeft, a.aboveRight),
                                           _mm_add_epi16(a.belowLeft, a.belowRight));
    green = _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(a.centre, 2), diagonal), 3);
    rowColour = _mm_srli_epi16(_mm_add_epi16(a.left, a.right), 1);
    columnColour = _mm_srli_epi16(_mm_add_epi16(a.above, a.below), 1);
}

QUVIRA_TARGET_SSE2 inline void ColourSite128(const Around128 &a, __m128i &green, __m128i &own,
                                             __m128i &other) {
    green = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(a.above, a.below), _mm_add_epi16(a.left, a.right)), 2);
    own = a.centre;
    other = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a.aboveLeft, a.aboveRight),
                                         _mm_add_epi16(a.belowLeft, a.belowRight)),
                           2);
}

QUVIRA_TARGET_SSE2 inline void Finish128(Colours128 &c, __m128i cosine, __m128i sine) {
    const __m128i luma = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(c.red, c.blue), _mm_add_epi16(c.green, c.green)), 2);
    const __m128i dr4 = _mm_slli_epi16(_mm_sub_epi16(c.red, c.green), 2);
    const __m128i db4 = _mm_slli_epi16(_mm_sub_epi16(c.blue, c.green), 2);
    const __m128i red2 = _mm_add_epi16(_mm_mulhi_epi16(dr4, cosine), _mm_mulhi_epi16(db4, sine));
    const __m128i blue2 = _mm_sub_epi16(_mm_mulhi_epi16(db4, cosine), _mm_mulhi_epi16(dr4, sine));
    const __m128i g =
        _mm_sub_epi16(_mm_add_epi16(luma, c.detail), _mm_srai_epi16(_mm_add_epi16(red2, blue2), 2));
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    c.blue = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(g, blue2), zero), full);
    c.green = _mm_min_epi16(_mm_max_epi16(g, zero), full);
    c.red = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(g, red2), zero), full);
}

QUVIRA_TARGET_SSE2 inline __m128i Load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

template <bool BlueRow, bool Mirror>
QUVIRA_TARGET_SSE2 inline void
InterpolateRun128(const uint8_t *up, const uint8_t *mid, const uint8_t *dn, int32_t firstColumn,
                  const InterpolationSettings &settings, uint8_t *out) {
    const __m128i coring = _mm_set1_epi16(static_cast<int16_t>(settings.coring));
    const __m128i gain = _mm_set1_epi16(static_cast<int16_t>(settings.gainQ15));
    const __m128i cosine = _mm_set1_epi16(static_cast<int16_t>(settings.cosQ14));
    const __m128i sine = _mm_set1_epi16(static_cast<int16_t>(settings.sinQ14));
    const int32_t p = firstColumn;
    const __m128i m0 = Load16(mid + p), mL = Load16(mid + p - 2), mR = Load16(mid + p + 2);
    const __m128i u0 = Load16(up + p), uL = Load16(up + p - 2), uR = Load16(up + p + 2);
    const __m128i d0 = Load16(dn + p), dL = Load16(dn + p - 2), dR = Load16(dn + p + 2);
    // Odd columns o = p + 2m sit in the low bytes of the lanes, even columns o + 1 in the high.
    const Around128 odd{.centre = Low128(m0),
                        .left = High128(mL),
                        .right = High128(m0),
                        .leftFar = Low128(mL),
                        .above = Low128(u0),
                        .aboveLeft = High128(uL),
                        .aboveRight = High128(u0),
                        .aboveLeftFar = Low128(uL),
                        .below = Low128(d0),
                        .belowLeft = High128(dL),
                        .belowRight = High128(d0)};
    const Around128 even{.centre = High128(m0),
                         .left = Low128(m0),
                         .right = Low128(mR),
                         .leftFar = High128(mL),
                         .above = High128(u0),
                         .aboveLeft = Low128(u0),
                         .aboveRight = Low128(uR),
                         .aboveLeftFar = High128(uL),
                         .below = High128(d0),
                         .belowLeft = Low128(d0),
                         .belowRight = Low128(dR)};
    Colours128 o, e;
    o.detail = Detail128(odd, coring, gain);
    e.detail = Detail128(even, coring, gain);
    if constexpr (BlueRow) {
        GreenSite128(odd, o.green, o.blue, o.red);
        ColourSite128(even, e.green, e.blue, e.red);
    } else {
        ColourSite128(odd, o.green, o.red, o.blue);
        GreenSite128(even, e.green, e.red, e.blue);
    }
    Finish128(o, cosine, sine);
    Finish128(e, cosine, sine);
    StoreInterleaved128<Mirror>(out, _mm_or_si128(o.blue, _mm_slli_epi16(e.blue, 8)),
                                _mm_or_si128(o.green, _mm_slli_epi16(e.green, 8)),
                                _mm_or_si128(o.red, _mm_slli_epi16(e.red, 8)));
}

// Interior columns 1 ... W - 2 of one row in runs of 16 column pairs; the last run ends at the last
// pair and may overlap the one before it ((W - 2) / 2 >= 16).
template <bool BlueRow, bool Mirror>
QUVIRA_TARGET_SSE2 inline void InterpolateRow128(const uint8_t *up, const uint8_t *mid,
                                                 const uint8_t *dn, uint8_t *outRow,
                                                 const InterpolationSettings &settings) {
    const int32_t w = settings.width;
    const int32_t totalPairs = (w - 2) / 2;
    for (int32_t firstPair = 0; firstPair < totalPairs; firstPair += kRunPairs128) {
        const int32_t firstColumn = 1 + 2 * std::min(firstPair, totalPairs - kRunPairs128);
        // Mirrored, the run's last pixel comes first in the output row.
        const int32_t outColumn =
            Mirror ? w - 1 - firstColumn - (2 * kRunPairs128 - 1) : firstColumn;
        InterpolateRun128<BlueRow, Mirror>(up, mid, dn, firstColumn, settings,
                                           outRow + 3 * static_cast<size_t>(outColumn));
    }
}

// The whole method with SSE2; the tone mapping looks every byte up on its own.
QUVIRA_TARGET_SSE2 inline void BilinearRows128(uint8_t *bayer, uint8_t *output,
                                               const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t stride = w + 6;
    FillBayerBorderRows(bayer, w, h);
    // Border row -3 is odd, so rows alternate red-row / blue-row from the top of the buffer; a row
    // starts at column -3, an odd column.
    for (int32_t r = -3; r < h + 3; ++r) {
        uint8_t *row = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride);
        const bool blueRow = (r & 1) == 0;
        ToneMapRow(row, stride / 2, blueRow ? settings.toneGreen : settings.toneRed,
                   blueRow ? settings.toneBlue : settings.toneGreen);
    }
    const size_t outStride = 3u * static_cast<size_t>(w);
    for (int32_t r = 1; r < h - 1; ++r) {
        const uint8_t *mid = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride) + 3;
        const uint8_t *up = mid - stride;
        const uint8_t *dn = mid + stride;
        const int32_t outRowIndex = settings.flipVertical ? h - 1 - r : r;
        uint8_t *outRow = output + static_cast<size_t>(outRowIndex) * outStride;
        const bool blueRow = (r & 1) == 0;
        if (settings.mirrorHorizontal) {
            if (blueRow)
                InterpolateRow128<true, true>(up, mid, dn, outRow, settings);
            else
                InterpolateRow128<false, true>(up, mid, dn, outRow, settings);
        } else {
            if (blueRow)
                InterpolateRow128<true, false>(up, mid, dn, outRow, settings);
            else
                InterpolateRow128<false, false>(up, mid, dn, outRow, settings);
        }
    }
}
#endif

#if defined(QUVIRA_VECTOR_WIDE)
// Interior columns 1 ... W - 2 of one row, as (W - 2) / 2 column pairs, the first starting at
// column 1, in runs of kRunPairs; there are at least kRunPairs pairs. The last run ends at the
// last pair and may overlap the run before it; the pixels they share are computed from the same
// samples and written twice, alike.
template <bool BlueRow>
QUVIRA_TARGET_AVX512 inline void InterpolateRow512(const uint8_t *up, const uint8_t *mid,
                                                   const uint8_t *dn, uint8_t *outRow,
                                                   const InterpolationSettings &settings) {
    const int32_t w = settings.width;
    const bool mirror = settings.mirrorHorizontal;
    const int32_t totalPairs = (w - 2) / 2;
    for (int32_t firstPair = 0; firstPair < totalPairs; firstPair += kRunPairs) {
        const int32_t firstColumn = 1 + 2 * std::min(firstPair, totalPairs - kRunPairs);
        // Mirrored, the run's last pixel comes first in the output row.
        const int32_t outColumn = mirror ? w - 1 - firstColumn - (2 * kRunPairs - 1) : firstColumn;
        InterpolateRun512<BlueRow>(up, mid, dn, firstColumn, settings,
                                   outRow + 3 * static_cast<size_t>(outColumn), mirror);
    }
}
#endif

// The sizes and settings the runs cover: even sizes (the row pairing assumes them), at least one
// whole run of column pairs, and settings whose values fit the 16-bit lanes.
inline bool RunsFit(const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    return w % 2 == 0 && h % 2 == 0 && (w - 2) / 2 >= kRunPairs && h >= 4 &&
           InterpolationFits16(settings);
}

#if defined(QUVIRA_VECTOR_WIDE)
// The whole method with AVX-512: tone mapping by byte permutes, runs in registers.
QUVIRA_TARGET_AVX512 inline void BilinearRows512(uint8_t *bayer, uint8_t *output,
                                                 const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t stride = w + 6;

    FillBayerBorderRows(bayer, w, h);

    // Border row -3 is odd, so rows alternate red-row / blue-row from the top of the buffer.
    for (int32_t r = -3; r < h + 3; ++r) {
        uint8_t *row = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride);
        const uint8_t *oddTable = (r & 1) == 0 ? settings.toneGreen : settings.toneRed;
        const uint8_t *evenTable = (r & 1) == 0 ? settings.toneBlue : settings.toneGreen;
        LookupRowAlternating512(oddTable, evenTable, row, row, stride);
    }

    const size_t outStride = 3u * static_cast<size_t>(w);
    for (int32_t r = 1; r < h - 1; ++r) {
        const uint8_t *mid = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride) + 3;
        const uint8_t *up = mid - stride;
        const uint8_t *dn = mid + stride;
        const int32_t outRowIndex = settings.flipVertical ? h - 1 - r : r;
        uint8_t *outRow = output + static_cast<size_t>(outRowIndex) * outStride;
        if ((r & 1) == 0) {
            InterpolateRow512<true>(up, mid, dn, outRow, settings);
        } else {
            InterpolateRow512<false>(up, mid, dn, outRow, settings);
        }
    }
}
#endif

} // namespace

#if defined(QUVIRA_VECTOR_X86)
QUVIRA_TARGET_SSE2 void InterpolateBilinearSse2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                                const InterpolationSettings &settings) {
    if (!RunsFit(settings))
        return InterpolateBilinearPlain(bayer, output, work, settings);
    BilinearRows128(bayer, output, settings);
}
#endif

#if defined(QUVIRA_VECTOR_WIDE)
QUVIRA_TARGET_AVX2 void InterpolateBilinearAvx2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                                const InterpolationSettings &settings) {
    if (!RunsFit(settings))
        return InterpolateBilinearPlain(bayer, output, work, settings);
    BilinearRows256(bayer, output, settings);
}

QUVIRA_TARGET_AVX512 void InterpolateBilinearAvx512(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                                    const InterpolationSettings &settings) {
    if (!RunsFit(settings))
        return InterpolateBilinearPlain(bayer, output, work, settings);
    BilinearRows512(bayer, output, settings);
}
#endif

} // namespace quvira
