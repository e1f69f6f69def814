// SPDX-License-Identifier: MIT
// The functions behind the exports that start, configure and stop the camera, and the
// disconnection watchdog. Each runs with CameraLock held by its export and returns 1 or 0.
#pragma once

#include "api/camera_state.h"

#include <cstdint>

namespace quvira {

inline constexpr uint32_t kWatchdogPeriodMs = 200;
inline constexpr uint32_t kCameraSettleMs = 2000; // wait before the first open attempt
inline constexpr uint32_t kOpenRetryMs = 1000;    // pause between open attempts
inline constexpr int kOpenAttempts = 3;
inline constexpr uint32_t kMaxWidth = 640;
inline constexpr uint32_t kMaxHeight = 480;

// Writes the TWAIN status, waits for the camera, opens it in up to three attempts and starts
// the watchdog. Once it has succeeded, later calls return 1 and do nothing.
int Init(CameraState &state);
// Reports 640 x 480, whatever the state.
int MaxRes(int *maxWidth, int *maxHeight);
// Stops the camera, sends the setup requests and the resolution index; 0, 1, 2 set the size.
int Open(CameraState &state, int resolutionIndex);
// Creates the pipeline and the working buffers on first use, then switches to PC-camera mode
// (0) or stored-picture mode (other); in stored-picture mode reports the status byte and the
// level in tenths. `statusByte` and `levelTenths` may be null in PC-camera mode.
int DualMode(CameraState &state, int mode, int *statusByte, int *levelTenths);
// PC-camera mode: one read of width x height x 3 bytes into `rgbBuffer`.
int PcReadImage(CameraState &state, unsigned char *rgbBuffer);
// Stops the watchdog, closes the device, releases the pipeline and the buffers.
int Close(CameraState &state);
// The watchdog: polls USB_ConnectOk and runs HandleDisconnect under CameraLock when another
// component reports the camera removed. Runs on the timer's thread; takes the lock itself.
void WatchdogTick(CameraState &state);

// The property functions of the exports.
int GetProperty(int32_t values[10]);
int SetProperty(CameraState &state, const int32_t values[10]);

} // namespace quvira
