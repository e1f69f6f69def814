// SPDX-License-Identifier: MIT
// quvirasrc: the camera's live picture as a live GStreamer source.
//
// Each buffer is one Quvira_PC_ReadImage into the element's picture buffer, copied once into a
// buffer of the negotiated pool, top row first, turning the channels for RGB. The element paces
// the reads to the negotiated frame rate on the pipeline clock and stamps each buffer with the
// running time at which it asked for the picture.
#include "gstreamer/camera_owner.h"
#include "gstreamer/elements.h"
#include "gstreamer/source_common.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/gstvideopool.h>
#include <gst/video/video.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(quvira_src_debug);
#define GST_CAT_DEFAULT quvira_src_debug

namespace {

using quvira::gst::CameraOwner;

constexpr int kCameraProperties = QUVIRA_PROPERTY_COUNT;

// After the device and registry: property-0 ... property-9.
constexpr guint PROP_CAMERA_FIRST = quvira::gst::kFirstOwnProperty;

struct LiveState {
    // Guards the properties, `holding`, `wait` and `flushing`: the application's thread sets
    // properties while the streaming thread reads.
    std::mutex mutex;
    quvira::gst::CameraChoice choice;
    PropertyBlock properties{};
    bool propertiesSet = false; // the application set a camera property
    bool holding = false;       // between start and stop
    GstClockID wait = nullptr;  // the streaming thread's wait for the next frame
    bool flushing = false;

    // The stream: set up by start, set_caps and stop, used by fill. GStreamer never runs them at
    // once; `streamMutex`, held by each, states that order in the code itself (and shows it to
    // ThreadSanitizer, which does not see GStreamer's own locks).
    std::mutex streamMutex;
    GstVideoInfo info{};
    std::vector<uint8_t> picture; // the library writes each picture here
    // One frame's time; also read by latency queries, which come on any thread: written under
    // both locks, read under either.
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    GstClockTime next = GST_CLOCK_TIME_NONE; // running time of the next read
    guint64 frames = 0;
};

} // namespace

struct QuviraSrc {
    GstPushSrc parent;
    LiveState *state;
};
struct QuviraSrcClass {
    GstPushSrcClass parent;
};

G_DEFINE_TYPE(QuviraSrc, quvira_src, GST_TYPE_PUSH_SRC)

namespace {

QuviraSrc *Self(gpointer object) { return reinterpret_cast<QuviraSrc *>(object); }

// Sends the properties to the camera; false when it refuses them. Called with the lock held.
bool SendProperties(LiveState &state) {
    return CameraOwner::Get().SendProperties(state.properties);
}

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
    QuviraSrc *self = Self(object);
    LiveState &state = *self->state;
    std::unique_lock lock(state.mutex);
    if (quvira::gst::SetCameraChoice(state.choice, id, value))
        return;
    if (id < PROP_CAMERA_FIRST || id >= PROP_CAMERA_FIRST + kCameraProperties) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    state.properties.values[id - PROP_CAMERA_FIRST] = g_value_get_int(value);
    state.propertiesSet = true;
    // A running camera takes them at once.
    if (state.holding && !SendProperties(state)) {
        lock.unlock();
        GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                            ("the camera did not accept the property values"), (nullptr));
    }
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *spec) {
    LiveState &state = *Self(object)->state;
    std::lock_guard lock(state.mutex);
    if (quvira::gst::GetCameraChoice(state.choice, id, value))
        return;
    if (id < PROP_CAMERA_FIRST || id >= PROP_CAMERA_FIRST + kCameraProperties) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_int(value, state.properties.values[id - PROP_CAMERA_FIRST]);
}

void Finalize(GObject *object) {
    QuviraSrc *self = Self(object);
    {
        // Whoever used the state last has let go of both locks before it goes.
        std::scoped_lock both(self->state->mutex, self->state->streamMutex);
    }
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(quvira_src_parent_class)->finalize(object);
}

GstCaps *GetCaps(GstBaseSrc *, GstCaps *filter) {
    GstCaps *caps = quvira::gst::LiveCaps();
    if (!filter)
        return caps;
    GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return both;
}

// Downstream's first choice, at its largest size and highest frame rate.
GstCaps *Fixate(GstBaseSrc *src, GstCaps *caps) {
    caps = gst_caps_make_writable(gst_caps_truncate(caps));
    GstStructure *structure = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(structure, "width", 640);
    gst_structure_fixate_field_nearest_int(structure, "height", 480);
    gst_structure_fixate_field_nearest_fraction(structure, "framerate",
                                                quvira::gst::kMaxFramesPerSecond, 1);
    return GST_BASE_SRC_CLASS(quvira_src_parent_class)->fixate(src, caps);
}

