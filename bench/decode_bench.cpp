// SPDX-License-Identifier: MIT
// Decoder speed: a 640 x 480 compressed picture of a natural-looking scene, the raw copy beside
// it, the packet table build, and the encoder.
#include "decode/code_table_builder.h"
#include "decode/frame_decoder.h"
#include "decode/frame_encoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr uint16_t kWidth = 640;
constexpr uint16_t kHeight = 480;

// A Bayer mosaic of an outdoor-like scene: a sky gradient, a textured field, a dark tree trunk
// and a bright sign with hard edges, with each site scaled by its colour's response and a little
// sensor noise.
std::vector<uint8_t> Scene() {
    std::vector<uint8_t> samples(size_t{kWidth} * kHeight);
    std::mt19937 random(4711);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double r, g, b;
            if (y < 200) { // sky
                r = 110 + y * 0.2;
                g = 150 + y * 0.15;
                b = 220 - y * 0.1;
            } else { // field with grass texture
                const double grass = 15 * ((x * 7 + y * 13) % 23) / 23.0;
                r = 70 + grass;
                g = 120 + grass + (y - 200) * 0.1;
                b = 50 + grass / 2;
            }
            if (x > 100 && x < 140 && y > 120) { // tree trunk
                r = 60 + (x % 5) * 2;
                g = 45;
                b = 30;
            }
            if (x > 380 && x < 520 && y > 260 && y < 340) { // sign with lettering
                const bool ink = ((x / 6) % 3 == 0) && ((y / 8) % 2 == 0);
                r = ink ? 20 : 240;
                g = ink ? 20 : 235;
                b = ink ? 30 : 225;
            }
            // Blue top left, green top right and bottom left, red bottom right.
            const double value =
                (y % 2 == 0) ? (x % 2 == 0 ? b * 0.8 : g) : (x % 2 == 0 ? g : r * 0.9);
            const double v = value + noise(random);
            samples[static_cast<size_t>(y) * kWidth + x] =
                static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return samples;
}

// The compressed decode, with the fast rows (`fast` 1, at the active processor level) or with the
// plain loop that checks every byte request (`fast` 0), which it must equal.
void DecodeCompressed(benchmark::State &state) {
    const bool fast = state.range(0) != 0;
    const std::vector<uint8_t> payload = quvira::EncodeFrame(Scene().data(), kWidth, kHeight);
    std::vector<uint8_t> bayer(size_t{kWidth + 6} * (kHeight + 6));
    quvira::FrameDecoder decoder;
    decoder.SetGeometry(kWidth, kHeight);
    if (!decoder.SetMode(9)) {
        state.SkipWithError("packet tables could not be built");
        return;
    }
    for (auto _ : state) {
        const auto length = static_cast<uint32_t>(payload.size());
        const uint32_t n =
            fast ? decoder.Decode(payload.data(), bayer.data(), length).samples
                 : decoder.DecodeCheckingEveryRow(payload.data(), bayer.data(), length).samples;
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(DecodeCompressed)->ArgName("fast")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void DecodeRaw(benchmark::State &state) {
    const std::vector<uint8_t> payload = Scene();
    std::vector<uint8_t> bayer(size_t{kWidth + 6} * (kHeight + 6));
    quvira::FrameDecoder decoder;
    decoder.SetGeometry(kWidth, kHeight);
    decoder.SetMode(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            decoder.Decode(payload.data(), bayer.data(), static_cast<uint32_t>(payload.size()))
                .samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(DecodeRaw)->Unit(benchmark::kMicrosecond);

void BuildPacketTables(benchmark::State &state) {
    quvira::CodeTableBuilder builder;
    builder.BuildCodeTree();
    for (auto _ : state) {
        const bool built = builder.BuildPacketTables();
        benchmark::DoNotOptimize(built);
        benchmark::DoNotOptimize(builder.packet);
    }
    state.SetItemsProcessed(state.iterations() * quvira::CodeTableBuilder::kEntryCount);
}
BENCHMARK(BuildPacketTables)->Unit(benchmark::kMicrosecond);

void EncodeScene(benchmark::State &state) {
    const std::vector<uint8_t> scene = Scene();
    for (auto _ : state) {
        std::vector<uint8_t> payload = quvira::EncodeFrame(scene.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(EncodeScene)->Unit(benchmark::kMillisecond);

} // namespace
