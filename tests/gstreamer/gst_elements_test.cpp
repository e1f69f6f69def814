// SPDX-License-Identifier: MIT
// The plugin's elements in pipelines on the demo camera: the frames equal the quvira command's
// pictures, negotiation, the end of a stream, state changes, and every refusal as a clear
// GStreamer error. The library starts once per process, so ctest runs each case in a process of
// its own; the cases that need another device or registry say so when they cannot have one.
#include "tests/gstreamer/gst_support.h"

#include "gstreamer/camera_owner.h"
#include "gstreamer/source_common.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace quvira::testing {
namespace {

class GstElementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QUVIRA_DEVICE");
        unsetenv("QUVIRA_REGISTRY");
        StartGStreamer();
    }
};

std::string Frames(const Outcome &outcome) {
    return std::to_string(outcome.frames.size()) + " frames, error '" + outcome.error + "'";
}

// Rows reversed and, for RGB, channels turned, into a destination whose rows are longer than
// the picture's.
TEST(FrameCopyTest, TopRowFirstInBothChannelOrders) {
    // 2 x 2 pixels, bottom row first: bottom (1,2,3)(4,5,6), top (7,8,9)(10,11,12).
    const std::vector<uint8_t> library = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        bool rgb;
        std::vector<uint8_t> expected; // two rows of 8 bytes, the last two untouched (0xEE)
    } cases[] = {
        {false, {7, 8, 9, 10, 11, 12, 0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 0xEE, 0xEE}},
        {true, {9, 8, 7, 12, 11, 10, 0xEE, 0xEE, 3, 2, 1, 6, 5, 4, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(16, 0xEE);
        gst::CopyTopRowFirst(library.data(), 2, 2, out.data(), 8, c.rgb);
        EXPECT_EQ(out, c.expected) << (c.rgb ? "RGB" : "BGR");
    }
    // Widths with whole groups of four pixels and a rest, every byte distinct.
    for (int width : {4, 5, 7, 160}) {
        const int height = 3;
        std::vector<uint8_t> picture(size_t(width) * height * 3);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = uint8_t(i * 7 + 1);
        for (const char *format : {"BGR", "RGB"}) {
            std::vector<uint8_t> out(picture.size());
            gst::CopyTopRowFirst(picture.data(), uint32_t(width), height, out.data(),
                                 size_t(width) * 3, std::string(format) == "RGB");
            EXPECT_EQ(out, AsFrame(picture, width, height, format)) << width << " " << format;
        }
    }
}

// Both sources' templates admit the camera's three sizes and no mix of one's width with
// another's height.
TEST_F(GstElementsTest, TemplatesAdmitOnlyTheCamerasSizes) {
    for (const char *name : {"quvirasrc", "quviraclipsrc"}) {
        GstElementFactory *factory = gst_element_factory_find(name);
        ASSERT_NE(factory, nullptr) << name;
        GstCaps *templ = nullptr;
        for (const GList *t = gst_element_factory_get_static_pad_templates(factory); t; t = t->next)
            templ = gst_static_caps_get(&static_cast<GstStaticPadTemplate *>(t->data)->static_caps);
        ASSERT_NE(templ, nullptr) << name;
        struct Case {
            int width, height;
            bool admitted;
        } cases[] = {{640, 480, true},  {320, 240, true},  {160, 120, true},
                     {640, 120, false}, {160, 480, false}, {320, 480, false}};
        for (const Case &c : cases) {
            GstCaps *size = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, c.width,
                                                "height", G_TYPE_INT, c.height, nullptr);
            EXPECT_EQ(gst_caps_can_intersect(templ, size) != 0, c.admitted)
                << name << " " << c.width << "x" << c.height;
            gst_caps_unref(size);
        }
        gst_caps_unref(templ);
        gst_object_unref(factory);
    }
}

