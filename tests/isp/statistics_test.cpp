// SPDX-License-Identifier: MIT
// White-balance statistics and the gain decision: cell records and their layout, the bright
// window, accepted cells, the decided gains, and what passes from one frame to the next.
#include "isp/image_processor.h"
#include "isp/kernel_table.h"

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

// What one frame measured and decided.
struct Frame {
    WhiteBalanceStatistics s;
    WhiteBalanceGains gains;
};

// The pipeline's steps for one frame at the picture's size: measure, decide, tone.
Frame RunFrame(ImageProcessor &p, Picture &pic) {
    ProcessorTuning t = p.Settings().Tuning();
    t.width = pic.width;
    t.height = pic.height;
    p.Configure(t);
    Frame f;
    f.s = p.Measure(pic.bayer.data(), pic.records.data());
    f.gains = p.Decide(f.s);
    p.ApplyGains(f.gains);
    return f;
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
        const Frame f = RunFrame(p, pic);

        for (uint32_t j = 0; j < pic.height / 2; ++j) {
            for (uint32_t k = 0; k < pic.width / 2; ++k) {
                ASSERT_EQ(pic.G(j, k), c.g) << j << ", " << k;
                ASSERT_EQ(pic.A(j, k), c.a) << j << ", " << k;
                ASSERT_EQ(pic.B(j, k), c.b) << j << ", " << k;
            }
        }
        EXPECT_TRUE(pic.CanariesIntact());
        EXPECT_EQ(f.s.lumaLow, c.lumaLow);
        EXPECT_EQ(p.State().lumaLow, c.lumaLow);
        EXPECT_EQ(f.s.cellCount, c.allAccepted ? pic.Cells() : 0u);
        EXPECT_EQ(f.s.pictureBright, c.bright != 0);
        EXPECT_EQ(f.s.lumaHistogram[c.g], pic.Cells());
        EXPECT_DOUBLE_EQ(f.gains.red, c.gainRed);
        EXPECT_DOUBLE_EQ(f.gains.blue, c.gainBlue);

        // The tone step built the red and blue tables with the gains decided.
        ToneTables expected;
        expected.Build(0.65, {c.gainRed, c.gainBlue});
        EXPECT_EQ(0, std::memcmp(p.Tones().Red(), expected.Red(), 256));
        EXPECT_EQ(0, std::memcmp(p.Tones().Blue(), expected.Blue(), 256));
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
    ProcessorTuning t;
    t.statisticsAngleDegrees = 0.0;
    ImageProcessor p(t);
    RunFrame(p, pic);
    EXPECT_EQ(pic.A(0, 0), 20);
    EXPECT_EQ(pic.B(0, 0), -7);
    t.statisticsScale = 0.5;
    p.Configure(t);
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
    const Frame f = RunFrame(p, pic);
    ASSERT_EQ(pic.G(3, 5), 230);
    ASSERT_EQ(pic.A(3, 5), -39);
    ASSERT_EQ(pic.B(3, 5), 6);
    EXPECT_EQ(f.s.lumaLow, 200);
    const uint32_t cells = pic.Cells();
    EXPECT_EQ(f.s.cellCount, cells);
    EXPECT_EQ(f.s.sumBlue, 200u * (cells - 1));
    EXPECT_EQ(f.s.sumGreen, 400u * (cells - 1));
    EXPECT_EQ(f.s.sumRed, 200u * (cells - 1));
}

// A dark picture whose few neutral cells fall below the minimum share keeps neutral gains,
// although its sums alone would give 0.909 and 1.111.
TEST(Statistics, TooFewCellsInADarkPictureGiveNeutralGains) {
    Picture pic(32, 32);       // 256 cells
    pic.Fill({60, 10, 10, 0}); // B 38: never accepted
    pic.Set(2, 3, {90, 100, 100, 110});
    pic.Set(9, 12, {90, 100, 100, 110});
    ImageProcessor p;
    const Frame f = RunFrame(p, pic);
    EXPECT_EQ(f.s.lumaLow, 10);
    EXPECT_EQ(f.s.cellCount, 2u); // 2 / 256 is below 0.01
    EXPECT_EQ(f.s.sumRed, 220u);
    EXPECT_FALSE(f.s.pictureBright); // mean level (200 + 254 x 10) / 256 = 10
    EXPECT_DOUBLE_EQ(f.gains.red, 1.0);
    EXPECT_DOUBLE_EQ(f.gains.blue, 1.0);

    // The same cells in a picture that is bright enough: the sums decide.
    Picture bright(32, 32);
    bright.Fill({200, 60, 60, 0}); // g 60, B far outside the window
    bright.Set(2, 3, {90, 100, 100, 110});
    bright.Set(9, 12, {90, 100, 100, 110});
    ImageProcessor q;
    const Frame g = RunFrame(q, bright);
    EXPECT_EQ(g.s.cellCount, 2u);
    EXPECT_TRUE(g.s.pictureBright);
    EXPECT_DOUBLE_EQ(g.gains.red, 400.0 / 220.0 * 0.5);
    EXPECT_DOUBLE_EQ(g.gains.blue, 400.0 / 180.0 * 0.5);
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
        ProcessorTuning t;
        t.gainLimits = {c.redMax, c.redMin, c.blueMax, c.blueMin};
        ImageProcessor p(t);
        const Frame f = RunFrame(p, pic);
        EXPECT_DOUBLE_EQ(f.gains.red, c.gainRed) << c.redMax << " / " << c.redMin;
        EXPECT_DOUBLE_EQ(f.gains.blue, c.gainBlue) << c.blueMax << " / " << c.blueMin;
    }
}

