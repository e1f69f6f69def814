// SPDX-License-Identifier: MIT
// Edge-directed interpolation in vector-friendly passes: the same picture as
// InterpolateEdgeDirectedPlain, bit for bit, computed row by row in 16-bit lanes.
//
// The passes roll down the picture, each a straight loop over one row, their rows kept on the
// stack (a few kilobytes, in the first-level cache; the work area is not used):
//   1. tone lookups: the site view s (each sample through its own site's table) for view rows
//      and columns -1 ... H, W, and the green-toned row n (every sample through the green
//      table) of each bordered row; with AVX-512 VBMI these are byte permutes.
//   2. green field f: the direction estimate at every position of the row, kept at red and blue
//      sites, the site view kept at green sites.
//   3. colours: with d = s - f (0 at every green site, since f = s there),
//        X = s + (d[left] + d[right]) / 2
//        Y = f + (d of the four diagonals) / 4 + (d[above] + d[below]) / 2
//      give every pixel's colours without a site test: in a blue row blue = X and red = Y, in a
//      red row red = X and blue = Y. At a blue or red site the row pair and the column pair are
//      green sites, so X = s and Y = f + diagonal mean; at a green site the diagonals are green,
//      so X and Y are the row and column means. Luminance is (X + Y + 2 x smoothed green) / 4.
//   4. sharpening, rotation and clamping of one output row, then the BGR interleave.
// The SSE2 and AVX2 bodies (pictures at least 40 wide; EdgeDirectedLaneRows) keep the same order
// of rows but estimate only the red and blue sites and pass the green field and the colour
// differences between the steps as 16-bit rows; narrower pictures use the portable passes,
// which the compiler vectorises.
// Every value fits in 16 bits: samples and tables are bytes, |d| <= 255, X in -255 ... 510, Y in
// -510 ... 765, luminance in -192 ... 446, the Laplacian within +-5,104; with 16-bit coefficients
// and |coring| <= 4,096 the cored detail, the rotated differences and the sums before clamping
// stay within +-16,000. Settings outside that, and pictures wider than 640, take the plain body.
#include "cpu/vector_target.h"
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <cstring>

#if defined(QUVIRA_VECTOR_X86)
#include <emmintrin.h>
#endif

