// SPDX-License-Identifier: MIT
// The plugin module GStreamer loads (libgstquvira.so): its description and init function.
#include "gstreamer/elements.h"

#include "quvira.h"

#define PACKAGE "quvira"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quvira,
                  "The quvira dual-mode USB camera: live picture, stored pictures, device "
                  "provider",
                  QuviraPluginInit, QUVIRA_VERSION_STRING, "MIT", "quvira", "the quvira project")
