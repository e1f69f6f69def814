// SPDX-License-Identifier: MIT
// The AVX2 body of the bilinear interpolation: isp/bilinear_lanes.h on 16 lanes, the tone mapping
// and the interleave into the output row by byte shuffles (isp/vector_lookup.h).
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_WIDE)
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <algorithm>
#include <cstdint>

QUVIRA_BEGIN_TARGET_AVX2
#include "isp/bilinear_lanes.h"

namespace quvira {

namespace {

// Tone-maps one bordered row in place, bytes at even offsets from `row` through `evenTable`, at
// odd offsets through `oddTable`: both lookups from one set of shuffle indices, then a blend. The
// bytes after the last whole block take the tables one by one.
QUVIRA_INLINE void ToneMapRow256(uint8_t *row, int32_t n, const Table256 &evenTable,
                                 const Table256 &oddTable, const uint8_t *evenBytes,
                                 const uint8_t *oddBytes) {
    const Table256 *tables[2] = {&evenTable, &oddTable};
    const __m256i oddLanes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i mapped[2];
        Lookup256<2>(tables, Lanes16::Load(row + i), mapped);
        Lanes16::Store(row + i, _mm256_blendv_epi8(mapped[0], mapped[1], oddLanes));
    }
    for (; i < n; ++i)
        row[i] = ((i & 1) == 0 ? evenBytes : oddBytes)[row[i]];
}

} // namespace

void InterpolateBilinearAvx2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                             const InterpolationSettings &settings) {
    if (!BilinearRunsFit(settings))
        return InterpolateBilinearPlain(bayer, output, work, settings);
    Table256 green, red, blue;
    PrepareTable256(settings.toneGreen, green);
    PrepareTable256(settings.toneRed, red);
    PrepareTable256(settings.toneBlue, blue);
    // A row starts at column -3, an odd column: red then green in a red row, green then blue in a
    // blue one.
    const auto toneRow = [&](uint8_t *row, int32_t bytes, bool blueRow) {
        ToneMapRow256(row, bytes, blueRow ? green : red, blueRow ? blue : green,
                      blueRow ? settings.toneGreen : settings.toneRed,
                      blueRow ? settings.toneBlue : settings.toneGreen);
    };
    BilinearRows<Lanes16>(bayer, output, settings, toneRow);
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
