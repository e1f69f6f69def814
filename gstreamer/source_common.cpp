// SPDX-License-Identifier: MIT
// What the plugin's two sources share.
#include "gstreamer/source_common.h"

#include "gstreamer/camera_owner.h"
#include "gstreamer/elements.h"

#include <cstring>
#include <initializer_list>

namespace quvira::gst {

int SizeIndex(int width, int height) {
    for (size_t i = 0; i < std::size(kCameraSizes); ++i)
        if (kCameraSizes[i].width == width && kCameraSizes[i].height == height)
            return int(i);
    return -1;
}

int SizeIndexOfPictureBytes(int bytes) {
    for (size_t i = 0; i < std::size(kCameraSizes); ++i)
        if (kCameraSizes[i].width * kCameraSizes[i].height * 3 == bytes)
            return int(i);
    return -1;
}

GstCaps *CameraCaps(int minRate, int maxRate) {
    GValue formats = G_VALUE_INIT, format = G_VALUE_INIT;
    g_value_init(&formats, GST_TYPE_LIST);
    g_value_init(&format, G_TYPE_STRING);
    for (const char *name : {"BGR", "RGB"}) {
        g_value_set_static_string(&format, name);
        gst_value_list_append_value(&formats, &format);
    }
    GstCaps *caps = gst_caps_new_empty();
    for (const CameraSize &size : kCameraSizes) {
        GstStructure *structure =
            gst_structure_new("video/x-raw", "width", G_TYPE_INT, size.width, "height", G_TYPE_INT,
                              size.height, "framerate", GST_TYPE_FRACTION_RANGE, minRate, 1,
                              maxRate, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        gst_structure_set_value(structure, "format", &formats);
        gst_caps_append_structure(caps, structure);
    }
    g_value_unset(&format);
    g_value_unset(&formats);
    return caps;
}

void InstallCameraChoice(GObjectClass *objectClass, GParamFlags flags) {
    g_object_class_install_property(
        objectClass, kDeviceProperty,
        g_param_spec_string("device", "Device",
                            "The camera: 'sim' (the built-in demo camera), 'sim:FOLDER' (a camera "
                            "memory folder) or 'driver' (the camera driver, Windows); empty: "
                            "QUVIRA_DEVICE, else the system's default. Fixed for the process once "
                            "the camera has started",
                            "", flags));
    g_object_class_install_property(
        objectClass, kRegistryProperty,
        g_param_spec_string("registry", "Registry file",
                            "A .reg file with the camera's settings and colour tuning (empty: "
                            "QUVIRA_REGISTRY, else none); fixed for the process once the "
                            "camera has started",
                            "", flags));
}

bool SetCameraChoice(CameraChoice &choice, guint id, const GValue *value) {
    if (id != kDeviceProperty && id != kRegistryProperty)
        return false;
    const gchar *text = g_value_get_string(value);
    (id == kDeviceProperty ? choice.device : choice.registry) = text ? text : "";
    return true;
}

bool GetCameraChoice(const CameraChoice &choice, guint id, GValue *value) {
    if (id != kDeviceProperty && id != kRegistryProperty)
        return false;
    g_value_set_string(value, (id == kDeviceProperty ? choice.device : choice.registry).c_str());
    return true;
}

bool TakeCamera(GstElement *element, const CameraChoice &choice) {
    std::string error;
    const std::string device = EffectiveDevice(choice.device, &error);
    if (device.empty()) {
        GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("%s", error.c_str()), (nullptr));
        return false;
    }
    TakeFailure failure;
    if (CameraOwner::Get().Take(element, device, EffectiveRegistry(choice.registry), &failure,
                                &error))
        return true;
    switch (failure) {
    case TakeFailure::Busy:
        GST_ELEMENT_ERROR(element, RESOURCE, BUSY, ("%s", error.c_str()), (nullptr));
        break;
    case TakeFailure::OtherChoice:
    case TakeFailure::Settings:
        GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("%s", error.c_str()), (nullptr));
        break;
    default:
        GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("%s", error.c_str()), (nullptr));
        break;
    }
    return false;
}

void PostReadFailure(GstElement *element, const std::string &what) {
    if (CameraOwner::Get().CheckLost())
        GST_ELEMENT_ERROR(element, RESOURCE, READ,
                          ("the camera was lost (unplugged or switched off)"),
                          ("the library does not reconnect it in this process"));
    else
        GST_ELEMENT_ERROR(element, RESOURCE, READ, ("%s", what.c_str()), (nullptr));
}

void CopyTopRowFirst(const uint8_t *bottomFirstBgr, uint32_t width, uint32_t height, uint8_t *out,
                     size_t outStride, bool rgb) {
    const size_t rowBytes = size_t(width) * 3;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t *from = bottomFirstBgr + size_t(height - 1 - row) * rowBytes;
        uint8_t *to = out + size_t(row) * outStride;
        if (!rgb) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (size_t i = 0; i < rowBytes; i += 3) {
            to[i] = from[i + 2];
            to[i + 1] = from[i + 1];
            to[i + 2] = from[i];
        }
    }
}

bool DeliverFrame(GstElement *element, GstBuffer *buffer, const GstVideoInfo &info,
                  const uint8_t *bottomFirstBgr, GstClockTime pts, GstClockTime duration,
                  guint64 offset) {
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(element, RESOURCE, WRITE, ("cannot write the video buffer"), (nullptr));
        return false;
    }
    CopyTopRowFirst(bottomFirstBgr, guint(GST_VIDEO_INFO_WIDTH(&info)),
                    guint(GST_VIDEO_INFO_HEIGHT(&info)),
                    static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                    size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)),
                    GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGB);
    gst_video_frame_unmap(&frame);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + 1;
    return true;
}

} // namespace quvira::gst
