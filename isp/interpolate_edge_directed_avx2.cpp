// SPDX-License-Identifier: MIT
// The AVX2 body of the edge-directed interpolation: the 16-bit rows of isp/edge_directed_rows.h on
// 16 lanes, the tone lookups and the interleave into the output row by byte shuffles
// (isp/vector_lookup.h). Pictures narrower than 40 take the portable byte-row passes.
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_WIDE)
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <cstdint>
#include <cstring>

QUVIRA_BEGIN_TARGET_AVX2
#include "isp/edge_directed_rows.h"

namespace quvira {

namespace {

// One bordered row through the green table into `toned`, 32 bytes at a time; the last block ends
// at the row's end and may overlap the one before it (n >= 32).
QUVIRA_INLINE void ToneRow256(const uint8_t *raw, int32_t n, const Table256 &greenTable,
                              uint8_t *toned) {
    for (int32_t i = 0;; i += 32) {
        if (i > n - 32)
            i = n - 32;
        const Table256 *tables[1] = {&greenTable};
        __m256i out[1];
        Lookup256<1>(tables, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i)), out);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(toned + i), out[0]);
        if (i == n - 32)
            break;
    }
}

// One bordered view row through the green table into `toned` and, at the bytes of parity
// SiteParity (its red or blue sites), through `colourTable` into `colour`, 64 bytes at a time
// (n >= 64, n even; the last block may overlap the one before it). The 32 site bytes and the 32
// others of a block are packed apart, the sites looked up in both tables from one set of shuffle
// indices and the others in the green table only: 48 shuffles a block instead of 64. The packs and
// the unpacks that put the bytes back both work per 128-bit lane, so the order comes back as it
// was. The colour row gets each site's value at the site and at its neighbour, which the green
// step does not read.
template <int SiteParity>
QUVIRA_INLINE void ToneViewRow256(const uint8_t *raw, int32_t n, const Table256 &greenTable,
                                  const Table256 &colourTable, uint8_t *toned, uint8_t *colour) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    for (int32_t i = 0;; i += 64) {
        if (i > n - 64)
            i = n - 64;
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i + 32));
        const __m256i even =
            _mm256_packus_epi16(_mm256_and_si256(x0, lowBytes), _mm256_and_si256(x1, lowBytes));
        const __m256i odd = _mm256_packus_epi16(_mm256_srli_epi16(x0, 8), _mm256_srli_epi16(x1, 8));
        const Table256 *siteTables[2] = {&greenTable, &colourTable};
        const Table256 *otherTables[1] = {&greenTable};
        __m256i site[2], other[1];
        Lookup256<2>(siteTables, SiteParity == 0 ? even : odd, site);
        Lookup256<1>(otherTables, SiteParity == 0 ? odd : even, other);
        const __m256i greenEven = SiteParity == 0 ? site[0] : other[0];
        const __m256i greenOdd = SiteParity == 0 ? other[0] : site[0];
        auto *t = reinterpret_cast<__m256i *>(toned + i);
        _mm256_storeu_si256(t, _mm256_unpacklo_epi8(greenEven, greenOdd));
        _mm256_storeu_si256(t + 1, _mm256_unpackhi_epi8(greenEven, greenOdd));
        auto *c = reinterpret_cast<__m256i *>(colour + i);
        _mm256_storeu_si256(c, _mm256_unpacklo_epi8(site[1], site[1]));
        _mm256_storeu_si256(c + 1, _mm256_unpackhi_epi8(site[1], site[1]));
        if (i == n - 64)
            break;
    }
}

// The tone step: every bordered row through the green table and, for view rows, the red or blue
// sites through their own table as well.
struct ToneShuffles {
    explicit ToneShuffles(const InterpolationSettings &s) {
        PrepareTable256(s.toneGreen, green);
        PrepareTable256(s.toneRed, red);
        PrepareTable256(s.toneBlue, blue);
    }
    QUVIRA_INLINE void operator()(const uint8_t *raw, int32_t n, int32_t row, bool view,
                                  uint8_t *toned, uint8_t *colour) const {
        if (!view)
            return ToneRow256(raw, n, green, toned);
        // Byte i is column i - 3: a red or blue site where row + i - 3 is even, so where i has
        // the parity of row + 1; the sites of even (blue) rows are at odd bytes. A row of at most
        // 63 bytes is looked up in both tables whole, 32 bytes at a time.
        if (n < 64) {
            ToneRow256(raw, n, green, toned);
            ToneRow256(raw, n, (row & 1) == 0 ? blue : red, colour);
        } else if ((row & 1) == 0) {
            ToneViewRow256<1>(raw, n, green, blue, toned, colour);
        } else {
            ToneViewRow256<0>(raw, n, green, red, toned, colour);
        }
    }
    Table256 green, red, blue;
};

} // namespace

void InterpolateEdgeDirectedAvx2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                 const InterpolationSettings &settings) {
    if (!VectorPathFits(settings))
        return InterpolateEdgeDirectedPlain(bayer, output, work, settings);
    if (settings.width < kLaneRowsMinWidth)
        return EdgeDirectedRows(bayer, output, settings, PortableRowPasses{});
    EdgeDirectedLaneRows(bayer, output, settings,
                         LanePasses<Lanes16, ToneShuffles>(settings, ToneShuffles(settings)));
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