namespace quvira {

namespace {

// Columns are worked in blocks of this many, a trip count the compiler knows, so that every
// vector loop runs without a scalar remainder; the last block runs past the row's end into the
// padding of the row buffers, and what it computes there is never used.
constexpr int32_t kBlock = 64;
// Widest picture the row passes take: the library's largest. Their rolling rows live on the
// stack, sized for it.
constexpr int32_t kMaxVectorWidth = 640;
// Every rolling row: room for columns -3 ... W + 2 and a whole block past them.
constexpr int32_t kRowBytes = ((kMaxVectorWidth + 2 + kBlock - 1) / kBlock) * kBlock + kBlock;

constexpr int32_t RoundUpToBlock(int32_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

inline bool VectorPathFits(const InterpolationSettings &s) {
    const int32_t w = s.width, h = s.height;
    return w >= 8 && w <= kMaxVectorWidth && h >= 4 && (w & 1) == 0 && (h & 1) == 0 &&
           InterpolationFits16(s);
}

// dst[i] = table[src[i]] for i < n.
QUVIRA_INLINE void LookupRow(const uint8_t *table, const uint8_t *src, uint8_t *dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        dst[i] = table[src[i]];
}

// dst[i] = (i even ? evenTable : oddTable)[src[i]] for i < n.
QUVIRA_INLINE void LookupRowAlternating(const uint8_t *evenTable, const uint8_t *oddTable,
                                        const uint8_t *src, uint8_t *dst, int32_t n) {
    int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        dst[i] = evenTable[src[i]];
        dst[i + 1] = oddTable[src[i + 1]];
    }
    if (i < n)
        dst[i] = evenTable[src[i]];
}

// Green field of one view row (positions -1 ... W, at index 0 ... W + 1): the direction estimate
// where (row + column) is even, the site view elsewhere. n[k] points at column 0 of the
// green-toned row row - 2 + k.
QUVIRA_INLINE void GreenFieldRow(const uint8_t *const n[5], const uint8_t *site, uint8_t *green,
                                 int32_t w, int32_t row, int16_t threshold) {
    const uint8_t *up2 = n[0], *up1 = n[1], *n0 = n[2], *dn1 = n[3], *dn2 = n[4];
    // Index i is column i - 1: a green site where (row + i - 1) is odd, so where i has the row's
    // parity.
    const int32_t siteParity = row & 1;
    const int32_t count = RoundUpToBlock(w + 2);
    for (int32_t base = 0; base < count; base += kBlock) {
        for (int32_t j = 0; j < kBlock; ++j) {
            const int32_t i = base + j, c = i - 1;
            const int16_t centre = n0[c];
            const int16_t rowFar = static_cast<int16_t>(n0[c - 2] + n0[c + 2]);
            const int16_t columnFar = static_cast<int16_t>(up2[c] + dn2[c]);
            const int16_t rowPair = static_cast<int16_t>(n0[c - 1] + n0[c + 1]);
            const int16_t columnPair = static_cast<int16_t>(up1[c] + dn1[c]);
            const int16_t dh = Abs16(static_cast<int16_t>(centre - (rowFar >> 1)));
            const int16_t dv = Abs16(static_cast<int16_t>(centre - (columnFar >> 1)));
            const int16_t spread = Abs16(static_cast<int16_t>(dv - dh));
            const int16_t directed = static_cast<int16_t>(dv > dh ? rowPair >> 1 : columnPair >> 1);
            const int16_t estimate = spread < threshold
                                         ? static_cast<int16_t>(Add16(rowPair, columnPair) >> 2)
                                         : directed;
            // Both values are loaded whatever the site, so the choice is a select, not a branch.
            const uint8_t own = site[i];
            green[i] = (j & 1) == siteParity ? own : static_cast<uint8_t>(estimate);
        }
    }
}

#if defined(QUVIRA_VECTOR_WIDE)
// GreenFieldRow with AVX-512: only the red and blue sites of a block are estimated. A 64-byte
// load that starts at a site column holds 32 sites in its even bytes and their right neighbours
// in its odd bytes, so a mask and a shift give each 16-bit lane one site and its neighbours; the
// estimates are then merged with the green sites' own samples into the other byte of each lane.
QUVIRA_TARGET_AVX512 inline void GreenFieldRow512(const uint8_t *const n[5], const uint8_t *site,
                                                  uint8_t *green, int32_t w, int32_t row,
                                                  int16_t threshold) {
    const uint8_t *up2 = n[0], *up1 = n[1], *n0 = n[2], *dn1 = n[3], *dn2 = n[4];
    // Index i is column i - 1; the sites to estimate are the indices of the other parity than the
    // row's, so the first of a block is at index base + odd.
    const int32_t odd = (row + 1) & 1;
    const __m512i low = _mm512_set1_epi16(0x00FF);
    const __m512i limit = _mm512_set1_epi16(threshold);
    const __m512i keep = _mm512_set1_epi16(odd ? 0x00FF : static_cast<int16_t>(0xFF00));
    const int32_t count = RoundUpToBlock(w + 2);
    for (int32_t base = 0; base < count; base += kBlock) {
        const int32_t c = base + odd - 1; // column of the block's first site
        const __m512i here = _mm512_loadu_si512(n0 + c);
        const __m512i left = _mm512_loadu_si512(n0 + c - 2);
        const __m512i centre = _mm512_and_si512(here, low);
        const __m512i rowFar = _mm512_add_epi16(
            _mm512_and_si512(left, low), _mm512_and_si512(_mm512_loadu_si512(n0 + c + 2), low));
        const __m512i columnFar =
            _mm512_add_epi16(_mm512_and_si512(_mm512_loadu_si512(up2 + c), low),
                             _mm512_and_si512(_mm512_loadu_si512(dn2 + c), low));
        const __m512i rowPair =
            _mm512_add_epi16(_mm512_srli_epi16(left, 8), _mm512_srli_epi16(here, 8));
        const __m512i columnPair =
            _mm512_add_epi16(_mm512_and_si512(_mm512_loadu_si512(up1 + c), low),
                             _mm512_and_si512(_mm512_loadu_si512(dn1 + c), low));
        const __m512i dh = _mm512_abs_epi16(_mm512_sub_epi16(centre, _mm512_srai_epi16(rowFar, 1)));
        const __m512i dv =
            _mm512_abs_epi16(_mm512_sub_epi16(centre, _mm512_srai_epi16(columnFar, 1)));
        const __m512i spread = _mm512_abs_epi16(_mm512_sub_epi16(dv, dh));
        const __m512i directed = _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(dv, dh),
                                                         _mm512_srai_epi16(columnPair, 1),
                                                         _mm512_srai_epi16(rowPair, 1));
        const __m512i estimate =
            _mm512_mask_blend_epi16(_mm512_cmplt_epi16_mask(spread, limit), directed,
                                    _mm512_srai_epi16(_mm512_add_epi16(rowPair, columnPair), 2));
        const __m512i own = _mm512_and_si512(_mm512_loadu_si512(site + base), keep);
        _mm512_storeu_si512(green + base,
                            _mm512_or_si512(own, odd ? _mm512_slli_epi16(estimate, 8) : estimate));
    }
}
#endif

// Colours of one picture row: luminance and the red and blue differences against the smoothed
// green, columns 0 ... W - 1. s[k] and f[k] point at column 0 of view rows r - 1, r, r + 1.
QUVIRA_INLINE void ColourRow(const uint8_t *const s[3], const uint8_t *const f[3], int32_t w,
                             bool blueRow, int16_t *__restrict luma, int16_t *__restrict diffRed,
                             int16_t *__restrict diffBlue) {
    const uint8_t *sU = s[0], *sM = s[1], *sD = s[2], *fU = f[0], *fM = f[1], *fD = f[2];
    const int32_t count = RoundUpToBlock(w);
    for (int32_t base = 0; base < count; base += kBlock) {
        for (int32_t j = 0; j < kBlock; ++j) {
            const int32_t c = base + j;
            const int16_t dUl = static_cast<int16_t>(sU[c - 1] - fU[c - 1]);
            const int16_t dUc = static_cast<int16_t>(sU[c] - fU[c]);
            const int16_t dUr = static_cast<int16_t>(sU[c + 1] - fU[c + 1]);
            const int16_t dDl = static_cast<int16_t>(sD[c - 1] - fD[c - 1]);
            const int16_t dDc = static_cast<int16_t>(sD[c] - fD[c]);
            const int16_t dDr = static_cast<int16_t>(sD[c + 1] - fD[c + 1]);
            const int16_t dMl = static_cast<int16_t>(sM[c - 1] - fM[c - 1]);
            const int16_t dMr = static_cast<int16_t>(sM[c + 1] - fM[c + 1]);
            const int16_t x = static_cast<int16_t>(sM[c] + (Add16(dMl, dMr) >> 1));
            const int16_t y = static_cast<int16_t>(
                fM[c] + (Add16(Add16(dUl, dUr), Add16(dDl, dDr)) >> 2) + (Add16(dUc, dDc) >> 1));
            const int16_t smooth = static_cast<int16_t>((fM[c - 1] + 2 * fM[c] + fM[c + 1]) >> 2);
            luma[c] = static_cast<int16_t>(Add16(Add16(x, y), Add16(smooth, smooth)) >> 2);
            const int16_t blue = blueRow ? x : y;
            const int16_t red = blueRow ? y : x;
            diffRed[c] = static_cast<int16_t>(red - smooth);
            diffBlue[c] = static_cast<int16_t>(blue - smooth);
        }
    }
}

struct Coefficients16 {
    int16_t coring, gainQ15, cosQ14, sinQ14;
};

// Blue, green and red bytes of interior columns 1 ... W - 2 of one row, staged by column.
QUVIRA_INLINE void FinishRow(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                             const int16_t *dr, const int16_t *db, int32_t w,
                             const Coefficients16 &k, uint8_t *__restrict outBlue,
                             uint8_t *__restrict outGreen, uint8_t *__restrict outRed) {
    const int32_t count = RoundUpToBlock(w - 2);
    for (int32_t base = 1; base < count + 1; base += kBlock) {
        for (int32_t j = 0; j < kBlock; ++j) {
            const int32_t c = base + j;
            const int16_t neighbours =
                static_cast<int16_t>(yU[c - 1] + yU[c] + yU[c + 1] + yM[c - 1] + yM[c + 1] +
                                     yD[c - 1] + yD[c] + yD[c + 1]);
            const int16_t e = static_cast<int16_t>(8 * yM[c] - neighbours);
            const int16_t cored = e > k.coring    ? static_cast<int16_t>(e - k.coring)
                                  : e < -k.coring ? static_cast<int16_t>(e + k.coring)
                                                  : static_cast<int16_t>(0);
            const int16_t detail = MulHigh(static_cast<int16_t>(2 * cored), k.gainQ15);
            const int16_t dr4 = static_cast<int16_t>(4 * dr[c]);
            const int16_t db4 = static_cast<int16_t>(4 * db[c]);
            const int16_t red2 =
                static_cast<int16_t>(MulHigh(dr4, k.cosQ14) + MulHigh(db4, k.sinQ14));
            const int16_t blue2 =
                static_cast<int16_t>(MulHigh(db4, k.cosQ14) - MulHigh(dr4, k.sinQ14));
            const int16_t g = static_cast<int16_t>(yM[c] + detail - (Add16(red2, blue2) >> 2));
            outBlue[c] = ClampByte16(static_cast<int16_t>(g + blue2));
            outGreen[c] = ClampByte16(g);
            outRed[c] = ClampByte16(static_cast<int16_t>(g + red2));
        }
    }
}

#if defined(QUVIRA_VECTOR_WIDE)
// ColourRow and FinishRow with AVX-512, 32 columns to a register: the same arithmetic written out
// in 16-bit lanes, the byte rows widened as they are loaded. The finished pixels go straight into
// the output row, interleaved by byte permutes.
QUVIRA_TARGET_AVX512 inline __m512i Widen512(const uint8_t *p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}

// The colour difference d = s - f of 32 columns from `at` on.
QUVIRA_TARGET_AVX512 inline __m512i Difference512(const uint8_t *site, const uint8_t *green,
                                                  int32_t at) {
    return _mm512_sub_epi16(Widen512(site + at), Widen512(green + at));
}

QUVIRA_TARGET_AVX512 inline void ColourRow512(const uint8_t *const s[3], const uint8_t *const f[3],
                                              int32_t w, bool blueRow, int16_t *luma,
                                              int16_t *diffRed, int16_t *diffBlue) {
    const uint8_t *sU = s[0], *sM = s[1], *sD = s[2], *fU = f[0], *fM = f[1], *fD = f[2];
    // In a blue row X is blue and Y red; in a red row the reverse.
    int16_t *diffX = blueRow ? diffBlue : diffRed;
    int16_t *diffY = blueRow ? diffRed : diffBlue;
    const int32_t count = RoundUpToBlock(w);
    for (int32_t c = 0; c < count; c += 32) {
        const __m512i diagonal = _mm512_add_epi16(
            _mm512_add_epi16(Difference512(sU, fU, c - 1), Difference512(sU, fU, c + 1)),
            _mm512_add_epi16(Difference512(sD, fD, c - 1), Difference512(sD, fD, c + 1)));
        const __m512i vertical =
            _mm512_add_epi16(Difference512(sU, fU, c), Difference512(sD, fD, c));
        const __m512i across =
            _mm512_add_epi16(Difference512(sM, fM, c - 1), Difference512(sM, fM, c + 1));
        const __m512i greenHere = Widen512(fM + c);
        const __m512i x = _mm512_add_epi16(Widen512(sM + c), _mm512_srai_epi16(across, 1));
        const __m512i y =
            _mm512_add_epi16(_mm512_add_epi16(greenHere, _mm512_srai_epi16(diagonal, 2)),
                             _mm512_srai_epi16(vertical, 1));
        const __m512i smooth = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_add_epi16(Widen512(fM + c - 1), Widen512(fM + c + 1)),
                             _mm512_add_epi16(greenHere, greenHere)),
            2);
        const __m512i sum =
            _mm512_add_epi16(_mm512_add_epi16(x, y), _mm512_add_epi16(smooth, smooth));
        _mm512_storeu_si512(luma + c, _mm512_srai_epi16(sum, 2));
        _mm512_storeu_si512(diffX + c, _mm512_sub_epi16(x, smooth));
        _mm512_storeu_si512(diffY + c, _mm512_sub_epi16(y, smooth));
    }
}

