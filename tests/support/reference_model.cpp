// SPDX-License-Identifier: MIT
// A plain per-pixel model of the picture rules, for checking the library's finished pictures.
#include "tests/support/reference_model.h"

#include "decode/stored_format.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace quvira::reference {

namespace {

// Degrees to radians with the camera's value of pi.
constexpr double kRadiansPerDegree = 0.017453292222222222;
constexpr double kOneOver255 = 0.00392156862745098;
// How far the vertical and horizontal changes must differ before green is taken from one direction
// alone; below this the four neighbours are averaged.
constexpr int kGreenDirectionThreshold = 10;

int Clamp255(int v) { return std::min(255, std::max(0, v)); }

// A plane of ints over rows -1 ... H and columns -1 ... W.
struct Plane {
    // The picture's size without the border; at() adds the border itself, so width + 2 is the real
    // row length.
    int width;
    int height;
    std::vector<int> values;
    Plane(int W, int H) : width(W), height(H), values(static_cast<size_t>(W + 2) * (H + 2)) {}
    // Shifts both indices by one so that row -1 and column -1 are stored. With W = 4 a row takes 6
    // values: at(-1, -1) is element 0 and at(0, 0) is element 7. There is no range check.
    int &at(int r, int c) { return values[static_cast<size_t>(r + 1) * (width + 2) + c + 1]; }
};

// Cored detail signal with the Q15 sharpen gain.
int Detail(int signal, int coring, int gainQ15) {
    // Stays 0 while the signal is within the coring band, so faint noise is not sharpened. Beyond
    // the band only the excess counts, which avoids a jump at its edge.
    int cored = 0;
    if (signal > coring)
        cored = signal - coring;
    else if (signal < -coring)
        cored = signal + coring;
    // Rounds towards minus infinity, so the two signs are not symmetric: with coring 5 and gain
    // 16384 (one half), a signal of 12 gives 3 and -12 gives -4.
    return FloorDiv(cored * gainQ15, 32768);
}

// Saturation, hue, back to blue, green, red, clamp, and placement in the chosen orientation.
void Emit(uint8_t *output, const InterpolationSettings &s, int r, int c, int luma, int dr, int db) {
    // Rotates the two colour differences by the hue angle; the saturation is already multiplied
    // into both factors.
    int r2 = FloorDiv(dr * s.cosQ14, 16384) + FloorDiv(db * s.sinQ14, 16384);
    int b2 = FloorDiv(db * s.cosQ14, 16384) - FloorDiv(dr * s.sinQ14, 16384);
    // Luma is (red + 2 green + blue) / 4, so taking away a quarter of both differences leaves
    // green. Luma 100 with differences 40 and -20 gives green 95, red 135 and blue 75, whose luma
    // is 100 again.
    int green = luma - FloorDiv(r2 + b2, 4);
    int row = s.flip ? s.height - 1 - r : r;
    int column = s.mirror ? s.width - 1 - c : c;
    // Pixels are stored blue, green, red, with no padding between rows.
    uint8_t *pixel = output + 3 * (static_cast<size_t>(row) * s.width + column);
    pixel[0] = static_cast<uint8_t>(Clamp255(green + b2));
    pixel[1] = static_cast<uint8_t>(Clamp255(green));
    pixel[2] = static_cast<uint8_t>(Clamp255(green + r2));
}

// The edge-directed colours of every picture pixel: luminance and the two colour differences.
struct EdgeDirectedPlanes {
    // One value per picture pixel, row by row and without a border. The differences are against
    // the smoothed green, not against the green field itself.
    std::vector<int> luma, diffRed, diffBlue;
};

// Works in two passes: the first fills green at every position, the second derives red and blue
// from how far each site lies from that green. The first pass includes the one-pixel border
// because the second reads all eight neighbours of each picture pixel.
EdgeDirectedPlanes EdgeDirectedColours(const std::vector<uint8_t> &picture,
                                       const InterpolationSettings &settings) {
    const int W = settings.width, H = settings.height;
    const MirroredPicture raw(picture, W, H);
    // Every sample through the green table, for the direction test and the green estimate.
    auto n = [&](int r, int c) { return static_cast<int>(settings.green[raw.Raw(r, c)]); };

    // Site view s and green field f over rows -1 ... H, columns -1 ... W.
    Plane s(W, H), f(W, H);
    // The direction test looks two positions away, so from this border it reaches three rows or
    // columns outside the picture, which MirroredPicture folds back in.
    for (int r = -1; r <= H; ++r) {
        for (int c = -1; c <= W; ++c) {
            Site site = SiteOf(r, c);
            s.at(r, c) = ToneOf(settings, site, raw.Raw(r, c));
            if (site == Site::Green) {
                // A green site is its own estimate, so the difference s - f is 0 there.
                f.at(r, c) = s.at(r, c);
                continue;
            }
            // Samples two away are of the site's own colour, so h and v predict this sample along
            // the row and along the column.
            int h = FloorDiv(n(r, c - 2) + n(r, c + 2), 2);
            int v = FloorDiv(n(r - 2, c) + n(r + 2, c), 2);
            int dh = std::abs(n(r, c) - h);
            int dv = std::abs(n(r, c) - v);
            // The direction that changes less is followed. With the sample and its row partners at
            // 100 and its column partners at 60, dh is 0 and dv is 40, so green comes from the
            // left and right neighbours and does not blur across the edge.
            if (std::abs(dv - dh) < settings.threshold)
                f.at(r, c) = FloorDiv(n(r, c - 1) + n(r, c + 1) + n(r - 1, c) + n(r + 1, c), 4);
            else if (dv > dh)
                f.at(r, c) = FloorDiv(n(r, c - 1) + n(r, c + 1), 2);
            else
                f.at(r, c) = FloorDiv(n(r - 1, c) + n(r + 1, c), 2);
        }
    }
    auto d = [&](int r, int c) { return s.at(r, c) - f.at(r, c); };

    EdgeDirectedPlanes planes;
    const size_t pixels = static_cast<size_t>(W) * H;
    planes.luma.resize(pixels);
    planes.diffRed.resize(pixels);
    planes.diffBlue.resize(pixels);
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            // Green smoothed along the row with weights 1, 2, 1. Luma and both differences use it,
            // while the red and blue estimates below use the unsmoothed f.
            int gs = FloorDiv(f.at(r, c - 1) + 2 * f.at(r, c) + f.at(r, c + 1), 4);
            // The diagonal neighbours of a blue site are red and those of a red site are blue, so
            // this sums four differences of the missing colour. It is used only at those two kinds
            // of site.
            int diagonal = d(r - 1, c - 1) + d(r - 1, c + 1) + d(r + 1, c - 1) + d(r + 1, c + 1);
            int red = 0, blue = 0;
            switch (SiteOf(r, c)) {
            case Site::Blue:
                blue = s.at(r, c);
                red = f.at(r, c) + FloorDiv(diagonal, 4);
                break;
            case Site::Red:
                red = s.at(r, c);
                blue = f.at(r, c) + FloorDiv(diagonal, 4);
                break;
            case Site::Green: {
                int alongRow = FloorDiv(d(r, c - 1) + d(r, c + 1), 2);
                int alongColumn = FloorDiv(d(r - 1, c) + d(r + 1, c), 2);
                // Blue sites lie on even rows, so a green pixel there has blue to its left and
                // right and red above and below; on odd rows the two swap.
                bool blueRow = (r & 1) == 0;
                blue = s.at(r, c) + (blueRow ? alongRow : alongColumn);
                red = s.at(r, c) + (blueRow ? alongColumn : alongRow);
                break;
            }
            }
            size_t i = static_cast<size_t>(r) * W + c;
            planes.luma[i] = FloorDiv(red + 2 * gs + blue, 4);
            planes.diffRed[i] = red - gs;
            planes.diffBlue[i] = blue - gs;
        }
    }
    return planes;
}

