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

// One bordered row through the green table into `toned`, and, when `colour` is given, through
// `colourTable` into `colour`, 32 bytes at a time from one set of shuffle indices; the last block
// ends at the row's end and may overlap the one before it (n >= 32).
QUVIRA_INLINE void ToneRow256(const uint8_t *raw, int32_t n, const Table256 &greenTable,
                              const Table256 *colourTable, uint8_t *toned, uint8_t *colour) {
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

// The tone step: every bordered row through the green table and, for view rows, through its
// red-or-blue table, both from one set of shuffle indices.
struct ToneShuffles {
    explicit ToneShuffles(const InterpolationSettings &s) {
        PrepareTable256(s.toneGreen, green);
        PrepareTable256(s.toneRed, red);
        PrepareTable256(s.toneBlue, blue);
    }
    QUVIRA_INLINE void operator()(const uint8_t *raw, int32_t n, int32_t row, bool view,
                                  uint8_t *toned, uint8_t *colour) const {
        const Table256 *colourTable = (row & 1) == 0 ? &blue : &red;
        ToneRow256(raw, n, green, view ? colourTable : nullptr, toned, colour);
    }
    Table256 green, red, blue;
};

} // namespace

void InterpolateEdgeDirectedAvx2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                 const InterpolationSettings &settings) {
    if (!VectorPathFits(settings))
        return InterpolateEdgeDirectedPlain(bayer, output, work, settings);
    if (settings.width < 40)
        return EdgeDirectedRows(bayer, output, settings, PortableRowPasses{});
    EdgeDirectedLaneRows(bayer, output, settings,
                         LanePasses<Lanes16, ToneShuffles>(settings, ToneShuffles(settings)));
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
