// SPDX-License-Identifier: MIT
// White-balance statistics: cell records and their layout, the bright window, accepted cells,
// the measured gains, and walks in several bands.
#include "isp/image_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quvira {
namespace {

constexpr uint8_t kBorder = 0xEE;   // fills the buffer's border: must never be measured
constexpr int16_t kCanary = 0x7A7A; // fills the records past the frame's last value

struct Cell {
    uint8_t b, gt, gb, r;
};

// A bordered Bayer picture of 2 x 2 cells, and a records buffer with canaries behind it.
struct Picture {
    Picture(uint32_t w, uint32_t h)
        : width(w), height(h), bayer(static_cast<size_t>(w + 6) * (h + 6), kBorder),
          records(3 * w * h / 4 + 64, kCanary) {}

    // Cell k of row pair j: its blue sample is picture (row 2j, column 2k).
    void Set(uint32_t j, uint32_t k, Cell c) {
        const size_t stride = width + 6;
        uint8_t *p = bayer.data() + (2 * j + 3) * stride + 2 * k + 3;
        p[0] = c.b;
        p[1] = c.gt;
        p[stride] = c.gb;
        p[stride + 1] = c.r;
    }
    void Fill(Cell c) {
        for (uint32_t j = 0; j < height / 2; ++j) {
            for (uint32_t k = 0; k < width / 2; ++k) {
                Set(j, k, c);
            }
        }
    }
    uint32_t Cells() const { return width * height / 4; }
    // Value index of cell k of row pair j: groups of four cells, four g, four A, four B.
    size_t Index(uint32_t j, uint32_t k) const {
        return static_cast<size_t>(j) * 3 * (width / 2) + (k / 4) * 12 + k % 4;
    }
    int16_t G(uint32_t j, uint32_t k) const { return records[Index(j, k)]; }
    int16_t A(uint32_t j, uint32_t k) const { return records[Index(j, k) + 4]; }
    int16_t B(uint32_t j, uint32_t k) const { return records[Index(j, k) + 8]; }
    bool CanariesIntact() const {
        for (size_t i = 3 * width * height / 4; i < records.size(); ++i) {
            if (records[i] != kCanary) {
                return false;
            }
        }
        return true;
    }

