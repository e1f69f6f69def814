// SPDX-License-Identifier: MIT
// Edge-directed interpolation in vector-friendly passes: the same picture as
// InterpolateEdgeDirectedScalar, bit for bit, computed row by row in 16-bit lanes.
//
// Passes, each a straight loop over a row:
//   1. tone lookups: the site view s (each sample through its own site's table) for rows and
//      columns -1 ... H, W, and the green-toned picture n (every sample through the green table)
//      for the whole bordered buffer; with AVX-512 VBMI these are byte permutes.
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
// Every value fits in 16 bits: samples and tables are bytes, |d| <= 255, X in -255 ... 510, Y in
// -510 ... 765, luminance in -192 ... 446, the Laplacian within +-5,104; with 16-bit coefficients
// and |coring| <= 4,096 the cored detail, the rotated differences and the sums before clamping
// stay within +-16,000. Settings outside that take the scalar kernel.
#include "isp/interpolation.h"

#include "isp/vector_target.h"

#include <cstring>

#if defined(QUVIRA_VECTOR_WIDE)
#include <immintrin.h>
#endif

namespace quvira {

namespace {

// Bytes of scratch the row passes use: the site view and green field where the plain version has
// them, then the green-toned bordered picture, and the rolling rows at the start of the work
// area (under the luminance plane's 2 x W x H bytes).
struct VectorLayout {
    size_t siteOffset;
    size_t greenOffset;
    size_t tonedOffset;
    size_t end;
    size_t rollingBytes;
};

VectorLayout LayoutFor(int32_t w, int32_t h) {
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t view = static_cast<size_t>(w + 2) * static_cast<size_t>(h + 2);
    VectorLayout layout;
    layout.siteOffset = 2 * pixels;
    layout.greenOffset = layout.siteOffset + view;
    layout.tonedOffset = layout.greenOffset + view;
    layout.end = layout.tonedOffset + static_cast<size_t>(w + 6) * static_cast<size_t>(h + 6);
    // Three luminance rows, two rows each of red and blue differences (16-bit, W + 2 values each
    // so that a row may start at an odd column), three staged colour planes and their padding.
    layout.rollingBytes = 7u * 2u * static_cast<size_t>(w + 2) + 3u * static_cast<size_t>(w) + 64;
    return layout;
}

bool SettingsFit16(const InterpolationSettings &s) {
    auto in16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    return in16(s.cosQ14) && in16(s.sinQ14) && in16(s.gainQ15) && in16(s.directionThreshold) &&
           s.coring >= -4096 && s.coring <= 4096;
}

bool VectorPathFits(const InterpolationSettings &s) {
    const int32_t w = s.width, h = s.height;
    if (w < 8 || h < 4 || (w & 1) != 0 || (h & 1) != 0)
        return false;
    const VectorLayout layout = LayoutFor(w, h);
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Nothing may reach the last 2 x W x H bytes, where the working block keeps the Bayer picture.
    return layout.end <= 6 * pixels && layout.rollingBytes <= 2 * pixels && SettingsFit16(s);
}

// floor(a x b / 2^16); vectorises to a high-half multiply.
QUVIRA_INLINE int16_t MulHigh(int16_t a, int16_t b) {
    return static_cast<int16_t>((static_cast<int32_t>(a) * static_cast<int32_t>(b)) >> 16);
}

QUVIRA_INLINE uint8_t ClampByte16(int16_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

QUVIRA_INLINE int16_t Abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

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

#if defined(QUVIRA_VECTOR_WIDE)
// The same lookups as byte permutes: a 256-byte table is four 64-byte registers; two two-table
// permutes cover indices below and above 128, and the index's top bit chooses between them.
struct Table512 {
    __m512i q0, q1, q2, q3;
};

QUVIRA_TARGET_AVX512 inline Table512 LoadTable512(const uint8_t *table) {
    return {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
            _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
}

QUVIRA_TARGET_AVX512 inline __m512i Lookup512(const Table512 &t, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(t.q0, index, t.q1);
    const __m512i high = _mm512_permutex2var_epi8(t.q2, index, t.q3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

QUVIRA_TARGET_AVX512 inline __mmask64 TailMask(int32_t remaining) {
    return remaining >= 64 ? ~__mmask64{0} : (__mmask64{1} << remaining) - 1;
}

QUVIRA_TARGET_AVX512 void LookupRow512(const uint8_t *table, const uint8_t *src, uint8_t *dst,
                                       int32_t n) {
    const Table512 t = LoadTable512(table);
    for (int32_t i = 0; i < n; i += 64) {
        const __mmask64 m = TailMask(n - i);
        _mm512_mask_storeu_epi8(dst + i, m, Lookup512(t, _mm512_maskz_loadu_epi8(m, src + i)));
    }
}

QUVIRA_TARGET_AVX512 void LookupRowAlternating512(const uint8_t *evenTable,
                                                  const uint8_t *oddTable, const uint8_t *src,
                                                  uint8_t *dst, int32_t n) {
    const Table512 even = LoadTable512(evenTable), odd = LoadTable512(oddTable);
    const __mmask64 oddLanes = 0xAAAAAAAAAAAAAAAAull;
    for (int32_t i = 0; i < n; i += 64) {
        const __mmask64 m = TailMask(n - i);
        const __m512i index = _mm512_maskz_loadu_epi8(m, src + i);
        const __m512i value = _mm512_mask_blend_epi8(oddLanes, Lookup512(even, index),
                                                     Lookup512(odd, index));
        _mm512_mask_storeu_epi8(dst + i, m, value);
    }
}
#endif

// Green field of one view row (positions -1 ... W): the direction estimate where (row + column)
// is even, the site view elsewhere. n0 points at column 0 of the green-toned row, and the rows
// two above and below are n0 -/+ 2 x tonedStride.
QUVIRA_INLINE void GreenFieldRow(const uint8_t *n0, int32_t tonedStride, const uint8_t *site,
                                 uint8_t *green, int32_t w, int32_t row, int16_t threshold) {
    const uint8_t *up2 = n0 - 2 * tonedStride, *up1 = n0 - tonedStride;
    const uint8_t *dn1 = n0 + tonedStride, *dn2 = n0 + 2 * tonedStride;
    // Index i is column i - 1: a green site where (row + i - 1) is odd, so where i has the row's
    // parity.
    const int32_t siteParity = row & 1;
    for (int32_t i = 0; i < w + 2; ++i) {
        const int32_t c = i - 1;
        const int16_t centre = n0[c];
        const int16_t rowFar = static_cast<int16_t>(n0[c - 2] + n0[c + 2]);
        const int16_t columnFar = static_cast<int16_t>(up2[c] + dn2[c]);
        const int16_t rowPair = static_cast<int16_t>(n0[c - 1] + n0[c + 1]);
        const int16_t columnPair = static_cast<int16_t>(up1[c] + dn1[c]);
        const int16_t dh = Abs16(static_cast<int16_t>(centre - (rowFar >> 1)));
        const int16_t dv = Abs16(static_cast<int16_t>(centre - (columnFar >> 1)));
        const int16_t spread = Abs16(static_cast<int16_t>(dv - dh));
        const int16_t directed = static_cast<int16_t>(dv > dh ? rowPair >> 1 : columnPair >> 1);
        const int16_t estimate =
            spread < threshold ? static_cast<int16_t>((rowPair + columnPair) >> 2) : directed;
        green[i] = (i & 1) == siteParity ? site[i] : static_cast<uint8_t>(estimate);
    }
}

// Colours of picture row r into the rolling rows: luminance (columns 0 ... W - 1) and the red and
// blue differences against the smoothed green. s and f point at column 0 of view row r (index 1
// of the view row); vs is the view stride.
QUVIRA_INLINE void ColourRow(const uint8_t *s, const uint8_t *f, int32_t vs, int32_t w,
                             bool blueRow, int16_t *__restrict luma, int16_t *__restrict diffRed,
                             int16_t *__restrict diffBlue) {
    const uint8_t *sU = s - vs, *sD = s + vs, *fU = f - vs, *fD = f + vs;
    for (int32_t c = 0; c < w; ++c) {
        const int16_t dUl = static_cast<int16_t>(sU[c - 1] - fU[c - 1]);
        const int16_t dUc = static_cast<int16_t>(sU[c] - fU[c]);
        const int16_t dUr = static_cast<int16_t>(sU[c + 1] - fU[c + 1]);
        const int16_t dDl = static_cast<int16_t>(sD[c - 1] - fD[c - 1]);
        const int16_t dDc = static_cast<int16_t>(sD[c] - fD[c]);
        const int16_t dDr = static_cast<int16_t>(sD[c + 1] - fD[c + 1]);
        const int16_t dMl = static_cast<int16_t>(s[c - 1] - f[c - 1]);
        const int16_t dMr = static_cast<int16_t>(s[c + 1] - f[c + 1]);
        const int16_t x = static_cast<int16_t>(s[c] + ((dMl + dMr) >> 1));
        const int16_t y = static_cast<int16_t>(f[c] + ((dUl + dUr + dDl + dDr) >> 2) +
                                               ((dUc + dDc) >> 1));
        const int16_t smooth = static_cast<int16_t>((f[c - 1] + 2 * f[c] + f[c + 1]) >> 2);
        luma[c] = static_cast<int16_t>((x + y + 2 * smooth) >> 2);
        const int16_t blue = blueRow ? x : y;
        const int16_t red = blueRow ? y : x;
        diffRed[c] = static_cast<int16_t>(red - smooth);
        diffBlue[c] = static_cast<int16_t>(blue - smooth);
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
    for (int32_t c = 1; c < w - 1; ++c) {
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
        const int16_t red2 = static_cast<int16_t>(MulHigh(dr4, k.cosQ14) + MulHigh(db4, k.sinQ14));
        const int16_t blue2 =
            static_cast<int16_t>(MulHigh(db4, k.cosQ14) - MulHigh(dr4, k.sinQ14));
        const int16_t g = static_cast<int16_t>(yM[c] + detail - ((red2 + blue2) >> 2));
        outBlue[c] = ClampByte16(static_cast<int16_t>(g + blue2));
        outGreen[c] = ClampByte16(g);
        outRed[c] = ClampByte16(static_cast<int16_t>(g + red2));
    }
}

// Interleaves staged columns 1 ... W - 2 into an output row, mirrored or not.
QUVIRA_INLINE void StoreRow(const uint8_t *blue, const uint8_t *green, const uint8_t *red,
                            int32_t w, bool mirror, uint8_t *__restrict row) {
    if (!mirror) {
        for (int32_t c = 1; c < w - 1; ++c) {
            row[3 * c] = blue[c];
            row[3 * c + 1] = green[c];
            row[3 * c + 2] = red[c];
        }
    } else {
        uint8_t *out = row + 3 * (w - 1);
        for (int32_t c = 1; c < w - 1; ++c) {
            out[-3 * c] = blue[c];
            out[-3 * c + 1] = green[c];
            out[-3 * c + 2] = red[c];
        }
    }
}

template <bool Vbmi>
QUVIRA_INLINE void EdgeDirectedRows(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                    const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t bayerStride = w + 6, viewStride = w + 2;
    const VectorLayout layout = LayoutFor(w, h);
    uint8_t *site = work + layout.siteOffset;
    uint8_t *green = work + layout.greenOffset;
    uint8_t *toned = work + layout.tonedOffset;

    FillBayerBorder(bayer, w, h);

    // Pass 1: lookups. View row r covers bordered columns 2 ... W + 3 (picture -1 ... W); its
    // first position, column -1, is odd.
    for (int32_t r = -1; r <= h; ++r) {
        const uint8_t *src = bayer + static_cast<size_t>(r + 3) * bayerStride + 2;
        uint8_t *dst = site + static_cast<size_t>(r + 1) * viewStride;
        const bool blueRow = (r & 1) == 0;
        const uint8_t *oddTable = blueRow ? settings.toneGreen : settings.toneRed;
        const uint8_t *evenTable = blueRow ? settings.toneBlue : settings.toneGreen;
#if defined(QUVIRA_VECTOR_WIDE)
        if constexpr (Vbmi) {
            LookupRowAlternating512(oddTable, evenTable, src, dst, viewStride);
            continue;
        }
#endif
        LookupRowAlternating(oddTable, evenTable, src, dst, viewStride);
    }
    const int32_t tonedBytes = bayerStride * (h + 6);
#if defined(QUVIRA_VECTOR_WIDE)
    if constexpr (Vbmi)
        LookupRow512(settings.toneGreen, bayer, toned, tonedBytes);
    else
#endif
        LookupRow(settings.toneGreen, bayer, toned, tonedBytes);

    // Pass 2: green field, rows -1 ... H.
    const int16_t threshold = static_cast<int16_t>(settings.directionThreshold);
    for (int32_t r = -1; r <= h; ++r) {
        const size_t view = static_cast<size_t>(r + 1) * viewStride;
        GreenFieldRow(toned + static_cast<size_t>(r + 3) * bayerStride + 3, bayerStride,
                      site + view, green + view, w, r, threshold);
    }

    // Passes 3 and 4, rolling: colours of row r, then the finished row r - 1.
    int16_t *rolling = reinterpret_cast<int16_t *>(work);
    const int32_t rs = w + 2; // rolling row stride, in values
    auto lumaRow = [&](int32_t r) { return rolling + (r % 3) * rs + 1; };
    auto diffRedRow = [&](int32_t r) { return rolling + (3 + (r & 1)) * rs + 1; };
    auto diffBlueRow = [&](int32_t r) { return rolling + (5 + (r & 1)) * rs + 1; };
    uint8_t *stage = reinterpret_cast<uint8_t *>(rolling + 7 * rs);
    uint8_t *stageBlue = stage, *stageGreen = stage + w, *stageRed = stage + 2 * w;
    const Coefficients16 k{static_cast<int16_t>(settings.coring),
                           static_cast<int16_t>(settings.gainQ15),
                           static_cast<int16_t>(settings.cosQ14),
                           static_cast<int16_t>(settings.sinQ14)};
    const size_t outStride = 3u * static_cast<size_t>(w);

    for (int32_t r = 0; r < h; ++r) {
        const size_t view = static_cast<size_t>(r + 1) * viewStride + 1;
        ColourRow(site + view, green + view, viewStride, w, (r & 1) == 0, lumaRow(r),
                  diffRedRow(r), diffBlueRow(r));
        if (r < 2)
            continue;
        const int32_t done = r - 1;
        FinishRow(lumaRow(done - 1), lumaRow(done), lumaRow(done + 1), diffRedRow(done),
                  diffBlueRow(done), w, k, stageBlue, stageGreen, stageRed);
        const int32_t outRow = settings.flipVertical ? h - 1 - done : done;
        StoreRow(stageBlue, stageGreen, stageRed, w, settings.mirrorHorizontal,
                 output + static_cast<size_t>(outRow) * outStride);
    }
}

QUVIRA_TARGET_SSE2 void EdgeDirectedSse2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                      const InterpolationSettings &settings) {
    EdgeDirectedRows<false>(bayer, output, work, settings);
}

#if defined(QUVIRA_VECTOR_WIDE)
QUVIRA_TARGET_AVX2 void EdgeDirectedAvx2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                         const InterpolationSettings &settings) {
    EdgeDirectedRows<false>(bayer, output, work, settings);
}

QUVIRA_TARGET_AVX512 void EdgeDirectedAvx512(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                             const InterpolationSettings &settings) {
    EdgeDirectedRows<true>(bayer, output, work, settings);
}
#endif

} // namespace

void InterpolateEdgeDirectedAt(CpuLevel level, uint8_t *bayer, uint8_t *output, uint8_t *work,
                               const InterpolationSettings &settings) {
    if (level == CpuLevel::Scalar || !VectorPathFits(settings)) {
        InterpolateEdgeDirectedFast(bayer, output, work, settings);
        return;
    }
#if defined(QUVIRA_VECTOR_WIDE)
    if (level >= CpuLevel::Avx512) {
        EdgeDirectedAvx512(bayer, output, work, settings);
        return;
    }
    if (level >= CpuLevel::Avx2) {
        EdgeDirectedAvx2(bayer, output, work, settings);
        return;
    }
#endif
    EdgeDirectedSse2(bayer, output, work, settings);
}

} // namespace quvira
