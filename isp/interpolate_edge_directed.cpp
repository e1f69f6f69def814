// SPDX-License-Identifier: MIT
// Default colour interpolation: border fill, edge-directed green, colour differences, cored
// Laplacian sharpening, saturation and hue, and output orientation.
#include "isp/interpolation.h"

#include <cstdlib>
#include <cstring>

namespace quvira {

void FillBayerBorder(uint8_t *bayer, int32_t width, int32_t height) {
    const int32_t stride = width + 6;
    auto at = [&](int32_t r, int32_t c) -> uint8_t & { return bayer[(r + 3) * stride + c + 3]; };

    // Every source lies inside the picture, so the order of filling does not matter.
    for (int32_t r = -3; r < height + 3; ++r) {
        for (int32_t c = -3; c < width + 3; ++c) {
            const bool top = r < 0, bottom = r >= height, left = c < 0, right = c >= width;
            if (!top && !bottom && !left && !right) {
                c = width - 1; // skip the picture part of this row
                continue;
            }
            int32_t sr = r, sc = c;
            if (top && left) {
                sr = -1 - c;
                sc = -1 - r;
            } else if (top && right) {
                sr = c - width;
                sc = width + r;
            } else if (bottom && left) {
                sr = height + c;
                sc = r - height;
            } else if (bottom && right) {
                sr = height + width - 1 - c;
                sc = height + width - 1 - r;
            } else if (top) {
                sr = -1 - r;
            } else if (bottom) {
                sr = 2 * height - 1 - r;
            } else if (left) {
                sc = -1 - c;
            } else {
                sc = 2 * width - 1 - c;
            }
            at(r, c) = at(sr, sc);
        }
    }
}

void FillBayerBorderRows(uint8_t *bayer, int32_t width, int32_t height) {
    const int32_t stride = width + 6;
    auto row = [&](int32_t r) { return bayer + static_cast<ptrdiff_t>(r + 3) * stride + 3; };
    for (int32_t r = 0; r < height; ++r) {
        uint8_t *p = row(r);
        p[-1] = p[0];
        p[-2] = p[1];
        p[-3] = p[2];
        p[width] = p[width - 1];
        p[width + 1] = p[width - 2];
        p[width + 2] = p[width - 3];
    }
    for (int32_t k = 1; k <= 3; ++k) {
        // Row -k repeats row k - 1; row H - 1 + k repeats row H - k (sides included, then the
        // corners are put right).
        std::memcpy(row(-k) - 3, row(k - 1) - 3, static_cast<size_t>(stride));
        std::memcpy(row(height - 1 + k) - 3, row(height - k) - 3, static_cast<size_t>(stride));
    }
    // Corners: rows and columns change places.
    for (int32_t r = -3; r < 0; ++r) {
        for (int32_t c = -3; c < 0; ++c) {
            row(r)[c] = row(-1 - c)[-1 - r];
            row(r)[width + 2 - (c + 3)] = row(width + 2 - (c + 3) - width)[width + r];
            row(height + 3 + r)[c] = row(height + c)[height + 3 + r - height];
            const int32_t br = height + 3 + r, bc = width + 3 + c;
            row(br)[bc] = row(height + width - 1 - bc)[height + width - 1 - br];
        }
    }
}

namespace {

// Views of the edge-directed scratch: the tone-mapped site view s and the green field f cover
// rows -1 ... H and columns -1 ... W (stride W + 2).
struct EdgeDirectedViews {
    const uint8_t *site;
    const uint8_t *green;
    int32_t stride;

