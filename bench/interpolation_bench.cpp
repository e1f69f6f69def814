// SPDX-License-Identifier: MIT
// Speed of the two colour interpolations at the three picture sizes, with the work area and the
// Bayer picture placed in one working block as the camera state lays them out.
#include "isp/image_processor.h"
#include "isp/interpolation.h"
#include "pipeline/stored_picture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using quvira::ImageProcessor;

// A picture with smooth shading, edges and noise, so that both green directions are taken.
void FillScene(uint8_t *bayer, int width, int height) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> jitter(-8, 8);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            int v = 40 + (120 * c) / width + (60 * r) / height + jitter(rng);
            if (c > width / 3 && r < 2 * height / 3) {
                v += 60;
            }
            bayer[(r + 3) * (width + 6) + c + 3] = static_cast<uint8_t>(v < 0     ? 0
                                                                        : v > 255 ? 255
                                                                                  : v);
        }
    }
}

// EdgeDirected and Bilinear run through the processor as the pipeline calls them (the faster
// kernels); EdgeDirectedPlain and BilinearPlain are the plain per-pixel versions those kernels are
// checked against.
enum class Method { EdgeDirected, EdgeDirectedPlain, Bilinear, BilinearPlain };

void BM_Interpolate(benchmark::State &state, Method method) {
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    std::vector<uint8_t> block(quvira::kWorkBlockSize);
    std::vector<uint8_t> output(static_cast<size_t>(width) * height * 3);
    uint8_t *work = block.data();
    uint8_t *bayer = block.data() + quvira::kFrameAreaOffset;
    FillScene(bayer, width, height);

    quvira::ProcessorTuning tuning;
    tuning.width = static_cast<uint32_t>(width);
    tuning.height = static_cast<uint32_t>(height);
    tuning.flipVertical = true;
    const ImageProcessor processor(tuning);
    const bool bilinear = method == Method::Bilinear || method == Method::BilinearPlain;
    const quvira::Interpolation interpolation =
        bilinear ? quvira::Interpolation::Bilinear : quvira::Interpolation::EdgeDirected;
    const quvira::InterpolationSettings settings =
        processor.InterpolationSettingsFor(interpolation);

    for (auto _ : state) {
        // The bilinear method maps the Bayer picture in place, so later rounds see mapped
        // samples; its cost does not depend on the values.
        if (method == Method::EdgeDirectedPlain) {
            quvira::InterpolateEdgeDirectedPlain(bayer, output.data(), work, settings);
        } else if (method == Method::BilinearPlain) {
            quvira::InterpolateBilinearPlain(bayer, output.data(), work, settings);
        } else {
            processor.Interpolate(interpolation, bayer, output.data(), work);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

BENCHMARK_CAPTURE(BM_Interpolate, EdgeDirected, Method::EdgeDirected)
    ->Arg(640)
    ->Arg(320)
    ->Arg(160)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Interpolate, EdgeDirectedPlain, Method::EdgeDirectedPlain)
    ->Arg(640)
    ->Arg(320)
    ->Arg(160)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Interpolate, Bilinear, Method::Bilinear)
    ->Arg(640)
    ->Arg(320)
    ->Arg(160)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_Interpolate, BilinearPlain, Method::BilinearPlain)
    ->Arg(640)
    ->Arg(320)
    ->Arg(160)
    ->Unit(benchmark::kMicrosecond);

} // namespace
