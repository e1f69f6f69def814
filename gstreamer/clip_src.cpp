// SPDX-License-Identifier: MIT
// quviraclipsrc: a stored still or clip of the camera's memory as a stream.
//
// A still is one frame, then the end of the stream; a clip gives its frames in order at the
// frame rate chosen, then the end. The pictures are the library's finished pictures, byte for
// byte as `quvira pull` writes them, only top row first (and in RGB when that is negotiated).
#include "gstreamer/camera_owner.h"
#include "gstreamer/elements.h"
#include "gstreamer/frame_copy.h"

#include "quvira.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Delivers one stored picture through the GstBaseSrc callbacks. Start copies the properties, takes
// the camera from CameraOwner, looks up the picture and fills the second half of ClipState.
// GetCaps then offers that exact size and rate, SetCaps keeps the negotiated layout, and Fill
// reads, converts and stamps one frame a call until the end. Stop forgets the picture and gives
// the camera back. The index switches between the two states: below 0 there is no picture, GetCaps
// offers the template's caps and Fill refuses to run.
GST_DEBUG_CATEGORY_STATIC(quvira_clip_src_debug);
#define GST_CAT_DEFAULT quvira_clip_src_debug

namespace {

using quvira::gst::CameraOwner;
using quvira::gst::TakeFailure;

enum { PROP_0, PROP_DEVICE, PROP_REGISTRY, PROP_PICTURE, PROP_FPS };

constexpr guint kDefaultFps = 15;
// The grey the library paints a picture's outer one-pixel ring with when the picture size
// changes; a fresh picture buffer starts with it, as a buffer the library painted would.
constexpr uint8_t kRingGrey = 100;

struct ClipState {
    std::mutex mutex; // guards the properties
    std::string device, registry;
    guint picture = 1;
    guint fps = kDefaultFps;

    // The picture, from start to stop.
    int index = -1;
    bool isClip = false;
    int width = 0, height = 0;
    // Copied from fps by Start, so a change of the property while running alters neither the
    // timestamps nor the caps.
    guint rate = kDefaultFps;
    std::vector<uint8_t> pictureBuffer;
    GstVideoInfo info{};
    bool rgb = false;
    guint64 frames = 0;
    bool ended = false;
};

} // namespace

struct QuviraClipSrc {
    // GObject needs the parent instance first, so that one pointer serves as QuviraClipSrc,
    // GstPushSrc and GObject; Self relies on it.
    GstPushSrc parent;
    // Held by pointer because GObject allocates the instance as raw memory and runs no C++
    // constructors for the mutex, strings and vector.
    ClipState *state;
};
struct QuviraClipSrcClass {
    GstPushSrcClass parent;
};

G_DEFINE_TYPE(QuviraClipSrc, quvira_clip_src, GST_TYPE_PUSH_SRC)

namespace {

QuviraClipSrc *Self(gpointer object) { return reinterpret_cast<QuviraClipSrc *>(object); }

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
    ClipState &state = *Self(object)->state;
    std::lock_guard lock(state.mutex);
    switch (id) {
    case PROP_DEVICE:
        state.device = g_value_get_string(value) ? g_value_get_string(value) : "";
        break;
    case PROP_REGISTRY:
        state.registry = g_value_get_string(value) ? g_value_get_string(value) : "";
        break;
    case PROP_PICTURE:
        state.picture = g_value_get_uint(value);
        break;
    case PROP_FPS:
        state.fps = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        break;
    }
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *spec) {
    ClipState &state = *Self(object)->state;
    std::lock_guard lock(state.mutex);
    switch (id) {
    case PROP_DEVICE:
        g_value_set_string(value, state.device.c_str());
        break;
    case PROP_REGISTRY:
        g_value_set_string(value, state.registry.c_str());
        break;
    case PROP_PICTURE:
        g_value_set_uint(value, state.picture);
        break;
    case PROP_FPS:
        g_value_set_uint(value, state.fps);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        break;
    }
}

void Finalize(GObject *object) {
    QuviraClipSrc *self = Self(object);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(quvira_clip_src_parent_class)->finalize(object);
}

// Finds the size from the byte count alone, at 3 bytes a pixel: 921600 gives 640 x 480, 230400
// gives 320 x 240 and 57600 gives 160 x 120. Any other count returns false and leaves width and
// height untouched.
bool SizeOfPicture(int bytes, int *width, int *height) {
    for (int scale = 1; scale <= 4; scale *= 2) {
        if (bytes == (640 / scale) * (480 / scale) * 3) {
            *width = 640 / scale;
            *height = 480 / scale;
            return true;
        }
    }
    return false;
}