// One table of pipelines: each size and format downstream asks for, the default, and sizes the
// camera lacks. The live picture moves on with every read of the process, so the frames of the
// n-th read equal `quvira live`'s n-th picture of a fresh process.
TEST_F(GstElementsTest, NegotiatedFramesEqualTheCommandsLivePictures) {
    struct Case {
        std::string caps;
        int width, height;
        std::string format;
    } cases[] = {
        {"", 640, 480, "BGR"},
        {"video/x-raw,format=RGB,width=320,height=240", 320, 240, "RGB"},
        {"video/x-raw,width=160,height=120", 160, 120, "BGR"},
        {"video/x-raw,format=RGB", 640, 480, "RGB"},
        {"video/x-raw,framerate=15/1,width=160", 160, 120, "BGR"},
    };
    const int perPipeline = 2;
    int reads = 0;
    struct Seen {
        int read; // 1-based position among the process's reads
        Frame frame;
    };
    std::vector<Seen> seen;
    for (const Case &c : cases) {
        Pipeline pipeline("quvirasrc num-buffers=" + std::to_string(perPipeline) + " ! " +
                          (c.caps.empty() ? "" : c.caps + " ! ") + "appsink name=sink sync=false");
        const Outcome outcome = pipeline.Run();
        ASSERT_EQ(outcome.frames.size(), size_t(perPipeline)) << c.caps << ": " << Frames(outcome);
        EXPECT_TRUE(outcome.error.empty()) << outcome.error;
        for (const Frame &frame : outcome.frames) {
            EXPECT_EQ(frame.width, c.width) << c.caps;
            EXPECT_EQ(frame.height, c.height) << c.caps;
            EXPECT_EQ(frame.format, c.format) << c.caps;
            seen.push_back({++reads, frame});
        }
    }
    // The command's pictures at each size, up to the last read.
    const std::string folder = TemporaryFolder();
    for (const char *size : {"640x480", "320x240", "160x120"}) {
        const std::string out = folder + "/" + size;
        ASSERT_EQ(RunCommand(std::string("live --format bmp --size ") + size + " --count " +
                             std::to_string(reads) + " --out " + out),
                  0);
    }
    for (const Seen &s : seen) {
        char name[32];
        std::snprintf(name, sizeof name, "/live-%04d.bmp", s.read);
        const std::string path = folder + "/" + std::to_string(s.frame.width) + "x" +
                                 std::to_string(s.frame.height) + name;
        int width = 0, height = 0;
        const std::vector<uint8_t> pixels = ReadBmpPixels(path, &width, &height);
        ASSERT_EQ(width, s.frame.width);
        EXPECT_TRUE(s.frame.bytes == AsFrame(pixels, width, height, s.frame.format))
            << "read " << s.read << " (" << s.frame.format << ") differs from " << path;
    }
    fs::remove_all(folder);

    // Sizes and formats the camera does not have are refused in negotiation.
    for (const char *caps : {"video/x-raw,width=800,height=600", "video/x-raw,format=I420",
                             "video/x-raw,width=640,height=240", "video/x-raw,framerate=60/1"}) {
        // Set on the filter after linking, so that negotiation, not linking, refuses them.
        Pipeline refused("quvirasrc num-buffers=1 ! capsfilter name=filter ! appsink name=sink");
        GstCaps *wanted = gst_caps_from_string(caps);
        g_object_set(refused.Element("filter"), "caps", wanted, nullptr);
        gst_caps_unref(wanted);
        const Outcome outcome = refused.Run();
        EXPECT_TRUE(outcome.frames.empty()) << caps;
        EXPECT_EQ(outcome.domain, GST_STREAM_ERROR) << caps << ": " << outcome.error;
        EXPECT_NE(outcome.debug.find("not-negotiated"), std::string::npos) << outcome.debug;
    }
}

