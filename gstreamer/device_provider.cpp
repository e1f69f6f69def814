// SPDX-License-Identifier: MIT
// The device provider: lists the camera the library reaches, so that applications find it
// through GstDeviceMonitor without knowing quvira.
//
// A probe never starts the camera (that takes two seconds and, once done, fixes the device for
// the process). It lists what starting it would reach: the device the library already runs with
// in this process, else the one QUVIRA_DEVICE names, else the system's default, the demo camera
// on Linux. A camera memory folder that is missing, the camera driver where it does not exist, a
// bad device name and a camera lost in this process list nothing.
#include "gstreamer/camera_owner.h"
#include "gstreamer/elements.h"
#include "gstreamer/source_common.h"

#include <filesystem>
#include <string>
#include <system_error>

struct QuviraDevice {
    GstDevice parent;
    gchar *cameraDevice;
};
struct QuviraDeviceClass {
    GstDeviceClass parent;
};

G_DEFINE_TYPE(QuviraDevice, quvira_device, GST_TYPE_DEVICE)

struct QuviraDeviceProvider {
    GstDeviceProvider parent;
};
struct QuviraDeviceProviderClass {
    GstDeviceProviderClass parent;
};

G_DEFINE_TYPE(QuviraDeviceProvider, quvira_device_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

QuviraDevice *Self(gpointer object) { return reinterpret_cast<QuviraDevice *>(object); }

GstElement *CreateElement(GstDevice *device, const gchar *name) {
    GstElement *element = gst_element_factory_make("quvirasrc", name);
    if (element)
        g_object_set(element, "device", Self(device)->cameraDevice, nullptr);
    return element;
}

gboolean ReconfigureElement(GstDevice *device, GstElement *element) {
    if (!G_TYPE_CHECK_INSTANCE_TYPE(element, quvira_src_get_type()))
        return FALSE;
    g_object_set(element, "device", Self(device)->cameraDevice, nullptr);
    return TRUE;
}

void FinalizeDevice(GObject *object) {
    g_free(Self(object)->cameraDevice);
    G_OBJECT_CLASS(quvira_device_parent_class)->finalize(object);
}

// The name an application shows for the device.
std::string DisplayName(const std::string &device) {
    if (device == "sim")
        return "quvira demo camera (simulated)";
    if (device == "driver")
        return "quvira camera";
    return "quvira camera memory folder " +
           std::filesystem::path(device.substr(4)).filename().string() + " (simulated)";
}

GList *Probe(GstDeviceProvider *) {
    quvira::gst::CameraOwner &owner = quvira::gst::CameraOwner::Get();
    if (owner.Lost())
        return nullptr;
    std::string device = owner.StartedDevice(), error;
    if (device.empty()) {
        device = quvira::gst::EffectiveDevice("", &error);
        std::error_code ignored;
        if (device.empty() || (device.rfind("sim:", 0) == 0 &&
                               !std::filesystem::is_directory(device.substr(4), ignored)))
            return nullptr;
#ifndef _WIN32
        if (device == "driver")
            return nullptr;
#endif
    }
    GstStructure *properties =
        gst_structure_new("properties", "device.api", G_TYPE_STRING, "quvira", "device.path",
                          G_TYPE_STRING, device.c_str(), nullptr);
    GstCaps *caps = quvira::gst::LiveCaps();
    const std::string name = DisplayName(device);
    auto *found = static_cast<QuviraDevice *>(
        g_object_new(quvira_device_get_type(), "display-name", name.c_str(), "caps", caps,
                     "device-class", "Video/Source", "properties", properties, nullptr));
    found->cameraDevice = g_strdup(device.c_str());
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return g_list_append(nullptr, gst_object_ref_sink(found));
}

} // namespace

static void quvira_device_class_init(QuviraDeviceClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = FinalizeDevice;
    GST_DEVICE_CLASS(klass)->create_element = CreateElement;
    GST_DEVICE_CLASS(klass)->reconfigure_element = ReconfigureElement;
}

static void quvira_device_init(QuviraDevice *) {}

static void quvira_device_provider_class_init(QuviraDeviceProviderClass *klass) {
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = Probe;
    gst_device_provider_class_set_static_metadata(
        GST_DEVICE_PROVIDER_CLASS(klass), "quvira camera provider", "Source/Video",
        "Lists the quvira dual-mode USB camera", "quvira developers");
}

static void quvira_device_provider_init(QuviraDeviceProvider *) {}