    uint32_t width, height;
    std::vector<uint8_t> bayer;
    std::vector<int16_t> records;
};

// The pipeline's protocol for one frame: the whole picture in one pass, then the closing.
void RunFrame(ImageProcessor &p, Picture &pic) {
    p.SetResolution(pic.width, pic.height);
    p.SetRowsPerPass(static_cast<uint16_t>(pic.height));
    p.SetRowCursor(0);
    p.CollectStatistics(pic.bayer.data(), pic.records.data());
    p.CollectStatistics(pic.bayer.data(), pic.records.data());
}

struct UniformCase {
    const char *name;
    Cell cell;
    int16_t g, a, b;
    int16_t lumaLow;  // after the frame, starting from 50
    bool allAccepted; // otherwise none
    uint8_t bright;
    double gainRed, gainBlue;
};

// Every cell of the picture the same: the worked pictures of the white balance.
TEST(Statistics, UniformPictures) {
    const UniformCase cases[] = {
        {"grey", {128, 128, 128, 128}, 128, 0, 0, 128, true, 1, 1.0, 1.0},
        {"90/100/110",
         {90, 100, 100, 110},
         100,
         13,
         -4,
         100,
         true,
         1,
         200.0 / 110.0 * 0.5,
         200.0 / 90.0 * 0.5},
        // 1.333 is held at the red maximum 1.3; blue 0.8 is raised to the blue minimum 1.0.
        {"100/80/60", {100, 80, 80, 60}, 80, -28, 7, 80, true, 1, 1.3, 1.0},
        // B 61 lies outside -80 ... 10; a bright picture with nothing accepted stays neutral.
        {"200/100/50", {200, 100, 100, 50}, 100, -94, 61, 100, false, 1, 1.0, 1.0},
        // g 255 lies above lumaHigh 230: no window is found, lumaLow keeps its 50.
        {"clipped", {255, 255, 255, 255}, 255, 0, 0, 50, false, 1, 1.0, 1.0},
        // Every cell accepted, but the sums stay 0: neutral.
        {"black", {0, 0, 0, 0}, 0, 0, 0, 0, true, 0, 1.0, 1.0},
        // Odd green sum: g is the floor of the mean; db = dr = 1 gives A = 0 + floor(-0.5) = -1.
        // Red 201/101 x 0.5 = 0.995 stands; the same blue gain is raised to the minimum 1.0.
        {"odd green", {101, 100, 101, 101}, 100, -1, 0, 100, true, 1, 201.0 / 101.0 * 0.5, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic(32, 16);
        pic.Fill(c.cell);
        ImageProcessor p;
        RunFrame(p, pic);

        for (uint32_t j = 0; j < pic.height / 2; ++j) {
            for (uint32_t k = 0; k < pic.width / 2; ++k) {
                ASSERT_EQ(pic.G(j, k), c.g) << j << ", " << k;
                ASSERT_EQ(pic.A(j, k), c.a) << j << ", " << k;
                ASSERT_EQ(pic.B(j, k), c.b) << j << ", " << k;
            }
        }
        EXPECT_TRUE(pic.CanariesIntact());
        EXPECT_EQ(p.lumaLow, c.lumaLow);
        EXPECT_EQ(p.cellCount, c.allAccepted ? pic.Cells() : 0u);
        EXPECT_EQ(p.pictureBright, c.bright);
        EXPECT_EQ(p.lumaHistogram[c.g], pic.Cells());
        EXPECT_DOUBLE_EQ(p.gainRed, c.gainRed);
        EXPECT_DOUBLE_EQ(p.gainBlue, c.gainBlue);
        EXPECT_EQ(p.rowPairCursor, 0u);

        // The closing rebuilt the red and blue tables with the gains it measured.
        ImageProcessor expected;
        expected.SetWhiteBalanceGains(c.gainRed, c.gainBlue);
        EXPECT_EQ(0, std::memcmp(p.toneTableRed, expected.toneTableRed, 256));
        EXPECT_EQ(0, std::memcmp(p.toneTableBlue, expected.toneTableBlue, 256));
    }
}

// Three kinds of cell with known records, spread so that a wrong stride, group layout or row
// pair offset puts a value where another kind is expected. The border holds 0xEE throughout.
TEST(Statistics, RecordLayoutIsGroupsOfFourCells) {
    const Cell kinds[3] = {{128, 128, 128, 128}, {90, 100, 100, 110}, {100, 80, 80, 60}};
    const int16_t g[3] = {128, 100, 80}, a[3] = {0, 13, -28}, b[3] = {0, -4, 7};
    Picture pic(48, 8); // 24 cells per row pair: six groups
    for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t k = 0; k < 24; ++k) {
            pic.Set(j, k, kinds[(j + k * k) % 3]);
        }
    }
    ImageProcessor p;
    RunFrame(p, pic);
    for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t k = 0; k < 24; ++k) {
            const int kind = (j + k * k) % 3;
            ASSERT_EQ(pic.G(j, k), g[kind]) << "row pair " << j << ", cell " << k;
            ASSERT_EQ(pic.A(j, k), a[kind]) << "row pair " << j << ", cell " << k;
            ASSERT_EQ(pic.B(j, k), b[kind]) << "row pair " << j << ", cell " << k;
        }
    }
    EXPECT_TRUE(pic.CanariesIntact());
}

// Rotation and scale reach the records: at 0 degrees A = dr and B = db, halved by a scale of 0.5
// (floored, so -7 becomes -4).
TEST(Statistics, RotationAndScaleShapeTheColourDifferences) {
    Picture pic(16, 4);
    pic.Fill({93, 100, 100, 120}); // db -7, dr 20
    ImageProcessor p;
    p.SetStatisticsRotation(0.0, 1.0);
    RunFrame(p, pic);
    EXPECT_EQ(pic.A(0, 0), 20);
    EXPECT_EQ(pic.B(0, 0), -7);
    p.SetStatisticsRotation(0.0, 0.5);
    RunFrame(p, pic);
    EXPECT_EQ(pic.A(1, 7), 10);
    EXPECT_EQ(pic.B(1, 7), -4);
}

