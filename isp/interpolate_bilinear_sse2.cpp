// SPDX-License-Identifier: MIT
// The SSE2 body of the bilinear interpolation: isp/bilinear_lanes.h on 8 lanes. SSE2 has no byte
// shuffle: the tone mapping looks every byte up on its own, eight to a stored word, and the
// interleave into the output row moves bytes with masks, shifts and dword shuffles
// (isp/vector_lookup.h).
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_X86)
#include "isp/interpolation.h"
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/vector_lookup.h"

#include <algorithm>
#include <cstdint>

QUVIRA_BEGIN_TARGET_SSE2
#include "isp/bilinear_lanes.h"

namespace quvira {

void InterpolateBilinearSse2(uint8_t *bayer, uint8_t *output, uint8_t *work,
                             const InterpolationSettings &settings) {
    if (!BilinearRunsFit(settings))
        return InterpolateBilinearPlain(bayer, output, work, settings);
    // A row starts at column -3, an odd column: red then green in a red row, green then blue in a
    // blue one.
    const auto toneRow = [&settings](uint8_t *row, int32_t bytes, bool blueRow) {
        LookupWordsAlternating(blueRow ? settings.toneGreen : settings.toneRed,
                               blueRow ? settings.toneBlue : settings.toneGreen, row, row, bytes);
    };
    BilinearRows<Lanes8>(bayer, output, settings, toneRow);
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
