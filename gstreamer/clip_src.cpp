// SPDX-License-Identifier: MIT
// quviraclipsrc: a stored still or clip of the camera's memory as a stream.
//
// A still is one frame, then the end of the stream; a clip gives its frames in order at the
// frame rate chosen, then the end. The pictures are the library's finished pictures, byte for
// byte as `quvira pull` writes them, only top row first (and in RGB when that is negotiated).
#include "gstreamer/camera_owner.h"
#include "gstreamer/elements.h"
#include "gstreamer/source_common.h"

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

enum : guint { PROP_PICTURE = quvira::gst::kFirstOwnProperty, PROP_FPS };

constexpr guint kDefaultFps = 15;
constexpr guint kMaxFps = 1000;

// What caps queries report once the picture is known.
struct PictureCaps {
    bool known = false; // between start and stop
    int width = 0, height = 0;
    bool isClip = false;
    guint rate = kDefaultFps;
};

struct ClipState {
    // Guards the properties and `caps`: the application's thread sets properties and caps
    // queries come on any thread, while start and stop run on another.
    std::mutex mutex;
    quvira::gst::CameraChoice choice;
    guint picture = 1;
    guint fps = kDefaultFps;
    PictureCaps caps;

    // The stream: set up by start, set_caps and stop, used by fill. GStreamer never runs them at
    // once; `streamMutex`, held by each, states that order in the code itself (and shows it to
    // ThreadSanitizer, which does not see GStreamer's own locks).
    std::mutex streamMutex;
    int index = -1;     // the picture's index, -1 outside start ... stop
    guint number = 0;   // and its number, as messages name it
    PictureCaps stream; // the picture as start found it
    std::vector<uint8_t> pictureBuffer;
    GstVideoInfo info{};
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
    if (quvira::gst::SetCameraChoice(state.choice, id, value))
        return;
    switch (id) {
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
    if (quvira::gst::GetCameraChoice(state.choice, id, value))
        return;
    switch (id) {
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
    {
        // Whoever used the state last has let go of both locks before it goes.
        std::scoped_lock both(self->state->mutex, self->state->streamMutex);
    }
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(quvira_clip_src_parent_class)->finalize(object);
}

// The picture's caps once it is known (a still at frame rate 0, as still pictures are), the
// camera's sizes before.
GstCaps *GetCaps(GstBaseSrc *src, GstCaps *filter) {
    ClipState &state = *Self(src)->state;
    PictureCaps picture;
    {
        std::lock_guard lock(state.mutex);
        picture = state.caps;
    }
    GstCaps *caps;
    if (!picture.known) {
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
    } else {
        caps = gst_caps_from_string("video/x-raw, format=(string){ BGR, RGB }");
        gst_caps_set_simple(caps, "width", G_TYPE_INT, picture.width, "height", G_TYPE_INT,
                            picture.height, "framerate", GST_TYPE_FRACTION,
                            picture.isClip ? int(picture.rate) : 0, 1, "pixel-aspect-ratio",
                            GST_TYPE_FRACTION, 1, 1, nullptr);
    }
    if (!filter)
        return caps;
    GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return both;
}

gboolean SetCaps(GstBaseSrc *src, GstCaps *caps) {
    ClipState &state = *Self(src)->state;
    GstVideoInfo info;
    std::lock_guard stream(state.streamMutex);
    if (!gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_WIDTH(&info) != state.stream.width ||
        GST_VIDEO_INFO_HEIGHT(&info) != state.stream.height)
        return FALSE;
    state.info = info;
    gst_base_src_set_blocksize(src, guint(GST_VIDEO_INFO_SIZE(&info)));
    return TRUE;
}

gboolean Start(GstBaseSrc *src) {
    GstElement *element = GST_ELEMENT(src);
    ClipState &state = *Self(src)->state;
    quvira::gst::CameraChoice choice;
    PictureCaps picture;
    guint number;
    {
        std::lock_guard lock(state.mutex);
        choice = state.choice;
        number = state.picture;
        picture.rate = state.fps;
    }
    if (!quvira::gst::TakeCamera(element, choice))
        return FALSE;
    CameraOwner &owner = CameraOwner::Get();
    int count = 0, bytes = 0;
    if (!owner.StoredMode() || !owner.StoredCount(&count)) {
        quvira::gst::PostReadFailure(element, "the camera did not report its stored pictures");
        owner.Release(src);
        return FALSE;
    }
    if (number < 1 || number > guint(count)) {
        owner.Release(src);
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND,
                          ("no picture %u: the camera holds %d stored picture%s", number, count,
                           count == 1 ? "" : "s"),
                          (nullptr));
        return FALSE;
    }
    const int index = int(number) - 1;
    const int size = owner.StoredInfo(index, &bytes, &picture.isClip)
                         ? quvira::gst::SizeIndexOfPictureBytes(bytes)
                         : -1;
    if (size < 0) {
        quvira::gst::PostReadFailure(element,
                                     "picture " + std::to_string(number) +
                                         ": the camera reports no picture size the library makes");
        owner.Release(src);
        return FALSE;
    }
    picture.known = true;
    picture.width = quvira::gst::kCameraSizes[size].width;
    picture.height = quvira::gst::kCameraSizes[size].height;
    {
        std::lock_guard stream(state.streamMutex);
        state.stream = picture;
        // A fresh buffer holds the grey border, as one the library painted would.
        state.pictureBuffer.assign(size_t(bytes), QUVIRA_BORDER_GREY);
        state.frames = 0;
        state.ended = false;
        state.index = index;
        state.number = number;
    }
    std::lock_guard lock(state.mutex);
    state.caps = picture;
    return TRUE;
}

gboolean Stop(GstBaseSrc *src) {
    ClipState &state = *Self(src)->state;
    {
        std::lock_guard lock(state.mutex);
        state.caps = {};
    }
    {
        std::lock_guard stream(state.streamMutex);
        state.index = -1;
        state.stream = {};
        state.pictureBuffer = {};
    }
    CameraOwner::Get().Release(src);
    return TRUE;
}

GstFlowReturn Fill(GstPushSrc *pushSrc, GstBuffer *buffer) {
    GstElement *element = GST_ELEMENT(pushSrc);
    ClipState &state = *Self(pushSrc)->state;
    std::lock_guard stream(state.streamMutex);
    if (state.index < 0)
        return GST_FLOW_NOT_NEGOTIATED;
    if (state.ended)
        return GST_FLOW_EOS;
    bool frameReady = false;
    if (!CameraOwner::Get().ReadStored(state.index, state.pictureBuffer.data(), &frameReady)) {
        quvira::gst::PostReadFailure(element, "the camera did not deliver picture " +
                                                  std::to_string(state.number));
        return GST_FLOW_ERROR;
    }
    if (state.stream.isClip && !frameReady) {
        if (state.frames > 0)
            return GST_FLOW_EOS;
        // Not a stream that happens to be empty: the clip could not be read at all.
        GST_ELEMENT_ERROR(element, STREAM, DECODE,
                          ("picture %u: the clip holds no frame", state.number), (nullptr));
        return GST_FLOW_ERROR;
    }
    state.ended = !state.stream.isClip;
    const GstClockTime duration =
        state.stream.isClip ? gst_util_uint64_scale_int(GST_SECOND, 1, int(state.stream.rate))
                            : GST_CLOCK_TIME_NONE;
    const GstClockTime pts = state.stream.isClip ? state.frames * duration : 0;
    if (!quvira::gst::DeliverFrame(element, buffer, state.info, state.pictureBuffer.data(), pts,
                                   duration, state.frames))
        return GST_FLOW_ERROR;
    ++state.frames;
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

    const auto flags =
        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    quvira::gst::InstallCameraChoice(objectClass, flags);
    g_object_class_install_property(
        objectClass, PROP_PICTURE,
        g_param_spec_uint("picture", "Picture",
                          "The stored picture's number, from 1, as quvira info lists it", 1, 65535,
                          1, flags));
    g_object_class_install_property(objectClass, PROP_FPS,
                                    g_param_spec_uint("fps", "Frames per second",
                                                      "The frame rate a clip is played at", 1,
                                                      kMaxFps, kDefaultFps, flags));

    gst_element_class_set_static_metadata(
        elementClass, "quvira stored picture source", "Source/Video",
        "A still or clip stored in the quvira camera's memory, as a stream", "quvira developers");
    // Stills at frame rate 0, clips at their `fps`.
    GstCaps *caps = quvira::gst::CameraCaps(0, int(kMaxFps));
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