gboolean SetCaps(GstBaseSrc *src, GstCaps *caps) {
    LiveState &state = *Self(src)->state;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return FALSE;
    const int resolution =
        quvira::gst::SizeIndex(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    if (resolution < 0 || GST_VIDEO_INFO_FPS_N(&info) <= 0)
        return FALSE;
    std::lock_guard stream(state.streamMutex);
    if (!CameraOwner::Get().LiveMode(resolution)) {
        GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS,
                          ("the camera did not start its live picture at %dx%d",
                           GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)),
                          (nullptr));
        return FALSE;
    }
    const GstClockTime duration = gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&info),
                                                            GST_VIDEO_INFO_FPS_N(&info));
    const bool newRate = duration != state.duration;
    state.info = info;
    state.picture.assign(size_t(GST_VIDEO_INFO_WIDTH(&info)) * GST_VIDEO_INFO_HEIGHT(&info) * 3, 0);
    {
        std::lock_guard lock(state.mutex);
        state.duration = duration;
    }
    gst_base_src_set_blocksize(src, guint(GST_VIDEO_INFO_SIZE(&info)));
    if (newRate)
        gst_element_post_message(GST_ELEMENT(src), gst_message_new_latency(GST_OBJECT(src)));
    return TRUE;
}

// A video buffer pool of at least two buffers when downstream offers none: frames are copied
// into recycled buffers, never into fresh allocations.
gboolean DecideAllocation(GstBaseSrc *src, GstQuery *query) {
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps))
        return FALSE;
    GstBufferPool *pool = nullptr;
    guint size = 0, min = 0, max = 0;
    const bool offered = gst_query_get_n_allocation_pools(query) > 0;
    if (offered)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    if (!pool)
        pool = gst_video_buffer_pool_new();
    size = MAX(size, guint(GST_VIDEO_INFO_SIZE(&info)));
    min = MAX(min, 2u);
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_set_config(pool, config);
    if (offered)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    else
        gst_query_add_allocation_pool(query, pool, size, min, max);
    gst_object_unref(pool);
    return GST_BASE_SRC_CLASS(quvira_src_parent_class)->decide_allocation(src, query);
}

gboolean Start(GstBaseSrc *src) {
    LiveState &state = *Self(src)->state;
    quvira::gst::CameraChoice choice;
    {
        std::lock_guard lock(state.mutex);
        choice = state.choice;
    }
    if (!quvira::gst::TakeCamera(GST_ELEMENT(src), choice))
        return FALSE;
    {
        std::lock_guard stream(state.streamMutex);
        state.next = GST_CLOCK_TIME_NONE;
        state.frames = 0;
    }
    std::unique_lock lock(state.mutex);
    state.holding = true;
    if (state.propertiesSet && !SendProperties(state)) {
        lock.unlock();
        GST_ELEMENT_WARNING(src, RESOURCE, SETTINGS,
                            ("the camera did not accept the property values"), (nullptr));
    }
    return TRUE;
}

gboolean Stop(GstBaseSrc *src) {
    LiveState &state = *Self(src)->state;
    {
        std::lock_guard lock(state.mutex);
        state.holding = false;
    }
    std::lock_guard stream(state.streamMutex);
    {
        std::lock_guard lock(state.mutex);
        state.duration = GST_CLOCK_TIME_NONE;
    }
    state.picture = {};
    CameraOwner::Get().Release(src);
    return TRUE;
}

gboolean Unlock(GstBaseSrc *src) {
    LiveState &state = *Self(src)->state;
    std::lock_guard lock(state.mutex);
    state.flushing = true;
    if (state.wait)
        gst_clock_id_unschedule(state.wait);
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc *src) {
    LiveState &state = *Self(src)->state;
    std::lock_guard lock(state.mutex);
    state.flushing = false;
    return TRUE;
}

// The element waits for each frame itself; the base class need not wait again.
void GetTimes(GstBaseSrc *, GstBuffer *, GstClockTime *start, GstClockTime *end) {
    *start = GST_CLOCK_TIME_NONE;
    *end = GST_CLOCK_TIME_NONE;
}