// A live source checked as GStreamer's own live sources are: every buffer lasts one frame time
// of the negotiated rate, time stamps lie one to 1.5 frame times apart, no buffer reaches the
// sink before its time stamp on the pipeline clock, num-buffers ends the stream with the last
// time stamp num-buffers - 1 frame times after the first, and the latency is one frame time.
TEST_F(GstElementsTest, LiveBuffersAreStampedAndPacedAtTheNegotiatedRate) {
    const GstClockTime frame = GST_SECOND / 10;
    Pipeline pipeline("quvirasrc num-buffers=5 ! video/x-raw,framerate=10/1,width=160 ! "
                      "appsink name=sink sync=false");
    const Outcome outcome = pipeline.Run();
    ASSERT_EQ(outcome.frames.size(), 5u) << Frames(outcome);
    EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    const std::vector<Frame> &frames = outcome.frames;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].rateN, 10) << i;
        EXPECT_EQ(frames[i].duration, frame) << i;
        EXPECT_GE(frames[i].taken, frames[i].pts) << "buffer " << i << " came before its time";
        if (i == 0)
            continue;
        const GstClockTime gap = frames[i].pts - frames[i - 1].pts;
        EXPECT_GE(gap, frame) << i;
        EXPECT_LE(gap, frame * 3 / 2) << i;
    }
    EXPECT_EQ(frames.back().pts - frames.front().pts, 4 * frame);

    Pipeline live("quvirasrc ! video/x-raw,framerate=25/1 ! appsink name=sink");
    live.SetState(GST_STATE_PLAYING);
    Outcome first;
    ASSERT_EQ(live.Pull(1, &first).size(), 1u) << first.error;
    GstQuery *query = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(live.Get(), query));
    gboolean isLive = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(query, &isLive, &min, &max);
    gst_query_unref(query);
    EXPECT_TRUE(isLive);
    EXPECT_EQ(min, GST_SECOND / 25);
}

// A stored clip's times are exact: at fps=10 (caps 10/1) frame n starts at n x 100 ms and lasts
// 100 ms, to the clip's end or to num-buffers; a still is one buffer at 0, of no set duration,
// at frame rate 0.
TEST_F(GstElementsTest, StoredPicturesAreStampedByFrameNumber) {
    const GstClockTime frame = GST_SECOND / 10;
    struct Case {
        std::string description;
        size_t frames; // 0: the whole clip, more than one frame
    } cases[] = {
        {"quviraclipsrc picture=7 fps=10", 0},
        {"quviraclipsrc picture=7 fps=10 num-buffers=3", 3},
        {"quviraclipsrc picture=1", 1},
    };
    for (const Case &c : cases) {
        Pipeline pipeline(c.description + " ! appsink name=sink sync=false");
        const Outcome outcome = pipeline.Run();
        EXPECT_TRUE(outcome.error.empty()) << c.description << ": " << outcome.error;
        if (c.frames)
            ASSERT_EQ(outcome.frames.size(), c.frames) << c.description;
        else
            ASSERT_GT(outcome.frames.size(), 1u) << c.description;
        const bool still = c.frames == 1;
        for (size_t i = 0; i < outcome.frames.size(); ++i) {
            const Frame &f = outcome.frames[i];
            EXPECT_EQ(f.rateN, still ? 0 : 10) << c.description;
            EXPECT_EQ(f.rateD, 1) << c.description;
            EXPECT_EQ(f.pts, i * frame) << c.description << ", frame " << i;
            EXPECT_EQ(f.duration, still ? GST_CLOCK_TIME_NONE : frame)
                << c.description << ", frame " << i;
        }
    }
}

// PLAYING -> PAUSED -> PLAYING and PLAYING -> NULL -> PLAYING on one pipeline: the picture goes
// on each time (the library is not closed and started again), with rising time stamps within
// each run.
TEST_F(GstElementsTest, PausingAndRestartingGoOnDelivering) {
    Pipeline pipeline("quvirasrc ! video/x-raw,width=160,framerate=30/1 ! appsink name=sink");
    std::vector<Frame> all;
    const GstState steps[] = {GST_STATE_PLAYING, GST_STATE_PAUSED,  GST_STATE_PLAYING,
                              GST_STATE_NULL,    GST_STATE_PLAYING, GST_STATE_READY,
                              GST_STATE_PLAYING};
    for (GstState step : steps) {
        ASSERT_NE(pipeline.SetState(step), GST_STATE_CHANGE_FAILURE)
            << gst_element_state_get_name(step);
        if (step != GST_STATE_PLAYING)
            continue;
        Outcome outcome;
        const std::vector<Frame> frames = pipeline.Pull(3, &outcome);
        ASSERT_EQ(frames.size(), 3u) << outcome.error;
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GT(frames[i].pts, frames[i - 1].pts);
        all.insert(all.end(), frames.begin(), frames.end());
    }
    // The scene moves from read to read: no picture repeats (no frozen picture).
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_NE(all[i].bytes, all[i - 1].bytes) << "frame " << i;
}

