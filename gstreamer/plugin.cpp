// SPDX-License-Identifier: MIT
// The quvira GStreamer plugin: its elements, its device provider, and the caps they share.
#include "gstreamer/elements.h"

#include "quvira.h"

#include <initializer_list>

namespace quvira::gst {

// Registers two source elements and a device provider with GStreamer, and builds the raw video
// caps that the live source uses both for its pad template and for its get_caps answer.
const char *const kDeviceHelp =
    "The camera: 'sim' (the built-in demo camera), 'sim:FOLDER' (a camera memory folder) or "
    "'driver' (the camera driver, Windows); empty: QUVIRA_DEVICE, else the system's default. "
    "Fixed for the process once the camera has started";

// Returns a new reference, which the caller must unref.
GstCaps *LiveCaps() {
    GstCaps *caps = gst_caps_new_empty();
    // Scale runs 1, 2, 4, giving 640x480, 320x240 and 160x120: the sizes ResolutionIndex in the
    // live source accepts. Caps order is preference, so the largest comes first.
    for (int scale = 1; scale <= 4; scale *= 2) {
        gst_caps_append_structure(
            caps, gst_structure_new("video/x-raw", "width", G_TYPE_INT, 640 / scale, "height",
                                    G_TYPE_INT, 480 / scale, "framerate", GST_TYPE_FRACTION_RANGE,
                                    1, 1, kMaxFramesPerSecond, 1, "pixel-aspect-ratio",
                                    GST_TYPE_FRACTION, 1, 1, nullptr));
    }
    // Both formats at each size, BGR (the library's own order) first.
    GValue formats = G_VALUE_INIT, format = G_VALUE_INIT;
    g_value_init(&formats, GST_TYPE_LIST);
    g_value_init(&format, G_TYPE_STRING);
    // Appending copies the value, so `format` can be reused for the next name.
    for (const char *name : {"BGR", "RGB"}) {
        g_value_set_static_string(&format, name);
        gst_value_list_append_value(&formats, &format);
    }
    // Each structure takes its own copy of the list, so `formats` must still be unset below.
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        gst_structure_set_value(gst_caps_get_structure(caps, i), "format", &formats);
    g_value_unset(&format);
    g_value_unset(&formats);
    return caps;
}

} // namespace quvira::gst

gboolean QuviraPluginInit(GstPlugin *plugin) {
    // Registration stops at the first failure and returns FALSE. GST_RANK_NONE keeps autoplugging
    // from picking the elements; they must be named explicitly.
    return gst_element_register(plugin, "quvirasrc", GST_RANK_NONE, quvira_src_get_type()) &&
           gst_element_register(plugin, "quviraclipsrc", GST_RANK_NONE,
                                quvira_clip_src_get_type()) &&
           gst_device_provider_register(plugin, "quviradeviceprovider", GST_RANK_MARGINAL,
                                        quvira_device_provider_get_type());
}
