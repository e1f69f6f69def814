// SPDX-License-Identifier: MIT
// The vector body of the bilinear interpolation, written once over a lane type of isp/lanes16.h:
// the same result as InterpolateBilinearPlain, buffer and output alike, row by row with rolling row
// pointers, no per-pixel index arithmetic or site branches. Each level's file
// (interpolate_bilinear_<level>.cpp) includes it inside its target region, after everything this
// file uses, and gives it the level's tone mapping.
//
// A run is kLanes column pairs. A load of 2 x kLanes bytes that starts at the run's first (odd)
// column holds the odd columns in its even bytes and the even columns in its odd bytes; a mask and
// a shift split them into 16-bit lanes, so each register holds one kind of site and every colour
// takes its own rule without a select. The finished values of the two kinds are clamped by the
// byte packs that merge them back into column order (the lanes are column pairs) and interleaved
// into the output row.
//
// In a blue row the odd columns are green sites and the even ones blue sites; in a red row the
// odd columns are red sites and the even ones green sites. Samples are at most 255, so sums of up
// to eight of them, the kernel (|K| <= 1274), colour differences and the rotated differences all
// fit in 16 bits, and each addition or subtraction gives what the 32-bit rule gives. The Q14
// products become high-half products of four times the difference: floor(4d x q / 2^16) =
// floor(d x q / 2^14), with |4d| <= 1020; the Q15 detail product likewise uses twice the cored
// value.
#pragma once