// A second element while the first holds the camera is refused as busy, whichever kind it is;
// once the first lets go it plays. A device other than the one the process started with, a
// device name the library does not know and a missing camera memory folder are errors too.
TEST_F(GstElementsTest, RefusalsAreClearErrors) {
    const bool fresh = gst::CameraOwner::Get().StartedDevice().empty();
    if (fresh) {
        Pipeline missing("quvirasrc device=sim:/no/such/folder ! fakesink");
        const Outcome outcome = missing.Run();
        EXPECT_EQ(outcome.domain, GST_RESOURCE_ERROR);
        EXPECT_EQ(outcome.code, GST_RESOURCE_ERROR_NOT_FOUND) << outcome.error;
        EXPECT_EQ(outcome.error,
                  "no camera: the camera memory folder '/no/such/folder' is missing");
    }
    Pipeline holder("quvirasrc ! appsink name=sink");
    holder.SetState(GST_STATE_PLAYING);
    Outcome held;
    ASSERT_EQ(holder.Pull(1, &held).size(), 1u) << held.error;

    const std::string folder = TemporaryFolder();
    struct Case {
        std::string description;
        int code;
        std::string says;
    } cases[] = {
        {"quvirasrc ! fakesink", GST_RESOURCE_ERROR_BUSY, "busy"},
        {"quviraclipsrc picture=1 ! fakesink", GST_RESOURCE_ERROR_BUSY, "busy"},
        {"quvirasrc device=sim:" + folder + " ! fakesink", GST_RESOURCE_ERROR_BUSY, "busy"},
        {"quvirasrc device=usb0 ! fakesink", GST_RESOURCE_ERROR_SETTINGS, "is none of"},
    };
    for (const Case &c : cases) {
        Pipeline second(c.description);
        const Outcome outcome = second.Run();
        EXPECT_EQ(outcome.domain, GST_RESOURCE_ERROR) << c.description << ": " << outcome.error;
        EXPECT_EQ(outcome.code, c.code) << c.description << ": " << outcome.error;
        EXPECT_NE(outcome.error.find(c.says), std::string::npos) << outcome.error;
    }
    holder.SetState(GST_STATE_NULL);

    Pipeline other("quvirasrc device=sim:" + folder + " ! fakesink");
    Outcome outcome = other.Run();
    EXPECT_EQ(outcome.code, GST_RESOURCE_ERROR_SETTINGS) << outcome.error;
    EXPECT_NE(outcome.error.find("cannot start again with 'sim:" + folder), std::string::npos)
        << outcome.error;
    fs::remove_all(folder);

    Pipeline next("quvirasrc num-buffers=1 ! appsink name=sink");
    outcome = next.Run();
    EXPECT_EQ(outcome.frames.size(), 1u) << outcome.error;
}

// The registry reports the camera removed while the picture plays: the stream ends with an
// error within a second, and no element of the process gets the camera again.
TEST_F(GstElementsTest, CameraLostWhilePlayingEndsWithAnErrorWithinASecond) {
    if (!gst::CameraOwner::Get().StartedDevice().empty())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    const std::string folder = TemporaryFolder();
    const std::string registry = folder + "/removed.reg";
    std::ofstream(registry)
        << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9]\n"
           "\"USB_ConnectOk\"=dword:00000064\n";
    Pipeline pipeline("quvirasrc registry=" + registry + " ! appsink name=sink");
    pipeline.SetState(GST_STATE_PLAYING);
    Outcome outcome;
    ASSERT_FALSE(pipeline.Pull(1, &outcome).empty()) << outcome.error;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Frame> rest = pipeline.Pull(1000, &outcome);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0) << rest.size() << " more frames";
    EXPECT_EQ(outcome.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(outcome.code, GST_RESOURCE_ERROR_READ);
    EXPECT_NE(outcome.error.find("the camera was lost"), std::string::npos) << outcome.error;
    pipeline.SetState(GST_STATE_NULL);

    Pipeline again("quviraclipsrc registry=" + registry + " ! fakesink");
    outcome = again.Run();
    EXPECT_EQ(outcome.code, GST_RESOURCE_ERROR_NOT_FOUND) << outcome.error;
    EXPECT_NE(outcome.error.find("lost earlier"), std::string::npos) << outcome.error;
    fs::remove_all(folder);
}