QUVIRA_TARGET_AVX512 inline __m512i Load16x32(const int16_t *p) { return _mm512_loadu_si512(p); }

// The blue, green and red values of picture columns c ... c + 31 before clamping.
struct Finished512 {
    __m512i blue, green, red;
};

QUVIRA_TARGET_AVX512 inline Finished512 FinishLanes512(const int16_t *yU, const int16_t *yM,
                                                       const int16_t *yD, const int16_t *dr,
                                                       const int16_t *db, int32_t c,
                                                       const Coefficients16 &k) {
    const __m512i coring = _mm512_set1_epi16(k.coring);
    const __m512i coringNegative = _mm512_set1_epi16(static_cast<int16_t>(-k.coring));
    const __m512i gain = _mm512_set1_epi16(k.gainQ15);
    const __m512i cosine = _mm512_set1_epi16(k.cosQ14);
    const __m512i sine = _mm512_set1_epi16(k.sinQ14);
    const __m512i centre = Load16x32(yM + c);
    const __m512i neighbours = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_add_epi16(Load16x32(yU + c - 1), Load16x32(yU + c)),
                         _mm512_add_epi16(Load16x32(yU + c + 1), Load16x32(yM + c - 1))),
        _mm512_add_epi16(_mm512_add_epi16(Load16x32(yM + c + 1), Load16x32(yD + c - 1)),
                         _mm512_add_epi16(Load16x32(yD + c), Load16x32(yD + c + 1))));
    const __m512i e = _mm512_sub_epi16(_mm512_slli_epi16(centre, 3), neighbours);
    // e > k: e - k; otherwise e < -k: e + k; otherwise 0.
    __m512i cored = _mm512_maskz_add_epi16(_mm512_cmplt_epi16_mask(e, coringNegative), e, coring);
    cored = _mm512_mask_sub_epi16(cored, _mm512_cmpgt_epi16_mask(e, coring), e, coring);
    const __m512i detail = _mm512_mulhi_epi16(_mm512_slli_epi16(cored, 1), gain);
    const __m512i dr4 = _mm512_slli_epi16(Load16x32(dr + c), 2);
    const __m512i db4 = _mm512_slli_epi16(Load16x32(db + c), 2);
    const __m512i red2 =
        _mm512_add_epi16(_mm512_mulhi_epi16(dr4, cosine), _mm512_mulhi_epi16(db4, sine));
    const __m512i blue2 =
        _mm512_sub_epi16(_mm512_mulhi_epi16(db4, cosine), _mm512_mulhi_epi16(dr4, sine));
    const __m512i g = _mm512_sub_epi16(_mm512_add_epi16(centre, detail),
                                       _mm512_srai_epi16(_mm512_add_epi16(red2, blue2), 2));
    return {_mm512_add_epi16(g, blue2), g, _mm512_add_epi16(g, red2)};
}

// Two registers of 32 values as 64 bytes in order, each clamped to 0 ... 255 (the pack saturates
// per 128-bit lane; the permute puts the quarters back in order).
QUVIRA_TARGET_AVX512 inline __m512i ClampPack512(__m512i first, __m512i second) {
    return _mm512_maskz_permutexvar_epi64(0xFF, _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0),
                                          _mm512_packus_epi16(first, second));
}

// FinishRow and StoreRow in one: interior columns 1 ... W - 2 of one row, 64 at a time, straight
// into the output row (W - 2 >= 64). The last block ends at column W - 2 and may overlap the one
// before it, which writes the same bytes.
QUVIRA_TARGET_AVX512 inline void FinishStoreRow512(const int16_t *yU, const int16_t *yM,
                                                   const int16_t *yD, const int16_t *dr,
                                                   const int16_t *db, int32_t w,
                                                   const Coefficients16 &k, bool mirror,
                                                   uint8_t *row) {
    const int32_t last = w - 65;
    for (int32_t c = 1;; c += 64) {
        if (c > last)
            c = last;
        const Finished512 a = FinishLanes512(yU, yM, yD, dr, db, c, k);
        const Finished512 b = FinishLanes512(yU, yM, yD, dr, db, c + 32, k);
        // Mirrored, picture column c + 63 lands first, at output column W - 64 - c.
        StoreInterleaved512(row + 3 * static_cast<size_t>(mirror ? w - 64 - c : c),
                            ClampPack512(a.blue, b.blue), ClampPack512(a.green, b.green),
                            ClampPack512(a.red, b.red), mirror);
        if (c == last)
            break;
    }
}
#endif

// Interleaves staged columns 1 ... W - 2 into an output row, mirrored or not. Output column x
// holds picture column x, or W - 1 - x when mirrored.
QUVIRA_INLINE void StoreRow(const uint8_t *blue, const uint8_t *green, const uint8_t *red,
                            int32_t w, bool mirror, uint8_t *__restrict row) {
    if (!mirror) {
        for (int32_t x = 1; x < w - 1; ++x) {
            row[3 * x] = blue[x];
            row[3 * x + 1] = green[x];
            row[3 * x + 2] = red[x];
        }
    } else {
        for (int32_t x = 1; x < w - 1; ++x) {
            row[3 * x] = blue[w - 1 - x];
            row[3 * x + 1] = green[w - 1 - x];
            row[3 * x + 2] = red[w - 1 - x];
        }
    }
}

