// SPDX-License-Identifier: MIT
// Colour interpolation kernels: the settings they read, the border fill, the per-pixel colour
// conversion they share, and the two interpolation methods as free functions over explicit buffers.
//
// Buffers (all owned by the caller):
//   bayer:  the bordered Bayer picture, (H + 6) rows of W + 6 bytes, picture sample (r, c) at
//           (r + 3)(W + 6) + c + 3. Blue at (even, even), red at (odd, odd), green elsewhere;
//           border positions keep the parity of their own row and column.
//   output: W x H pixels of blue, green, red bytes, rows of 3W bytes without gaps. Only rows
//           1 ... H - 2 and columns 1 ... W - 2 are written; the outer ring keeps its bytes.
//   work:   8 x W x H bytes of scratch, 2-byte aligned (it holds 16-bit values). The kernels
//           never touch its last 2 x W x H bytes, so the working block may hold the Bayer picture
//           there (it does at 640 x 480); the bilinear method does not use it at all.
// Sizes: W a multiple of 8 and at least 8, H even and at least 4. Nothing is checked.
#pragma once

#include "cpu/cpu_level.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>

namespace quvira {

// The work area: kWorkBytesPerPixel x W x H bytes, of which the kernels never touch the last
// kWorkUntouchedBytesPerPixel x W x H (the edge-directed scratch stays below the rest).
inline constexpr uint32_t kWorkBytesPerPixel = 8;
inline constexpr uint32_t kWorkUntouchedBytesPerPixel = 2;

// The two interpolation methods a picture can be made with.
enum class Interpolation { EdgeDirected, Bilinear };

// Everything an interpolation reads besides its buffers, taken from the processor's settings and
// tone tables at the start of a call (ImageProcessor::InterpolationSettingsFor).
struct InterpolationSettings {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t *toneRed = nullptr;   // tone table of red sites
    const uint8_t *toneGreen = nullptr; // tone table of both green sites
    const uint8_t *toneBlue = nullptr;  // tone table of blue sites
    int32_t directionThreshold = 10;    // green-direction test of the edge-directed method
    int32_t coring = 10;                // detail of magnitude up to this is dropped
    int32_t gainQ15 = 0;                // detail gain, Q15
    int32_t cosQ14 = 16384;             // saturation x cos(hue), Q14
    int32_t sinQ14 = 0;                 // saturation x sin(hue), Q14
    bool flipVertical = false;          // output row y holds picture row H - 1 - y
    bool mirrorHorizontal = false;      // output column x holds picture column W - 1 - x
};

// Scratch bytes the edge-directed method uses from the start of `work`: luminance (2 bytes per
// pixel), then the tone-mapped site view and the green field (each (W + 2)(H + 2) bytes). For every
// allowed size this stays below 6 x W x H.
constexpr size_t EdgeDirectedScratchBytes(int32_t width, int32_t height) {
    return 2u * static_cast<size_t>(width) * static_cast<size_t>(height) +
           2u * static_cast<size_t>(width + 2) * static_cast<size_t>(height + 2);
}

// Fills the three-sample border of `bayer` with mirrored picture samples. Rows and columns are
// mirrored about the picture edge itself (border row -1 repeats row 0, -2 row 1, -3 row 2); the
// 3 x 3 corners are mirrored across the corner's diagonal, so rows and columns change places.
void FillBayerBorder(uint8_t *bayer, int32_t width, int32_t height);
// The same border, row by row: the side columns of every picture row, then the three rows above
// and below as copies of their mirror rows with the corners transposed.
void FillBayerBorderRows(uint8_t *bayer, int32_t width, int32_t height);

// The plain bodies of the two methods: each rule written out pixel by pixel, the statement that
// the vector bodies of isp/kernel_table.h must match byte for byte, and the entries of the
// scalar level.
//
// Edge-directed: fills the border of `bayer`, leaves its picture samples unchanged, uses
// EdgeDirectedScratchBytes of `work` and writes the interior of `output`.
void InterpolateEdgeDirectedPlain(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                  const InterpolationSettings &settings);
// Bilinear: fills the border of `bayer`, then tone-maps every byte of it in place (a second call
// maps the samples again), and writes the interior of `output`. Needs no scratch memory; `work`
// is not touched.
void InterpolateBilinearPlain(uint8_t *bayer, uint8_t *output, uint8_t *work,
                              const InterpolationSettings &settings);

// Green at a red or blue site from the green view around it: `centre` is the site itself,
// `rowFar` and `columnFar` the sums of its same-colour neighbours two steps along the row and the
// column, `rowPair` and `columnPair` the sums of its green neighbours. Where the two directions
// differ by less than the threshold, the mean of all four greens; otherwise the mean along the
// smoother direction.
inline int32_t EstimateGreen(int32_t centre, int32_t rowFar, int32_t columnFar, int32_t rowPair,
                             int32_t columnPair, int32_t threshold) {
    const int32_t dh = std::abs(centre - (rowFar >> 1));
    const int32_t dv = std::abs(centre - (columnFar >> 1));
    if (std::abs(dv - dh) < threshold)
        return (rowPair + columnPair) >> 2;
    return dv > dh ? rowPair >> 1 : columnPair >> 1;
}

// The detail signal from a high-pass value: values within +-coring are dropped, larger ones are
// moved towards zero by coring, and the rest is scaled by the Q15 gain, rounding down.
inline int32_t CoredDetail(int32_t highPass, int32_t coring, int32_t gainQ15) {
    int32_t cored = 0;
    if (highPass > coring) {
        cored = highPass - coring;
    } else if (highPass < -coring) {
        cored = highPass + coring;
    }
    return (cored * gainQ15) >> 15;
}

inline uint8_t ClampToByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Scales and rotates the colour differences (red - green, blue - green) by saturation and hue,
// and turns luminance plus detail back into blue, green, red. Each Q14 product is floored on its
// own; the three bytes are clamped independently.
inline void StoreRotatedPixel(uint8_t *bgr, int32_t luma, int32_t detail, int32_t diffRed,
                              int32_t diffBlue, int32_t cosQ14, int32_t sinQ14) {
    const int32_t red2 = ((diffRed * cosQ14) >> 14) + ((diffBlue * sinQ14) >> 14);
    const int32_t blue2 = ((diffBlue * cosQ14) >> 14) - ((diffRed * sinQ14) >> 14);
    const int32_t green = luma + detail - ((red2 + blue2) >> 2);
    bgr[0] = ClampToByte(green + blue2);
    bgr[1] = ClampToByte(green);
    bgr[2] = ClampToByte(green + red2);
}

// Byte offset in `output` of interior picture pixel (row, column) in the configured orientation.
inline size_t OutputOffset(int32_t row, int32_t column, const InterpolationSettings &settings) {
    const int32_t outRow = settings.flipVertical ? settings.height - 1 - row : row;
    const int32_t outColumn = settings.mirrorHorizontal ? settings.width - 1 - column : column;
    return 3u * (static_cast<size_t>(outRow) * static_cast<size_t>(settings.width) +
                 static_cast<size_t>(outColumn));
}

} // namespace quvira
