// SPDX-License-Identifier: MIT
// The live source's speed and memory beside the library's own reads, on the demo camera at
// 640 x 480 (a measurement program, not a test):
//   gstreamer_element_bench frames [N]        processor time a frame: Quvira_PC_ReadImage, the
//                                             copy alone, and quvirasrc ! fakesink without a
//                                             clock (as fast as the camera delivers), BGR and RGB
//   gstreamer_element_bench cpu [SECONDS]     processor time at 30 frames a second: the reads
//                                             alone, paced by sleeping, then the element paced on
//                                             the pipeline clock (default 60 s each)
//   gstreamer_element_bench memory [SECONDS]  resident memory at every tenth of a run playing at
//                                             30 frames a second (default 600 s)
// The plugin is registered in this process, as the tests do.
#include "gstreamer/elements.h"
#include "gstreamer/source_common.h"

#include "quvira.h"

#include <gst/gst.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPictureBytes = 640 * 480 * 3;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

void StartCamera() {
    if (!Quvira_Init() || !Quvira_Open(0) || !Quvira_DualMode(0, nullptr, nullptr)) {
        std::fprintf(stderr, "the demo camera did not start\n");
        std::exit(1);
    }
}

GstElement *Launch(const std::string &description) {
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "%s: %s\n", description.c_str(), error ? error->message : "");
        std::exit(1);
    }
    return pipeline;
}

// Plays until the end of the stream; false on an error.
bool PlayToEnd(GstElement *pipeline) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return ended;
}

// Processor seconds (all the process's threads) for `frames` frames through the element without
// a clock.
double ElementRun(int frames, const char *format) {
    GstElement *pipeline =
        Launch("quvirasrc num-buffers=" + std::to_string(frames) +
               " ! video/x-raw,format=" + format + ",width=640,height=480 ! fakesink sync=false");
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), nullptr);
    const double start = ProcessorSeconds();
    const bool ok = PlayToEnd(pipeline);
    const double seconds = ProcessorSeconds() - start;
    gst_object_unref(pipeline);
    if (!ok) {
        std::fprintf(stderr, "the pipeline failed\n");
        std::exit(1);
    }
    return seconds;
}

// The least of five runs of `run` (processor seconds for `count` frames), in microseconds a
// frame. Processor time, not the clock's: on a shared machine the clock also counts the time
// the process waited for a core.
template <typename Run> double Best(int count, Run run) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i)
        best = std::min(best, run() / count * 1e6);
    return best;
}

void Frames(int count) {
    StartCamera();
    std::vector<uint8_t> picture(kPictureBytes), out(kPictureBytes);
    Quvira_PC_ReadImage(picture.data());
    const double read = Best(count, [&] {
        const double start = ProcessorSeconds();
        for (int i = 0; i < count; ++i)
            Quvira_PC_ReadImage(picture.data());
        return ProcessorSeconds() - start;
    });
    std::printf("Quvira_PC_ReadImage 640x480:  %8.1f us a frame\n", read);
    for (bool rgb : {false, true}) {
        const double copy = Best(count, [&] {
            const double start = ProcessorSeconds();
            for (int i = 0; i < count; ++i)
                quvira::gst::CopyTopRowFirst(picture.data(), 640, 480, out.data(), 640 * 3, rgb);
            return ProcessorSeconds() - start;
        });
        std::printf("the copy alone, %s:           %8.1f us a frame (%.1f %% of a read)\n",
                    rgb ? "RGB" : "BGR", copy, copy / read * 100);
    }
    for (const char *format : {"BGR", "RGB"}) {
        // The run of one frame is the pipeline's setting up and ending; the rest is per frame.
        const double one = Best(1, [&] { return ElementRun(1, format); }) / 1e6;
        const double element =
            Best(count, [&] { return std::max(0.0, ElementRun(count + 1, format) - one); });
        std::printf("quvirasrc ! fakesink, %s:     %8.1f us a frame (%+.1f %% on a read)\n", format,
                    element, (element / read - 1) * 100);
    }
}

std::atomic<long> frameCount = 0;

GstPadProbeReturn CountFrame(GstPad *, GstPadProbeInfo *, gpointer) {
    frameCount.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// Plays the element at 30 frames a second for `seconds`; `sample` is called at every tenth.
template <typename Sample> void Play30(double seconds, Sample sample) {
    GstElement *pipeline = Launch("quvirasrc ! video/x-raw,width=640,height=480,framerate=30/1 "
                                  "! fakesink name=sink");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountFrame, nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    const Clock::time_point start = Clock::now();
    for (int tenth = 1; tenth <= 10; ++tenth) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds * tenth / 10));
        sample(tenth);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

void Cpu(double seconds) {
    StartCamera();
    std::vector<uint8_t> picture(kPictureBytes);
    double cpu = ProcessorSeconds();
    Clock::time_point start = Clock::now();
    long reads = 0;
    for (auto next = start; Seconds(start) < seconds; next += std::chrono::microseconds(33333)) {
        std::this_thread::sleep_until(next);
        Quvira_PC_ReadImage(picture.data());
        ++reads;
    }
    const double readsCpu = (ProcessorSeconds() - cpu) / Seconds(start) * 100;
    std::printf("reads alone at 30 a second:  %ld frames in %.1f s, %.2f %% of one core\n", reads,
                Seconds(start), readsCpu);

    cpu = ProcessorSeconds();
    start = Clock::now();
    frameCount = 0;
    Play30(seconds, [](int) {});
    const double elapsed = Seconds(start);
    const double elementCpu = (ProcessorSeconds() - cpu) / elapsed * 100;
    std::printf("quvirasrc at 30 a second:    %ld frames in %.1f s (%.2f a second), %.2f %% of "
                "one core: %.2f %% beside the reads\n",
                frameCount.load(), elapsed, double(frameCount) / elapsed, elementCpu,
                elementCpu - readsCpu);
}

void Memory(double seconds) {
    frameCount = 0;
    Play30(seconds, [&](int tenth) {
        std::printf("%6.0f s  %8ld frames  resident %ld KiB\n", seconds * tenth / 10,
                    frameCount.load(), ResidentKiB());
        std::fflush(stdout);
    });
}

} // namespace

int main(int argc, char **argv) {
    setenv("QUVIRA_MESSAGES", "stderr", 1);
    // The demo camera unpaced, so that the figures are the reads' own cost; the element and the
    // reads alone are paced here where a run asks for a frame rate.
    setenv("QUVIRA_SIM_FPS", "0", 1);
    gst_init(&argc, &argv);
    gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "quvira", "quvira camera",
                               QuviraPluginInit, QUVIRA_VERSION_STRING, "MIT", "quvira", "quvira",
                               "the quvira project");
    const std::string mode = argc > 1 ? argv[1] : "";
    const double value = argc > 2 ? std::atof(argv[2]) : 0;
    if (mode == "frames")
        Frames(value > 0 ? int(value) : 300);
    else if (mode == "cpu")
        Cpu(value > 0 ? value : 60);
    else if (mode == "memory")
        Memory(value > 0 ? value : 600);
    else {
        std::fprintf(stderr, "usage: gstreamer_element_bench frames [N] | cpu [SECONDS] | "
                             "memory [SECONDS]\n");
        return 2;
    }
    return 0;
}