// The rolling rows of one call, on the stack; index 0 of a view row is column -1, of a toned row
// column -3.
//
// Each pass reads rows that the passes of the previous step wrote, never one written in the same
// step: a row read just after it was written, at other offsets than its stores, would have to
// wait for those stores to reach the cache. Hence one spare row in each ring.
constexpr int32_t kTonedRows = 6, kViewRows = 4, kLumaRows = 4, kDiffRows = 3;
struct RollingRows {
    uint8_t toned[kTonedRows][kRowBytes];
    uint8_t site[kViewRows][kRowBytes];
    uint8_t green[kViewRows][kRowBytes];
    int16_t luma[kLumaRows][kRowBytes];
    int16_t diffRed[kDiffRows][kRowBytes];
    int16_t diffBlue[kDiffRows][kRowBytes];
    uint8_t stage[3][kRowBytes];
};

inline int32_t Slot(int32_t row, int32_t slots) { return (row + 6) % slots; }

#if defined(QUVIRA_VECTOR_WIDE)
// ---- AVX2: the passes rewritten around 16-bit rows, 16 columns to a register.
//
// The tone pass looks every bordered row up in the green table and, for view rows, in its
// red-or-blue table, both by byte shuffles from one set of indices (isp/vector_lookup.h). The
// green pass estimates only the red and blue sites, 16 to a register, and writes the green field
// f and the colour difference d = s - f as 16-bit rows: f is the estimate at a red or blue site
// and the sample at a green site, d is 0 at a green site. The colour pass then needs no site
// view: s = f + d. The finishing pass clamps, packs and interleaves straight into the output row.

// The green pass of one view row (positions -1 ... W at index 0 ... W + 1 of `green` and `diff`).
// n[k] points at column 0 of the green-toned row row - 2 + k, `colour` at column 0 of the row
// through its red-or-blue table. Odd: the row's red or blue sites are at odd indices (even
// columns). A 32-byte load that starts at a site column holds 16 sites in its even bytes and
// their right neighbours in its odd bytes.
QUVIRA_TARGET_AVX2 inline __m256i LoadBytes256(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Stores the pairs (a[i], b[i]) of sixteen 16-bit lanes as 32 values in order. Unpacked per
// 128-bit lane, pairs 0-3 and 8-11 are in lo and 4-7 and 12-15 in hi.
QUVIRA_TARGET_AVX2 inline void StorePairs256(int16_t *p, __m256i a, __m256i b) {
    const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

template <bool Odd>
QUVIRA_TARGET_AVX2 inline void GreenRow256(const uint8_t *const n[5], const uint8_t *colour,
                                           int16_t *green, int16_t *diff, int32_t w,
                                           int16_t threshold) {
    const uint8_t *up2 = n[0], *up1 = n[1], *n0 = n[2], *dn1 = n[3], *dn2 = n[4];
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i limit = _mm256_set1_epi16(threshold);
    const int32_t count = (w + 2 + 31) / 32 * 32;
    for (int32_t base = 0; base < count; base += 32) {
        const int32_t c = base + (Odd ? 1 : 0) - 1; // column of the block's first site
        const __m256i here = LoadBytes256(n0 + c), left = LoadBytes256(n0 + c - 2);
        const __m256i centre = _mm256_and_si256(here, low);
        const __m256i rowFar = _mm256_add_epi16(_mm256_and_si256(left, low),
                                                _mm256_and_si256(LoadBytes256(n0 + c + 2), low));
        const __m256i columnFar = _mm256_add_epi16(_mm256_and_si256(LoadBytes256(up2 + c), low),
                                                   _mm256_and_si256(LoadBytes256(dn2 + c), low));
        const __m256i leftGreen = _mm256_srli_epi16(left, 8),
                      rightGreen = _mm256_srli_epi16(here, 8);
        const __m256i rowPair = _mm256_add_epi16(leftGreen, rightGreen);
        const __m256i columnPair = _mm256_add_epi16(_mm256_and_si256(LoadBytes256(up1 + c), low),
                                                    _mm256_and_si256(LoadBytes256(dn1 + c), low));
        const __m256i dh = _mm256_abs_epi16(_mm256_sub_epi16(centre, _mm256_srai_epi16(rowFar, 1)));
        const __m256i dv =
            _mm256_abs_epi16(_mm256_sub_epi16(centre, _mm256_srai_epi16(columnFar, 1)));
        const __m256i spread = _mm256_abs_epi16(_mm256_sub_epi16(dv, dh));
        const __m256i directed =
            _mm256_blendv_epi8(_mm256_srai_epi16(columnPair, 1), _mm256_srai_epi16(rowPair, 1),
                               _mm256_cmpgt_epi16(dv, dh));
        const __m256i estimate = _mm256_blendv_epi8(
            directed, _mm256_srai_epi16(_mm256_add_epi16(rowPair, columnPair), 2),
            _mm256_cmpgt_epi16(limit, spread));
        const __m256i d =
            _mm256_sub_epi16(_mm256_and_si256(LoadBytes256(colour + c), low), estimate);
        // The lane's other index is a green site: the site's left neighbour when the sites are at
        // odd indices, its right one otherwise.
        const __m256i first = Odd ? leftGreen : estimate, second = Odd ? estimate : rightGreen;
        const __m256i zero = _mm256_setzero_si256();
        const __m256i dFirst = Odd ? zero : d, dSecond = Odd ? d : zero;
        StorePairs256(green + base, first, second);
        StorePairs256(diff + base, dFirst, dSecond);
    }
}

QUVIRA_TARGET_AVX2 inline __m256i Load16x16(const int16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The colour pass of one picture row: luminance and the red and blue differences against the
// smoothed green, columns 0 ... W - 1. f points at column 0 of the green field of the row, d[k]
// at column 0 of the differences of rows r - 1, r, r + 1.
QUVIRA_TARGET_AVX2 inline void ColourRow256(const int16_t *f, const int16_t *const d[3], int32_t w,
                                            bool blueRow, int16_t *luma, int16_t *diffRed,
                                            int16_t *diffBlue) {
    const int16_t *dU = d[0], *dM = d[1], *dD = d[2];
    int16_t *diffX = blueRow ? diffBlue : diffRed;
    int16_t *diffY = blueRow ? diffRed : diffBlue;
    const int32_t count = (w + 15) / 16 * 16;
    for (int32_t c = 0; c < count; c += 16) {
        const __m256i diagonal =
            _mm256_add_epi16(_mm256_add_epi16(Load16x16(dU + c - 1), Load16x16(dU + c + 1)),
                             _mm256_add_epi16(Load16x16(dD + c - 1), Load16x16(dD + c + 1)));
        const __m256i vertical = _mm256_add_epi16(Load16x16(dU + c), Load16x16(dD + c));
        const __m256i across = _mm256_add_epi16(Load16x16(dM + c - 1), Load16x16(dM + c + 1));
        const __m256i greenHere = Load16x16(f + c);
        // x = s + across / 2 with s = f + d.
        const __m256i x = _mm256_add_epi16(_mm256_add_epi16(greenHere, Load16x16(dM + c)),
                                           _mm256_srai_epi16(across, 1));
        const __m256i y =
            _mm256_add_epi16(_mm256_add_epi16(greenHere, _mm256_srai_epi16(diagonal, 2)),
                             _mm256_srai_epi16(vertical, 1));
        const __m256i smooth = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(Load16x16(f + c - 1), Load16x16(f + c + 1)),
                             _mm256_add_epi16(greenHere, greenHere)),
            2);
        const __m256i sum =
            _mm256_add_epi16(_mm256_add_epi16(x, y), _mm256_add_epi16(smooth, smooth));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(luma + c), _mm256_srai_epi16(sum, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(diffX + c), _mm256_sub_epi16(x, smooth));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(diffY + c), _mm256_sub_epi16(y, smooth));
    }
}

