// SPDX-License-Identifier: MIT
// The live source under a pipeline that plays, pauses and stops over and over while the
// application changes the camera's properties from its own thread: the case ThreadSanitizer
// runs, and every round delivers frames.
#include "tests/gstreamer/gst_support.h"

#include <atomic>
#include <thread>

namespace quvira::testing {
namespace {

TEST(GstThreadsTest, PlayPauseAndStopRepeatedlyWhilePropertiesChange) {
    StartGStreamer();
    Pipeline pipeline("quvirasrc name=source ! video/x-raw,width=160,framerate=30/1 ! "
                      "appsink name=sink max-buffers=2 drop=true");
    GstElement *source = pipeline.Element("source");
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
        Outcome outcome;
        EXPECT_EQ(pipeline.Pull(2, &outcome).size(), 2u) << "round " << round << outcome.error;
        ASSERT_NE(pipeline.SetState(rounds[round % 3]), GST_STATE_CHANGE_FAILURE);
    }
    done = true;
    changer.join();
    pipeline.SetState(GST_STATE_NULL);
}

} // namespace
} // namespace quvira::testing
