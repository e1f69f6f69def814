// SPDX-License-Identifier: MIT
// Alternative colour interpolation: tone mapping in place, bilinear colours, a cored 3 x 4
// detail kernel on the tone-mapped samples, saturation and hue, and output orientation.
#include "isp/interpolation.h"

namespace quvira {

void InterpolateBilinearPlain(uint8_t *bayer, uint8_t *output, uint8_t * /*work*/,
                              const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t stride = w + 6;

    FillBayerBorder(bayer, w, h);

    // Tone-map every byte in place, border included, each through the table of its own site.
    for (int32_t r = -3; r < h + 3; ++r) {
        for (int32_t c = -3; c < w + 3; ++c) {
            const bool evenRow = (r & 1) == 0, evenColumn = (c & 1) == 0;
            const uint8_t *table = evenRow != evenColumn ? settings.toneGreen
                                   : evenRow             ? settings.toneBlue
                                                         : settings.toneRed;
            uint8_t &sample = bayer[(r + 3) * stride + c + 3];
            sample = table[sample];
        }
    }

    auto p = [&](int32_t r, int32_t c) -> int32_t { return bayer[(r + 3) * stride + c + 3]; };
    auto half = [&](int32_t r, int32_t c) -> int32_t { return p(r, c) >> 1; };

    // Only the interior is placed, so only the interior is computed.
    for (int32_t r = 1; r < h - 1; ++r) {
        const bool blueRow = (r & 1) == 0;
        for (int32_t c = 1; c < w - 1; ++c) {
            const int32_t orthogonal = p(r - 1, c) + p(r + 1, c) + p(r, c - 1) + p(r, c + 1);
            const int32_t diagonal =
                p(r - 1, c - 1) + p(r - 1, c + 1) + p(r + 1, c - 1) + p(r + 1, c + 1);
            const int32_t rowPair = (p(r, c - 1) + p(r, c + 1)) >> 1;
            const int32_t columnPair = (p(r - 1, c) + p(r + 1, c)) >> 1;

            int32_t blue, green, red;
            if (blueRow == ((c & 1) == 0)) {
                // Blue or red site: green from the four orthogonal greens, the other colour
                // from the four diagonals.
                green = orthogonal >> 2;
                blue = blueRow ? p(r, c) : diagonal >> 2;
                red = blueRow ? diagonal >> 2 : p(r, c);
            } else {
                // Green site: the sample smoothed with its four diagonal greens; the row pair
                // carries the row's own colour, the column pair the other.
                green = (4 * p(r, c) + diagonal) >> 3;
                blue = blueRow ? rowPair : columnPair;
                red = blueRow ? columnPair : rowPair;
            }
            const int32_t luma = (red + 2 * green + blue) >> 2;

            // Detail kernel, centred half a column left of the pixel (columns c - 2 ... c + 1):
            //   row r - 1:  -P    -P/2      -P/2      -P
            //   row r    :  -P    +P        +P        -P
            //   row r + 1:   0    +P+P/2    +P+P/2     0
            // Its weights add up to zero, so flat areas give no detail.
            const int32_t kernel = -p(r - 1, c - 2) - half(r - 1, c - 1) - half(r - 1, c) -
                                   p(r - 1, c + 1) - p(r, c - 2) + p(r, c - 1) + p(r, c) -
                                   p(r, c + 1) + p(r + 1, c - 1) + half(r + 1, c - 1) +
                                   p(r + 1, c) + half(r + 1, c);
            const int32_t detail = CoredDetail(kernel >> 1, settings.coring, settings.gainQ15);

            StoreRotatedPixel(output + OutputOffset(r, c, settings), luma, detail, red - green,
                              blue - green, settings.cosQ14, settings.sinQ14);
        }
    }
}

} // namespace quvira