struct Finished256 {
    __m256i blue, green, red;
};

// Blue, green and red of picture columns c ... c + 15 before clamping.
QUVIRA_TARGET_AVX2 inline Finished256 FinishLanes256(const int16_t *yU, const int16_t *yM,
                                                     const int16_t *yD, const int16_t *dr,
                                                     const int16_t *db, int32_t c,
                                                     const Coefficients16 &k) {
    const __m256i coring = _mm256_set1_epi16(k.coring);
    const __m256i coringNegative = _mm256_set1_epi16(static_cast<int16_t>(-k.coring));
    const __m256i centre = Load16x16(yM + c);
    const __m256i neighbours = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(Load16x16(yU + c - 1), Load16x16(yU + c)),
                         _mm256_add_epi16(Load16x16(yU + c + 1), Load16x16(yM + c - 1))),
        _mm256_add_epi16(_mm256_add_epi16(Load16x16(yM + c + 1), Load16x16(yD + c - 1)),
                         _mm256_add_epi16(Load16x16(yD + c), Load16x16(yD + c + 1))));
    const __m256i e = _mm256_sub_epi16(_mm256_slli_epi16(centre, 3), neighbours);
    // e > k: e - k; otherwise e < -k: e + k; otherwise 0.
    __m256i cored =
        _mm256_and_si256(_mm256_cmpgt_epi16(coringNegative, e), _mm256_add_epi16(e, coring));
    cored = _mm256_blendv_epi8(cored, _mm256_sub_epi16(e, coring), _mm256_cmpgt_epi16(e, coring));
    const __m256i detail =
        _mm256_mulhi_epi16(_mm256_slli_epi16(cored, 1), _mm256_set1_epi16(k.gainQ15));
    const __m256i cosine = _mm256_set1_epi16(k.cosQ14), sine = _mm256_set1_epi16(k.sinQ14);
    const __m256i dr4 = _mm256_slli_epi16(Load16x16(dr + c), 2);
    const __m256i db4 = _mm256_slli_epi16(Load16x16(db + c), 2);
    const __m256i red2 =
        _mm256_add_epi16(_mm256_mulhi_epi16(dr4, cosine), _mm256_mulhi_epi16(db4, sine));
    const __m256i blue2 =
        _mm256_sub_epi16(_mm256_mulhi_epi16(db4, cosine), _mm256_mulhi_epi16(dr4, sine));
    const __m256i g = _mm256_sub_epi16(_mm256_add_epi16(centre, detail),
                                       _mm256_srai_epi16(_mm256_add_epi16(red2, blue2), 2));
    return {_mm256_add_epi16(g, blue2), g, _mm256_add_epi16(g, red2)};
}

// Interior columns 1 ... W - 2 of one row, 32 at a time, straight into the output row
// (W - 2 >= 32). The last block ends at column W - 2 and may overlap the one before it, which
// writes the same bytes.
template <bool Mirror>
QUVIRA_TARGET_AVX2 inline void
FinishStoreRow256(const int16_t *yU, const int16_t *yM, const int16_t *yD, const int16_t *dr,
                  const int16_t *db, int32_t w, const Coefficients16 &k, uint8_t *row) {
    const int32_t last = w - 33;
    for (int32_t c = 1;; c += 32) {
        if (c > last)
            c = last;
        const Finished256 a = FinishLanes256(yU, yM, yD, dr, db, c, k);
        const Finished256 b = FinishLanes256(yU, yM, yD, dr, db, c + 16, k);
        // Mirrored, picture column c + 31 lands first, at output column W - 32 - c.
        StoreInterleaved256<Mirror>(row + 3 * static_cast<size_t>(Mirror ? w - 32 - c : c),
                                    ClampPack256(a.blue, b.blue), ClampPack256(a.green, b.green),
                                    ClampPack256(a.red, b.red));
        if (c == last)
            break;
    }
}

// One bordered row through the green table into `toned`, and, when `colour` is given, through
// `colourTable` into `colour`, 32 bytes at a time from one set of shuffle indices; the last block
// ends at the row's end and may overlap the one before it (n >= 32).
QUVIRA_TARGET_AVX2 inline void ToneRow256(const uint8_t *raw, int32_t n, const Table256 &greenTable,
                                          const Table256 *colourTable, uint8_t *toned,
                                          uint8_t *colour) {
    for (int32_t i = 0;; i += 32) {
        if (i > n - 32)
            i = n - 32;
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i));
        if (colourTable != nullptr) {
            const Table256 *tables[2] = {&greenTable, colourTable};
            __m256i out[2];
            Lookup256<2>(tables, x, out);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(toned + i), out[0]);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(colour + i), out[1]);
        } else {
            const Table256 *tables[1] = {&greenTable};
            __m256i out[1];
            Lookup256<1>(tables, x, out);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(toned + i), out[0]);
        }
        if (i == n - 32)
            break;
    }
}

// The passes of the AVX2 body, for EdgeDirectedLaneRows.
struct Passes256 {
    explicit Passes256(const InterpolationSettings &s)
        : k{static_cast<int16_t>(s.coring), static_cast<int16_t>(s.gainQ15),
            static_cast<int16_t>(s.cosQ14), static_cast<int16_t>(s.sinQ14)},
          threshold(static_cast<int16_t>(s.directionThreshold)) {
        PrepareTable256(s.toneGreen, green);
        PrepareTable256(s.toneRed, red);
        PrepareTable256(s.toneBlue, blue);
    }

    // Bordered row `row` (n bytes from column -3) through the green table, and, for a view row,
    // through its red-or-blue table.
    QUVIRA_TARGET_AVX2 void Tone(const uint8_t *raw, int32_t n, int32_t row, bool view,
                                 uint8_t *toned, uint8_t *colour) const {
        const Table256 *colourTable = (row & 1) == 0 ? &blue : &red;
        ToneRow256(raw, n, green, view ? colourTable : nullptr, toned, colour);
    }
    QUVIRA_TARGET_AVX2 void Green(const uint8_t *const n[5], const uint8_t *colour, int16_t *f,
                                  int16_t *d, int32_t w, int32_t row) const {
        // Red and blue sites lie where row + column is even: at odd indices in even rows.
        if ((row & 1) == 0)
            GreenRow256<true>(n, colour, f, d, w, threshold);
        else
            GreenRow256<false>(n, colour, f, d, w, threshold);
    }
    QUVIRA_TARGET_AVX2 void Colour(const int16_t *f, const int16_t *const d[3], int32_t w,
                                   bool blueRow, int16_t *luma, int16_t *diffRed,
                                   int16_t *diffBlue) const {
        ColourRow256(f, d, w, blueRow, luma, diffRed, diffBlue);
    }
    QUVIRA_TARGET_AVX2 void Finish(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                                   const int16_t *dr, const int16_t *db, int32_t w, bool mirror,
                                   uint8_t *row) const {
        if (mirror)
            FinishStoreRow256<true>(yU, yM, yD, dr, db, w, k, row);
        else
            FinishStoreRow256<false>(yU, yM, yD, dr, db, w, k, row);
    }

    Table256 green, red, blue;
    Coefficients16 k;
    int16_t threshold;
};
#endif