// Stored pictures: a clip's frames and a still equal the files of `quvira pull --frames`; a
// number the camera does not hold is an error.
TEST_F(GstElementsTest, StoredPicturesEqualThePulledFiles) {
    const std::string folder = TemporaryFolder();
    ASSERT_EQ(RunCommand("pull --format bmp --frames --only 1,7 --out " + folder), 0);
    struct Case {
        int picture;
        std::string format;
        std::vector<std::string> files;
    } cases[] = {
        {7, "BGR", {}},
        {7, "RGB", {}},
        {1, "RGB", {folder + "/pic-0001.bmp"}},
    };
    for (int frame = 1;; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "/pic-0007-%04d.bmp", frame);
        if (!fs::exists(folder + name))
            break;
        cases[0].files.push_back(folder + name);
    }
    ASSERT_GT(cases[0].files.size(), 1u) << "the demo camera's picture 7 is a clip";
    cases[1].files = cases[0].files;
    for (const Case &c : cases) {
        Pipeline pipeline("quviraclipsrc picture=" + std::to_string(c.picture) +
                          " ! video/x-raw,format=" + c.format + " ! appsink name=sink");
        const Outcome outcome = pipeline.Run();
        EXPECT_TRUE(outcome.error.empty()) << outcome.error;
        ASSERT_EQ(outcome.frames.size(), c.files.size()) << "picture " << c.picture;
        for (size_t i = 0; i < c.files.size(); ++i) {
            int width = 0, height = 0;
            const std::vector<uint8_t> pixels = ReadBmpPixels(c.files[i], &width, &height);
            EXPECT_TRUE(outcome.frames[i].bytes == AsFrame(pixels, width, height, c.format))
                << c.files[i] << " as " << c.format;
        }
    }
    fs::remove_all(folder);

    Pipeline missing("quviraclipsrc picture=99 ! fakesink");
    const Outcome outcome = missing.Run();
    EXPECT_EQ(outcome.code, GST_RESOURCE_ERROR_NOT_FOUND) << outcome.error;
    EXPECT_NE(outcome.error.find("no picture 99: the camera holds"), std::string::npos)
        << outcome.error;
}

// A registry file the library could not read as a whole (binary bytes, a broken key line) is
// refused when the element starts, as a settings error naming the file, the way the quvira
// command refuses it; the camera does not start.
TEST_F(GstElementsTest, AMalformedRegistryFileIsASettingsError) {
    if (!gst::CameraOwner::Get().StartedDevice().empty())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    const std::string folder = TemporaryFolder();
    std::string garbage(64 * 1024, '\0');
    uint32_t seed = 12345;
    for (char &byte : garbage) {
        seed = seed * 1103515245 + 12345;
        byte = char(seed >> 24);
    }
    std::ofstream(folder + "/garbage.reg", std::ios::binary) << garbage;
    std::ofstream(folder + "/broken.reg")
        << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\n\"USB_ConnectOk\"=dword:1\n";
    for (const char *name : {"garbage.reg", "broken.reg"}) {
        const std::string registry = folder + "/" + name;
        EXPECT_EQ(RunCommand("info --quiet --registry " + registry + " 2>/dev/null"), 2) << name;
        for (const char *element : {"quvirasrc", "quviraclipsrc"}) {
            Pipeline pipeline(std::string(element) + " registry=" + registry + " ! fakesink");
            const Outcome outcome = pipeline.Run();
            EXPECT_EQ(outcome.domain, GST_RESOURCE_ERROR) << element << " " << name;
            EXPECT_EQ(outcome.code, GST_RESOURCE_ERROR_SETTINGS) << outcome.error;
            EXPECT_EQ(outcome.error.rfind("registry file '" + registry + "'", 0), 0u)
                << outcome.error;
        }
    }
    EXPECT_TRUE(gst::CameraOwner::Get().StartedDevice().empty());
    fs::remove_all(folder);
}

