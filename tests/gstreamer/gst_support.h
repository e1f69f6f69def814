// SPDX-License-Identifier: MIT
// What the plugin's tests share: the plugin registered in the test's own process, pipelines run
// to their end or their first error, and the pictures the quvira command writes.
#pragma once

#include "gstreamer/elements.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::testing {

// gst_init and the plugin, registered statically (no plugin file is loaded, so sanitizer builds
// need nothing preloaded). The library's messages go to standard error.
void StartGStreamer();

// One buffer that reached the appsink.
struct Frame {
    int width = 0, height = 0;
    std::string format;
    int rateN = 0, rateD = 1; // the caps' frame rate
    GstClockTime pts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
    // The pipeline clock's running time when the test took the buffer from the appsink.
    GstClockTime taken = GST_CLOCK_TIME_NONE;
    std::vector<uint8_t> bytes; // packed rows
};

// A pipeline's end: its frames, and its first error (domain and code; empty message: none).
struct Outcome {
    std::vector<Frame> frames;
    GQuark domain = 0;
    int code = 0;
    std::string error;
    std::string debug; // the error's details
};

// Owns a pipeline parsed from `description`, whose appsink (if any) is named "sink".
class Pipeline {
public:
    explicit Pipeline(const std::string &description);
    ~Pipeline();
    GstElement *Get() const { return pipeline; }
    GstElement *Element(const char *name) const; // borrowed
    GstStateChangeReturn SetState(GstState state);
    // Pulls `count` frames from the appsink (fewer when the stream ends or fails first).
    std::vector<Frame> Pull(int count, Outcome *outcome);
    // Plays until the end of the stream or an error, at most `timeoutSeconds`.
    Outcome Run(double timeoutSeconds = 20);
    // The first error or end of stream on the bus within `timeoutSeconds`; false for none.
    bool WaitEnd(double timeoutSeconds, Outcome *outcome);

private:
    GstElement *pipeline = nullptr;
};

// The library's picture buffer (blue, green, red; bottom row first) of a 24-bit BMP file the
// quvira command wrote, with its size.
std::vector<uint8_t> ReadBmpPixels(const std::string &path, int *width, int *height);
// A library picture buffer as a GStreamer frame shows it: top row first, as BGR or RGB.
std::vector<uint8_t> AsFrame(const std::vector<uint8_t> &bottomFirstBgr, int width, int height,
                             const std::string &format);
// Runs the quvira command with `arguments` (a shell word list); its exit status.
int RunCommand(const std::string &arguments);
// A fresh folder for a test's files.
std::string TemporaryFolder();

} // namespace quvira::testing