#if defined(QUVIRA_VECTOR_X86)
// ---- SSE2: the passes of the AVX2 body with 8 columns to a register. SSE2 has no byte shuffle:
// the tone pass looks every byte up on its own (the green table for every byte, the red-or-blue
// table only at the row's red or blue sites), the selects are AND, ANDNOT and OR, absolute values
// a max with the negation, and the output interleave unpacks bytes to four-byte pixels and shifts
// them together (see StoreInterleaved128).

QUVIRA_TARGET_SSE2 inline __m128i LoadBytes128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
QUVIRA_TARGET_SSE2 inline __m128i Load16x8(const int16_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
QUVIRA_TARGET_SSE2 inline __m128i Abs16x8(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

template <bool Odd>
QUVIRA_TARGET_SSE2 inline void GreenRow128(const uint8_t *const n[5], const uint8_t *colour,
                                           int16_t *green, int16_t *diff, int32_t w,
                                           int16_t threshold) {
    const uint8_t *up2 = n[0], *up1 = n[1], *n0 = n[2], *dn1 = n[3], *dn2 = n[4];
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i limit = _mm_set1_epi16(threshold);
    const int32_t count = (w + 2 + 15) / 16 * 16;
    for (int32_t base = 0; base < count; base += 16) {
        const int32_t c = base + (Odd ? 1 : 0) - 1; // column of the block's first site
        const __m128i here = LoadBytes128(n0 + c), left = LoadBytes128(n0 + c - 2);
        const __m128i centre = _mm_and_si128(here, low);
        const __m128i rowFar =
            _mm_add_epi16(_mm_and_si128(left, low), _mm_and_si128(LoadBytes128(n0 + c + 2), low));
        const __m128i columnFar = _mm_add_epi16(_mm_and_si128(LoadBytes128(up2 + c), low),
                                                _mm_and_si128(LoadBytes128(dn2 + c), low));
        const __m128i leftGreen = _mm_srli_epi16(left, 8), rightGreen = _mm_srli_epi16(here, 8);
        const __m128i rowPair = _mm_add_epi16(leftGreen, rightGreen);
        const __m128i columnPair = _mm_add_epi16(_mm_and_si128(LoadBytes128(up1 + c), low),
                                                 _mm_and_si128(LoadBytes128(dn1 + c), low));
        const __m128i dh = Abs16x8(_mm_sub_epi16(centre, _mm_srai_epi16(rowFar, 1)));
        const __m128i dv = Abs16x8(_mm_sub_epi16(centre, _mm_srai_epi16(columnFar, 1)));
        const __m128i spread = Abs16x8(_mm_sub_epi16(dv, dh));
        const __m128i directed = Select128(_mm_cmpgt_epi16(dv, dh), _mm_srai_epi16(columnPair, 1),
                                           _mm_srai_epi16(rowPair, 1));
        const __m128i estimate = Select128(_mm_cmplt_epi16(spread, limit), directed,
                                           _mm_srai_epi16(_mm_add_epi16(rowPair, columnPair), 2));
        const __m128i d = _mm_sub_epi16(_mm_and_si128(LoadBytes128(colour + c), low), estimate);
        const __m128i first = Odd ? leftGreen : estimate, second = Odd ? estimate : rightGreen;
        const __m128i zero = _mm_setzero_si128();
        const __m128i dFirst = Odd ? zero : d, dSecond = Odd ? d : zero;
        StoreBytes128(green + base, _mm_unpacklo_epi16(first, second));
        StoreBytes128(green + base + 8, _mm_unpackhi_epi16(first, second));
        StoreBytes128(diff + base, _mm_unpacklo_epi16(dFirst, dSecond));
        StoreBytes128(diff + base + 8, _mm_unpackhi_epi16(dFirst, dSecond));
    }
}

QUVIRA_TARGET_SSE2 inline void ColourRow128(const int16_t *f, const int16_t *const d[3], int32_t w,
                                            bool blueRow, int16_t *luma, int16_t *diffRed,
                                            int16_t *diffBlue) {
    const int16_t *dU = d[0], *dM = d[1], *dD = d[2];
    int16_t *diffX = blueRow ? diffBlue : diffRed;
    int16_t *diffY = blueRow ? diffRed : diffBlue;
    const int32_t count = (w + 7) / 8 * 8;
    for (int32_t c = 0; c < count; c += 8) {
        const __m128i diagonal =
            _mm_add_epi16(_mm_add_epi16(Load16x8(dU + c - 1), Load16x8(dU + c + 1)),
                          _mm_add_epi16(Load16x8(dD + c - 1), Load16x8(dD + c + 1)));
        const __m128i vertical = _mm_add_epi16(Load16x8(dU + c), Load16x8(dD + c));
        const __m128i across = _mm_add_epi16(Load16x8(dM + c - 1), Load16x8(dM + c + 1));
        const __m128i greenHere = Load16x8(f + c);
        const __m128i x =
            _mm_add_epi16(_mm_add_epi16(greenHere, Load16x8(dM + c)), _mm_srai_epi16(across, 1));
        const __m128i y = _mm_add_epi16(_mm_add_epi16(greenHere, _mm_srai_epi16(diagonal, 2)),
                                        _mm_srai_epi16(vertical, 1));
        const __m128i smooth =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Load16x8(f + c - 1), Load16x8(f + c + 1)),
                                         _mm_add_epi16(greenHere, greenHere)),
                           2);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(x, y), _mm_add_epi16(smooth, smooth));
        StoreBytes128(luma + c, _mm_srai_epi16(sum, 2));
        StoreBytes128(diffX + c, _mm_sub_epi16(x, smooth));
        StoreBytes128(diffY + c, _mm_sub_epi16(y, smooth));
    }
}

struct Finished128 {
    __m128i blue, green, red;
};

QUVIRA_TARGET_SSE2 inline Finished128 FinishLanes128(const int16_t *yU, const int16_t *yM,
                                                     const int16_t *yD, const int16_t *dr,
                                                     const int16_t *db, int32_t c,
                                                     const Coefficients16 &k) {
    const __m128i coring = _mm_set1_epi16(k.coring);
    const __m128i coringNegative = _mm_set1_epi16(static_cast<int16_t>(-k.coring));
    const __m128i centre = Load16x8(yM + c);
    const __m128i neighbours =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(Load16x8(yU + c - 1), Load16x8(yU + c)),
                                    _mm_add_epi16(Load16x8(yU + c + 1), Load16x8(yM + c - 1))),
                      _mm_add_epi16(_mm_add_epi16(Load16x8(yM + c + 1), Load16x8(yD + c - 1)),
                                    _mm_add_epi16(Load16x8(yD + c), Load16x8(yD + c + 1))));
    const __m128i e = _mm_sub_epi16(_mm_slli_epi16(centre, 3), neighbours);
    // e > k: e - k; otherwise e < -k: e + k; otherwise 0.
    __m128i cored = _mm_and_si128(_mm_cmplt_epi16(e, coringNegative), _mm_add_epi16(e, coring));
    cored = Select128(_mm_cmpgt_epi16(e, coring), cored, _mm_sub_epi16(e, coring));
    const __m128i detail = _mm_mulhi_epi16(_mm_slli_epi16(cored, 1), _mm_set1_epi16(k.gainQ15));
    const __m128i cosine = _mm_set1_epi16(k.cosQ14), sine = _mm_set1_epi16(k.sinQ14);
    const __m128i dr4 = _mm_slli_epi16(Load16x8(dr + c), 2);
    const __m128i db4 = _mm_slli_epi16(Load16x8(db + c), 2);
    const __m128i red2 = _mm_add_epi16(_mm_mulhi_epi16(dr4, cosine), _mm_mulhi_epi16(db4, sine));
    const __m128i blue2 = _mm_sub_epi16(_mm_mulhi_epi16(db4, cosine), _mm_mulhi_epi16(dr4, sine));
    const __m128i g =
        _mm_sub_epi16(_mm_add_epi16(centre, detail), _mm_srai_epi16(_mm_add_epi16(red2, blue2), 2));
    return {_mm_add_epi16(g, blue2), g, _mm_add_epi16(g, red2)};
}