// Reads the payload most significant bit first; fails once the payload is used up.
class BitReader {
public:
    // Keeps the pointer without copying, so the payload must outlive the reader.
    BitReader(const uint8_t *data, size_t length) : data(data), bits(length * 8) {}

    bool Bit(int &bit) {
        if (position >= bits)
            return false;
        // Position counts bits from the start of the payload: position 9 is the second highest bit
        // of byte 1.
        bit = (data[position / 8] >> (7 - position % 8)) & 1;
        ++position;
        return true;
    }

    // Puts the first bit read in the highest place. When the payload ends part way, the bits
    // already read stay consumed and value holds only those.
    bool Bits(int count, int &value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            int bit = 0;
            if (!Bit(bit))
                return false;
            value = (value << 1) | bit;
        }
        return true;
    }

private:
    const uint8_t *data;
    size_t bits;
    size_t position = 0;
};

// One code word: a difference, or an absolute level. False when the payload ends inside it.
//   0 -> 0, 101 -> +3, 110 -> -3, 1000 -> +8, 1001 -> -8, 1111 -> -20, 11100 -> +20,
//   11101 vvvvv -> level v x 8.
bool ReadCodeWord(BitReader &reader, bool &absolute, int &value) {
    // Reset on every call, so a word that ends early never reports a level. In that case value is
    // left as the caller set it.
    absolute = false;
    int bit = 0;
    if (!reader.Bit(bit))
        return false;
    if (bit == 0) {
        value = 0;
        return true;
    }
    if (!reader.Bit(bit))
        return false;
    if (bit == 0) { // 10
        if (!reader.Bit(bit))
            return false;
        if (bit == 1) { // 101
            value = 3;
            return true;
        }
        if (!reader.Bit(bit)) // 100x
            return false;
        value = bit == 0 ? 8 : -8;
        return true;
    }
    if (!reader.Bit(bit)) // 11
        return false;
    if (bit == 0) { // 110
        value = -3;
        return true;
    }
    if (!reader.Bit(bit)) // 111
        return false;
    if (bit == 1) { // 1111
        value = -20;
        return true;
    }
    if (!reader.Bit(bit)) // 1110
        return false;
    if (bit == 0) { // 11100
        value = 20;
        return true;
    }
    // Five bits give 0 to 31, so the level is at most 248 and fits a byte without clamping. For
    // example 10110 is 22, which gives 176.
    int level = 0; // 11101 vvvvv
    if (!reader.Bits(5, level))
        return false;
    absolute = true;
    value = level * 8;
    return true;
}

