// SPDX-License-Identifier: MIT
// Test-only plain version of the two colour interpolations, written pixel by pixel straight from
// the rules (mirrored coordinates instead of a filled border, floors by division), sharing no code
// with the library, so that whole pictures can be compared against it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace quvira::testing {

// Computes an expected picture directly from raw samples. RenderReference builds one of the two
// reference classes and asks it for interior pixels one at a time. The class reads samples through
// MirroredPicture, maps them through tone tables, estimates the absent colours and a high-pass
// value, and hands luminance and colour differences to ReferenceRotate. The edge-directed class
// works out a whole luminance grid in its constructor, while the bilinear one keeps no
// intermediate results. Both hold references to the samples and the settings, which must outlive
// them.
struct ReferenceSettings {
    int width = 0;
    int height = 0;
    std::array<uint8_t, 256> red{};
    std::array<uint8_t, 256> green{};
    std::array<uint8_t, 256> blue{};
    int threshold = 10;
    int coring = 10;
    // Q15, so 6554 / 32768 is a gain of about 0.2.
    int gainQ15 = 6554;
    // Q14 factors that include the saturation: 16384 with a sine of 0 leaves the colour
    // differences unchanged.
    int cosQ14 = 16384;
    int sinQ14 = 0;
    bool flip = false;
    bool mirror = false;
};

// Largest integer not above a / b (b > 0).
inline int FloorDiv(int a, int b) {
    int q = a / b;
    // Division in C++ truncates towards zero, so a negative inexact quotient is one too high: -1 /
    // 4 gives 0 and becomes -1, while -4 / 4 stays -1.
    if (a % b != 0 && a < 0) {
        --q;
    }
    return q;
}

inline std::array<uint8_t, 256> IdentityTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        t[i] = static_cast<uint8_t>(i);
    }
    return t;
}

inline std::array<uint8_t, 256> RandomTable(std::mt19937 &rng) {
    std::array<uint8_t, 256> t{};
    for (auto &v : t) {
        v = static_cast<uint8_t>(rng() & 0xFF);
    }
    return t;
}

enum class Site { Blue, Green, Red };

// The colour pattern continues into the border: row -1 counts as odd, like row 1.
inline Site SiteOf(int r, int c) {
    const bool rowEven = std::abs(r) % 2 == 0, columnEven = std::abs(c) % 2 == 0;
    if (rowEven && columnEven) {
        return Site::Blue;
    }
    if (!rowEven && !columnEven) {
        return Site::Red;
    }
    return Site::Green;
}

inline int ToneOf(const ReferenceSettings &s, Site site, int value) {
    switch (site) {
    case Site::Blue:
        return s.blue[value];
    case Site::Red:
        return s.red[value];
    default:
        return s.green[value];
    }
}

// The raw picture with its mirrored border: any position up to three samples outside the picture
// reads the picture sample that the border rules assign to it.
class MirroredPicture {
public:
    MirroredPicture(const std::vector<uint8_t> &samples, int width, int height)
        : samples(samples), width(width), height(height) {}

    int Raw(int r, int c) const {
        const int w = width, h = height;
        int sr = r, sc = c;
        // Corners come first because the single-edge tests below would match them too. They swap
        // row and column: (-1, -2) reads (1, 0).
        if (r < 0 && c < 0) {
            sr = -1 - c, sc = -1 - r;
        } else if (r < 0 && c >= w) {
            sr = c - w, sc = w + r;
        } else if (r >= h && c < 0) {
            sr = h + c, sc = r - h;
        } else if (r >= h && c >= w) {
            sr = h + w - 1 - c, sc = h + w - 1 - r;
        } else if (r < 0) {
            sr = -1 - r;
        } else if (r >= h) {
            // The edge sample itself is repeated: row h reads h - 1, and row h + 1 reads h - 2.
            sr = 2 * h - 1 - r;
        } else if (c < 0) {
            sc = -1 - c;
        } else if (c >= w) {
            sc = 2 * w - 1 - c;
        }
        // A bad index throws instead of reading stray memory, though a wrong column can still land
        // on a valid index in another row.
        return samples.at(static_cast<size_t>(sr) * w + sc);
    }

private:
    const std::vector<uint8_t> &samples;
    int width, height;
};

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Detail from a high-pass value: coring, then the Q15 gain with a floor.
inline int ReferenceDetail(int value, const ReferenceSettings &s) {
    int cored = 0;
    if (value > s.coring) {
        cored = value - s.coring;
    } else if (value < -s.coring) {
        cored = value + s.coring;
    }
    // The floor makes the two signs differ: with coring 10 and gain 6554, a value of 25 gives 3
    // but -25 gives -4.
    return FloorDiv(cored * s.gainQ15, 32768);
}