// Interior columns 1 ... W - 2 of one row, 16 at a time, straight into the output row
// (W - 2 >= 16); the last block ends at column W - 2.
template <bool Mirror>
QUVIRA_TARGET_SSE2 inline void
FinishStoreRow128(const int16_t *yU, const int16_t *yM, const int16_t *yD, const int16_t *dr,
                  const int16_t *db, int32_t w, const Coefficients16 &k, uint8_t *row) {
    const int32_t last = w - 17;
    for (int32_t c = 1;; c += 16) {
        if (c > last)
            c = last;
        const Finished128 a = FinishLanes128(yU, yM, yD, dr, db, c, k);
        const Finished128 b = FinishLanes128(yU, yM, yD, dr, db, c + 8, k);
        StoreInterleaved128<Mirror>(row + 3 * static_cast<size_t>(Mirror ? w - 16 - c : c),
                                    _mm_packus_epi16(a.blue, b.blue),
                                    _mm_packus_epi16(a.green, b.green),
                                    _mm_packus_epi16(a.red, b.red));
        if (c == last)
            break;
    }
}

struct Passes128 {
    explicit Passes128(const InterpolationSettings &s)
        : green(s.toneGreen), red(s.toneRed),
          blue(s.toneBlue), k{static_cast<int16_t>(s.coring), static_cast<int16_t>(s.gainQ15),
                              static_cast<int16_t>(s.cosQ14), static_cast<int16_t>(s.sinQ14)},
          threshold(static_cast<int16_t>(s.directionThreshold)) {}

    // The colour row gets only the red or blue sites' bytes: the green pass reads no other.
    QUVIRA_TARGET_SSE2 void Tone(const uint8_t *raw, int32_t n, int32_t row, bool view,
                                 uint8_t *toned, uint8_t *colour) const {
        for (int32_t i = 0; i < n; ++i)
            toned[i] = green[raw[i]];
        if (!view)
            return;
        // Byte i is column i - 3: a red or blue site where row + i - 3 is even.
        const uint8_t *table = (row & 1) == 0 ? blue : red;
        for (int32_t i = (row + 1) & 1; i < n; i += 2)
            colour[i] = table[raw[i]];
    }
    QUVIRA_TARGET_SSE2 void Green(const uint8_t *const n[5], const uint8_t *colour, int16_t *f,
                                  int16_t *d, int32_t w, int32_t row) const {
        if ((row & 1) == 0)
            GreenRow128<true>(n, colour, f, d, w, threshold);
        else
            GreenRow128<false>(n, colour, f, d, w, threshold);
    }
    QUVIRA_TARGET_SSE2 void Colour(const int16_t *f, const int16_t *const d[3], int32_t w,
                                   bool blueRow, int16_t *luma, int16_t *diffRed,
                                   int16_t *diffBlue) const {
        ColourRow128(f, d, w, blueRow, luma, diffRed, diffBlue);
    }
    QUVIRA_TARGET_SSE2 void Finish(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                                   const int16_t *dr, const int16_t *db, int32_t w, bool mirror,
                                   uint8_t *row) const {
        if (mirror)
            FinishStoreRow128<true>(yU, yM, yD, dr, db, w, k, row);
        else
            FinishStoreRow128<false>(yU, yM, yD, dr, db, w, k, row);
    }

    const uint8_t *green, *red, *blue;
    Coefficients16 k;
    int16_t threshold;
};

// The rolling rows of the lane bodies: index 0 of a toned or colour row is column -3, of a green,
// difference, luminance or colour-difference row column -1. Each pass reads only rows that an
// earlier step wrote.
constexpr int32_t kLaneTonedRows = 6, kLaneColourRows = 4, kLaneGreenRows = 4, kLaneDiffRows = 5;
struct LaneRows {
    uint8_t toned[kLaneTonedRows][kRowBytes];
    uint8_t colour[kLaneColourRows][kRowBytes];
    int16_t green[kLaneGreenRows][kRowBytes];
    int16_t diff[kLaneDiffRows][kRowBytes];
    int16_t luma[kLumaRows][kRowBytes];
    int16_t diffRed[kDiffRows][kRowBytes];
    int16_t diffBlue[kDiffRows][kRowBytes];
};

// The SSE2 and AVX2 bodies (Passes128, Passes256) for W >= 40: the tone pass of every bordered
// row, the green pass of view rows, the colour pass of picture rows and the finishing pass of
// interior rows, each a few rows behind the one before.
template <class Passes>
QUVIRA_INLINE void EdgeDirectedLaneRows(uint8_t *bayer, uint8_t *output,
                                        const InterpolationSettings &settings,
                                        const Passes &passes) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t bayerStride = w + 6;
    LaneRows rows;
    std::memset(static_cast<void *>(&rows), 0, sizeof rows);
    const size_t outStride = 3u * static_cast<size_t>(w);

    FillBayerBorderRows(bayer, w, h);

    // Step t: bordered row t (-3 ... H + 2) toned; view row v = t - 3 (green field and
    // differences, from toned rows v - 2 ... v + 2 and the colour row v); picture row r = v - 2
    // (colours, from the green field of r and the differences of r - 1 ... r + 1); interior row
    // q = r - 2 (finished, from luminance rows q - 1 ... q + 1).
    for (int32_t t = -3; t <= h + 5; ++t) {
        if (t <= h + 2) {
            const uint8_t *raw = bayer + static_cast<size_t>(t + 3) * bayerStride;
            passes.Tone(raw, bayerStride, t, t >= -1 && t <= h, rows.toned[Slot(t, kLaneTonedRows)],
                        rows.colour[Slot(t, kLaneColourRows)]);
        }

        const int32_t v = t - 3;
        if (v >= -1 && v <= h) {
            const uint8_t *toned[5];
            for (int32_t i = 0; i < 5; ++i)
                toned[i] = rows.toned[Slot(v - 2 + i, kLaneTonedRows)] + 3;
            passes.Green(toned, rows.colour[Slot(v, kLaneColourRows)] + 3,
                         rows.green[Slot(v, kLaneGreenRows)], rows.diff[Slot(v, kLaneDiffRows)], w,
                         v);
        }

        const int32_t r = v - 2;
        if (r >= 0 && r <= h - 1) {
            const int16_t *d3[3] = {rows.diff[Slot(r - 1, kLaneDiffRows)] + 1,
                                    rows.diff[Slot(r, kLaneDiffRows)] + 1,
                                    rows.diff[Slot(r + 1, kLaneDiffRows)] + 1};
            passes.Colour(rows.green[Slot(r, kLaneGreenRows)] + 1, d3, w, (r & 1) == 0,
                          rows.luma[Slot(r, kLumaRows)] + 1, rows.diffRed[Slot(r, kDiffRows)] + 1,
                          rows.diffBlue[Slot(r, kDiffRows)] + 1);
        }

        const int32_t q = r - 2;
        if (q < 1 || q > h - 2)
            continue;
        const int32_t outRow = settings.flipVertical ? h - 1 - q : q;
        passes.Finish(rows.luma[Slot(q - 1, kLumaRows)] + 1, rows.luma[Slot(q, kLumaRows)] + 1,
                      rows.luma[Slot(q + 1, kLumaRows)] + 1, rows.diffRed[Slot(q, kDiffRows)] + 1,
                      rows.diffBlue[Slot(q, kDiffRows)] + 1, w, settings.mirrorHorizontal,
                      output + static_cast<size_t>(outRow) * outStride);
    }
}
#endif