// 16 x 8 picture: four row pairs of eight cells, 32 cells; the bright window needs more than
// 0.08 x 32 = 2.56 cells, counted over the whole frame.
TEST(Statistics, BrightWindowCountsTheWholeFrame) {
    Picture pic(16, 8);
    pic.Fill({100, 100, 100, 100});
    for (uint32_t k = 0; k < 8; ++k) {
        pic.Set(3, k, {200, 200, 200, 200}); // the last row pair is the brightest
    }
    // Row pair 0: two cells at 150, six at 40. Two of 32 cells are not enough for a window at
    // 150; the eight cells at 200 are.
    for (uint32_t k = 0; k < 8; ++k) {
        pic.Set(0, k, k < 2 ? Cell{150, 150, 150, 150} : Cell{40, 40, 40, 40});
    }
    ImageProcessor p;
    const Frame f = RunFrame(p, pic);
    EXPECT_EQ(f.s.lumaLow, 200);
    EXPECT_EQ(f.s.cellCount, 8u); // only the last row pair lies in [200, 230]
    EXPECT_EQ(f.s.sumGreen, 8u * 400u);
    EXPECT_EQ(f.s.lumaHistogram[150], 2u);
    EXPECT_EQ(f.s.lumaHistogram[40], 6u);
    EXPECT_EQ(f.s.lumaHistogram[100], 16u);
    EXPECT_EQ(f.s.lumaHistogram[200], 8u);
    EXPECT_TRUE(pic.CanariesIntact());
}

// The whole picture at 352 x 288: every record written, none past the end, and the records the
// same whatever the frame before left in the processor.
TEST(Statistics, FullSizePicture) {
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
    ImageProcessor first;
    const Frame f = RunFrame(first, pic);
    EXPECT_TRUE(pic.CanariesIntact());
    for (uint32_t j = 0; j < 144; ++j) {
        for (uint32_t k = 0; k < 176; ++k) {
            ASSERT_NE(pic.G(j, k), kCanary) << j << ", " << k;
        }
    }
    EXPECT_GT(f.s.cellCount, 0u);
    uint32_t counted = 0;
    for (uint32_t n : f.s.lumaHistogram)
        counted += n;
    EXPECT_EQ(counted, pic.Cells());

    const std::vector<int16_t> records = pic.records;
    const Frame again = RunFrame(first, pic);
    EXPECT_EQ(pic.records, records);
    EXPECT_EQ(again.s.cellCount, f.s.cellCount);
    EXPECT_EQ(again.gains.red, f.gains.red);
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
    ASSERT_EQ(RunFrame(p, first).s.lumaLow, 200);
    const Frame f = RunFrame(p, second);
    EXPECT_EQ(f.s.lumaLow, 200);
    EXPECT_EQ(p.State().lumaLow, 200);
    EXPECT_EQ(f.s.cellCount, 0u);
    EXPECT_DOUBLE_EQ(f.gains.red, 1.0);

    ImageProcessor fresh; // starts from 50
    const Frame g = RunFrame(fresh, second);
    EXPECT_EQ(g.s.lumaLow, 50);
    EXPECT_EQ(g.s.cellCount, 2u);
    EXPECT_EQ(g.s.sumGreen, 600u);

    // The measurement itself keeps nothing: the bound comes in as an argument.
    ProcessorTuning t;
    t.width = 16;
    t.height = 8;
    const ProcessorSettings settings(t);
    const WhiteBalanceStatistics kept =
        MeasureWhiteBalance(PictureKernelsAt(CpuLevel::Scalar), settings.Statistics(),
                            second.bayer.data(), second.records.data(), 200);
    EXPECT_EQ(kept.lumaLow, 200);
    EXPECT_EQ(kept.cellCount, 0u);
}

// lumaHigh comes from the tuning unchecked. Above 255 the search starts at the histogram's top;
// below 0 it does not run at all.
TEST(Statistics, LumaHighOutsideTheHistogram) {
    Picture pic(16, 8);
    pic.Fill({255, 255, 255, 255});
    ProcessorTuning t;
    t.lumaHigh = 300;
    ImageProcessor p(t);
    const Frame f = RunFrame(p, pic);
    EXPECT_EQ(f.s.lumaLow, 255);
    EXPECT_EQ(f.s.cellCount, 32u); // 255 <= 300: accepted, but clipped, so nothing summed
    EXPECT_EQ(f.s.sumGreen, 0u);

    Picture grey(16, 8);
    grey.Fill({128, 128, 128, 128});
    t.lumaHigh = -1;
    ImageProcessor q(t);
    const Frame g = RunFrame(q, grey);
    EXPECT_EQ(g.s.lumaLow, 50);
    EXPECT_EQ(g.s.cellCount, 0u);
}

// A second frame starts afresh: nothing of the first frame's histogram, sums or count remains.
TEST(Statistics, EachFrameStartsAfresh) {
    Picture pic(16, 8);
    pic.Fill({90, 100, 100, 110});
    ImageProcessor p;
    RunFrame(p, pic);
    const Frame f = RunFrame(p, pic);
    EXPECT_EQ(f.s.cellCount, 32u);
    EXPECT_EQ(f.s.sumRed, 32u * 110u);
    EXPECT_EQ(f.s.lumaHistogram[100], 32u);
}

} // namespace
} // namespace quvira
