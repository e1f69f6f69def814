// SPDX-License-Identifier: MIT
// main of the pipeline benchmark: runs the benchmarks as usual, then prints, for every kernel level
// that ran, each of our stages as a ratio to the reference libraries timed in the same run (CPU
// time per iteration, the median over repetitions when there are several), beside the goal for
// that ratio and, where the avx2 level ran too, beside the stage's time at avx2.
#include "cpu/cpu_level.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const double us =
                run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMillisecond  ? 1000.0
                                            : run.time_unit == benchmark::kNanosecond ? 0.001
                                                                                      : 1.0);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    medians_[name] = us;
                }
            } else {
                samples_[name].push_back(us);
            }
            const auto allocations = run.counters.find("heapAllocsPerFrame");
            if (allocations != run.counters.end()) {
                allocations_[name] = std::max(allocations_[name], allocations->second.value);
            }
        }
    }

    // Median CPU microseconds per iteration of a benchmark, or a negative value when it did not
    // run.
    double Time(const std::string &name) const {
        if (auto m = medians_.find(name); m != medians_.end()) {
            return m->second;
        }
        auto s = samples_.find(name);
        if (s == samples_.end() || s->second.empty()) {
            return -1.0;
        }
        std::vector<double> v = s->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    void PrintRatios() const {
        for (quvira::CpuLevel level : quvira::kCpuLevels)
            PrintRatios(level);
        for (const auto &[name, count] : allocations_) {
            std::printf("heap allocations per frame, %s: %.0f\n", name.c_str(), count);
        }
    }

    // The table of one level; nothing when no stage ran at it.
    void PrintRatios(quvira::CpuLevel level) const {
        struct Row {
            const char *stage;
            std::string ours; // without the level argument
            std::string reference;
            double goal;
        };
        const std::string at = "/level:" + std::to_string(static_cast<int>(level));
        const std::string atAvx2 =
            "/level:" + std::to_string(static_cast<int>(quvira::CpuLevel::Avx2));
        bool header = false;
        for (const char *width : {"640", "320", "160"}) {
            const std::string w = std::string("width:") + width;
            const std::string ea = "Reference/OpenCVEdgeAware/" + w;
            const std::string bl = "Reference/OpenCVBilinear/" + w;
            const std::string tj = "Reference/TurboJpegDecode/" + w;
            // The goals are those of the avx2 level; at sse2 the goal is the last column, each
            // stage within 1.6x of its avx2 time.
            const Row rows[] = {
                {"ProcessFrame, compressed, edge-directed",
                 "ProcessFrameWhole/" + w + "/decoderMode:9/variant:1", ea, 2.5},
                {"ProcessFrame, compressed, edge-directed",
                 "ProcessFrameWhole/" + w + "/decoderMode:9/variant:1", tj, 0.6},
                {"edge-directed interpolation", "InterpolationStage/" + w + "/variant:1", ea, 1.2},
                {"bilinear interpolation", "InterpolationStage/" + w + "/variant:0", bl, 1.0},
                {"statistics", "StatisticsStage/" + w, ea, 0.3},
                {"compressed decode", "DecodeStage/" + w + "/decoderMode:9", tj, 0.5},
            };
            for (const Row &row : rows) {
                const double ours = Time(row.ours + at), reference = Time(row.reference);
                if (ours < 0 || reference <= 0) {
                    continue;
                }
                if (!header) {
                    std::printf("\nRatios to the reference libraries in this run (CPU time, kernel "
                                "level %s)\n",
                                quvira::CpuLevelName(level));
                    std::printf("%-48s %10s  %-28s %10s %8s %7s %8s\n", "stage", "ours us",
                                "reference", "ref us", "ratio", "goal", "vs avx2");
                    header = true;
                }
                const double avx2 = Time(row.ours + atAvx2);
                char versus[16] = "";
                if (avx2 > 0) {
                    std::snprintf(versus, sizeof versus, "%7.2fx", ours / avx2);
                }
                std::printf("%-48s %10.1f  %-28s %10.1f %7.2fx %6.1fx %8s\n",
                            (row.stage + std::string(" ") + width).c_str(), ours,
                            row.reference.substr(0, row.reference.find('/' + w)).c_str() + 10,
                            reference, ours / reference, row.goal, versus);
            }
        }
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> allocations_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