// Turns a stored size code into the mode number that SetResolutionMode takes: 2 gives 640 x 480
// and 3 gives 320 x 240. Any other code falls to 160 x 120.
uint8_t ModeOfSizeCode(uint8_t sizeCode) {
    switch (sizeCode) {
    case 2:
        return 0;
    case 3:
        return 1;
    default:
        return 2;
    }
}

} // namespace

// Division rounded towards minus infinity, where C++ rounds towards zero: -7 by 2 gives -4, not
// -3. It holds only for a positive b. For a power of two it matches an arithmetic right shift.
int FloorDiv(int a, int b) {
    int q = a / b;
    if (a % b != 0 && a < 0)
        --q;
    return q;
}

// The mosaic repeats every 2 x 2 pixels with blue at (0, 0) and red at (1, 1). Testing the lowest
// bit also works for the border, since -1 counts as odd.
Site SiteOf(int r, int c) {
    bool oddRow = (r & 1) != 0;
    bool oddColumn = (c & 1) != 0;
    if (!oddRow && !oddColumn)
        return Site::Blue;
    if (oddRow && oddColumn)
        return Site::Red;
    return Site::Green;
}

// Reads a position outside the picture by mirroring with the edge sample repeated: row -1 reads
// row 0, row -2 reads row 1, and row H reads row H - 1. The checked at() throws if the folded
// position still falls outside the samples.
int MirroredPicture::Raw(int r, int c) const {
    int W = width, H = height;
    int sr = r, sc = c;
    if (r < 0 && c < 0) {
        // In the corners row and column also change places, so the distance past one edge becomes
        // the offset along the other: (-1, -2) reads (1, 0). The corner cases must be tested
        // before the plain edges, whose conditions they also meet.
        sr = -1 - c;
        sc = -1 - r;
    } else if (r < 0 && c >= W) {
        sr = c - W;
        sc = W + r;
    } else if (r >= H && c < 0) {
        sr = H + c;
        sc = r - H;
    } else if (r >= H && c >= W) {
        sr = H + W - 1 - c;
        sc = H + W - 1 - r;
    } else if (r < 0) {
        sr = -1 - r;
    } else if (r >= H) {
        sr = 2 * H - 1 - r;
    } else if (c < 0) {
        sc = -1 - c;
    } else if (c >= W) {
        sc = 2 * W - 1 - c;
    }
    return samples.at(static_cast<size_t>(sr) * W + sc);
}

// The value indexes a table of 256 entries, so it must be a raw sample from 0 to 255.
int ToneOf(const InterpolationSettings &settings, Site site, int value) {
    switch (site) {
    case Site::Blue:
        return settings.blue[value];
    case Site::Red:
        return settings.red[value];
    default:
        return settings.green[value];
    }
}

