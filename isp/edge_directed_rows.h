// SPDX-License-Identifier: MIT
// Edge-directed interpolation in vector-friendly passes: the same picture as
// InterpolateEdgeDirectedPlain, bit for bit, computed row by row in 16-bit lanes. Each level's file
// (interpolate_edge_directed_<level>.cpp) includes this inside its target region, after everything
// this file uses, and gives it the level's own steps.
//
// The passes roll down the picture, each a straight loop over one row, their rows kept on the
// stack (a few kilobytes, in the first-level cache; the work area is not used):
//   1. tone lookups: the site view s (each sample through its own site's table) for view rows
//      and columns -1 ... H, W, and the green-toned row n (every sample through the green
//      table) of each bordered row.
//   2. green field f: the direction estimate at every position of the row, kept at red and blue
//      sites, the site view kept at green sites.
//   3. colours: with d = s - f (0 at every green site, since f = s there),
//        X = s + (d[left] + d[right]) / 2
//        Y = f + (d of the four diagonals) / 4 + (d[above] + d[below]) / 2
//      give every pixel's colours without a site test: in a blue row blue = X and red = Y, in a
//      red row red = X and blue = Y. At a blue or red site the row pair and the column pair are
//      green sites, so X = s and Y = f + diagonal mean; at a green site the diagonals are green,
//      so X and Y are the row and column means. Luminance is (X + Y + 2 x smoothed green) / 4.
//   4. sharpening, rotation and clamping of one output row, then the BGR interleave.
// Two drivers run them. EdgeDirectedRows keeps the site view and the green field as byte rows:
// the AVX-512 body with its own steps, and the portable passes (which the compiler vectorises) for
// pictures narrower than kLaneRowsMinWidth at the other levels. EdgeDirectedLaneRows, the SSE2 and
// AVX2 bodies for wider pictures, estimates only the red and blue sites and passes the green field
// and the colour differences between the steps as 16-bit rows, over a lane type of isp/lanes16.h.
// Every value fits in 16 bits: samples and tables are bytes, |d| <= 255, X in -255 ... 510, Y in
// -510 ... 765, luminance in -192 ... 446, the Laplacian within +-5,104; with 16-bit coefficients
// and |coring| <= 4,096 the cored detail, the rotated differences and the sums before clamping
// stay within +-16,000. Settings outside that, and pictures wider than 640, take the plain body.
#pragma once

