// SPDX-License-Identifier: MIT
// Each source under a pipeline that plays, pauses and stops over and over while the application
// changes its properties (and, for the clip source, asks its caps) from its own thread: the cases
// ThreadSanitizer runs, and every round delivers frames. The frames are counted on the streaming
// thread itself (GLib's own hand-over of buffers between threads is invisible to ThreadSanitizer).
#include "tests/gstreamer/gst_support.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quvira::testing {
namespace {

std::atomic<int> frames = 0;

GstPadProbeReturn CountFrame(GstPad *, GstPadProbeInfo *, gpointer) {
    ++frames;
    return GST_PAD_PROBE_OK;
}

// Waits until `count` more frames passed, at most ten seconds.
bool FramesPass(int count) {
    const int until = frames + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames < until && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return frames >= until;
}

TEST(GstThreadsTest, PlayPauseAndStopRepeatedlyWhilePropertiesChange) {
    StartGStreamer();
    Pipeline pipeline("quvirasrc name=source ! video/x-raw,width=160,framerate=30/1 ! "
                      "fakesink name=sink");
    GstElement *source = pipeline.Element("source");
    GstPad *pad = gst_element_get_static_pad(pipeline.Element("sink"), "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountFrame, nullptr, nullptr);
    gst_object_unref(pad);
    std::atomic<bool> done = false;
    std::thread changer([&] {
        for (int value = 0; !done; ++value) {
            g_object_set(source, "property-1", 1000 + value % 50, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const GstState rounds[] = {GST_STATE_PAUSED, GST_STATE_NULL, GST_STATE_READY};
    for (int round = 0; round < 6; ++round) {
        ASSERT_NE(pipeline.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(FramesPass(2)) << "round " << round;
        ASSERT_NE(pipeline.SetState(rounds[round % 3]), GST_STATE_CHANGE_FAILURE);
    }
    done = true;
    changer.join();
    Outcome outcome;
    EXPECT_FALSE(pipeline.WaitEnd(0, &outcome)) << outcome.error;
}

// The clip source's start and stop set the picture's size and rate while caps queries read them.
// Each round starts the clip again from READY or NULL, since a clip played to its end stays there.
TEST(GstThreadsTest, ClipStartsAndStopsRepeatedlyWhileCapsAreAsked) {
    StartGStreamer();
    Pipeline pipeline("quviraclipsrc name=source picture=7 ! fakesink name=sink");
    GstElement *source = pipeline.Element("source");
    GstPad *pad = gst_element_get_static_pad(pipeline.Element("sink"), "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountFrame, nullptr, nullptr);
    gst_object_unref(pad);
    GstPad *output = gst_element_get_static_pad(source, "src");
    std::atomic<bool> done = false;
    std::thread asker([&] {
        for (int value = 0; !done; ++value) {
            GstCaps *caps = gst_pad_query_caps(output, nullptr);
            gst_caps_unref(caps);
            guint picture = 0;
            g_object_get(source, "picture", &picture, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const GstState rounds[] = {GST_STATE_READY, GST_STATE_NULL};
    for (int round = 0; round < 6; ++round) {
        ASSERT_NE(pipeline.SetState(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(FramesPass(1)) << "round " << round;
        ASSERT_NE(pipeline.SetState(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        ASSERT_NE(pipeline.SetState(rounds[round % 2]), GST_STATE_CHANGE_FAILURE);
    }
    done = true;
    asker.join();
    gst_object_unref(output);
    Outcome outcome;
    EXPECT_FALSE(pipeline.WaitEnd(0, &outcome)) << outcome.error;
}

} // namespace
} // namespace quvira::testing