// A clipped sample inside a cell that passes all three windows: counted, never summed.
TEST(Statistics, ClippedSampleInAnAcceptedCellIsCountedButNotSummed) {
    Picture pic(32, 16);
    pic.Fill({200, 200, 200, 200});
    // g 230 (at lumaHigh), A -39, B 6: inside every window, but blue is clipped.
    pic.Set(3, 5, {255, 230, 230, 200});
    ImageProcessor p;
    RunFrame(p, pic);
    ASSERT_EQ(pic.G(3, 5), 230);
    ASSERT_EQ(pic.A(3, 5), -39);
    ASSERT_EQ(pic.B(3, 5), 6);
    EXPECT_EQ(p.lumaLow, 200);
    const uint32_t cells = pic.Cells();
    EXPECT_EQ(p.cellCount, cells);
    EXPECT_EQ(p.sumBlue, 200u * (cells - 1));
    EXPECT_EQ(p.sumGreen, 400u * (cells - 1));
    EXPECT_EQ(p.sumRed, 200u * (cells - 1));
}

// A dark picture whose few neutral cells fall below the minimum share keeps neutral gains,
// although its sums alone would give 0.909 and 1.111.
TEST(Statistics, TooFewCellsInADarkPictureGiveNeutralGains) {
    Picture pic(32, 32);       // 256 cells
    pic.Fill({60, 10, 10, 0}); // B 38: never accepted
    pic.Set(2, 3, {90, 100, 100, 110});
    pic.Set(9, 12, {90, 100, 100, 110});
    ImageProcessor p;
    RunFrame(p, pic);
    EXPECT_EQ(p.lumaLow, 10);
    EXPECT_EQ(p.cellCount, 2u); // 2 / 256 is below 0.01
    EXPECT_EQ(p.sumRed, 220u);
    EXPECT_EQ(p.pictureBright, 0); // mean level (200 + 254 x 10) / 256 = 10
    EXPECT_DOUBLE_EQ(p.gainRed, 1.0);
    EXPECT_DOUBLE_EQ(p.gainBlue, 1.0);

    // The same cells in a picture that is bright enough: the sums decide.
    Picture bright(32, 32);
    bright.Fill({200, 60, 60, 0}); // g 60, B far outside the window
    bright.Set(2, 3, {90, 100, 100, 110});
    bright.Set(9, 12, {90, 100, 100, 110});
    ImageProcessor q;
    RunFrame(q, bright);
    EXPECT_EQ(q.cellCount, 2u);
    EXPECT_EQ(q.pictureBright, 1);
    EXPECT_DOUBLE_EQ(q.gainRed, 400.0 / 220.0 * 0.5);
    EXPECT_DOUBLE_EQ(q.gainBlue, 400.0 / 180.0 * 0.5);
}

TEST(Statistics, GainLimitsApplyMaximumThenMinimum) {
    const struct {
        double redMax, redMin, blueMax, blueMin;
        double gainRed, gainBlue;
    } cases[] = {
        {1.3, 0.7, 3.0, 1.0, 200.0 / 110.0 * 0.5, 200.0 / 90.0 * 0.5}, // inside
        {0.8, 0.7, 1.05, 1.0, 0.8, 1.05},                              // both held at the maximum
        {1.3, 0.95, 3.0, 1.2, 0.95, 1.2},                              // both raised to the minimum
        {0.8, 1.2, 0.9, 1.5, 1.2, 1.5},                                // minimum above maximum wins
    };
    for (const auto &c : cases) {
        Picture pic(16, 8);
        pic.Fill({90, 100, 100, 110});
        ImageProcessor p;
        p.SetGainLimits(c.redMax, c.redMin, c.blueMax, c.blueMin);
        RunFrame(p, pic);
        EXPECT_DOUBLE_EQ(p.gainRed, c.gainRed) << c.redMax << " / " << c.redMin;
        EXPECT_DOUBLE_EQ(p.gainBlue, c.gainBlue) << c.blueMax << " / " << c.blueMin;
    }
}