// Fixed point with 14 fraction bits, halves rounded away from zero: 1.0 becomes 16384. The value
// must stay below 2.0 to fit in 16 bits.
int16_t RoundQ14(double value) {
    double scaled = value * 16384.0;
    if (scaled > 0)
        scaled += 0.5;
    else if (scaled < 0)
        scaled -= 0.5;
    return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

// Fixed point with 15 fraction bits: 0.5 becomes 16384. The range of the 16-bit result ends just
// below 1.0.
int16_t RoundQ15(double value) {
    return static_cast<int16_t>(static_cast<int32_t>(value * 32768.0 + 0.5));
}

// Turns the integer tuning record into working units: gains, scales and fractions come in
// thousandths, so 1250 becomes 1.25, while angles are whole degrees.
PipelineSettings SettingsFromTuning(const TuningRecord &t) {
    PipelineSettings s;
    ProcessorSettings &p = s.processor;
    p.gainRedMax = static_cast<double>(t.redGainMax) * 0.001;
    p.gainRedMin = static_cast<double>(t.redGainMin) * 0.001;
    p.gainBlueMax = static_cast<double>(t.blueGainMax) * 0.001;
    p.gainBlueMin = static_cast<double>(t.blueGainMin) * 0.001;
    p.statAngleDegrees = static_cast<double>(t.statisticsAngle);
    p.statScale = static_cast<double>(t.statisticsScale) * 0.001;
    // The chroma limits are stored with 128 standing for zero, so 100 becomes -28.
    p.chromaAMax = static_cast<int16_t>(t.chromaAMax - 128);
    p.chromaAMin = static_cast<int16_t>(t.chromaAMin - 128);
    p.chromaBMax = static_cast<int16_t>(t.chromaBMax - 128);
    p.chromaBMin = static_cast<int16_t>(t.chromaBMin - 128);
    p.lumaHigh = static_cast<int16_t>(t.lumaHigh);
    p.brightFraction = static_cast<double>(t.brightFraction) * 0.001;
    // The upper limit keeps saturation times a cosine or sine within RoundQ14's range: 1.9999
    // gives 32766, while 2.0 would give 32768.
    p.saturation = std::clamp(static_cast<double>(t.saturation) * 0.001, 0.0, 1.9999);
    p.hueDegrees = static_cast<double>(t.hue);
    p.gamma = static_cast<double>(t.gamma) * 0.001;
    s.variantParam1 = static_cast<double>(t.sharpenGainEdgeDirected) * 0.001;
    s.variantParam0 = static_cast<double>(t.sharpenGainBilinear) * 0.001;
    if (t.sharpenCoring >= 0 && t.sharpenCoring <= 50)
        p.sharpenCoring = static_cast<int16_t>(t.sharpenCoring);
    // Only the low byte counts, so 256 selects the same as 0. Choices 0, 1 and 3 mean the
    // edge-directed method (1), anything else the bilinear one (0), as in SelectVariant.
    uint8_t choice = static_cast<uint8_t>(t.interpolationVariant & 0xFF);
    s.variant = (choice == 0 || choice == 1 || choice == 3) ? 1 : 0;
    return s;
}

ToneTables BuildToneTables(double gamma, double gainRed, double gainBlue) {
    // Applies gamma on a 0 to 1 scale, then caps before rounding, since a gain above 1 can push
    // the value past what a byte holds.
    auto shape = [gamma](double v) {
        double y = std::pow(v * kOneOver255, gamma) * 255.0;
        if (y > 255.0)
            y = 255.0;
        return static_cast<uint8_t>(static_cast<int>(y + 0.5));
    };
    // A colour site's curve: its own gain, with a knee at 180 following the other site's gain
    // (at most 1.75) when its own gain is below 1.
    auto colour = [&](int i, double own, double other) {
        double v;
        if (own < 1.0 && i >= 180) {
            // Without the knee a gain below 1 would keep highlights from reaching white. With own
            // gain 0.8 and other gain 2.0 the slope becomes 1.75: level 180 gives 144 either way,
            // so the curve has no step, and level 255 gives 275.25, capped to 255 when gamma is 1.
            double k = other > 1.75 ? 1.75 : other;
            v = (i - 180) * k + 180 * own;
        } else {
            v = i * own;
        }
        return shape(v);
    };
    ToneTables t;
    for (int i = 0; i < 256; ++i) {
        t.green[i] = shape(static_cast<double>(i));
        t.red[i] = colour(i, gainRed, gainBlue);
        t.blue[i] = colour(i, gainBlue, gainRed);
    }
    return t;
}

uint32_t DecodeCompressed(const uint8_t *payload, size_t length, int width, int height,
                          std::vector<uint8_t> &picture) {
    // One reader serves the whole picture, so a row starts at the very next bit, with no alignment
    // to a byte.
    BitReader reader(payload, length);
    uint32_t produced = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = picture.data() + static_cast<size_t>(y) * width;
        // The first two samples of a row are stored in full, because each later one is predicted
        // from the sample two to its left, the nearest of the same colour in the row.
        for (int x = 0; x < 2; ++x) {
            int value = 0;
            if (!reader.Bits(8, value))
                return produced;
            row[x] = static_cast<uint8_t>(value);
            ++produced;
        }
        for (int x = 2; x < width; ++x) {
            bool absolute = false;
            int value = 0;
            if (!ReadCodeWord(reader, absolute, value))
                return produced;
            // A difference is added to the decoded, already clamped sample, so 250 with +20 gives
            // 255 and the next prediction starts from 255.
            row[x] = static_cast<uint8_t>(absolute ? value : Clamp255(row[x - 2] + value));
            ++produced;
        }
    }
    // The count of samples written, also returned when the payload ends early. CompleteShortFrame
    // starts filling from there.
    return produced;
}

