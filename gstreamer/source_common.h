// SPDX-License-Identifier: MIT
// What the plugin's two sources share: the camera's sizes and caps, the device and registry
// properties, taking the camera and turning a refusal or a failed read into an element error,
// and the one copy of a picture into a stamped output buffer.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quvira::gst {

// The camera's picture sizes, in the order of the library's resolution index (Quvira_Open).
struct CameraSize {
    int width, height;
};
inline constexpr CameraSize kCameraSizes[] = {{640, 480}, {320, 240}, {160, 120}};

// The resolution index of a size, or of a finished picture of `bytes` bytes; -1 for none.
int SizeIndex(int width, int height);
int SizeIndexOfPictureBytes(int bytes);

// BGR and RGB (BGR, the library's own order, first) at each of the camera's sizes, with frame
// rates from minRate/1 to maxRate/1.
GstCaps *CameraCaps(int minRate, int maxRate);

// The frame rates of live pictures.
constexpr int kMaxFramesPerSecond = 30;
inline GstCaps *LiveCaps() { return CameraCaps(1, kMaxFramesPerSecond); }

// The device and registry properties, the first two of both sources (ids 1 and 2).
enum : guint { kDeviceProperty = 1, kRegistryProperty = 2, kFirstOwnProperty = 3 };
struct CameraChoice {
    std::string device, registry;
};
void InstallCameraChoice(GObjectClass *objectClass, GParamFlags flags);
// Set and get one of the two; false for another id. The caller holds its properties' lock.
bool SetCameraChoice(CameraChoice &choice, guint id, const GValue *value);
bool GetCameraChoice(const CameraChoice &choice, guint id, GValue *value);

// Takes the camera for `element` with its choice (its properties, else the environment); false
// after posting the refusal as an element error.
bool TakeCamera(GstElement *element, const CameraChoice &choice);
// Posts the error of a failed read: the lost camera, or `what` when the camera is still there.
void PostReadFailure(GstElement *element, const std::string &what);

// The library's pictures are blue, green, red with the bottom row first. Copies `height` rows of
// `width` pixels from `bottomFirstBgr` (packed, width * 3 bytes a row) into `out`, whose rows
// are `outStride` bytes apart, top row first: as BGR, or with `rgb` as red, green, blue.
void CopyTopRowFirst(const uint8_t *bottomFirstBgr, uint32_t width, uint32_t height, uint8_t *out,
                     size_t outStride, bool rgb);

// One frame into `buffer`: the picture copied as `info` describes it, stamped with `pts` and
// `duration`, as frame `offset` of the stream. False after posting the error.
bool DeliverFrame(GstElement *element, GstBuffer *buffer, const GstVideoInfo &info,
                  const uint8_t *bottomFirstBgr, GstClockTime pts, GstClockTime duration,
                  guint64 offset);

} // namespace quvira::gst