namespace quvira {
namespace {

// Columns are worked in blocks of this many, a trip count the compiler knows, so that every
// vector loop runs without a scalar remainder; the last block runs past the row's end into the
// padding of the row buffers, and what it computes there is never used.
constexpr int32_t kBlock = 64;
// Widest picture the row passes take: the library's largest. Their rolling rows live on the
// stack, sized for it.
constexpr int32_t kMaxVectorWidth = 640;
// Every rolling row: room for columns -3 ... W + 2 and a whole block past them.
constexpr int32_t kRowBytes = ((kMaxVectorWidth + 2 + kBlock - 1) / kBlock) * kBlock + kBlock;

constexpr int32_t RoundUpToBlock(int32_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// The narrowest picture the 16-bit lane rows (the SSE2 and AVX2 bodies) take; narrower ones take
// the portable byte rows at those levels.
constexpr int32_t kLaneRowsMinWidth = 40;

inline bool VectorPathFits(const InterpolationSettings &s) {
    const int32_t w = s.width, h = s.height;
    return w >= 8 && w <= kMaxVectorWidth && h >= 4 && (w & 1) == 0 && (h & 1) == 0 &&
           InterpolationFits16(s);
}

// dst[i] = table[src[i]] for i < n.
QUVIRA_INLINE void LookupRow(const uint8_t *table, const uint8_t *src, uint8_t *dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        dst[i] = table[src[i]];
}

// dst[i] = (i even ? evenTable : oddTable)[src[i]] for i < n.
QUVIRA_INLINE void LookupRowAlternating(const uint8_t *evenTable, const uint8_t *oddTable,
                                        const uint8_t *src, uint8_t *dst, int32_t n) {
    int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        dst[i] = evenTable[src[i]];
        dst[i + 1] = oddTable[src[i + 1]];
    }
    if (i < n)
        dst[i] = evenTable[src[i]];
}

// Green field of one view row (positions -1 ... W, at index 0 ... W + 1): the direction estimate
// where (row + column) is even, the site view elsewhere. n[k] points at column 0 of the
// green-toned row row - 2 + k.
QUVIRA_INLINE void GreenFieldRow(const uint8_t *const n[5], const uint8_t *site, uint8_t *green,
                                 int32_t w, int32_t row, int16_t threshold) {
    const uint8_t *up2 = n[0], *up1 = n[1], *n0 = n[2], *dn1 = n[3], *dn2 = n[4];
    // Index i is column i - 1: a green site where (row + i - 1) is odd, so where i has the row's
    // parity.
    const int32_t siteParity = row & 1;
    const int32_t count = RoundUpToBlock(w + 2);
    for (int32_t base = 0; base < count; base += kBlock) {
        for (int32_t j = 0; j < kBlock; ++j) {
            const int32_t i = base + j, c = i - 1;
            const int16_t centre = n0[c];
            const int16_t rowFar = static_cast<int16_t>(n0[c - 2] + n0[c + 2]);
            const int16_t columnFar = static_cast<int16_t>(up2[c] + dn2[c]);
            const int16_t rowPair = static_cast<int16_t>(n0[c - 1] + n0[c + 1]);
            const int16_t columnPair = static_cast<int16_t>(up1[c] + dn1[c]);
            const int16_t dh = Abs16(static_cast<int16_t>(centre - (rowFar >> 1)));
            const int16_t dv = Abs16(static_cast<int16_t>(centre - (columnFar >> 1)));
            const int16_t spread = Abs16(static_cast<int16_t>(dv - dh));
            const int16_t directed = static_cast<int16_t>(dv > dh ? rowPair >> 1 : columnPair >> 1);
            const int16_t estimate = spread < threshold
                                         ? static_cast<int16_t>(Add16(rowPair, columnPair) >> 2)
                                         : directed;
            // Both values are loaded whatever the site, so the choice is a select, not a branch.
            const uint8_t own = site[i];
            green[i] = (j & 1) == siteParity ? own : static_cast<uint8_t>(estimate);
        }
    }
}

// Colours of one picture row: luminance and the red and blue differences against the smoothed
// green, columns 0 ... W - 1. s[k] and f[k] point at column 0 of view rows r - 1, r, r + 1.
QUVIRA_INLINE void ColourRow(const uint8_t *const s[3], const uint8_t *const f[3], int32_t w,
                             bool blueRow, int16_t *__restrict luma, int16_t *__restrict diffRed,
                             int16_t *__restrict diffBlue) {
    const uint8_t *sU = s[0], *sM = s[1], *sD = s[2], *fU = f[0], *fM = f[1], *fD = f[2];
    const int32_t count = RoundUpToBlock(w);
    for (int32_t base = 0; base < count; base += kBlock) {
        for (int32_t j = 0; j < kBlock; ++j) {
            const int32_t c = base + j;
            const int16_t dUl = static_cast<int16_t>(sU[c - 1] - fU[c - 1]);
            const int16_t dUc = static_cast<int16_t>(sU[c] - fU[c]);
            const int16_t dUr = static_cast<int16_t>(sU[c + 1] - fU[c + 1]);
            const int16_t dDl = static_cast<int16_t>(sD[c - 1] - fD[c - 1]);
            const int16_t dDc = static_cast<int16_t>(sD[c] - fD[c]);
            const int16_t dDr = static_cast<int16_t>(sD[c + 1] - fD[c + 1]);
            const int16_t dMl = static_cast<int16_t>(sM[c - 1] - fM[c - 1]);
            const int16_t dMr = static_cast<int16_t>(sM[c + 1] - fM[c + 1]);
            const int16_t x = static_cast<int16_t>(sM[c] + (Add16(dMl, dMr) >> 1));
            const int16_t y = static_cast<int16_t>(
                fM[c] + (Add16(Add16(dUl, dUr), Add16(dDl, dDr)) >> 2) + (Add16(dUc, dDc) >> 1));
            const int16_t smooth = static_cast<int16_t>((fM[c - 1] + 2 * fM[c] + fM[c + 1]) >> 2);
            luma[c] = static_cast<int16_t>(Add16(Add16(x, y), Add16(smooth, smooth)) >> 2);
            const int16_t blue = blueRow ? x : y;
            const int16_t red = blueRow ? y : x;
            diffRed[c] = static_cast<int16_t>(red - smooth);
            diffBlue[c] = static_cast<int16_t>(blue - smooth);
        }
    }
}

struct Coefficients16 {
    int16_t coring, gainQ15, cosQ14, sinQ14;
};

// Blue, green and red bytes of interior columns 1 ... W - 2 of one row, staged by column.
QUVIRA_INLINE void FinishRow(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                             const int16_t *dr, const int16_t *db, int32_t w,
                             const Coefficients16 &k, uint8_t *__restrict outBlue,
                             uint8_t *__restrict outGreen, uint8_t *__restrict outRed) {
    const int32_t count = RoundUpToBlock(w - 2);
    for (int32_t base = 1; base < count + 1; base += kBlock) {
        for (int32_t j = 0; j < kBlock; ++j) {
            const int32_t c = base + j;
            const int16_t neighbours =
                static_cast<int16_t>(yU[c - 1] + yU[c] + yU[c + 1] + yM[c - 1] + yM[c + 1] +
                                     yD[c - 1] + yD[c] + yD[c + 1]);
            const int16_t e = static_cast<int16_t>(8 * yM[c] - neighbours);
            const int16_t cored = e > k.coring    ? static_cast<int16_t>(e - k.coring)
                                  : e < -k.coring ? static_cast<int16_t>(e + k.coring)
                                                  : static_cast<int16_t>(0);
            const int16_t detail = MulHigh(static_cast<int16_t>(2 * cored), k.gainQ15);
            const int16_t dr4 = static_cast<int16_t>(4 * dr[c]);
            const int16_t db4 = static_cast<int16_t>(4 * db[c]);
            const int16_t red2 =
                static_cast<int16_t>(MulHigh(dr4, k.cosQ14) + MulHigh(db4, k.sinQ14));
            const int16_t blue2 =
                static_cast<int16_t>(MulHigh(db4, k.cosQ14) - MulHigh(dr4, k.sinQ14));
            const int16_t g = static_cast<int16_t>(yM[c] + detail - (Add16(red2, blue2) >> 2));
            outBlue[c] = ClampByte16(static_cast<int16_t>(g + blue2));
            outGreen[c] = ClampByte16(g);
            outRed[c] = ClampByte16(static_cast<int16_t>(g + red2));
        }
    }
}

// Interleaves staged columns 1 ... W - 2 into an output row, mirrored or not. Output column x
// holds picture column x, or W - 1 - x when mirrored.
QUVIRA_INLINE void StoreRow(const uint8_t *blue, const uint8_t *green, const uint8_t *red,
                            int32_t w, bool mirror, uint8_t *__restrict row) {
    if (!mirror) {
        for (int32_t x = 1; x < w - 1; ++x) {
            row[3 * x] = blue[x];
            row[3 * x + 1] = green[x];
            row[3 * x + 2] = red[x];
        }
    } else {
        for (int32_t x = 1; x < w - 1; ++x) {
            row[3 * x] = blue[w - 1 - x];
            row[3 * x + 1] = green[w - 1 - x];
            row[3 * x + 2] = red[w - 1 - x];
        }
    }
}

// The rolling rows of one call, on the stack; index 0 of a view row is column -1, of a toned row
// column -3.
//
// Each pass reads rows that the passes of the previous step wrote, never one written in the same
// step: a row read just after it was written, at other offsets than its stores, would have to
// wait for those stores to reach the cache. Hence one spare row in each ring.
constexpr int32_t kTonedRows = 6, kViewRows = 4, kLumaRows = 4, kDiffRows = 3;
struct RollingRows {
    uint8_t toned[kTonedRows][kRowBytes];
    uint8_t site[kViewRows][kRowBytes];
    uint8_t green[kViewRows][kRowBytes];
    int16_t luma[kLumaRows][kRowBytes];
    int16_t diffRed[kDiffRows][kRowBytes];
    int16_t diffBlue[kDiffRows][kRowBytes];
    uint8_t stage[3][kRowBytes];
};

inline int32_t Slot(int32_t row, int32_t slots) { return (row + 6) % slots; }

// ---- The steps of the 16-bit rows over a lane type L, kLanes columns to a register.
//
// The green step estimates only the red and blue sites and writes the green field f and the colour
// difference d = s - f as 16-bit rows: f is the estimate at a red or blue site and the sample at a
// green site, d is 0 at a green site. The colour step then needs no site view: s = f + d. The
// finishing step clamps, packs and interleaves straight into the output row.

// The green step of one view row (positions -1 ... W at index 0 ... W + 1 of `green` and `diff`).
// n[k] points at column 0 of the green-toned row row - 2 + k, `colour` at column 0 of the row
// through its red-or-blue table. Odd: the row's red or blue sites are at odd indices (even
// columns). A load of 2 x kLanes bytes that starts at a site column holds kLanes sites in its even
// bytes and their right neighbours in its odd bytes.
template <class L, bool Odd>
QUVIRA_INLINE void GreenLaneRow(const uint8_t *const n[5], const uint8_t *colour, int16_t *green,
                                int16_t *diff, int32_t w, int16_t threshold) {
    using V = typename L::V;
    constexpr int32_t kBytes = 2 * L::kLanes;
    const uint8_t *up2 = n[0], *up1 = n[1], *n0 = n[2], *dn1 = n[3], *dn2 = n[4];
    const V limit = L::Set(threshold);
    const int32_t count = (w + 2 + kBytes - 1) / kBytes * kBytes;
    for (int32_t base = 0; base < count; base += kBytes) {
        const int32_t c = base + (Odd ? 1 : 0) - 1; // column of the block's first site
        const V here = L::Load(n0 + c), left = L::Load(n0 + c - 2);
        const V centre = L::Low(here);
        const V rowFar = L::Add(L::Low(left), L::Low(L::Load(n0 + c + 2)));
        const V columnFar = L::Add(L::Low(L::Load(up2 + c)), L::Low(L::Load(dn2 + c)));
        const V leftGreen = L::High(left), rightGreen = L::High(here);
        const V rowPair = L::Add(leftGreen, rightGreen);
        const V columnPair = L::Add(L::Low(L::Load(up1 + c)), L::Low(L::Load(dn1 + c)));
        const V dh = L::Abs(L::Sub(centre, L::template Sar<1>(rowFar)));
        const V dv = L::Abs(L::Sub(centre, L::template Sar<1>(columnFar)));
        const V spread = L::Abs(L::Sub(dv, dh));
        const V directed = L::Select(L::CmpGt(dv, dh), L::template Sar<1>(columnPair),
                                     L::template Sar<1>(rowPair));
        const V estimate = L::Select(L::CmpGt(limit, spread), directed,
                                     L::template Sar<2>(L::Add(rowPair, columnPair)));
        const V d = L::Sub(L::Low(L::Load(colour + c)), estimate);
        // The lane's other index is a green site: the site's left neighbour when the sites are at
        // odd indices, its right one otherwise.
        const V first = Odd ? leftGreen : estimate, second = Odd ? estimate : rightGreen;
        const V zero = L::Zero();
        L::StorePairs(green + base, first, second);
        L::StorePairs(diff + base, Odd ? zero : d, Odd ? d : zero);
    }
}

// The colour step of one picture row: luminance and the red and blue differences against the
// smoothed green, columns 0 ... W - 1. f points at column 0 of the green field of the row, d[k] at
// column 0 of the differences of rows r - 1, r, r + 1.
template <class L>
QUVIRA_INLINE void ColourLaneRow(const int16_t *f, const int16_t *const d[3], int32_t w,
                                 bool blueRow, int16_t *luma, int16_t *diffRed, int16_t *diffBlue) {
    using V = typename L::V;
    const int16_t *dU = d[0], *dM = d[1], *dD = d[2];
    // In a blue row X is blue and Y red; in a red row the reverse.
    int16_t *diffX = blueRow ? diffBlue : diffRed;
    int16_t *diffY = blueRow ? diffRed : diffBlue;
    const int32_t count = (w + L::kLanes - 1) / L::kLanes * L::kLanes;
    for (int32_t c = 0; c < count; c += L::kLanes) {
        const V diagonal = L::Add(L::Add(L::Load(dU + c - 1), L::Load(dU + c + 1)),
                                  L::Add(L::Load(dD + c - 1), L::Load(dD + c + 1)));
        const V vertical = L::Add(L::Load(dU + c), L::Load(dD + c));
        const V across = L::Add(L::Load(dM + c - 1), L::Load(dM + c + 1));
        const V greenHere = L::Load(f + c);
        // x = s + across / 2 with s = f + d.
        const V x = L::Add(L::Add(greenHere, L::Load(dM + c)), L::template Sar<1>(across));
        const V y =
            L::Add(L::Add(greenHere, L::template Sar<2>(diagonal)), L::template Sar<1>(vertical));
        const V smooth = L::template Shr<2>(
            L::Add(L::Add(L::Load(f + c - 1), L::Load(f + c + 1)), L::Add(greenHere, greenHere)));
        const V sum = L::Add(L::Add(x, y), L::Add(smooth, smooth));
        L::Store(luma + c, L::template Sar<2>(sum));
        L::Store(diffX + c, L::Sub(x, smooth));
        L::Store(diffY + c, L::Sub(y, smooth));
    }
}

// Blue, green and red of picture columns c ... c + kLanes - 1 before clamping.
template <class L> struct FinishedLanes { typename L::V blue, green, red; };

template <class L, bool NonNegativeCoring>
QUVIRA_INLINE FinishedLanes<L> FinishLanes(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                                           const int16_t *dr, const int16_t *db, int32_t c,
                                           const Coefficients16 &k) {
    using V = typename L::V;
    const V centre = L::Load(yM + c);
    const V neighbours = L::Add(L::Add(L::Add(L::Load(yU + c - 1), L::Load(yU + c)),
                                       L::Add(L::Load(yU + c + 1), L::Load(yM + c - 1))),
                                L::Add(L::Add(L::Load(yM + c + 1), L::Load(yD + c - 1)),
                                       L::Add(L::Load(yD + c), L::Load(yD + c + 1))));
    const V e = L::Sub(L::template Shl<3>(centre), neighbours);
    const V coring = L::Set(k.coring), negativeCoring = L::Set(-k.coring);
    const V cored = NonNegativeCoring ? L::CoreNonNegative(e, coring, negativeCoring)
                                      : L::Core(e, coring, negativeCoring);
    const V detail = L::MulHigh(L::template Shl<1>(cored), L::Set(k.gainQ15));
    const V cosine = L::Set(k.cosQ14), sine = L::Set(k.sinQ14);
    const V dr4 = L::template Shl<2>(L::Load(dr + c));
    const V db4 = L::template Shl<2>(L::Load(db + c));
    const V red2 = L::Add(L::MulHigh(dr4, cosine), L::MulHigh(db4, sine));
    const V blue2 = L::Sub(L::MulHigh(db4, cosine), L::MulHigh(dr4, sine));
    const V g = L::Sub(L::Add(centre, detail), L::template Sar<2>(L::Add(red2, blue2)));
    return {L::Add(g, blue2), g, L::Add(g, red2)};
}

// Interior columns 1 ... W - 2 of one row, 2 x kLanes at a time, straight into the output row
// (W - 2 >= 2 x kLanes). The last block ends at column W - 2 and may overlap the one before it,
// which writes the same bytes. NonNegativeCoring: the coring is 0 or more, and cores with a clamp.
template <class L, bool Mirror, bool NonNegativeCoring>
QUVIRA_INLINE void FinishStoreRow(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                                  const int16_t *dr, const int16_t *db, int32_t w,
                                  const Coefficients16 &k, uint8_t *row) {
    constexpr int32_t kColumns = 2 * L::kLanes;
    const int32_t last = w - 1 - kColumns;
    for (int32_t c = 1;; c += kColumns) {
        if (c > last)
            c = last;
        const FinishedLanes<L> a = FinishLanes<L, NonNegativeCoring>(yU, yM, yD, dr, db, c, k);
        const FinishedLanes<L> b =
            FinishLanes<L, NonNegativeCoring>(yU, yM, yD, dr, db, c + L::kLanes, k);
        // Mirrored, picture column c + kColumns - 1 lands first, at output column W - kColumns - c.
        L::template StoreInterleaved<Mirror>(
            row + 3 * static_cast<size_t>(Mirror ? w - kColumns - c : c),
            L::PackBytes(a.blue, b.blue), L::PackBytes(a.green, b.green),
            L::PackBytes(a.red, b.red));
        if (c == last)
            break;
    }
}

// FinishStoreRow for the row's mirroring and the sign of the coring.
template <class L>
QUVIRA_INLINE void FinishStoreRowAs(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                                    const int16_t *dr, const int16_t *db, int32_t w,
                                    const Coefficients16 &k, bool mirror, uint8_t *row) {
    if (k.coring >= 0) {
        if (mirror)
            FinishStoreRow<L, true, true>(yU, yM, yD, dr, db, w, k, row);
        else
            FinishStoreRow<L, false, true>(yU, yM, yD, dr, db, w, k, row);
    } else {
        if (mirror)
            FinishStoreRow<L, true, false>(yU, yM, yD, dr, db, w, k, row);
        else
            FinishStoreRow<L, false, false>(yU, yM, yD, dr, db, w, k, row);
    }
}

// The steps of EdgeDirectedLaneRows on lane type L; `tone(raw, n, row, view, toned, colour)` looks
// bordered row `row` (n bytes from column -3) up in the green table into `toned` and, for a view
// row, the bytes of its red or blue sites in their own table into `colour`.
template <class L, class ToneRows> struct LanePasses {
    LanePasses(const InterpolationSettings &s, const ToneRows &toneRows)
        : tone(toneRows), k{static_cast<int16_t>(s.coring), static_cast<int16_t>(s.gainQ15),
                            static_cast<int16_t>(s.cosQ14), static_cast<int16_t>(s.sinQ14)},
          threshold(static_cast<int16_t>(s.directionThreshold)) {}

    QUVIRA_INLINE void Tone(const uint8_t *raw, int32_t n, int32_t row, bool view, uint8_t *toned,
                            uint8_t *colour) const {
        tone(raw, n, row, view, toned, colour);
    }
    QUVIRA_INLINE void Green(const uint8_t *const n[5], const uint8_t *colour, int16_t *f,
                             int16_t *d, int32_t w, int32_t row) const {
        // Red and blue sites lie where row + column is even: at odd indices in even rows.
        if ((row & 1) == 0)
            GreenLaneRow<L, true>(n, colour, f, d, w, threshold);
        else
            GreenLaneRow<L, false>(n, colour, f, d, w, threshold);
    }
    QUVIRA_INLINE void Colour(const int16_t *f, const int16_t *const d[3], int32_t w, bool blueRow,
                              int16_t *luma, int16_t *diffRed, int16_t *diffBlue) const {
        ColourLaneRow<L>(f, d, w, blueRow, luma, diffRed, diffBlue);
    }
    QUVIRA_INLINE void Finish(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                              const int16_t *dr, const int16_t *db, int32_t w, bool mirror,
                              uint8_t *row) const {
        FinishStoreRowAs<L>(yU, yM, yD, dr, db, w, k, mirror, row);
    }

    ToneRows tone;
    Coefficients16 k;
    int16_t threshold;
};

// The rolling rows of the lane bodies: index 0 of a toned or colour row is column -3, of a green,
// difference, luminance or colour-difference row column -1. Each pass reads only rows that an
// earlier step wrote.
constexpr int32_t kLaneTonedRows = 6, kLaneColourRows = 4, kLaneGreenRows = 4, kLaneDiffRows = 5;
struct LaneRows {
    uint8_t toned[kLaneTonedRows][kRowBytes];
    uint8_t colour[kLaneColourRows][kRowBytes];
    int16_t green[kLaneGreenRows][kRowBytes];
    int16_t diff[kLaneDiffRows][kRowBytes];
    int16_t luma[kLumaRows][kRowBytes];
    int16_t diffRed[kDiffRows][kRowBytes];
    int16_t diffBlue[kDiffRows][kRowBytes];
};

// The SSE2 and AVX2 bodies (LanePasses on Lanes8 and Lanes16) for W >= kLaneRowsMinWidth: the tone
// pass of every bordered row, the green pass of view rows, the colour pass of picture rows and the
// finishing pass of interior rows, each a few rows behind the one before.
template <class Passes>
QUVIRA_INLINE void EdgeDirectedLaneRows(uint8_t *bayer, uint8_t *output,
                                        const InterpolationSettings &settings,
                                        const Passes &passes) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t bayerStride = w + 6;
    LaneRows rows;
    std::memset(static_cast<void *>(&rows), 0, sizeof rows);
    const size_t outStride = 3u * static_cast<size_t>(w);

