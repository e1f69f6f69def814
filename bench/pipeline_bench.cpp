// SPDX-License-Identifier: MIT
// Cost of one frame through the image pipeline, whole and stage by stage, in the library's
// working-block layout: the repacked frame and the work area at the block's start, the Bayer
// picture at kFrameAreaOffset. Every stage runs at each kernel level this processor has (argument
// `level`, cpu/cpu_level.h), or only at the level QUVIRA_CPU names.
#include "pipeline/image_pipeline.h"
#include "pipeline/stored_picture.h"

#include "cpu/cpu_level.h"

#include "decode/frame_decoder.h"
#include "decode/frame_encoder.h"
#include "decode/stored_format.h"
#include "isp/image_processor.h"

#include <benchmark/benchmark.h>

#if defined(QUVIRA_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if defined(QUVIRA_BENCH_TURBOJPEG)
#include <turbojpeg.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <vector>

// Every heap allocation of the program is counted, so that the frame benchmark can show how many
// a frame makes. The replacements pair malloc with free themselves, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<uint64_t> heapAllocations{0};
}

void *operator new(size_t size) {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace quvira {
namespace {

// The levels the stages run at: QUVIRA_CPU's alone when it is set, otherwise every level here.
std::vector<int64_t> BenchLevels() {
    if (const char *name = std::getenv("QUVIRA_CPU")) {
        if (const std::optional<CpuLevel> level = ParseCpuLevel(name))
            SetActiveCpuLevel(*level);
        return {static_cast<int64_t>(ActiveCpuLevel())};
    }
    std::vector<int64_t> levels;
    for (CpuLevel level : kCpuLevels) {
        if (CpuLevelAvailable(level))
            levels.push_back(static_cast<int64_t>(level));
    }
    return levels;
}

// Makes the benchmark's level argument the active one; every stage reads it per call.
void UseLevel(const benchmark::State &state, int index) {
    SetActiveCpuLevel(static_cast<CpuLevel>(state.range(index)));
}

// A sensor picture with gradients, a colour cast per site and noise, so that the compressed
// code sees realistic differences and the edge test takes both directions.
std::vector<uint8_t> Scene(uint32_t width, uint32_t height) {
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height);
    uint32_t state = 0x1234567u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            int v = 40 + static_cast<int>(x * 140 / width) + static_cast<int>(y * 50 / height);
            v += (x / 16 + y / 16) % 2 ? 25 : 0; // edges
            v += y % 2 && x % 2 ? 15 : (y % 2 == 0 && x % 2 == 0 ? -10 : 0);
            v += static_cast<int>((state >> 24) % 12);
            samples[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return samples;
}

// One picture size, payload kind and variant, set up as the picture-reading path leaves it.
struct FrameSetup {
    FrameSetup(int64_t width, int64_t decoderMode, int64_t variant)
        : width(static_cast<uint32_t>(width)), height(static_cast<uint32_t>(width * 3 / 4)),
          block(kWorkBlockSize), stats(kStatisticsBufferSize / 2),
          output(static_cast<size_t>(3) * width * height) {
        const std::vector<uint8_t> samples = Scene(this->width, height);
        const std::vector<uint8_t> payload =
            decoderMode == 9 ? EncodeFrame(samples.data(), static_cast<uint16_t>(this->width),
                                           static_cast<uint16_t>(height))
                             : samples;
        std::vector<uint8_t> stored = payload;
        stored.insert(stored.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
        uint8_t info[kInfoSize] = {};
        info[kInfoFlagsIndex] = decoderMode == 9 ? kInfoCompressedBit : 0;
        stored.insert(stored.end(), std::begin(info), std::end(info));
        repacked.resize(stored.size() + kRepackedExtra);
        BuildRepackedFrame(repacked.data(), stored.data(), static_cast<uint32_t>(stored.size()),
                           info);

        pipeline.SetOutputOrientation(1, 0);
        pipeline.SetResolutionMode(*ResolutionModeOfSize(this->width, height));
        pipeline.ChooseInterpolation(variant == 1 ? Interpolation::EdgeDirected
                                                  : Interpolation::Bilinear);
        pipeline.SetDecoderMode(static_cast<uint32_t>(decoderMode));

        frame.length = static_cast<int32_t>(repacked.size());
        frame.data = block.data();
        frame.bayer = block.data() + kFrameAreaOffset;
        frame.scratch = block.data();
        frame.stats = stats.data();
        LoadFrame();
    }

    // The work area overwrites the repacked frame (and, at 640 x 480, the Bayer picture), so
    // every frame starts from a fresh copy, as after reading a stored picture.
    void LoadFrame() { std::memcpy(block.data(), repacked.data(), repacked.size()); }

    int64_t Pixels() const { return static_cast<int64_t>(width) * height; }

    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> block;
    std::vector<int16_t> stats;
    std::vector<uint8_t> output;
    std::vector<uint8_t> repacked;
    ImagePipeline pipeline;
    FrameDescriptor frame;
};

void ProcessFrameWhole(benchmark::State &state) {
    UseLevel(state, 3);
    FrameSetup setup(state.range(0), state.range(1), state.range(2));
    uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.LoadFrame();
        state.ResumeTiming();
        const uint64_t before = heapAllocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(setup.pipeline.ProcessFrame(setup.frame, setup.output.data()));
        benchmark::ClobberMemory();
        allocations += heapAllocations.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * setup.Pixels());
    state.counters["heapAllocsPerFrame"] = benchmark::Counter(
        static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

// The decoder alone, as ProcessFrame calls it.
void DecodeStage(benchmark::State &state) {
    UseLevel(state, 2);
    FrameSetup setup(state.range(0), state.range(1), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup.pipeline.decoder
                                     ->Decode(setup.frame.data + 6, setup.frame.bayer,
                                              static_cast<uint32_t>(setup.frame.length - 14))
                                     .samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * setup.Pixels());
}

// The white-balance measurement of the whole picture, the gain decision and the tone tables.
void StatisticsStage(benchmark::State &state) {
    UseLevel(state, 1);
    FrameSetup setup(state.range(0), 0, 1);
    setup.pipeline.decoder->Decode(setup.frame.data + 6, setup.frame.bayer,
                                   static_cast<uint32_t>(setup.frame.length - 14));
    ImageProcessor &processor = *setup.pipeline.processor;
    for (auto _ : state) {
        processor.ApplyGains(
            processor.Decide(processor.Measure(setup.frame.bayer, setup.frame.stats)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * setup.Pixels());
}

// The interpolation of the chosen variant on a decoded picture, in the same layout.
void InterpolationStage(benchmark::State &state) {
    UseLevel(state, 2);
    FrameSetup setup(state.range(0), 0, state.range(1));
    setup.pipeline.decoder->Decode(setup.frame.data + 6, setup.frame.bayer,
                                   static_cast<uint32_t>(setup.frame.length - 14));
    const size_t bayerBytes = static_cast<size_t>(setup.width + 6) * (setup.height + 6);
    const std::vector<uint8_t> decoded(setup.frame.bayer, setup.frame.bayer + bayerBytes);
    ImageProcessor &processor = *setup.pipeline.processor;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(setup.frame.bayer, decoded.data(), bayerBytes);
        state.ResumeTiming();
        processor.Interpolate(state.range(1) == 1 ? Interpolation::EdgeDirected
                                                  : Interpolation::Bilinear,
                              setup.frame.bayer, setup.output.data(), setup.frame.scratch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * setup.Pixels());
}

BENCHMARK(ProcessFrameWhole)
    ->ArgsProduct({{640, 320, 160}, {0, 9}, {1, 0}, BenchLevels()})
    ->ArgNames({"width", "decoderMode", "variant", "level"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeStage)
    ->ArgsProduct({{640, 320, 160}, {0, 9}, BenchLevels()})
    ->ArgNames({"width", "decoderMode", "level"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(StatisticsStage)
    ->ArgsProduct({{640, 320, 160}, BenchLevels()})
    ->ArgNames({"width", "level"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(InterpolationStage)
    ->ArgsProduct({{640, 320, 160}, {1, 0}, BenchLevels()})
    ->ArgNames({"width", "variant", "level"})
    ->Unit(benchmark::kMicrosecond);

#if defined(QUVIRA_BENCH_OPENCV)
// OpenCV's demosaic of the same sensor picture, one thread. Blue at (0, 0) is OpenCV's "RG"
// layout; _EA is its edge-aware method, the plain code its bilinear one.
void OpenCvDemosaic(benchmark::State &state, int code) {
    cv::setNumThreads(1);
    const uint32_t width = static_cast<uint32_t>(state.range(0));
    const uint32_t height = width * 3 / 4;
    std::vector<uint8_t> samples = Scene(width, height);
    const cv::Mat bayer(static_cast<int>(height), static_cast<int>(width), CV_8UC1, samples.data());
    cv::Mat bgr(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(bayer, bgr, code);
        benchmark::DoNotOptimize(bgr.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}
BENCHMARK_CAPTURE(OpenCvDemosaic, EdgeAware, cv::COLOR_BayerRG2BGR_EA)
    ->Name("Reference/OpenCVEdgeAware")
    ->ArgNames({"width"})
    ->Args({640})
    ->Args({320})
    ->Args({160})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenCvDemosaic, Bilinear, cv::COLOR_BayerRG2BGR)
    ->Name("Reference/OpenCVBilinear")
    ->ArgNames({"width"})
    ->Args({640})
    ->Args({320})
    ->Args({160})
    ->Unit(benchmark::kMicrosecond);
#endif

#if defined(QUVIRA_BENCH_TURBOJPEG)
// libjpeg-turbo's decode of the same scene: our finished picture of the compressed frame, encoded
// at quality 90 with 4:2:0 chroma, decoded to BGR.
void TurboJpegDecode(benchmark::State &state) {
    FrameSetup setup(state.range(0), 9, 1);
    setup.pipeline.ProcessFrame(setup.frame, setup.output.data());
    tjhandle encoder = tjInitCompress();
    tjhandle decoder = tjInitDecompress();
    unsigned char *jpeg = nullptr;
    unsigned long jpegSize = 0;
    if (encoder == nullptr || decoder == nullptr ||
        tjCompress2(encoder, setup.output.data(), static_cast<int>(setup.width), 0,
                    static_cast<int>(setup.height), TJPF_BGR, &jpeg, &jpegSize, TJSAMP_420, 90,
                    0) != 0) {
        state.SkipWithError("libjpeg-turbo could not encode the scene");
    } else {
        std::vector<uint8_t> decoded(setup.output.size());
        for (auto _ : state) {
            tjDecompress2(decoder, jpeg, jpegSize, decoded.data(), static_cast<int>(setup.width), 0,
                          static_cast<int>(setup.height), TJPF_BGR, 0);
            benchmark::DoNotOptimize(decoded.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * setup.Pixels());
        state.counters["jpegBytes"] = static_cast<double>(jpegSize);
    }
    tjFree(jpeg);
    if (encoder != nullptr) {
        tjDestroy(encoder);
    }
    if (decoder != nullptr) {
        tjDestroy(decoder);
    }
}
BENCHMARK(TurboJpegDecode)
    ->Name("Reference/TurboJpegDecode")
    ->ArgNames({"width"})
    ->Args({640})
    ->Args({320})
    ->Args({160})
    ->Unit(benchmark::kMicrosecond);
#endif

} // namespace
} // namespace quvira