// A stored clip of which the library reads no frame (zeros, random bytes) is an error in the
// quvira command's words, not a stream that ends after no frame.
TEST_F(GstElementsTest, AClipWithNoFrameIsAnError) {
    if (!gst::CameraOwner::Get().StartedDevice().empty())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    const std::string folder = TemporaryFolder();
    std::string random(4096, '\0');
    uint32_t seed = 777;
    for (char &byte : random) {
        seed = seed * 1103515245 + 12345;
        byte = char(seed >> 24);
    }
    std::ofstream(folder + "/pic-0001.k0b", std::ios::binary) << std::string(4096, '\0');
    std::ofstream(folder + "/pic-0002.k0b", std::ios::binary) << random;
    for (int picture : {1, 2}) {
        Pipeline pipeline("quviraclipsrc device=sim:" + folder +
                          " picture=" + std::to_string(picture) + " ! appsink name=sink");
        const Outcome outcome = pipeline.Run();
        EXPECT_TRUE(outcome.frames.empty()) << picture;
        EXPECT_EQ(outcome.domain, GST_STREAM_ERROR) << picture << ": " << outcome.error;
        EXPECT_EQ(outcome.error,
                  "picture " + std::to_string(picture) + ": the clip holds no frame");
    }
    fs::remove_all(folder);
}

// The device provider lists what the library would reach, without starting the camera, and its
// device makes a working source.
TEST_F(GstElementsTest, TheDeviceProviderListsTheCameraWithoutStartingIt) {
    if (!gst::CameraOwner::Get().StartedDevice().empty())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name("quviradeviceprovider");
    ASSERT_NE(provider, nullptr);
    struct Case {
        const char *device; // QUVIRA_DEVICE, null: unset
        size_t listed;
    } cases[] = {{"sim:/no/such/folder", 0}, {"usb0", 0}, {"driver", 0}, {nullptr, 1}};
    GstDevice *found = nullptr;
    for (const Case &c : cases) {
        if (c.device)
            setenv("QUVIRA_DEVICE", c.device, 1);
        else
            unsetenv("QUVIRA_DEVICE");
        GList *devices = gst_device_provider_get_devices(provider);
        EXPECT_EQ(g_list_length(devices), c.listed) << (c.device ? c.device : "unset");
        if (devices && !found)
            found = GST_DEVICE(gst_object_ref(devices->data));
        g_list_free_full(devices, gst_object_unref);
    }
    EXPECT_TRUE(gst::CameraOwner::Get().StartedDevice().empty()) << "a probe started the camera";
    ASSERT_NE(found, nullptr);
    gchar *name = gst_device_get_display_name(found);
    EXPECT_STREQ(name, "quvira demo camera (simulated)");
    g_free(name);
    EXPECT_TRUE(gst_device_has_classes(found, "Video/Source"));
    GstCaps *caps = gst_device_get_caps(found);
    GstCaps *small = gst_caps_from_string("video/x-raw,format=RGB,width=160,height=120");
    EXPECT_TRUE(gst_caps_can_intersect(caps, small));
    gst_caps_unref(small);
    gst_caps_unref(caps);

    // It reconfigures a quvirasrc, and no other element.
    GstElement *other = gst_element_factory_make("fakesrc", nullptr);
    GstElement *ours = gst_element_factory_make("quvirasrc", nullptr);
    EXPECT_FALSE(gst_device_reconfigure_element(found, other));
    EXPECT_TRUE(gst_device_reconfigure_element(found, ours));
    gst_object_unref(gst_object_ref_sink(other));
    gst_object_unref(gst_object_ref_sink(ours));

    GstElement *source = gst_device_create_element(found, "source");
    ASSERT_NE(source, nullptr);
    Pipeline pipeline("identity name=entry ! appsink name=sink");
    gst_bin_add(GST_BIN(pipeline.Get()), source);
    ASSERT_TRUE(gst_element_link(source, pipeline.Element("entry")));
    g_object_set(source, "num-buffers", 1, nullptr);
    const Outcome outcome = pipeline.Run();
    EXPECT_EQ(outcome.frames.size(), 1u) << outcome.error;
    gst_object_unref(found);
    gst_object_unref(provider);
}

} // namespace
} // namespace quvira::testing