    FillBayerBorderRows(bayer, w, h);

    // Step t: bordered row t (-3 ... H + 2) toned; view row v = t - 3 (green field and
    // differences, from toned rows v - 2 ... v + 2 and the colour row v); picture row r = v - 2
    // (colours, from the green field of r and the differences of r - 1 ... r + 1); interior row
    // q = r - 2 (finished, from luminance rows q - 1 ... q + 1).
    for (int32_t t = -3; t <= h + 5; ++t) {
        if (t <= h + 2) {
            const uint8_t *raw = bayer + static_cast<size_t>(t + 3) * bayerStride;
            passes.Tone(raw, bayerStride, t, t >= -1 && t <= h, rows.toned[Slot(t, kLaneTonedRows)],
                        rows.colour[Slot(t, kLaneColourRows)]);
        }

        const int32_t v = t - 3;
        if (v >= -1 && v <= h) {
            const uint8_t *toned[5];
            for (int32_t i = 0; i < 5; ++i)
                toned[i] = rows.toned[Slot(v - 2 + i, kLaneTonedRows)] + 3;
            passes.Green(toned, rows.colour[Slot(v, kLaneColourRows)] + 3,
                         rows.green[Slot(v, kLaneGreenRows)], rows.diff[Slot(v, kLaneDiffRows)], w,
                         v);
        }

        const int32_t r = v - 2;
        if (r >= 0 && r <= h - 1) {
            const int16_t *d3[3] = {rows.diff[Slot(r - 1, kLaneDiffRows)] + 1,
                                    rows.diff[Slot(r, kLaneDiffRows)] + 1,
                                    rows.diff[Slot(r + 1, kLaneDiffRows)] + 1};
            passes.Colour(rows.green[Slot(r, kLaneGreenRows)] + 1, d3, w, (r & 1) == 0,
                          rows.luma[Slot(r, kLumaRows)] + 1, rows.diffRed[Slot(r, kDiffRows)] + 1,
                          rows.diffBlue[Slot(r, kDiffRows)] + 1);
        }

        const int32_t q = r - 2;
        if (q < 1 || q > h - 2)
            continue;
        const int32_t outRow = settings.flipVertical ? h - 1 - q : q;
        passes.Finish(rows.luma[Slot(q - 1, kLumaRows)] + 1, rows.luma[Slot(q, kLumaRows)] + 1,
                      rows.luma[Slot(q + 1, kLumaRows)] + 1, rows.diffRed[Slot(q, kDiffRows)] + 1,
                      rows.diffBlue[Slot(q, kDiffRows)] + 1, w, settings.mirrorHorizontal,
                      output + static_cast<size_t>(outRow) * outStride);
    }
}

// ---- The byte-row driver.

// The steps of EdgeDirectedRows written on plain values, for the compiler to vectorise.
struct PortableRowPasses {
    // Bordered row through the green table.
    QUVIRA_INLINE void Tone(const uint8_t *table, const uint8_t *raw, uint8_t *toned,
                            int32_t n) const {
        LookupRow(table, raw, toned, n);
    }
    // Site view: alternating tables from its first (odd) position.
    QUVIRA_INLINE void View(const uint8_t *oddTable, const uint8_t *evenTable, const uint8_t *raw,
                            uint8_t *site, int32_t n) const {
        LookupRowAlternating(oddTable, evenTable, raw, site, n);
    }
    QUVIRA_INLINE void Green(const uint8_t *const n[5], const uint8_t *site, uint8_t *green,
                             int32_t w, int32_t row, int16_t threshold) const {
        GreenFieldRow(n, site, green, w, row, threshold);
    }
    QUVIRA_INLINE void Colour(const uint8_t *const s[3], const uint8_t *const f[3], int32_t w,
                              bool blueRow, int16_t *luma, int16_t *diffRed,
                              int16_t *diffBlue) const {
        ColourRow(s, f, w, blueRow, luma, diffRed, diffBlue);
    }
    // Finishes one row by way of the three staging rows.
    QUVIRA_INLINE void Finish(const int16_t *yU, const int16_t *yM, const int16_t *yD,
                              const int16_t *dr, const int16_t *db, int32_t w,
                              const Coefficients16 &k, bool mirror, uint8_t *row,
                              uint8_t (&stage)[3][kRowBytes]) const {
        FinishRow(yU, yM, yD, dr, db, w, k, stage[0], stage[1], stage[2]);
        StoreRow(stage[0], stage[1], stage[2], w, mirror, row);
    }
};

// The whole method with byte rows of the site view and the green field, each step a call of
// `passes` (PortableRowPasses or a level's own).
template <class Passes>
QUVIRA_INLINE void EdgeDirectedRows(uint8_t *bayer, uint8_t *output,
                                    const InterpolationSettings &settings, const Passes &passes) {
    const int32_t w = settings.width, h = settings.height;
    const int32_t bayerStride = w + 6;
    // Zeroed once, so that the blocks running past a row's end read defined bytes.
    RollingRows rows;
    std::memset(&rows, 0, sizeof rows);
    const Coefficients16 k{
        static_cast<int16_t>(settings.coring), static_cast<int16_t>(settings.gainQ15),
        static_cast<int16_t>(settings.cosQ14), static_cast<int16_t>(settings.sinQ14)};
    const int16_t threshold = static_cast<int16_t>(settings.directionThreshold);
    const size_t outStride = 3u * static_cast<size_t>(w);

    FillBayerBorderRows(bayer, w, h);

    // Step t: bordered row t (-3 ... H + 2) through the green table; view row v = t - 3 (site
    // view and green field, from toned rows v - 2 ... v + 2); picture row r = v - 2 (colours,
    // from view rows r - 1 ... r + 1); interior row q = r - 2 (finished, from luma rows q - 1 ...
    // q + 1).
    for (int32_t t = -3; t <= h + 5; ++t) {
        if (t <= h + 2) {
            const uint8_t *raw = bayer + static_cast<size_t>(t + 3) * bayerStride;
            passes.Tone(settings.toneGreen, raw, rows.toned[Slot(t, kTonedRows)], bayerStride);
        }

        const int32_t v = t - 3;
        if (v >= -1 && v <= h) {
            // Site view of row v: its first position, column -1, is odd.
            const uint8_t *raw = bayer + static_cast<size_t>(v + 3) * bayerStride + 2;
            const bool blueRow = (v & 1) == 0;
            const uint8_t *oddTable = blueRow ? settings.toneGreen : settings.toneRed;
            const uint8_t *evenTable = blueRow ? settings.toneBlue : settings.toneGreen;
            uint8_t *site = rows.site[Slot(v, kViewRows)];
            passes.View(oddTable, evenTable, raw, site, w + 2);
            const uint8_t *toned[5];
            for (int32_t i = 0; i < 5; ++i)
                toned[i] = rows.toned[Slot(v - 2 + i, kTonedRows)] + 3;
            passes.Green(toned, site, rows.green[Slot(v, kViewRows)], w, v, threshold);
        }

        const int32_t r = v - 2;
        if (r >= 0 && r <= h - 1) {
            const uint8_t *s3[3] = {rows.site[Slot(r - 1, kViewRows)] + 1,
                                    rows.site[Slot(r, kViewRows)] + 1,
                                    rows.site[Slot(r + 1, kViewRows)] + 1};
            const uint8_t *f3[3] = {rows.green[Slot(r - 1, kViewRows)] + 1,
                                    rows.green[Slot(r, kViewRows)] + 1,
                                    rows.green[Slot(r + 1, kViewRows)] + 1};
            passes.Colour(s3, f3, w, (r & 1) == 0, rows.luma[Slot(r, kLumaRows)] + 1,
                          rows.diffRed[Slot(r, kDiffRows)] + 1,
                          rows.diffBlue[Slot(r, kDiffRows)] + 1);
        }

        const int32_t q = r - 2;
        if (q < 1 || q > h - 2)
            continue;
        const int32_t outRow = settings.flipVertical ? h - 1 - q : q;
        passes.Finish(rows.luma[Slot(q - 1, kLumaRows)] + 1, rows.luma[Slot(q, kLumaRows)] + 1,
                      rows.luma[Slot(q + 1, kLumaRows)] + 1, rows.diffRed[Slot(q, kDiffRows)] + 1,
                      rows.diffBlue[Slot(q, kDiffRows)] + 1, w, k, settings.mirrorHorizontal,
                      output + static_cast<size_t>(outRow) * outStride, rows.stage);
    }
}

} // namespace
} // namespace quvira
