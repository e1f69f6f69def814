// SPDX-License-Identifier: MIT
// CameraState: the one process-wide record behind the exported functions, its lock, and the
// routines that several exports share.
#pragma once

#include "decode/stored_format.h"
#include "device/device_channel.h"
#include "pipeline/frame_descriptor.h"
#include "pipeline/stored_picture.h"
#include "pipeline/tuning_record.h"
#include "platform/process.h"

#include <cstdint>
#include <memory>

namespace quvira {

class ImagePipeline;

// The working buffers (pipeline/stored_picture.h gives their sizes) are allocated once, by the
// first Quvira_DualMode.

// The re-entrant process-wide lock: every export holds it for its whole run, and the watchdog
// takes it before it closes the driver handle. On Windows a critical section.
using CameraLock = platform::RecursiveLock;

struct CameraState {
    DeviceHandle deviceHandle;
    int32_t connected = 1;
    int32_t initialised = 0;
    int32_t cameraMode = 1;
    uint32_t width = kLargestCameraSize.width;
    uint32_t height = kLargestCameraSize.height;
    int32_t videoReady = 0;
    uint32_t timerId = 0;
    platform::InterlockedCounter timerBusy;
    int32_t pipelineCreated = 0;
    std::unique_ptr<ImagePipeline> pipeline;
    int32_t sensorVersion = 0;
    uint8_t *workBlock = nullptr; // from the working memory (the process heap on Windows)
    uint8_t *workBase = nullptr;
    uint8_t *frameArea = nullptr;
    int16_t *statsBuffer = nullptr;
    uint8_t *clipBuffer = nullptr;
    uint32_t clipCapacity = 0;
    TuningRecord tuning;

    // Picture and clip state of the stored-picture functions.
    int32_t pictureCount = 0;
    uint8_t pictureKind = 0;
    uint32_t pictureSize = 0;
    int32_t clipActive = 0;
    int32_t clipLoaded = 0;
    uint32_t clipCursor = 0;
    uint32_t clipTotal = 0;
    uint32_t bytesRemaining = 0;
    uint8_t frameInfo[6] = {};
    FrameDescriptor frame;
};

// The process-wide state and its lock.
CameraState &State();
CameraLock &Lock();

// The device functions work only on a camera that Quvira_Init opened and that is not lost. A
// call before a successful Quvira_Init fails quietly and leaves `connected` alone: its request
// would go to no handle, and counting that as a lost camera would disable the library for good.
inline bool CameraReady(const CameraState &state) {
    return state.initialised != 0 && state.connected != 0;
}

// Marks the camera lost: clears `connected`; if the handle is valid, closes it and shows the
// input/output error message.
void HandleDisconnect(CameraState &state);

} // namespace quvira