uint32_t DecodeRaw(const uint8_t *payload, size_t length, int width, int height,
                   std::vector<uint8_t> &picture) {
    // Copies no more than one picture, so a longer payload cannot overrun it.
    size_t count = std::min(length, static_cast<size_t>(width) * height);
    std::copy(payload, payload + count, picture.begin());
    // Returns the payload's length rather than the number copied. If it is longer than the
    // picture, CompleteShortFrame finds nothing to fill.
    return static_cast<uint32_t>(length);
}

void CompleteShortFrame(std::vector<uint8_t> &picture, int width, int height, uint32_t decoded) {
    size_t total = static_cast<size_t>(width) * height;
    for (size_t i = decoded; i < total; ++i) {
        size_t y = i / width;
        // Two rows up is the nearest row with the same colour layout. Going upwards through the
        // indices lets filled rows feed later ones: with width 4 and 10 samples decoded, sample 10
        // copies sample 2 and sample 18 then copies sample 10. The first two rows have no source
        // and become 0.
        picture[i] = y >= 2 ? picture[i - 2 * static_cast<size_t>(width)] : 0;
    }
}

// Measures the gains that make near-grey cells neutral: it splits the picture into 2 x 2 cells,
// keeps those within the luma and chroma limits, and compares their colour sums. Width and height
// must be even and not zero. lumaLow is both read and written, and keeps its earlier value when no
// new bound is found.
WhiteBalance MeasureWhiteBalance(const std::vector<uint8_t> &picture, int width, int height,
                                 const ProcessorSettings &settings, int16_t &lumaLow) {
    double radians = settings.statAngleDegrees * kRadiansPerDegree;
    int k0 = RoundQ14(std::cos(radians));
    int k1 = RoundQ14(-std::sin(radians));
    int k2 = RoundQ14(std::sin(radians));
    int k3 = RoundQ14(std::cos(radians));
    int scale = static_cast<int16_t>(static_cast<int32_t>(settings.statScale * 16384.0 + 0.5));
    // High 16 bits of the product of the 16-bit value 4x with k.
    auto times = [](int x, int k) {
        int16_t x4 = static_cast<int16_t>(4 * x);
        // The factor 4 and the 16-bit shift together divide by 16384, undoing the Q14 scale: x =
        // 40 with k = 8192 (one half) gives 20. Negative results round down.
        return (x4 * k) >> 16;
    };
    auto saturate = [](int v) { return std::clamp(v, -32768, 32767); };

    struct Cell {
        int b, gt, gb, r, g, A, B;
    };
    std::vector<Cell> cells;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            Cell cell;
            cell.b = picture[static_cast<size_t>(y) * width + x];
            cell.gt = picture[static_cast<size_t>(y) * width + x + 1];
            cell.gb = picture[static_cast<size_t>(y + 1) * width + x];
            cell.r = picture[static_cast<size_t>(y + 1) * width + x + 1];
            cell.g = (cell.gt + cell.gb) >> 1;
            int db = cell.b - cell.g;
            int dr = cell.r - cell.g;
            // Rotates the red and blue differences by the statistics angle. At 0 degrees a0 is the
            // red difference and b0 the blue one, less any rounding.
            int a0 = saturate(times(dr, k0) + times(db, k1));
            int b0 = saturate(times(db, k3) + times(dr, k2));
            cell.A = times(a0, scale);
            cell.B = times(b0, scale);
            cells.push_back(cell);
        }
    }
    uint32_t cellTotal = static_cast<uint32_t>(width) * height / 4;

    std::array<uint32_t, 256> histogram{};
    for (const Cell &cell : cells)
        if (cell.g >= 0 && cell.g <= 255)
            ++histogram[cell.g];

    // Lower bound: the brightest levels up to lumaHigh that together hold more than
    // brightFraction of all cells. Levels above 255 hold no cell.
    if (settings.lumaHigh >= 0) {
        uint32_t count = 0;
        for (int i = settings.lumaHigh; i >= 0; --i) {
            if (i <= 255)
                count += histogram[i];
            // The level that first passes the fraction becomes the bound. With 100 cells and a
            // fraction of 0.1, if levels 240 to 200 hold 8 cells and level 199 holds 5, the bound
            // is 199.
            if (static_cast<double>(count) / static_cast<double>(cellTotal) >
                settings.brightFraction) {
                lumaLow = static_cast<int16_t>(i);
                break;
            }
        }
    }
    uint32_t levelSum = 0;
    for (int i = 0; i < 256; ++i)
        levelSum += static_cast<uint32_t>(i) * histogram[i];
    // The mean green level, rounded down, decides whether the picture is bright enough to trust a
    // small number of accepted cells.
    bool bright = levelSum / cellTotal >= 30;

    uint32_t accepted = 0, sumRed = 0, sumGreen = 0, sumBlue = 0;
    for (const Cell &cell : cells) {
        bool inside = lumaLow <= cell.g && cell.g <= settings.lumaHigh &&
                      settings.chromaBMin <= cell.B && cell.B <= settings.chromaBMax &&
                      settings.chromaAMin <= cell.A && cell.A <= settings.chromaAMax;
        if (!inside)
            continue;
        // Counted before the clipping test: a cell with a sample at 255 counts towards the
        // accepted share but not towards the sums, where its cut-off value would skew the gains.
        ++accepted;
        if (cell.b == 255 || cell.gt == 255 || cell.gb == 255 || cell.r == 255)
            continue;
        sumBlue += cell.b;
        // Green adds two samples per cell and red and blue one each, hence the factor 0.5 in the
        // gains: green 2000 against red 800 gives 1.25.
        sumGreen += cell.gt + cell.gb;
        sumRed += cell.r;
    }

    WhiteBalance wb;
    double share = static_cast<double>(accepted) / static_cast<double>(cellTotal);
    // Too few grey cells in a dark picture say little about the light, so the gains stay neutral.
    // A bright picture uses its sums however few cells were accepted.
    if (share < 0.01 && !bright) {
        wb = {1.0, 1.0};
    } else if (sumGreen == 0) {
        wb = {1.0, 1.0};
    } else {
        wb.gainRed = sumRed == 0 ? 1.0 : static_cast<double>(sumGreen) / sumRed * 0.5;
        wb.gainBlue = sumBlue == 0 ? 1.0 : static_cast<double>(sumGreen) / sumBlue * 0.5;
    }
    // The limits also apply to the neutral gains, so a maximum of 0.9 turns 1.0 into 0.9. The
    // minimum is applied last and wins if the two limits cross.
    if (wb.gainRed > settings.gainRedMax)
        wb.gainRed = settings.gainRedMax;
    if (wb.gainRed < settings.gainRedMin)
        wb.gainRed = settings.gainRedMin;
    if (wb.gainBlue > settings.gainBlueMax)
        wb.gainBlue = settings.gainBlueMax;
    if (wb.gainBlue < settings.gainBlueMin)
        wb.gainBlue = settings.gainBlueMin;
    return wb;
}