// 16 x 8 picture: four row pairs of eight cells, 32 cells; the bright window needs more than
// 0.08 x 32 = 2.56, so three cells.
TEST(Statistics, BandsUseTheHistogramSoFarDividedByTheWholeFrame) {
    Picture pic(16, 8);
    pic.Fill({100, 100, 100, 100});
    for (uint32_t k = 0; k < 8; ++k) {
        pic.Set(3, k, {200, 200, 200, 200}); // the last row pair is the brightest
    }
    // Row pair 0: two cells at 150, six at 40. Two of 32 cells are not enough, so the first
    // band's window opens at 40; divided by the band's own 8 cells it would open at 150.
    for (uint32_t k = 0; k < 8; ++k) {
        pic.Set(0, k, k < 2 ? Cell{150, 150, 150, 150} : Cell{40, 40, 40, 40});
    }

    ImageProcessor whole;
    RunFrame(whole, pic);
    Picture wholeRecords = pic;

    ImageProcessor bands;
    bands.SetResolution(16, 8);
    bands.SetRowsPerPass(2); // one row pair per pass
    bands.SetRowCursor(0);
    const int16_t lumaLowAfter[4] = {40, 100, 100, 200};
    const uint32_t countAfter[4] = {8, 16, 24, 32};
    for (int pass = 0; pass < 4; ++pass) {
        bands.CollectStatistics(pic.bayer.data(), pic.records.data());
        EXPECT_EQ(bands.rowPairCursor, static_cast<uint32_t>(pass + 1));
        EXPECT_EQ(bands.lumaLow, lumaLowAfter[pass]) << "after pass " << pass;
        EXPECT_EQ(bands.cellCount, countAfter[pass]) << "after pass " << pass;
    }
    bands.CollectStatistics(pic.bayer.data(), pic.records.data());
    EXPECT_EQ(bands.rowPairCursor, 0u);

    // Records and histogram do not depend on the bands; the accepted cells do.
    EXPECT_EQ(pic.records, wholeRecords.records);
    EXPECT_EQ(0, std::memcmp(bands.lumaHistogram, whole.lumaHistogram, sizeof whole.lumaHistogram));
    EXPECT_EQ(bands.lumaLow, whole.lumaLow);
    EXPECT_EQ(bands.pictureBright, whole.pictureBright);
    EXPECT_EQ(whole.cellCount, 8u); // only the last row pair lies in [200, 230]
    EXPECT_EQ(whole.sumGreen, 8u * 400u);
    EXPECT_EQ(bands.sumGreen, 2u * 300u + 6u * 80u + 16u * 200u + 8u * 400u);
}

// A band larger than what is left: the cursor still advances by the full band size, and the
// next call closes the frame.
TEST(Statistics, LastBandShorterThanRowsPerPass) {
    Picture pic(16, 8);
    pic.Fill({90, 100, 100, 110});
    ImageProcessor p;
    p.SetResolution(16, 8);
    p.SetRowsPerPass(6); // three row pairs per pass, four in the picture
    p.SetRowCursor(0);
    p.CollectStatistics(pic.bayer.data(), pic.records.data());
    EXPECT_EQ(p.rowPairCursor, 3u);
    EXPECT_EQ(p.cellCount, 24u);
    p.CollectStatistics(pic.bayer.data(), pic.records.data());
    EXPECT_EQ(p.rowPairCursor, 6u);
    EXPECT_EQ(p.cellCount, 32u);
    EXPECT_TRUE(pic.CanariesIntact());
    p.CollectStatistics(pic.bayer.data(), pic.records.data());
    EXPECT_EQ(p.rowPairCursor, 0u);
    EXPECT_DOUBLE_EQ(p.gainRed, 200.0 / 110.0 * 0.5);
}

