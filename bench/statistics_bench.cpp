// SPDX-License-Identifier: MIT
// Speed of the white-balance statistics and of the tone-table rebuilds at 640 x 480.
#include "isp/image_processor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// A bordered Bayer picture with a fixed pseudo-random, mostly neutral content, so that the
// windows accept a realistic share of cells.
std::vector<uint8_t> MakeBayer() {
    std::vector<uint8_t> bayer(static_cast<size_t>(kWidth + 6) * (kHeight + 6), 0);
    uint32_t seed = 0x1234567u;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t base = 40 + (y * 160 / kHeight) + ((x / 32) % 4) * 10;
            bayer[(y + 3) * (kWidth + 6) + x + 3] = static_cast<uint8_t>(base + (seed >> 28));
        }
    }
    return bayer;
}

// One frame as the pipeline runs it: the measurement of the whole picture, the gain decision and
// the red and blue tone tables for the gains.
void BM_CollectStatisticsFrame(benchmark::State &state) {
    const std::vector<uint8_t> bayer = MakeBayer();
    std::vector<int16_t> records(3 * kWidth * kHeight / 4);
    quvira::ProcessorTuning tuning;
    tuning.width = kWidth;
    tuning.height = kHeight;
    quvira::ImageProcessor p(tuning);
    for (auto _ : state) {
        p.ApplyGains(p.Decide(p.Measure(bayer.data(), records.data())));
        benchmark::DoNotOptimize(records.data());
        benchmark::DoNotOptimize(p.State().gains);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CollectStatisticsFrame)->Unit(benchmark::kMicrosecond);

// The measurement alone, without the decision and the tables: as the pipeline runs it (the
// active kernel level), and with the plain cell-by-cell rows it is checked against.
void BM_CollectStatisticsPass(benchmark::State &state, bool plain) {
    const std::vector<uint8_t> bayer = MakeBayer();
    std::vector<int16_t> records(3 * kWidth * kHeight / 4);
    quvira::ProcessorTuning tuning;
    tuning.width = kWidth;
    tuning.height = kHeight;
    quvira::ImageProcessor p(tuning);
    for (auto _ : state) {
        const quvira::WhiteBalanceStatistics statistics =
            plain ? p.MeasureAt(quvira::CpuLevel::Scalar, bayer.data(), records.data())
                  : p.Measure(bayer.data(), records.data());
        benchmark::DoNotOptimize(records.data());
        benchmark::DoNotOptimize(statistics.cellCount);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK_CAPTURE(BM_CollectStatisticsPass, Fast, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CollectStatisticsPass, Plain, true)->Unit(benchmark::kMicrosecond);

// The per-frame rebuild: red and blue tables (512 power evaluations).
void BM_ToneTableRebuildGains(benchmark::State &state) {
    quvira::ToneTables tables;
    double red = 0.8;
    for (auto _ : state) {
        red = red < 1.2 ? red + 0.01 : 0.8;
        tables.Build(0.65, {red, 1.4});
        benchmark::DoNotOptimize(tables.Red());
        benchmark::DoNotOptimize(tables.Blue());
    }
}
BENCHMARK(BM_ToneTableRebuildGains)->Unit(benchmark::kMicrosecond);

// All three tables (768 power evaluations), as on a gamma change.
void BM_ToneTableRebuildGamma(benchmark::State &state) {
    quvira::ToneTables tables;
    double g = 0.5;
    for (auto _ : state) {
        g = g < 0.8 ? g + 0.01 : 0.5;
        tables.Build(g, {1.0, 1.0});
        benchmark::DoNotOptimize(tables.Green());
    }
}
BENCHMARK(BM_ToneTableRebuildGamma)->Unit(benchmark::kMicrosecond);

} // namespace