InterpolationSettings InterpolationSettingsOf(const ProcessorSettings &settings,
                                              const ToneTables &tables, double sharpenGain,
                                              int width, int height) {
    InterpolationSettings s;
    s.width = width;
    s.height = height;
    s.red = tables.red;
    s.green = tables.green;
    s.blue = tables.blue;
    s.threshold = kGreenDirectionThreshold;
    s.coring = settings.sharpenCoring;
    s.gainQ15 = RoundQ15(sharpenGain);
    double radians = settings.hueDegrees * kRadiansPerDegree;
    // Saturation and hue are folded into one pair of factors, so Emit applies both with a single
    // rotation: saturation 1.5 at hue 0 gives 24576 and 0.
    s.cosQ14 = RoundQ14(settings.saturation * std::cos(radians));
    s.sinQ14 = RoundQ14(settings.saturation * std::sin(radians));
    s.flip = settings.flipVertical != 0;
    s.mirror = settings.mirrorHorizontal != 0;
    return s;
}

std::vector<int> EdgeDirectedLuma(const std::vector<uint8_t> &picture,
                                  const InterpolationSettings &settings) {
    return EdgeDirectedColours(picture, settings).luma;
}

int Laplacian(const std::vector<int> &luma, int W, int r, int c) {
    auto y = [&](int rr, int cc) { return luma[static_cast<size_t>(rr) * W + cc]; };
    int neighbours = y(r - 1, c - 1) + y(r - 1, c) + y(r - 1, c + 1) + y(r, c - 1) + y(r, c + 1) +
                     y(r + 1, c - 1) + y(r + 1, c) + y(r + 1, c + 1);
    // The weights sum to zero, so a flat area gives 0; a pixel of 110 among neighbours of 100
    // gives 80. All eight neighbours must lie inside the picture, so r and c may not be on its
    // edge.
    return 8 * y(r, c) - neighbours;
}