// Blue, green, red bytes of one pixel from luminance with detail and the colour differences.
inline std::array<uint8_t, 3> ReferenceRotate(int lumaWithDetail, int dr, int db,
                                              const ReferenceSettings &s) {
    // Each product is floored before the sum; flooring the sum instead could give a result one
    // higher.
    const int r2 = FloorDiv(dr * s.cosQ14, 16384) + FloorDiv(db * s.sinQ14, 16384);
    const int b2 = FloorDiv(db * s.cosQ14, 16384) - FloorDiv(dr * s.sinQ14, 16384);
    // Taking off a quarter of r2 + b2 keeps the luminance: Y = 100, r2 = 40, b2 = 0 give g = 90
    // and red 130, and (130 + 2 * 90 + 90) / 4 is 100 again.
    const int g = lumaWithDetail - FloorDiv(r2 + b2, 4);
    return {static_cast<uint8_t>(Clamp255(g + b2)), static_cast<uint8_t>(Clamp255(g)),
            static_cast<uint8_t>(Clamp255(g + r2))};
}

class EdgeDirectedReference {
public:
    EdgeDirectedReference(const std::vector<uint8_t> &samples, const ReferenceSettings &s)
        : s(s), picture(samples, s.width, s.height),
          lumaGrid(static_cast<size_t>(s.width) * s.height) {
        // The outer ring is included because the Laplacian of an interior pixel reads it. At (0,
        // 0) the estimates reach row and column -3, the full depth of the mirrored border.
        for (int r = 0; r < s.height; ++r) {
            for (int c = 0; c < s.width; ++c) {
                const auto [b, gs, red] = Colours(r, c);
                lumaGrid[static_cast<size_t>(r) * s.width + c] = FloorDiv(red + 2 * gs + b, 4);
            }
        }
    }

    // Uses the green table even on red and blue samples, so that Estimate compares all its values
    // on one scale.
    int GreenView(int r, int c) const { return s.green[picture.Raw(r, c)]; }
    // The table follows the position asked for, not the sample's origin: (-1, 0) reads the blue
    // sample (0, 0) through the green table.
    int SiteView(int r, int c) const { return ToneOf(s, SiteOf(r, c), picture.Raw(r, c)); }

    // Green estimate at a red or blue site.
    int Estimate(int r, int c) const {
        const int h = FloorDiv(GreenView(r, c - 2) + GreenView(r, c + 2), 2);
        const int v = FloorDiv(GreenView(r - 2, c) + GreenView(r + 2, c), 2);
        const int dh = std::abs(GreenView(r, c) - h);
        const int dv = std::abs(GreenView(r, c) - v);
        const int left = GreenView(r, c - 1), right = GreenView(r, c + 1);
        const int up = GreenView(r - 1, c), down = GreenView(r + 1, c);
        // With threshold 10, dh = 5 and dv = 30 select the row neighbours, the direction of less
        // change. A gap of exactly 10 already selects a direction; if the threshold is 0 or less,
        // ties go to the column.
        if (std::abs(dv - dh) < s.threshold) {
            return FloorDiv(left + right + up + down, 4);
        }
        if (dv > dh) {
            return FloorDiv(left + right, 2);
        }
        return FloorDiv(up + down, 2);
    }

    int Field(int r, int c) const {
        return SiteOf(r, c) == Site::Green ? SiteView(r, c) : Estimate(r, c);
    }
    // Zero at green sites, where Field returns the same tone-mapped sample.
    int Difference(int r, int c) const { return SiteView(r, c) - Field(r, c); }

    // {blue, smoothed green, red} of a picture pixel.
    std::array<int, 3> Colours(int r, int c) const {
        const int gs = FloorDiv(Field(r, c - 1) + 2 * Field(r, c) + Field(r, c + 1), 4);
        const Site site = SiteOf(r, c);
        int blue = 0, red = 0;
        if (site != Site::Green) {
            // The diagonal neighbours of a blue site are red and those of a red site are blue, so
            // this is the mean difference of the absent colour.
            const int diag = FloorDiv(Difference(r - 1, c - 1) + Difference(r - 1, c + 1) +
                                          Difference(r + 1, c - 1) + Difference(r + 1, c + 1),
                                      4);
            // Adds to the unsmoothed green and is not clamped: Field 10 with diag -30 gives -20,
            // which goes on into the luminance and differences as it is.
            const int other = Field(r, c) + diag;
            blue = site == Site::Blue ? SiteView(r, c) : other;
            red = site == Site::Red ? SiteView(r, c) : other;
        } else {
            const int rowMean =
                SiteView(r, c) + FloorDiv(Difference(r, c - 1) + Difference(r, c + 1), 2);
            const int columnMean =
                SiteView(r, c) + FloorDiv(Difference(r - 1, c) + Difference(r + 1, c), 2);
            // Even rows hold blue beside a green site and red above and below it; odd rows hold
            // them the other way round.
            const bool blueRow = std::abs(r) % 2 == 0;
            blue = blueRow ? rowMean : columnMean;
            red = blueRow ? columnMean : rowMean;
        }
        return {blue, gs, red};
    }

