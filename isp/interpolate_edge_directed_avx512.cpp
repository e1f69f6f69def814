// SPDX-License-Identifier: MIT
// The AVX-512 body of the edge-directed interpolation: the byte-row driver of
// isp/edge_directed_rows.h with VBMI byte permutes for the tone lookups, the green field estimated
// at the red and blue sites only, the colours and the finishing in 32 lanes, and the finished
// pixels interleaved by byte permutes straight into the output row.
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_WIDE)
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <cstdint>
#include <cstring>

QUVIRA_BEGIN_TARGET_AVX512
#include "isp/edge_directed_rows.h"

namespace quvira {

namespace {

// GreenFieldRow with AVX-512: only the red and blue sites of a block are estimated. A 64-byte
// load that starts at a site column holds 32 sites in its even bytes and their right neighbours
// in its odd bytes, so a mask and a shift give each 16-bit lane one site and its neighbours; the
// estimates are then merged with the green sites' own samples into the other byte of each lane.
QUVIRA_INLINE void GreenFieldRow512(const uint8_t *const n[5], const uint8_t *site, uint8_t *green,
                                    int32_t w, int32_t row, int16_t threshold) {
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

// ColourRow with AVX-512, 32 columns to a register: the same arithmetic written out in 16-bit
// lanes, the byte rows widened as they are loaded.
QUVIRA_INLINE __m512i Widen512(const uint8_t *p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}

// The colour difference d = s - f of 32 columns from `at` on.
QUVIRA_INLINE __m512i Difference512(const uint8_t *site, const uint8_t *green, int32_t at) {
    return _mm512_sub_epi16(Widen512(site + at), Widen512(green + at));
}

QUVIRA_INLINE void ColourRow512(const uint8_t *const s[3], const uint8_t *const f[3], int32_t w,
                                bool blueRow, int16_t *luma, int16_t *diffRed, int16_t *diffBlue) {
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

struct Avx512RowPasses {
    QUVIRA_INLINE void Tone(const uint8_t *table, const uint8_t *raw, uint8_t *toned,
                            int32_t n) const {
        LookupRow512(table, raw, toned, n);
    }
    QUVIRA_INLINE void View(const uint8_t *oddTable, const uint8_t *evenTable, const uint8_t *raw,
                            uint8_t *site, int32_t n) const {
        LookupRowAlternating512(oddTable, evenTable, raw, site, n);
    }
    QUVIRA_INLINE void Green(const uint8_t *const n[5], const uint8_t *site, uint8_t *green,
                             int32_t w, int32_t row, int16_t threshold) const {
        GreenFieldRow512(n, site, green, w, row, threshold);
    }
    QUVIRA_INLINE void Colour(const uint8_t *const s[3], const uint8_t *const f[3], int32_t w,
                              bool blueRow, int16_t *luma, int16_t *diffRed,
                              int16_t *diffBlue) const {
        ColourRow512(s, f, w, blueRow, luma, diffRed, diffBlue);
    }
    // 64 columns at a time straight into the output row; narrower rows by way of the staging
    // rows.
    QUVIRA_INLINE void Finish(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                              const int16_t *dr, const int16_t *db, int32_t w,
                              const Coefficients16 &k, bool mirror, uint8_t *row,
                              uint8_t (&stage)[3][kRowBytes]) const {
        if (w - 2 < 2 * Lanes32::kLanes)
            return PortableRowPasses{}.Finish(yU, yM, yD, dr, db, w, k, mirror, row, stage);
        FinishStoreRowAs<Lanes32>(yU, yM, yD, dr, db, w, k, mirror, row);
    }
};

} // namespace

void InterpolateEdgeDirectedAvx512(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                   const InterpolationSettings &settings) {
    if (!VectorPathFits(settings))
        return InterpolateEdgeDirectedPlain(bayer, output, work, settings);
    EdgeDirectedRows(bayer, output, settings, Avx512RowPasses{});
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