template <bool Vbmi>
QUVIRA_INLINE void EdgeDirectedRows(uint8_t *bayer, uint8_t *output,
                                    const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t bayerStride = w + 6;
    // Zeroed once, so that the blocks running past a row's end read defined bytes.
    RollingRows rows;
    std::memset(&rows, 0, sizeof rows);
    const Coefficients16 k{
        static_cast<int16_t>(settings.coring), static_cast<int16_t>(settings.gainQ15),
        static_cast<int16_t>(settings.cosQ14), static_cast<int16_t>(settings.sinQ14)};
    const int16_t threshold = static_cast<int16_t>(settings.directionThreshold);
    const size_t outStride = 3u * static_cast<size_t>(w);

    FillBayerBorderRows(bayer, w, h);

    // Step t: bordered row t (-3 ... H + 2) through the green table; view row v = t - 3 (site
    // view and green field, from toned rows v - 2 ... v + 2); picture row r = v - 2 (colours,
    // from view rows r - 1 ... r + 1); interior row q = r - 2 (finished, from luma rows q - 1 ...
    // q + 1).
    for (int32_t t = -3; t <= h + 5; ++t) {
        if (t <= h + 2) {
            const uint8_t *raw = bayer + static_cast<size_t>(t + 3) * bayerStride;
            uint8_t *toned = rows.toned[Slot(t, kTonedRows)];
#if defined(QUVIRA_VECTOR_WIDE)
            if constexpr (Vbmi)
                LookupRow512(settings.toneGreen, raw, toned, bayerStride);
            else
#endif
                LookupRow(settings.toneGreen, raw, toned, bayerStride);
        }

        const int32_t v = t - 3;
        if (v >= -1 && v <= h) {
            // Site view of row v: its first position, column -1, is odd.
            const uint8_t *raw = bayer + static_cast<size_t>(v + 3) * bayerStride + 2;
            const bool blueRow = (v & 1) == 0;
            const uint8_t *oddTable = blueRow ? settings.toneGreen : settings.toneRed;
            const uint8_t *evenTable = blueRow ? settings.toneBlue : settings.toneGreen;
            uint8_t *site = rows.site[Slot(v, kViewRows)];
#if defined(QUVIRA_VECTOR_WIDE)
            if constexpr (Vbmi)
                LookupRowAlternating512(oddTable, evenTable, raw, site, w + 2);
            else
#endif
                LookupRowAlternating(oddTable, evenTable, raw, site, w + 2);
            const uint8_t *toned[5];
            for (int32_t i = 0; i < 5; ++i)
                toned[i] = rows.toned[Slot(v - 2 + i, kTonedRows)] + 3;
            uint8_t *green = rows.green[Slot(v, kViewRows)];
#if defined(QUVIRA_VECTOR_WIDE)
            if constexpr (Vbmi)
                GreenFieldRow512(toned, site, green, w, v, threshold);
            else
#endif
                GreenFieldRow(toned, site, green, w, v, threshold);
        }

        const int32_t r = v - 2;
        if (r >= 0 && r <= h - 1) {
            const uint8_t *s3[3] = {rows.site[Slot(r - 1, kViewRows)] + 1,
                                    rows.site[Slot(r, kViewRows)] + 1,
                                    rows.site[Slot(r + 1, kViewRows)] + 1};
            const uint8_t *f3[3] = {rows.green[Slot(r - 1, kViewRows)] + 1,
                                    rows.green[Slot(r, kViewRows)] + 1,
                                    rows.green[Slot(r + 1, kViewRows)] + 1};
            int16_t *luma = rows.luma[Slot(r, kLumaRows)] + 1;
            int16_t *diffRed = rows.diffRed[Slot(r, kDiffRows)] + 1;
            int16_t *diffBlue = rows.diffBlue[Slot(r, kDiffRows)] + 1;
#if defined(QUVIRA_VECTOR_WIDE)
            if constexpr (Vbmi)
                ColourRow512(s3, f3, w, (r & 1) == 0, luma, diffRed, diffBlue);
            else
#endif
                ColourRow(s3, f3, w, (r & 1) == 0, luma, diffRed, diffBlue);
        }

        const int32_t q = r - 2;
        if (q < 1 || q > h - 2)
            continue;
        const int16_t *lumaUp = rows.luma[Slot(q - 1, kLumaRows)] + 1;
        const int16_t *luma = rows.luma[Slot(q, kLumaRows)] + 1;
        const int16_t *lumaDown = rows.luma[Slot(q + 1, kLumaRows)] + 1;
        const int16_t *diffRed = rows.diffRed[Slot(q, kDiffRows)] + 1;
        const int16_t *diffBlue = rows.diffBlue[Slot(q, kDiffRows)] + 1;
        const int32_t outRow = settings.flipVertical ? h - 1 - q : q;
        uint8_t *outputRow = output + static_cast<size_t>(outRow) * outStride;
#if defined(QUVIRA_VECTOR_WIDE)
        if constexpr (Vbmi) {
            if (w - 2 >= 64) {
                FinishStoreRow512(lumaUp, luma, lumaDown, diffRed, diffBlue, w, k,
                                  settings.mirrorHorizontal, outputRow);
                continue;
            }
        }
#endif
        FinishRow(lumaUp, luma, lumaDown, diffRed, diffBlue, w, k, rows.stage[0], rows.stage[1],
                  rows.stage[2]);
        StoreRow(rows.stage[0], rows.stage[1], rows.stage[2], w, settings.mirrorHorizontal,
                 outputRow);
    }
}

} // namespace

#if defined(QUVIRA_VECTOR_X86)
QUVIRA_TARGET_SSE2 void InterpolateEdgeDirectedSse2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                                    const InterpolationSettings &settings) {
    if (!VectorPathFits(settings))
        return InterpolateEdgeDirectedPlain(bayer, output, work, settings);
    if (settings.width >= 40)
        return EdgeDirectedLaneRows(bayer, output, settings, Passes128(settings));
    EdgeDirectedRows<false>(bayer, output, settings);
}
#endif

#if defined(QUVIRA_VECTOR_WIDE)
QUVIRA_TARGET_AVX2 void InterpolateEdgeDirectedAvx2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                                    const InterpolationSettings &settings) {
    if (!VectorPathFits(settings))
        return InterpolateEdgeDirectedPlain(bayer, output, work, settings);
    if (settings.width >= 40)
        return EdgeDirectedLaneRows(bayer, output, settings, Passes256(settings));
    EdgeDirectedRows<false>(bayer, output, settings);
}

QUVIRA_TARGET_AVX512 void InterpolateEdgeDirectedAvx512(uint8_t *bayer, uint8_t *output,
                                                        uint8_t *work,
                                                        const InterpolationSettings &settings) {
    if (!VectorPathFits(settings))
        return InterpolateEdgeDirectedPlain(bayer, output, work, settings);
    EdgeDirectedRows<true>(bayer, output, settings);
}
#endif

} // namespace quvira