void InterpolateEdgeDirected(const std::vector<uint8_t> &picture,
                             const InterpolationSettings &settings, uint8_t *output) {
    const int W = settings.width, H = settings.height;
    const EdgeDirectedPlanes planes = EdgeDirectedColours(picture, settings);
    // The outermost pixels have no full neighbourhood for the Laplacian and are not written. Flip
    // and mirror map inner pixels to inner pixels, so a ring painted by PaintRing is left
    // untouched.
    for (int r = 1; r <= H - 2; ++r) {
        for (int c = 1; c <= W - 2; ++c) {
            int detail = Detail(Laplacian(planes.luma, W, r, c), settings.coring, settings.gainQ15);
            size_t i = static_cast<size_t>(r) * W + c;
            Emit(output, settings, r, c, planes.luma[i] + detail, planes.diffRed[i],
                 planes.diffBlue[i]);
        }
    }
}

void InterpolateBilinear(const std::vector<uint8_t> &picture, const InterpolationSettings &settings,
                         uint8_t *output) {
    const int W = settings.width, H = settings.height;
    const MirroredPicture raw(picture, W, H);
    // Tone-mapped sample of any position, border included, by the position's own site.
    auto P = [&](int r, int c) { return ToneOf(settings, SiteOf(r, c), raw.Raw(r, c)); };
    auto half = [](int v) { return FloorDiv(v, 2); };

    for (int r = 1; r <= H - 2; ++r) {
        for (int c = 1; c <= W - 2; ++c) {
            int orth = P(r - 1, c) + P(r + 1, c) + P(r, c - 1) + P(r, c + 1);
            int diag = P(r - 1, c - 1) + P(r - 1, c + 1) + P(r + 1, c - 1) + P(r + 1, c + 1);
            int red = 0, green = 0, blue = 0;
            switch (SiteOf(r, c)) {
            case Site::Blue:
                blue = P(r, c);
                green = FloorDiv(orth, 4);
                red = FloorDiv(diag, 4);
                break;
            case Site::Red:
                red = P(r, c);
                green = FloorDiv(orth, 4);
                blue = FloorDiv(diag, 4);
                break;
            case Site::Green: {
                // Half the weight goes to the pixel's own green and half to the mean of its four
                // diagonal greens: 100 among diagonals of 80 gives 90.
                green = FloorDiv(4 * P(r, c) + diag, 8);
                int alongRow = FloorDiv(P(r, c - 1) + P(r, c + 1), 2);
                int alongColumn = FloorDiv(P(r - 1, c) + P(r + 1, c), 2);
                bool blueRow = (r & 1) == 0;
                blue = blueRow ? alongRow : alongColumn;
                red = blueRow ? alongColumn : alongRow;
                break;
            }
            }
            int luma = FloorDiv(red + 2 * green + blue, 4);

            // 3 x 4 kernel over columns c - 2 ... c + 1, centred half a column to the left.
            int k = -P(r - 1, c - 2) - half(P(r - 1, c - 1)) - half(P(r - 1, c)) - P(r - 1, c + 1);
            k += -P(r, c - 2) + P(r, c - 1) + P(r, c) - P(r, c + 1);
            // The bottom row counts its two middle samples one and a half times each. That
            // balances the top row, and the middle row sums to zero by itself, so a flat grey area
            // gives 0: at level 101 the top adds -302 and the bottom 302.
            k += P(r + 1, c - 1) + half(P(r + 1, c - 1)) + P(r + 1, c) + half(P(r + 1, c));
            int detail = Detail(FloorDiv(k, 2), settings.coring, settings.gainQ15);

            Emit(output, settings, r, c, luma + detail, red - green, blue - green);
        }
    }
}

// Paints the one-pixel frame that both interpolators leave out.
void PaintRing(uint8_t *output, int W, int H) {
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            if (r != 0 && r != H - 1 && c != 0 && c != W - 1)
                continue;
            uint8_t *pixel = output + 3 * (static_cast<size_t>(r) * W + c);
            pixel[0] = pixel[1] = pixel[2] = 100;
        }
    }
}

PipelineState StartPipeline(const PipelineSettings &settings) {
    PipelineState state;
    state.variant = settings.variant;
    state.lastVariant = settings.variant;
    // Makes the first frame paint the ring, whatever mode and variant are in use.
    state.borderPending = true;
    return state;
}

void SetResolutionMode(PipelineState &state, uint8_t mode) {
    if (mode != state.resolutionMode) {
        state.borderPending = true;
        state.resolutionMode = mode;
    }
    static const int sizes[3][2] = {{640, 480}, {320, 240}, {160, 120}};
    // Outside the change test, so the size is set even when the mode stays the same. An unknown
    // mode is remembered and requests the ring, but keeps the previous size.
    if (mode < 3) {
        state.width = sizes[mode][0];
        state.height = sizes[mode][1];
    }
}

