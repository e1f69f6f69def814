// SPDX-License-Identifier: MIT
// The vector bodies of the bilinear interpolation: the same result as InterpolateBilinearPlain,
// buffer and output alike, row by row with rolling row pointers, no per-pixel index arithmetic or
// site branches, colours computed in runs of 16-bit lanes and written out in a separate loop.
// The SSE2 entry compiles one portable body that the compiler vectorises. With AVX2 and AVX-512 a
// run is computed in registers, one register per column parity, and interleaved into the output
// row by byte shuffles or permutes, without the stage; their tone mapping is done by byte
// shuffles (AVX2, isp/vector_lookup.h) or permutes (AVX-512). Odd sizes, pictures narrower than
// one portable run (66 columns) and settings outside the 16-bit lanes take the plain body.
#include "cpu/vector_target.h"
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <algorithm>
#include <cstdint>

namespace quvira {

namespace {

// Column pairs staged at a time. The stage lives on the stack, so nothing is allocated per frame
// and any picture width is handled, in runs of this many pairs. A run of exactly this length has
// a trip count the compiler knows, which lets it vectorise the run without a scalar remainder.
constexpr int32_t kRunPairs = 32;

// Finished bytes of one run of pixels, in column order.
struct Stage {
    uint8_t blue[2 * kRunPairs];
    uint8_t green[2 * kRunPairs];
    uint8_t red[2 * kRunPairs];
};

// Colours of one run of exactly kRunPairs column pairs (c, c + 1), c odd, of row r, from column
// `firstColumn` on, in 16-bit arithmetic so that a vector holds eight pixels. In a blue row the
// odd column is a green site and the even one a blue site; in a red row the odd column is a red
// site and the even one a green site. `up`, `mid` and `dn` point at column 0 of rows r - 1, r and
// r + 1 of the tone-mapped picture. Samples are at most 255, so sums of up to eight of them, the
// kernel
// (|K| <= 1274), colour differences and the rotated differences all fit in 16 bits, and each
// addition or subtraction gives what the 32-bit rule gives. The Q14 products become high-half
// products of four times the difference: floor(4d x q / 2^16) = floor(d x q / 2^14), with
// |4d| <= 1020; the Q15 detail product likewise uses twice the cored value.
template <bool BlueRow>
QUVIRA_INLINE void StageRun16(const uint8_t *up, const uint8_t *mid, const uint8_t *dn,
                              int32_t firstColumn, const InterpolationSettings &settings,
                              uint8_t *__restrict outBlue, uint8_t *__restrict outGreen,
                              uint8_t *__restrict outRed) {
    const int16_t coring = static_cast<int16_t>(settings.coring);
    const int16_t gainQ15 = static_cast<int16_t>(settings.gainQ15);
    const int16_t cosQ14 = static_cast<int16_t>(settings.cosQ14);
    const int16_t sinQ14 = static_cast<int16_t>(settings.sinQ14);
    up += firstColumn;
    mid += firstColumn;
    dn += firstColumn;
    for (int32_t i = 0; i < 2 * kRunPairs; ++i) {
        const int16_t centre = mid[i];
        const int16_t left = mid[i - 1], right = mid[i + 1];
        const int16_t above = up[i], below = dn[i];
        const int16_t diagonal =
            static_cast<int16_t>(up[i - 1] + up[i + 1] + dn[i - 1] + dn[i + 1]);
        const int16_t siteGreen = static_cast<int16_t>((above + below + left + right) >> 2);
        const int16_t smoothGreen = static_cast<int16_t>((4 * centre + diagonal) >> 3);
        const int16_t rowPair = static_cast<int16_t>((left + right) >> 1);
        const int16_t columnPair = static_cast<int16_t>((above + below) >> 1);
        const int16_t diagonalMean = static_cast<int16_t>(diagonal >> 2);

        const bool odd = (i & 1) == 0; // firstColumn is odd
        int16_t blue, green, red;
        if constexpr (BlueRow) {
            green = odd ? smoothGreen : siteGreen;
            blue = odd ? rowPair : centre;
            red = odd ? columnPair : diagonalMean;
        } else {
            green = odd ? siteGreen : smoothGreen;
            red = odd ? centre : rowPair;
            blue = odd ? diagonalMean : columnPair;
        }
        const int16_t luma = static_cast<int16_t>((red + 2 * green + blue) >> 2);

        const int16_t kernel = static_cast<int16_t>(
            -up[i - 2] - (up[i - 1] >> 1) - (above >> 1) - up[i + 1] - mid[i - 2] + left + centre -
            right + dn[i - 1] + (dn[i - 1] >> 1) + below + (below >> 1));
        const int16_t e = static_cast<int16_t>(kernel >> 1);
        const int16_t cored = e > coring    ? static_cast<int16_t>(e - coring)
                              : e < -coring ? static_cast<int16_t>(e + coring)
                                            : static_cast<int16_t>(0);
        const int16_t detail = MulHigh(static_cast<int16_t>(2 * cored), gainQ15);

        const int16_t diffRed4 = static_cast<int16_t>(4 * (red - green));
        const int16_t diffBlue4 = static_cast<int16_t>(4 * (blue - green));
        const int16_t red2 =
            static_cast<int16_t>(MulHigh(diffRed4, cosQ14) + MulHigh(diffBlue4, sinQ14));
        const int16_t blue2 =
            static_cast<int16_t>(MulHigh(diffBlue4, cosQ14) - MulHigh(diffRed4, sinQ14));
        const int16_t g = static_cast<int16_t>(luma + detail - ((red2 + blue2) >> 2));
        outBlue[i] = ClampByte16(static_cast<int16_t>(g + blue2));
        outGreen[i] = ClampByte16(g);
        outRed[i] = ClampByte16(static_cast<int16_t>(g + red2));
    }
}

#if defined(QUVIRA_VECTOR_WIDE)
// StageRun16 with AVX-512 intrinsics, for a run of exactly kRunPairs pairs. A 64-byte load that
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

// Writes `count` staged pixels to `out`, which points at the first one's bytes; the pixels go
// left to right, or right to left when `step` is -3. Both directions are written as ascending
// stores (the mirrored one reading the stage backwards), which the compiler vectorises.
QUVIRA_INLINE void StorePixels(const Stage &stage, int32_t count, uint8_t *out, int32_t step) {
    if (step > 0) {
        for (int32_t i = 0; i < count; ++i) {
            out[3 * i] = stage.blue[i];
            out[3 * i + 1] = stage.green[i];
            out[3 * i + 2] = stage.red[i];
        }
    } else {
        uint8_t *first = out - 3 * (count - 1);
        for (int32_t j = 0; j < count; ++j) {
            first[3 * j] = stage.blue[count - 1 - j];
            first[3 * j + 1] = stage.green[count - 1 - j];
            first[3 * j + 2] = stage.red[count - 1 - j];
        }
    }
}

// Interior columns 1 ... W - 2 of one row, as (W - 2) / 2 column pairs, the first starting at
// column 1, in runs of kRunPairs; there are at least kRunPairs pairs.
template <bool BlueRow, bool Vbmi>
QUVIRA_INLINE void InterpolateRow(const uint8_t *up, const uint8_t *mid, const uint8_t *dn,
                                  uint8_t *outRow, const InterpolationSettings &settings) {
    const int32_t w = settings.width;
    const bool mirror = settings.mirrorHorizontal;
    const int32_t step = mirror ? -3 : 3;
    auto outAt = [&](int32_t column) {
        return outRow + 3 * static_cast<size_t>(mirror ? w - 1 - column : column);
    };
    Stage stage;
    const int32_t totalPairs = (w - 2) / 2;
    for (int32_t firstPair = 0; firstPair < totalPairs; firstPair += kRunPairs) {
        // The last run ends at the last pair and may overlap the run before it; the pixels they
        // share are computed from the same samples and written twice, alike.
        const int32_t firstColumn = 1 + 2 * std::min(firstPair, totalPairs - kRunPairs);
#if defined(QUVIRA_VECTOR_WIDE)
        if constexpr (Vbmi) {
            // Mirrored, the run's last pixel comes first in the output row.
            InterpolateRun512<BlueRow>(up, mid, dn, firstColumn, settings,
                                       outAt(firstColumn) - (mirror ? 3 * (2 * kRunPairs - 1) : 0),
                                       mirror);
            continue;
        }
#endif
        StageRun16<BlueRow>(up, mid, dn, firstColumn, settings, stage.blue, stage.green, stage.red);
        StorePixels(stage, 2 * kRunPairs, outAt(firstColumn), step);
    }
}

// Replaces every byte of one bordered row by its tone-mapped value. The row starts at column -3,
// an odd column, so its bytes come in (odd, even) pairs.
QUVIRA_INLINE void ToneMapRow(uint8_t *row, int32_t pairs, const uint8_t *oddTable,
                              const uint8_t *evenTable) {
    for (int32_t i = 0; i < pairs; ++i) {
        row[2 * i] = oddTable[row[2 * i]];
        row[2 * i + 1] = evenTable[row[2 * i + 1]];
    }
}

// The sizes and settings the runs cover: even sizes (the row pairing assumes them), at least one
// whole run of column pairs, and settings whose values fit the 16-bit lanes.
inline bool RunsFit(const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    return w % 2 == 0 && h % 2 == 0 && (w - 2) / 2 >= kRunPairs && h >= 4 &&
           InterpolationFits16(settings);
}

// The whole method over rows; inlined into one entry per vector level. With Vbmi the tone
// mapping is done with byte permutes.
template <bool Vbmi>
QUVIRA_INLINE void BilinearRows(uint8_t *bayer, uint8_t *output,
                                const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t stride = w + 6;

    FillBayerBorderRows(bayer, w, h);

    // Border row -3 is odd, so rows alternate red-row / blue-row from the top of the buffer.
    for (int32_t r = -3; r < h + 3; ++r) {
        uint8_t *row = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride);
        const uint8_t *oddTable = (r & 1) == 0 ? settings.toneGreen : settings.toneRed;
        const uint8_t *evenTable = (r & 1) == 0 ? settings.toneBlue : settings.toneGreen;
#if defined(QUVIRA_VECTOR_WIDE)
        if constexpr (Vbmi) {
            LookupRowAlternating512(oddTable, evenTable, row, row, stride);
            continue;
        }
#endif
        ToneMapRow(row, stride / 2, oddTable, evenTable);
    }

    const size_t outStride = 3u * static_cast<size_t>(w);
    for (int32_t r = 1; r < h - 1; ++r) {
        const uint8_t *mid = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride) + 3;
        const uint8_t *up = mid - stride;
        const uint8_t *dn = mid + stride;
        const int32_t outRowIndex = settings.flipVertical ? h - 1 - r : r;
        uint8_t *outRow = output + static_cast<size_t>(outRowIndex) * outStride;
        if ((r & 1) == 0) {
            InterpolateRow<true, Vbmi>(up, mid, dn, outRow, settings);
        } else {
            InterpolateRow<false, Vbmi>(up, mid, dn, outRow, settings);
        }
    }
}

} // namespace

#if defined(QUVIRA_VECTOR_X86)
QUVIRA_TARGET_SSE2 void InterpolateBilinearSse2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                                const InterpolationSettings &settings) {
    if (!RunsFit(settings))
        return InterpolateBilinearPlain(bayer, output, work, settings);
    BilinearRows<false>(bayer, output, settings);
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
    BilinearRows<true>(bayer, output, settings);
}
#endif

} // namespace quvira