gboolean Query(GstBaseSrc *src, GstQuery *query) {
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        LiveState &state = *Self(src)->state;
        GstClockTime duration;
        {
            std::lock_guard lock(state.mutex);
            duration = state.duration;
        }
        if (!GST_CLOCK_TIME_IS_VALID(duration))
            return FALSE;
        // A frame is pushed at most one frame time after its time stamp.
        gst_query_set_latency(query, TRUE, duration, duration);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(quvira_src_parent_class)->query(src, query);
}

// Waits on the pipeline clock until the running time `until`; false when unlocked meanwhile.
bool WaitUntil(LiveState &state, GstClock *clock, GstClockTime baseTime, GstClockTime until) {
    GstClockID id = gst_clock_new_single_shot_id(clock, baseTime + until);
    {
        std::lock_guard lock(state.mutex);
        if (state.flushing) {
            gst_clock_id_unref(id);
            return false;
        }
        state.wait = id;
    }
    const GstClockReturn result = gst_clock_id_wait(id, nullptr);
    {
        std::lock_guard lock(state.mutex);
        state.wait = nullptr;
    }
    gst_clock_id_unref(id);
    return result != GST_CLOCK_UNSCHEDULED;
}

GstFlowReturn Fill(GstPushSrc *pushSrc, GstBuffer *buffer) {
    GstElement *element = GST_ELEMENT(pushSrc);
    LiveState &state = *Self(pushSrc)->state;
    std::lock_guard stream(state.streamMutex);
    const GstClockTime duration = state.duration;
    if (!GST_CLOCK_TIME_IS_VALID(duration) || state.picture.empty())
        return GST_FLOW_NOT_NEGOTIATED;

    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    if (GstClock *clock = gst_element_get_clock(element)) {
        const GstClockTime baseTime = gst_element_get_base_time(element);
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime running = now > baseTime ? now - baseTime : 0;
        // The first frame at once; a source that fell more than a frame behind (a slow
        // downstream) starts its schedule again rather than sending a burst to catch up.
        if (!GST_CLOCK_TIME_IS_VALID(state.next) || running > state.next + duration)
            state.next = running;
        const bool waited = state.next <= running || WaitUntil(state, clock, baseTime, state.next);
        gst_object_unref(clock);
        if (!waited)
            return GST_FLOW_FLUSHING;
        timestamp = state.next;
        state.next += duration;
    }

    if (!CameraOwner::Get().ReadLive(state.picture.data())) {
        quvira::gst::PostReadFailure(element, "the camera did not deliver a live picture");
        return GST_FLOW_ERROR;
    }
    if (!quvira::gst::DeliverFrame(element, buffer, state.info, state.picture.data(), timestamp,
                                   duration, state.frames))
        return GST_FLOW_ERROR;
    ++state.frames;
    return GST_FLOW_OK;
}

} // namespace

static void quvira_src_class_init(QuviraSrcClass *klass) {
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *baseClass = GST_BASE_SRC_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;

    quvira::gst::InstallCameraChoice(
        objectClass,
        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    const PropertyBlock defaults = CameraOwner::DefaultProperties();
    for (int i = 0; i < kCameraProperties; ++i) {
        const std::string name = "property-" + std::to_string(i);
        const std::string nick = "Camera property " + std::to_string(i);
        g_object_class_install_property(
            objectClass, guint(PROP_CAMERA_FIRST + i),
            g_param_spec_int(g_intern_string(name.c_str()), g_intern_string(nick.c_str()),
                             "One of the camera's ten property values, in the library's order, "
                             "sent to the camera when it starts and whenever it changes",
                             G_MININT32, G_MAXINT32, defaults.values[i],
                             GParamFlags(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING)));
    }

    gst_element_class_set_static_metadata(elementClass, "quvira camera source", "Source/Video",
                                          "The live picture of the quvira dual-mode USB camera",
                                          "quvira developers");
    GstCaps *caps = quvira::gst::LiveCaps();
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    baseClass->get_caps = GetCaps;
    baseClass->fixate = Fixate;
    baseClass->set_caps = SetCaps;
    baseClass->decide_allocation = DecideAllocation;
    baseClass->start = Start;
    baseClass->stop = Stop;
    baseClass->unlock = Unlock;
    baseClass->unlock_stop = UnlockStop;
    baseClass->get_times = GetTimes;
    baseClass->query = Query;
    GST_PUSH_SRC_CLASS(klass)->fill = Fill;
    GST_DEBUG_CATEGORY_INIT(quvira_src_debug, "quvirasrc", 0, "quvira live camera source");
}

static void quvira_src_init(QuviraSrc *self) {
    self->state = new LiveState;
    self->state->properties = CameraOwner::DefaultProperties();
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
