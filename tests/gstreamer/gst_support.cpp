// SPDX-License-Identifier: MIT
// What the plugin's tests share.
#include "tests/gstreamer/gst_support.h"

#include <gst/video/video.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace quvira::testing {

// Registers the plugin once per process, plays parsed pipelines and copies what reaches the
// appsink into Frame values that outlive the GStreamer objects. StartGStreamer has to come before
// a Pipeline, since parsing needs gst_init and the registered elements. Run handles a whole play
// itself, while SetState, Pull and WaitEnd let a test go step by step. Errors come from the
// pipeline's one bus, where a message popped by one call is gone for the next. The remaining
// helpers run the command and bring its BMP pixels into a frame's layout.
void StartGStreamer() {
    static bool started = [] {
        setenv("QUVIRA_MESSAGES", "stderr", 1);
        gst_init(nullptr, nullptr);
        return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "quvira",
                                          "quvira camera", QuviraPluginInit, "1.0", "MIT", "quvira",
                                          "quvira", "the quvira project") != 0;
    }();
    ASSERT_TRUE(started);
}

Pipeline::Pipeline(const std::string &description) {
    GError *error = nullptr;
    pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(error, nullptr) << description << ": " << (error ? error->message : "");
    if (error)
        g_error_free(error);
}

Pipeline::~Pipeline() {
    if (!pipeline)
        return;
    // An element must be in the NULL state before its last reference goes; this also stops the
    // streaming threads.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

GstElement *Pipeline::Element(const char *name) const {
    GstElement *element = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (element)
        gst_object_unref(element); // the pipeline keeps it
    return element;
}

GstStateChangeReturn Pipeline::SetState(GstState state) {
    return gst_element_set_state(pipeline, state);
}

namespace {

Frame FrameOf(GstSample *sample, GstElement *pipeline) {
    Frame frame;
    // Read before the copying below, so its cost does not count. Running time is clock time minus
    // base time: clock 105 s and base 100 s give 5 s. Without a clock yet, `taken` stays
    // GST_CLOCK_TIME_NONE.
    if (GstClock *clock = gst_element_get_clock(pipeline)) {
        frame.taken = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline);
        gst_object_unref(clock);
    }
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    frame.width = GST_VIDEO_INFO_WIDTH(&info);
    frame.height = GST_VIDEO_INFO_HEIGHT(&info);
    frame.format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
    frame.rateN = GST_VIDEO_INFO_FPS_N(&info);
    frame.rateD = GST_VIDEO_INFO_FPS_D(&info);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    frame.pts = GST_BUFFER_PTS(buffer);
    frame.duration = GST_BUFFER_DURATION(buffer);
    GstVideoFrame mapped;
    EXPECT_TRUE(gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ));
    const size_t row = size_t(frame.width) * 3;
    const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    for (int y = 0; y < frame.height; ++y) {
        // The stride may exceed the row, as GStreamer pads rows to four bytes by default: 10
        // pixels take 30 bytes in a stride of 32. Copying `row` bytes drops the padding.
        const uint8_t *from = data + size_t(y) * size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
        frame.bytes.insert(frame.bytes.end(), from, from + row);
    }
    gst_video_frame_unmap(&mapped);
    return frame;
}

void TakeMessage(GstMessage *message, Outcome *outcome) {
    // An empty text marks "no error yet", so later errors and an end of stream leave the outcome
    // as it is.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && outcome->error.empty()) {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        outcome->debug = debug ? debug : "";
        g_free(debug);
        outcome->domain = error->domain;
        outcome->code = error->code;
        outcome->error = error->message;
        g_error_free(error);
    }
}

} // namespace

bool Pipeline::WaitEnd(double timeoutSeconds, Outcome *outcome) {
    GstBus *bus = gst_element_get_bus(pipeline);
    // Other messages ahead of the match are discarded. A timeout of 0 takes only what is already
    // queued.
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, GstClockTime(timeoutSeconds * GST_SECOND),
                                   GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    gst_object_unref(bus);
    if (!message)
        return false;
    TakeMessage(message, outcome);
    gst_message_unref(message);
    return true;
}