    // Has no border and no bounds check, so Laplacian and Pixel may be called for interior pixels
    // only.
    int Luma(int r, int c) const { return lumaGrid[static_cast<size_t>(r) * s.width + c]; }

    int Laplacian(int r, int c) const {
        int sum = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if (dr != 0 || dc != 0) {
                    sum += Luma(r + dr, c + dc);
                }
            }
        }
        return 8 * Luma(r, c) - sum;
    }

    std::array<uint8_t, 3> Pixel(int r, int c) const {
        const auto [b, gs, red] = Colours(r, c);
        return ReferenceRotate(Luma(r, c) + ReferenceDetail(Laplacian(r, c), s), red - gs, b - gs,
                               s);
    }

private:
    // Declared before the picture and the grid, and so initialised first; the constructor body
    // needs all three.
    const ReferenceSettings &s;
    MirroredPicture picture;
    std::vector<int> lumaGrid;
};

class BilinearReference {
public:
    BilinearReference(const std::vector<uint8_t> &samples, const ReferenceSettings &s)
        : s(s), picture(samples, s.width, s.height) {}

    // Tone-mapped sample, border included.
    int P(int r, int c) const { return ToneOf(s, SiteOf(r, c), picture.Raw(r, c)); }

    // The weights cancel separately for each combination of row and column parity, floored halves
    // included. A uniformly coloured picture therefore gives 0 even when the three tables differ.
    int Kernel(int r, int c) const {
        auto h = [&](int rr, int cc) { return FloorDiv(P(rr, cc), 2); };
        return -P(r - 1, c - 2) - h(r - 1, c - 1) - h(r - 1, c) - P(r - 1, c + 1) //
               - P(r, c - 2) + P(r, c - 1) + P(r, c) - P(r, c + 1)                //
               + P(r + 1, c - 1) + h(r + 1, c - 1) + P(r + 1, c) + h(r + 1, c);
    }

    std::array<uint8_t, 3> Pixel(int r, int c) const {
        const int orth = P(r - 1, c) + P(r + 1, c) + P(r, c - 1) + P(r, c + 1);
        const int diag = P(r - 1, c - 1) + P(r - 1, c + 1) + P(r + 1, c - 1) + P(r + 1, c + 1);
        int blue = 0, green = 0, red = 0;
        switch (SiteOf(r, c)) {
        case Site::Blue:
            blue = P(r, c), green = FloorDiv(orth, 4), red = FloorDiv(diag, 4);
            break;
        case Site::Red:
            red = P(r, c), green = FloorDiv(orth, 4), blue = FloorDiv(diag, 4);
            break;
        case Site::Green: {
            // Half the weight is the centre and half the four diagonal greens: centre 100 and a
            // diagonal sum of 480 give 880 / 8 = 110.
            green = FloorDiv(4 * P(r, c) + diag, 8);
            const int rowMean = FloorDiv(P(r, c - 1) + P(r, c + 1), 2);
            const int columnMean = FloorDiv(P(r - 1, c) + P(r + 1, c), 2);
            const bool blueRow = r % 2 == 0;
            blue = blueRow ? rowMean : columnMean;
            red = blueRow ? columnMean : rowMean;
            break;
        }
        }
        const int luma = FloorDiv(red + 2 * green + blue, 4);
        // The kernel value is halved before coring, so the coring threshold applies to the halved
        // value.
        const int e = FloorDiv(Kernel(r, c), 2);
        return ReferenceRotate(luma + ReferenceDetail(e, s), red - green, blue - green, s);
    }

private:
    const ReferenceSettings &s;
    MirroredPicture picture;
};

// The whole output picture: `fill` in the outer ring, every interior pixel in its placed position.
template <class Reference>
std::vector<uint8_t> RenderReference(const std::vector<uint8_t> &samples,
                                     const ReferenceSettings &s, uint8_t fill) {
    const Reference ref(samples, s);
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 3, fill);
    for (int r = 1; r < s.height - 1; ++r) {
        for (int c = 1; c < s.width - 1; ++c) {
            // Reversal maps the interior onto itself, so the ring keeps its fill: with height 12,
            // row 1 goes to row 10. Only the destination changes; the colour sites still follow
            // the source position.
            const int outRow = s.flip ? s.height - 1 - r : r;
            const int outColumn = s.mirror ? s.width - 1 - c : c;
            const auto px = ref.Pixel(r, c);
            for (int k = 0; k < 3; ++k) {
                out[(static_cast<size_t>(outRow) * s.width + outColumn) * 3 + k] = px[k];
            }
        }
    }
    return out;
}

} // namespace quvira::testing
