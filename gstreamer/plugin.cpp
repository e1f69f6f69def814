// SPDX-License-Identifier: MIT
// The quvira GStreamer plugin: its elements and its device provider.
#include "gstreamer/elements.h"

gboolean QuviraPluginInit(GstPlugin *plugin) {
    // Registration stops at the first failure and returns FALSE. GST_RANK_NONE keeps autoplugging
    // from picking the elements; they must be named explicitly.
    return gst_element_register(plugin, "quvirasrc", GST_RANK_NONE, quvira_src_get_type()) &&
           gst_element_register(plugin, "quviraclipsrc", GST_RANK_NONE,
                                quvira_clip_src_get_type()) &&
           gst_device_provider_register(plugin, "quviradeviceprovider", GST_RANK_MARGINAL,
                                        quvira_device_provider_get_type());
}
