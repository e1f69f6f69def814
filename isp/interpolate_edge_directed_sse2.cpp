// SPDX-License-Identifier: MIT
// The SSE2 body of the edge-directed interpolation: the 16-bit rows of isp/edge_directed_rows.h on
// 8 lanes. SSE2 has no byte shuffle: the tone step looks every byte up on its own, eight to a
// stored word, the green table for every byte and, in the same pass, the red-or-blue table for the
// row's red or blue sites; the selects are AND, ANDNOT and OR, absolute values a max with the
// negation, and the output interleave moves bytes with masks, shifts and dword shuffles
// (isp/vector_lookup.h). Pictures narrower than 40 take the portable byte-row passes.
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_X86)
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <cstdint>
#include <cstring>

QUVIRA_BEGIN_TARGET_SSE2
#include "isp/edge_directed_rows.h"

namespace quvira {

namespace {

// The tone step, byte by byte, eight to a stored word. The colour row gets only the red or blue
// sites' bytes: the green step reads no other.
struct ToneBytes {
    QUVIRA_INLINE void operator()(const uint8_t *raw, int32_t n, int32_t row, bool view,
                                  uint8_t *toned, uint8_t *colour) const {
        if (!view)
            return LookupWordsAlternating(green, green, raw, toned, n);
        // Byte i is column i - 3: a red or blue site where row + i - 3 is even, so where i has
        // the parity of row + 1. Both tables from one pass over the row.
        if ((row & 1) == 0)
            LookupWordsWithSites<1>(green, blue, raw, toned, colour, n);
        else
            LookupWordsWithSites<0>(green, red, raw, toned, colour, n);
    }
    const uint8_t *green, *red, *blue;
};

} // namespace

void InterpolateEdgeDirectedSse2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                 const InterpolationSettings &settings) {
    if (!VectorPathFits(settings))
        return InterpolateEdgeDirectedPlain(bayer, output, work, settings);
    if (settings.width < kLaneRowsMinWidth)
        return EdgeDirectedRows(bayer, output, settings, PortableRowPasses{});
    const ToneBytes tone{settings.toneGreen, settings.toneRed, settings.toneBlue};
    EdgeDirectedLaneRows(bayer, output, settings, LanePasses<Lanes8, ToneBytes>(settings, tone));
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