// The whole walk at 352 x 288 in bands of one row pair: 144 passes and one closing.
TEST(Statistics, FullSizeWalkInBandsOfOneRowPair) {
    Picture pic(352, 288);
    uint32_t seed = 12345;
    for (uint32_t j = 0; j < 144; ++j) {
        for (uint32_t k = 0; k < 176; ++k) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t level = static_cast<uint8_t>(60 + (seed >> 16) % 150);
            pic.Set(j, k,
                    {static_cast<uint8_t>(level - 8), level, static_cast<uint8_t>(level + 1),
                     static_cast<uint8_t>(level + 6)});
        }
    }
    ImageProcessor whole;
    RunFrame(whole, pic);
    const std::vector<int16_t> wholeRecords = pic.records;

    ImageProcessor bands;
    bands.SetRowsPerPass(1);
    bands.SetRowCursor(0);
    int passes = 0;
    while (bands.rowPairCursor < 144) {
        bands.CollectStatistics(pic.bayer.data(), pic.records.data());
        ++passes;
    }
    bands.CollectStatistics(pic.bayer.data(), pic.records.data());
    EXPECT_EQ(passes, 144);
    EXPECT_EQ(bands.rowPairCursor, 0u);
    EXPECT_EQ(pic.records, wholeRecords);
    EXPECT_TRUE(pic.CanariesIntact());
    EXPECT_EQ(0, std::memcmp(bands.lumaHistogram, whole.lumaHistogram, sizeof whole.lumaHistogram));
    EXPECT_EQ(bands.lumaLow, whole.lumaLow);
    // Early bands open the window lower, so at least as many cells are accepted as in one pass.
    EXPECT_GE(bands.cellCount, whole.cellCount);
    EXPECT_GT(whole.cellCount, 0u);
}

// Only lumaLow survives from one frame to the next. A frame where no level holds enough cells
// keeps the previous frame's bound, and the bound decides which cells are accepted.
TEST(Statistics, LumaLowCarriesOverFromThePreviousFrame) {
    Picture first(16, 8);
    first.Fill({200, 200, 200, 200});
    Picture second(16, 8);
    second.Fill({250, 250, 250, 250}); // above lumaHigh
    second.Set(1, 1, {150, 150, 150, 150});
    second.Set(2, 6, {150, 150, 150, 150}); // 2 of 32 cells: too few to move the window

    ImageProcessor p;
    RunFrame(p, first);
    ASSERT_EQ(p.lumaLow, 200);
    RunFrame(p, second);
    EXPECT_EQ(p.lumaLow, 200);
    EXPECT_EQ(p.cellCount, 0u);
    EXPECT_DOUBLE_EQ(p.gainRed, 1.0);

    ImageProcessor fresh; // starts from 50
    RunFrame(fresh, second);
    EXPECT_EQ(fresh.lumaLow, 50);
    EXPECT_EQ(fresh.cellCount, 2u);
    EXPECT_EQ(fresh.sumGreen, 600u);
}

// lumaHigh comes from the tuning unchecked. Above 255 the search starts at the histogram's top;
// below 0 it does not run at all.
TEST(Statistics, LumaHighOutsideTheHistogram) {
    Picture pic(16, 8);
    pic.Fill({255, 255, 255, 255});
    ImageProcessor p;
    p.SetLumaHigh(300);
    RunFrame(p, pic);
    EXPECT_EQ(p.lumaLow, 255);
    EXPECT_EQ(p.cellCount, 32u); // 255 <= 300: accepted, but clipped, so nothing summed
    EXPECT_EQ(p.sumGreen, 0u);

    Picture grey(16, 8);
    grey.Fill({128, 128, 128, 128});
    ImageProcessor q;
    q.SetLumaHigh(-1);
    RunFrame(q, grey);
    EXPECT_EQ(q.lumaLow, 50);
    EXPECT_EQ(q.cellCount, 0u);
}

// The first pass of a frame clears the previous frame's histogram, sums and count.
TEST(Statistics, FirstPassStartsTheFrameAfresh) {
    Picture pic(16, 8);
    pic.Fill({90, 100, 100, 110});
    ImageProcessor p;
    RunFrame(p, pic);
    RunFrame(p, pic);
    EXPECT_EQ(p.cellCount, 32u);
    EXPECT_EQ(p.sumRed, 32u * 110u);
    EXPECT_EQ(p.lumaHistogram[100], 32u);
}

} // namespace
} // namespace quvira