void SelectVariant(PipelineState &state, uint8_t value) {
    uint8_t v = (value == 0 || value == 1 || value == 3) ? 1 : 0;
    state.variant = v;
    // Compares the reduced value, so going from 0 to 3 changes nothing, while going from 0 to 2
    // switches the method and has the ring painted again.
    if (v != state.lastVariant) {
        state.borderPending = true;
        state.lastVariant = v;
    }
}

// Runs one repacked frame through decoding, white balance, tone tables and interpolation. The
// caller keeps bayer, state and output between frames: lumaLow carries over, and samples a short
// frame did not deliver keep their old values unless completion is asked for.
void ProcessFrame(const std::vector<uint8_t> &repacked, bool compressed,
                  const PipelineSettings &settings, PipelineState &state,
                  std::vector<uint8_t> &bayer, uint8_t *output) {
    int W = state.width, H = state.height;
    // The ring is painted once and not for every frame, so later frames rely on output still
    // holding it.
    if (state.borderPending) {
        PaintRing(output, W, H);
        state.borderPending = false;
    }
    size_t length = repacked.size();
    // Reads the second information byte from the copy after the payload, which starts eight bytes
    // before the end; its bit 0x08 asks for a short frame to be completed.
    bool completeShort = (repacked[length - 8 + 1] & 0x08) != 0;
    const uint8_t *payload = repacked.data() + 6;
    // Leaves out the six information bytes in front and the eight bytes behind, so 114 bytes hold
    // a payload of 100. The frame must have at least 14 bytes.
    size_t payloadLength = length - 14;
    uint32_t decoded = compressed ? DecodeCompressed(payload, payloadLength, W, H, bayer)
                                  : DecodeRaw(payload, payloadLength, W, H, bayer);
    if (completeShort)
        CompleteShortFrame(bayer, W, H, decoded);

    // Must follow the completion, because it measures every cell of bayer, including those just
    // filled in.
    WhiteBalance wb = MeasureWhiteBalance(bayer, W, H, settings.processor, state.lumaLow);
    ToneTables tables = BuildToneTables(settings.processor.gamma, wb.gainRed, wb.gainBlue);
    double sharpenGain = state.variant ? settings.variantParam1 : settings.variantParam0;
    const InterpolationSettings interpolation =
        InterpolationSettingsOf(settings.processor, tables, sharpenGain, W, H);
    if (state.variant)
        InterpolateEdgeDirected(bayer, interpolation, output);
    else
        InterpolateBilinear(bayer, interpolation, output);
}

std::vector<uint8_t> Repack(const uint8_t *stored, size_t length) {
    // A stored picture ends with the marker and then the information bytes. The length must cover
    // both, or the payload size below would wrap around.
    const uint8_t *info = stored + length - kInfoSize;
    // The information bytes, the payload, the information bytes again and two closing bytes.
    // Sized once and copied into: GCC 12 takes the growth of four inserts for an overflow.
    const size_t payload = length - kStoredTailSize;
    std::vector<uint8_t> out(2 * kInfoSize + payload + std::size(kRepackedEnd));
    uint8_t *to = std::copy(info, info + kInfoSize, out.data());
    // Only the payload is copied, so the marker does not appear in the repacked frame.
    to = std::copy(stored, stored + payload, to);
    to = std::copy(info, info + kInfoSize, to);
    std::copy(std::begin(kRepackedEnd), std::end(kRepackedEnd), to);
    return out;
}

// Builds the stored form first and passes it to Repack, so the repacked layout is defined in one
// place. info must point to kInfoSize bytes.
std::vector<uint8_t> RepackPayload(const std::vector<uint8_t> &payload, const uint8_t *info) {
    std::vector<uint8_t> stored = payload;
    stored.insert(stored.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
    stored.insert(stored.end(), info, info + kInfoSize);
    return Repack(stored.data(), stored.size());
}

void ReadStoredPicture(const uint8_t *stored, size_t length, uint8_t sizeCode,
                       const PipelineSettings &settings, PipelineState &state, uint8_t *output) {
    SetResolutionMode(state, ModeOfSizeCode(sizeCode));
    // Value 0 selects the edge-directed method, whatever variant the settings hold.
    SelectVariant(state, 0);
    // Bit 0x01 of the second information byte marks a compressed payload: 0x09 is compressed and
    // 0x08 is raw.
    bool compressed = (stored[length - 6 + 1] & 0x01) != 0;
    std::vector<uint8_t> repacked = Repack(stored, length);
    // Starts from zeros for each picture, so samples missing from a short one are 0 unless its
    // completion bit is set. The size comes from the state, so the mode has to be set first.
    std::vector<uint8_t> bayer(static_cast<size_t>(state.width) * state.height, 0);
    ProcessFrame(repacked, compressed, settings, state, bayer, output);
}

} // namespace quvira::reference