// The picture's caps once it is known (a still at frame rate 0, as still pictures are), the
// camera's sizes before.
GstCaps *GetCaps(GstBaseSrc *src, GstCaps *filter) {
    ClipState &state = *Self(src)->state;
    GstCaps *caps;
    if (state.index < 0) {
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
    } else {
        caps = gst_caps_from_string("video/x-raw, format=(string){ BGR, RGB }");
        gst_caps_set_simple(caps, "width", G_TYPE_INT, state.width, "height", G_TYPE_INT,
                            state.height, "framerate", GST_TYPE_FRACTION,
                            state.isClip ? int(state.rate) : 0, 1, "pixel-aspect-ratio",
                            GST_TYPE_FRACTION, 1, 1, nullptr);
    }
    if (!filter)
        return caps;
    // The filter goes first so that its order of preference wins. The result is a new reference
    // for the caller, so the one to caps is dropped here.
    GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return both;
}

gboolean SetCaps(GstBaseSrc *src, GstCaps *caps) {
    ClipState &state = *Self(src)->state;
    GstVideoInfo info;
    // Caps of another size are refused, since Fill takes width and height from the picture but
    // writes into a frame laid out by info.
    if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_WIDTH(&info) != state.width ||
        GST_VIDEO_INFO_HEIGHT(&info) != state.height)
        return FALSE;
    state.info = info;
    state.rgb = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGB;
    // The base class by default allocates buffers of blocksize bytes, so this must be a whole
    // frame: 921600 bytes for 640 x 480.
    gst_base_src_set_blocksize(src, guint(GST_VIDEO_INFO_SIZE(&info)));
    return TRUE;
}

gboolean Start(GstBaseSrc *src) {
    ClipState &state = *Self(src)->state;
    std::string deviceProperty, registryProperty, error;
    guint number;
    {
        // The lock covers only the copies. Take can wait for the camera to start, and holding this
        // mutex meanwhile would block anyone reading or setting a property.
        std::lock_guard lock(state.mutex);
        deviceProperty = state.device;
        registryProperty = state.registry;
        number = state.picture;
        state.rate = state.fps;
    }
    const std::string device = quvira::gst::EffectiveDevice(deviceProperty, &error);
    if (device.empty()) {
        // The text goes through "%s" because it contains the device name as given, and a percent
        // sign there would otherwise be read as a format.
        GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("%s", error.c_str()), (nullptr));
        return FALSE;
    }
    TakeFailure failure;
    CameraOwner &owner = CameraOwner::Get();
    if (!owner.Take(src, device, quvira::gst::EffectiveRegistry(registryProperty), &failure,
                    &error)) {
        switch (failure) {
        case TakeFailure::Busy:
            GST_ELEMENT_ERROR(src, RESOURCE, BUSY, ("%s", error.c_str()), (nullptr));
            break;
        case TakeFailure::OtherChoice:
            GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("%s", error.c_str()), (nullptr));
            break;
        default:
            GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", error.c_str()), (nullptr));
            break;
        }
        return FALSE;
    }
    int count = 0, size = 0, isClip = 0;
    // From here on the camera is held, and the base class does not call Stop after a failed Start,
    // so each failing path must Release it or other elements would find it busy.
    if (!owner.StoredMode() || !Quvira_DSC_GetPicNum(&count)) {
        owner.CheckLost();
        owner.Release(src);
        GST_ELEMENT_ERROR(src, RESOURCE, READ, ("the camera did not report its stored pictures"),
                          (nullptr));
        return FALSE;
    }
    // With 3 stored pictures, numbers 1 to 3 pass and become the library's indices 0 to 2; with
    // none stored, every number fails here.
    if (number < 1 || number > guint(count)) {
        owner.Release(src);
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND,
                          ("no picture %u: the camera holds %d stored picture%s", number, count,
                           count == 1 ? "" : "s"),
                          (nullptr));
        return FALSE;
    }
    const int index = int(number) - 1;
    if (!Quvira_DSC_GetPicInfo(index, &size, &isClip) ||
        !SizeOfPicture(size, &state.width, &state.height)) {
        owner.CheckLost();
        owner.Release(src);
        GST_ELEMENT_ERROR(
            src, RESOURCE, READ,
            ("picture %u: the camera reports no picture size the library makes", number),
            (nullptr));
        return FALSE;
    }
    state.isClip = isClip != 0;
    state.pictureBuffer.assign(size_t(size), kRingGrey);
    state.frames = 0;
    state.ended = false;
    // Set last: GetCaps takes an index of 0 or more as the sign that size, rate and kind are
    // filled in.
    state.index = index;
    return TRUE;
}

gboolean Stop(GstBaseSrc *src) {
    ClipState &state = *Self(src)->state;
    state.index = -1;
    state.pictureBuffer = {};
    CameraOwner::Get().Release(src);
    return TRUE;
}

