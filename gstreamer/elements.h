// SPDX-License-Identifier: MIT
// The plugin's element, device and provider types, and its registration.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

// The GObject types keep GObject's own names, which its type macros make.
// quvirasrc: the camera's live picture.
GType quvira_src_get_type(void);
// quviraclipsrc: a stored still or clip of the camera's memory.
GType quvira_clip_src_get_type(void);
// The device provider that lists the camera, and its devices.
GType quvira_device_provider_get_type(void);
GType quvira_device_get_type(void);

// Registers the elements and the device provider with `plugin`: the plugin's init function, also
// usable with gst_plugin_register_static.
gboolean QuviraPluginInit(GstPlugin *plugin);

G_END_DECLS