    int32_t Index(int32_t r, int32_t c) const { return (r + 1) * stride + c + 1; }
    int32_t S(int32_t r, int32_t c) const { return site[Index(r, c)]; }
    int32_t F(int32_t r, int32_t c) const { return green[Index(r, c)]; }
    // Colour difference of a red or blue site against its green estimate.
    int32_t D(int32_t r, int32_t c) const { return S(r, c) - F(r, c); }
};

struct PixelColours {
    int32_t blue;
    int32_t green; // smoothed green
    int32_t red;
};

// Red, blue and smoothed green of picture pixel (r, c).
//
//   blue site (even, even)        green site in a blue row        green site in a red row
//     R . R                         . R .                           . B .
//     . B .                         B G B                           R G R
//     R . R                         . R .                           . B .
//
// The missing colour is the green field plus the mean colour difference of the neighbours that
// carry it: the four diagonals at a red or blue site, the row or column pair at a green site.
PixelColours ColoursAt(const EdgeDirectedViews &v, int32_t r, int32_t c) {
    PixelColours out;
    out.green = (v.F(r, c - 1) + 2 * v.F(r, c) + v.F(r, c + 1)) >> 2;
    const bool evenRow = (r & 1) == 0, evenColumn = (c & 1) == 0;
    if (evenRow == evenColumn) {
        const int32_t diagonal =
            (v.D(r - 1, c - 1) + v.D(r - 1, c + 1) + v.D(r + 1, c - 1) + v.D(r + 1, c + 1)) >> 2;
        const int32_t own = v.S(r, c);
        const int32_t other = v.F(r, c) + diagonal;
        out.blue = evenRow ? own : other;
        out.red = evenRow ? other : own;
    } else {
        const int32_t alongRow = v.S(r, c) + ((v.D(r, c - 1) + v.D(r, c + 1)) >> 1);
        const int32_t alongColumn = v.S(r, c) + ((v.D(r - 1, c) + v.D(r + 1, c)) >> 1);
        out.blue = evenRow ? alongRow : alongColumn;
        out.red = evenRow ? alongColumn : alongRow;
    }
    return out;
}

} // namespace

void InterpolateEdgeDirectedPlain(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                  const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t bayerStride = w + 6;
    const int32_t viewStride = w + 2;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);

    FillBayerBorder(bayer, w, h);

    // Scratch: luminance first (it is written last), then the two views. None of it reaches
    // byte 6 x W x H, where the working block keeps the Bayer picture at 640 x 480.
    int16_t *luma = reinterpret_cast<int16_t *>(work);
    uint8_t *site = work + 2 * pixels;
    uint8_t *green = site + static_cast<size_t>(viewStride) * static_cast<size_t>(h + 2);
    const EdgeDirectedViews views{site, green, viewStride};

    auto raw = [&](int32_t r, int32_t c) -> int32_t {
        return bayer[(r + 3) * bayerStride + c + 3];
    };
    // The direction test reads every sample through the green table, whatever its site.
    auto n = [&](int32_t r, int32_t c) -> int32_t { return settings.toneGreen[raw(r, c)]; };

    // Site view: each sample through its own site's table, one ring beyond the picture.
    for (int32_t r = -1; r <= h; ++r) {
        for (int32_t c = -1; c <= w; ++c) {
            const bool evenRow = (r & 1) == 0, evenColumn = (c & 1) == 0;
            const uint8_t *table = evenRow != evenColumn ? settings.toneGreen
                                   : evenRow             ? settings.toneBlue
                                                         : settings.toneRed;
            site[views.Index(r, c)] = table[raw(r, c)];
        }
    }

    // Green field: the sample at green sites; at red and blue sites an estimate along the
    // direction in which the same-colour samples two steps away differ less from the centre.
    for (int32_t r = -1; r <= h; ++r) {
        for (int32_t c = -1; c <= w; ++c) {
            const int32_t i = views.Index(r, c);
            if (((r + c) & 1) != 0) {
                green[i] = site[i];
                continue;
            }
            green[i] = static_cast<uint8_t>(EstimateGreen(
                n(r, c), n(r, c - 2) + n(r, c + 2), n(r - 2, c) + n(r + 2, c),
                n(r, c - 1) + n(r, c + 1), n(r - 1, c) + n(r + 1, c), settings.directionThreshold));
        }
    }

    // Luminance of every picture pixel; the ring's values feed the Laplacian of the interior.
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const PixelColours p = ColoursAt(views, r, c);
            luma[r * w + c] = static_cast<int16_t>((p.red + 2 * p.green + p.blue) >> 2);
        }
    }

    // Interior: cored Laplacian detail, colour differences against the smoothed green, rotation.
    for (int32_t r = 1; r < h - 1; ++r) {
        for (int32_t c = 1; c < w - 1; ++c) {
            const int16_t *above = luma + (r - 1) * w + c;
            const int16_t *here = luma + r * w + c;
            const int16_t *below = luma + (r + 1) * w + c;
            const int32_t neighbours = above[-1] + above[0] + above[1] + here[-1] + here[1] +
                                       below[-1] + below[0] + below[1];
            const int32_t laplacian = 8 * here[0] - neighbours;
            const int32_t detail = CoredDetail(laplacian, settings.coring, settings.gainQ15);
            const PixelColours p = ColoursAt(views, r, c);
            StoreRotatedPixel(output + OutputOffset(r, c, settings), here[0], detail,
                              p.red - p.green, p.blue - p.green, settings.cosQ14, settings.sinQ14);
        }
    }
}

} // namespace quvira