std::vector<Frame> Pipeline::Pull(int count, Outcome *outcome) {
    std::vector<Frame> frames;
    auto *sink = GST_APP_SINK(Element("sink"));
    for (int i = 0; i < count; ++i) {
        // Null means the end, a stopped sink or 20 seconds without a frame; the limit applies to
        // each frame, not to the whole pull.
        GstSample *sample = gst_app_sink_try_pull_sample(sink, 20 * GST_SECOND);
        if (!sample)
            break;
        frames.push_back(FrameOf(sample, pipeline));
        gst_sample_unref(sample);
    }
    if (int(frames.size()) < count)
        WaitEnd(1, outcome);
    return frames;
}

Outcome Pipeline::Run(double timeoutSeconds) {
    Outcome outcome;
    SetState(GST_STATE_PLAYING);
    if (Element("sink")) {
        auto *sink = GST_APP_SINK(Element("sink"));
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (std::chrono::steady_clock::now() < until) {
            // Short waits let the loop look at the bus and the deadline between frames. While
            // frames keep coming, `continue` skips the bus, so queued frames are collected before
            // an error is read.
            GstSample *sample = gst_app_sink_try_pull_sample(sink, GST_SECOND / 10);
            if (sample) {
                outcome.frames.push_back(FrameOf(sample, pipeline));
                gst_sample_unref(sample);
                continue;
            }
            if (gst_app_sink_is_eos(sink) || WaitEnd(0, &outcome))
                break;
        }
        WaitEnd(0, &outcome);
    } else {
        EXPECT_TRUE(WaitEnd(timeoutSeconds, &outcome)) << "no end within " << timeoutSeconds;
    }
    // Comes after the last look at the bus, because a pipeline going to NULL flushes its bus by
    // default.
    SetState(GST_STATE_NULL);
    return outcome;
}

std::vector<uint8_t> ReadBmpPixels(const std::string &path, int *width, int *height) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    // BMP fields are little-endian: bytes 54, 0, 0, 0 give 54. It checks no bounds, so the size
    // test must come before its first use.
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_GE(bytes.size(), 54u) << path;
    if (bytes.size() < 54)
        return {};
    const uint32_t offset = u32(10);
    *width = int(u32(18));
    *height = int(u32(22));
    const size_t size = size_t(*width) * size_t(*height) * 3;
    EXPECT_EQ(bytes.size(), offset + size) << path << ": rows of these sizes need no padding";
    if (bytes.size() < offset + size)
        return {};
    return {bytes.begin() + offset, bytes.begin() + long(offset + size)};
}

std::vector<uint8_t> AsFrame(const std::vector<uint8_t> &bottomFirstBgr, int width, int height,
                             const std::string &format) {
    std::vector<uint8_t> frame(bottomFirstBgr.size());
    const bool rgb = format == "RGB";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Row 0 of the frame comes from the last input row: with height 120, y = 0 reads row
            // 119. For RGB, `2 - c` swaps blue and red and keeps green.
            const uint8_t *from = &bottomFirstBgr[(size_t(height - 1 - y) * width + x) * 3];
            uint8_t *to = &frame[(size_t(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c)
                to[c] = from[rgb ? 2 - c : c];
        }
    }
    return frame;
}

int RunCommand(const std::string &arguments) {
    const std::string line = std::string(QUVIRA_CLI_PATH) + " " + arguments + " >/dev/null";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TemporaryFolder() {
    // mkdtemp creates the folder and writes its real name over the X characters, so `pattern`
    // holds the path afterwards. Removing the folder is left to the caller.
    std::string pattern = (fs::temp_directory_path() / "quvira-gst-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
}

} // namespace quvira::testing