GstFlowReturn Fill(GstPushSrc *pushSrc, GstBuffer *buffer) {
    ClipState &state = *Self(pushSrc)->state;
    if (state.index < 0)
        return GST_FLOW_NOT_NEGOTIATED;
    if (state.ended)
        return GST_FLOW_EOS;
    int frameReady = 0;
    // The picture goes to the element's own buffer first, because CopyTopRowFirst has to reorder
    // its rows and, for RGB, its colours on the way out.
    if (!Quvira_DSC_ReadImage(state.index, state.pictureBuffer.data(), &frameReady)) {
        // Tells a camera that is gone from a single failed read. Asking also voids the remembered
        // mode, so the next Start sets stored mode again.
        if (CameraOwner::Get().CheckLost())
            GST_ELEMENT_ERROR(pushSrc, RESOURCE, READ,
                              ("the camera was lost (unplugged or switched off)"),
                              ("the library does not reconnect it in this process"));
        else
            GST_ELEMENT_ERROR(pushSrc, RESOURCE, READ,
                              ("the camera did not deliver picture %d", state.index + 1),
                              (nullptr));
        return GST_FLOW_ERROR;
    }
    // A clip's length is not asked for beforehand: a successful read without a ready frame is its
    // end. A still ignores the flag and takes its first read as the picture.
    if (state.isClip && !frameReady)
        return GST_FLOW_EOS;
    state.ended = !state.isClip;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &state.info, buffer, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(pushSrc, RESOURCE, WRITE, ("cannot write the video buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    quvira::gst::CopyTopRowFirst(state.pictureBuffer.data(), guint(state.width),
                                 guint(state.height),
                                 static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                 size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)), state.rgb);
    gst_video_frame_unmap(&frame);
    // At 15 frames a second a clip's frame lasts 66666666 ns, so the third one starts at 133333332
    // ns. A still has no duration and starts at 0, which keeps GST_CLOCK_TIME_NONE out of the
    // multiplication.
    const GstClockTime duration = state.isClip
                                      ? gst_util_uint64_scale_int(GST_SECOND, 1, int(state.rate))
                                      : GST_CLOCK_TIME_NONE;
    GST_BUFFER_PTS(buffer) = state.isClip ? state.frames * duration : 0;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;
    GST_BUFFER_OFFSET(buffer) = state.frames;
    GST_BUFFER_OFFSET_END(buffer) = ++state.frames;
    return GST_FLOW_OK;
}

} // namespace

static void quvira_clip_src_class_init(QuviraClipSrcClass *klass) {
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *baseClass = GST_BASE_SRC_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;

    // GST_PARAM_MUTABLE_READY only tells applications when a change is meant to be made;
    // SetProperty accepts a later one too, and it then waits for the next Start.
    const auto flags =
        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        objectClass, PROP_DEVICE,
        g_param_spec_string("device", "Device", quvira::gst::kDeviceHelp, "", flags));
    g_object_class_install_property(
        objectClass, PROP_REGISTRY,
        g_param_spec_string("registry", "Registry file",
                            "A .reg file with the camera's settings and colour tuning (empty: "
                            "QUVIRA_REGISTRY, else none); fixed for the process once the "
                            "camera has started",
                            "", flags));
    g_object_class_install_property(
        objectClass, PROP_PICTURE,
        g_param_spec_uint("picture", "Picture",
                          "The stored picture's number, from 1, as quvira info lists it", 1, 65535,
                          1, flags));
    // The maximum of 1000 matches the template's framerate range below; a higher rate would make
    // GetCaps offer caps outside the template. The minimum of 1 keeps Fill from dividing by 0.
    g_object_class_install_property(objectClass, PROP_FPS,
                                    g_param_spec_uint("fps", "Frames per second",
                                                      "The frame rate a clip is played at", 1, 1000,
                                                      kDefaultFps, flags));

    gst_element_class_set_static_metadata(
        elementClass, "quvira stored picture source", "Source/Video",
        "A still or clip stored in the quvira camera's memory, as a stream", "quvira developers");
    GstCaps *caps = gst_caps_from_string("video/x-raw, format=(string){ BGR, RGB }, "
                                         "width=(int){ 640, 320, 160 }, "
                                         "height=(int){ 480, 240, 120 }, "
                                         "framerate=(fraction)[ 0/1, 1000/1 ], "
                                         "pixel-aspect-ratio=(fraction)1/1");
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    baseClass->get_caps = GetCaps;
    baseClass->set_caps = SetCaps;
    baseClass->start = Start;
    baseClass->stop = Stop;
    GST_PUSH_SRC_CLASS(klass)->fill = Fill;
    GST_DEBUG_CATEGORY_INIT(quvira_clip_src_debug, "quviraclipsrc", 0,
                            "quvira stored picture source");
}

static void quvira_clip_src_init(QuviraClipSrc *self) {
    self->state = new ClipState;
    // The base class works in bytes by default; the times that Fill stamps need a segment in time
    // format.
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