namespace quvira {
namespace {

// Column pairs of the widest run (AVX-512). Pictures narrower than one such run (66 columns) take
// the plain body at every level, so that every level covers the same sizes.
constexpr int32_t kWidestRunPairs = 32;

// The sizes and settings the runs cover: even sizes (the row pairing assumes them), at least one
// whole run of column pairs, and settings whose values fit the 16-bit lanes.
inline bool BilinearRunsFit(const InterpolationSettings &settings) {
    const int32_t w = settings.width, h = settings.height;
    return w % 2 == 0 && h % 2 == 0 && (w - 2) / 2 >= kWidestRunPairs && h >= 4 &&
           InterpolationFits16(settings);
}

// The samples around kLanes pixels of one column parity, widened to 16-bit lanes.
template <class L> struct BilinearAround {
    typename L::V centre, left, right, leftFar, above, aboveLeft, aboveRight, aboveLeftFar, below,
        belowLeft, belowRight;
};

template <class L> struct BilinearColours { typename L::V blue, green, red, detail; };

template <class L> struct BilinearConstants {
    explicit BilinearConstants(const InterpolationSettings &s)
        : coring(L::Set(s.coring)), negativeCoring(L::Set(-s.coring)), gain(L::Set(s.gainQ15)),
          cosine(L::Set(s.cosQ14)), sine(L::Set(s.sinQ14)) {}
    typename L::V coring, negativeCoring, gain, cosine, sine;
};

// The cored, scaled detail of the 3 x 4 kernel; NonNegativeCoring: the coring is 0 or more, and
// cores with a clamp.
template <class L, bool NonNegativeCoring>
QUVIRA_INLINE typename L::V BilinearDetail(const BilinearAround<L> &a,
                                           const BilinearConstants<L> &k) {
    using V = typename L::V;
    const V negative = L::Add(L::Add(L::Add(a.aboveLeftFar, L::template Shr<1>(a.aboveLeft)),
                                     L::Add(L::template Shr<1>(a.above), a.aboveRight)),
                              L::Add(a.leftFar, a.right));
    const V positive = L::Add(
        L::Add(L::Add(a.left, a.centre), L::Add(a.belowLeft, L::template Shr<1>(a.belowLeft))),
        L::Add(a.below, L::template Shr<1>(a.below)));
    const V e = L::template Sar<1>(L::Sub(positive, negative));
    const V cored = NonNegativeCoring ? L::CoreNonNegative(e, k.coring, k.negativeCoring)
                                      : L::Core(e, k.coring, k.negativeCoring);
    return L::MulHigh(L::template Shl<1>(cored), k.gain);
}

// A green site: green from the sample and its diagonals; the row pair gives the colour of the
// row's other sites (`rowColour`), the column pair the other colour.
template <class L>
QUVIRA_INLINE void BilinearGreenSite(const BilinearAround<L> &a, typename L::V &green,
                                     typename L::V &rowColour, typename L::V &columnColour) {
    const typename L::V diagonal =
        L::Add(L::Add(a.aboveLeft, a.aboveRight), L::Add(a.belowLeft, a.belowRight));
    green = L::template Shr<3>(L::Add(L::template Shl<2>(a.centre), diagonal));
    rowColour = L::template Shr<1>(L::Add(a.left, a.right));
    columnColour = L::template Shr<1>(L::Add(a.above, a.below));
}

// A red or blue site: its own colour is the sample, green the mean of the four orthogonal
// neighbours, the other colour the mean of the four diagonals.
template <class L>
QUVIRA_INLINE void BilinearColourSite(const BilinearAround<L> &a, typename L::V &green,
                                      typename L::V &own, typename L::V &other) {
    green = L::template Shr<2>(L::Add(L::Add(a.above, a.below), L::Add(a.left, a.right)));
    own = a.centre;
    other = L::template Shr<2>(
        L::Add(L::Add(a.aboveLeft, a.aboveRight), L::Add(a.belowLeft, a.belowRight)));
}

// Rotation and detail: the three finished values of each lane before clamping.
template <class L>
QUVIRA_INLINE void BilinearFinish(BilinearColours<L> &c, const BilinearConstants<L> &k) {
    using V = typename L::V;
    const V luma = L::template Shr<2>(L::Add(L::Add(c.red, c.blue), L::Add(c.green, c.green)));
    const V dr4 = L::template Shl<2>(L::Sub(c.red, c.green));
    const V db4 = L::template Shl<2>(L::Sub(c.blue, c.green));
    const V red2 = L::Add(L::MulHigh(dr4, k.cosine), L::MulHigh(db4, k.sine));
    const V blue2 = L::Sub(L::MulHigh(db4, k.cosine), L::MulHigh(dr4, k.sine));
    const V g = L::Sub(L::Add(luma, c.detail), L::template Sar<2>(L::Add(red2, blue2)));
    c.blue = L::Add(g, blue2);
    c.green = g;
    c.red = L::Add(g, red2);
}

// One run of kLanes column pairs from column p on (odd), into `out`; Mirror stores the run's last
// pixel first.
template <class L, bool BlueRow, bool Mirror, bool NonNegativeCoring>
QUVIRA_INLINE void BilinearRun(const uint8_t *up, const uint8_t *mid, const uint8_t *dn, int32_t p,
                               const BilinearConstants<L> &k, uint8_t *out) {
    using V = typename L::V;
    const V m0 = L::Load(mid + p), mL = L::Load(mid + p - 2), mR = L::Load(mid + p + 2);
    const V u0 = L::Load(up + p), uL = L::Load(up + p - 2), uR = L::Load(up + p + 2);
    const V d0 = L::Load(dn + p), dL = L::Load(dn + p - 2), dR = L::Load(dn + p + 2);
    // Odd columns o = p + 2m sit in the low bytes of the lanes, even columns o + 1 in the high.
    const BilinearAround<L> odd{.centre = L::Low(m0),
                                .left = L::High(mL),
                                .right = L::High(m0),
                                .leftFar = L::Low(mL),
                                .above = L::Low(u0),
                                .aboveLeft = L::High(uL),
                                .aboveRight = L::High(u0),
                                .aboveLeftFar = L::Low(uL),
                                .below = L::Low(d0),
                                .belowLeft = L::High(dL),
                                .belowRight = L::High(d0)};
    const BilinearAround<L> even{.centre = L::High(m0),
                                 .left = L::Low(m0),
                                 .right = L::Low(mR),
                                 .leftFar = L::High(mL),
                                 .above = L::High(u0),
                                 .aboveLeft = L::Low(u0),
                                 .aboveRight = L::Low(uR),
                                 .aboveLeftFar = L::High(uL),
                                 .below = L::High(d0),
                                 .belowLeft = L::Low(d0),
                                 .belowRight = L::Low(dR)};
    BilinearColours<L> o, e;
    o.detail = BilinearDetail<L, NonNegativeCoring>(odd, k);
    e.detail = BilinearDetail<L, NonNegativeCoring>(even, k);
    if constexpr (BlueRow) {
        // Odd columns are green sites between blue ones; even columns are blue sites.
        BilinearGreenSite(odd, o.green, o.blue, o.red);
        BilinearColourSite(even, e.green, e.blue, e.red);
    } else {
        // Odd columns are red sites; even columns green sites between red ones.
        BilinearColourSite(odd, o.green, o.red, o.blue);
        BilinearGreenSite(even, e.green, e.red, e.blue);
    }
    BilinearFinish(o, k);
    BilinearFinish(e, k);
    // Column o is pixel 2m of the run, column o + 1 pixel 2m + 1.
    L::template StorePixelPairs<Mirror>(out, {o.blue, o.green, o.red}, {e.blue, e.green, e.red});
}

// Interior columns 1 ... W - 2 of one row, as (W - 2) / 2 column pairs from column 1, in runs of
// kLanes pairs (there are at least that many). The last run ends at the last pair and may overlap
// the run before it; the pixels they share are computed from the same samples and written twice,
// alike.
template <class L, bool BlueRow, bool Mirror, bool NonNegativeCoring>
QUVIRA_INLINE void BilinearRow(const uint8_t *up, const uint8_t *mid, const uint8_t *dn,
                               uint8_t *outRow, int32_t w, const BilinearConstants<L> &k) {
    constexpr int32_t kRunPairs = L::kLanes;
    const int32_t totalPairs = (w - 2) / 2;
    for (int32_t firstPair = 0; firstPair < totalPairs; firstPair += kRunPairs) {
        const int32_t firstColumn = 1 + 2 * std::min(firstPair, totalPairs - kRunPairs);
        // Mirrored, the run's last pixel comes first in the output row.
        const int32_t outColumn = Mirror ? w - 1 - firstColumn - (2 * kRunPairs - 1) : firstColumn;
        BilinearRun<L, BlueRow, Mirror, NonNegativeCoring>(
            up, mid, dn, firstColumn, k, outRow + 3 * static_cast<size_t>(outColumn));
    }
}

// BilinearRow for the sign of the coring.
template <class L, bool BlueRow, bool Mirror>
QUVIRA_INLINE void BilinearRowAs(const uint8_t *up, const uint8_t *mid, const uint8_t *dn,
                                 uint8_t *outRow, int32_t w, const BilinearConstants<L> &k,
                                 bool nonNegativeCoring) {
    if (nonNegativeCoring)
        BilinearRow<L, BlueRow, Mirror, true>(up, mid, dn, outRow, w, k);
    else
        BilinearRow<L, BlueRow, Mirror, false>(up, mid, dn, outRow, w, k);
}

// The whole method: the border, then every bordered row tone-mapped in place by
// `toneRow(row, bytes, blueRow)`, then the interior rows from the mapped samples.
template <class L, class ToneRow>
QUVIRA_INLINE void BilinearRows(uint8_t *bayer, uint8_t *output,
                                const InterpolationSettings &settings, const ToneRow &toneRow) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t stride = w + 6;
    FillBayerBorderRows(bayer, w, h);
    // Border row -3 is odd, so rows alternate red-row / blue-row from the top of the buffer; a row
    // starts at column -3, an odd column.
    for (int32_t r = -3; r < h + 3; ++r)
        toneRow(bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride), stride,
                (r & 1) == 0);
    const BilinearConstants<L> k(settings);
    const size_t outStride = 3u * static_cast<size_t>(w);
    for (int32_t r = 1; r < h - 1; ++r) {
        const uint8_t *mid = bayer + static_cast<size_t>(r + 3) * static_cast<size_t>(stride) + 3;
        const uint8_t *up = mid - stride;
        const uint8_t *dn = mid + stride;
        const int32_t outRowIndex = settings.flipVertical ? h - 1 - r : r;
        uint8_t *outRow = output + static_cast<size_t>(outRowIndex) * outStride;
        const bool blueRow = (r & 1) == 0;
        const bool nonNegative = settings.coring >= 0;
        if (settings.mirrorHorizontal) {
            if (blueRow)
                BilinearRowAs<L, true, true>(up, mid, dn, outRow, w, k, nonNegative);
            else
                BilinearRowAs<L, false, true>(up, mid, dn, outRow, w, k, nonNegative);
        } else {
            if (blueRow)
                BilinearRowAs<L, true, false>(up, mid, dn, outRow, w, k, nonNegative);
            else
                BilinearRowAs<L, false, false>(up, mid, dn, outRow, w, k, nonNegative);
        }
    }
}

} // namespace
} // namespace quvira
