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
// odd offsets through `oddTable`. Each 64 bytes are split by a byte shuffle and a 64-bit unpack
// into 32 even bytes and 32 odd ones, each looked up in its own table only, and put back in place
// by a byte unpack: half the table shuffles of looking every byte up in both tables, which is what
// a last block of 32 does. The bytes after the last whole block take the tables one by one.
QUVIRA_INLINE void ToneMapRow256(uint8_t *row, int32_t n, const Table256 &evenTable,
                                 const Table256 &oddTable, const uint8_t *evenBytes,
                                 const uint8_t *oddBytes) {
    const Table256 *evenOnly[1] = {&evenTable};
    const Table256 *oddOnly[1] = {&oddTable};
    // In each 128-bit lane: its eight even bytes, then its eight odd ones.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                           2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_shuffle_epi8(Lanes16::Load(row + i), split);
        const __m256i b = _mm256_shuffle_epi8(Lanes16::Load(row + i + 32), split);
        // Lane 0 holds bytes 0-15 and 32-47 of the block, lane 1 bytes 16-31 and 48-63, so the
        // byte unpacks below give back bytes 0-31 and 32-63 in order.
        __m256i even[1], odd[1];
        Lookup256<1>(evenOnly, _mm256_unpacklo_epi64(a, b), even);
        Lookup256<1>(oddOnly, _mm256_unpackhi_epi64(a, b), odd);
        Lanes16::Store(row + i, _mm256_unpacklo_epi8(even[0], odd[0]));
        Lanes16::Store(row + i + 32, _mm256_unpackhi_epi8(even[0], odd[0]));
    }
    if (i + 32 <= n) {
        const Table256 *tables[2] = {&evenTable, &oddTable};
        const __m256i oddLanes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
        __m256i mapped[2];
        Lookup256<2>(tables, Lanes16::Load(row + i), mapped);
        Lanes16::Store(row + i, _mm256_blendv_epi8(mapped[0], mapped[1], oddLanes));
        i += 32;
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
