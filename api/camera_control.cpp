// SPDX-License-Identifier: MIT
// Starting, configuring and stopping the camera, live pictures, properties, and the watchdog.
#include "api/camera_control.h"
#include "quvira.h"

#include "api/messages.h"
#include "api/registry_settings.h"
#include "api/stored_still.h"
#include "decode/stored_format.h"
#include "driver/device_codes.h"
#include "pipeline/image_pipeline.h"
#include "platform/platform.h"
#include "services/current_services.h"
#include "platform/process.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <new>

namespace quvira {

static_assert(kBorderGrey == QUVIRA_BORDER_GREY, "the pipeline paints the ring the header states");

namespace {

inline constexpr int32_t kDefaultProperties[kPropertyCount] = {0,   1000, 0, 1300, 200,
                                                               650, 50,   1, 60,   50};

// A device request whose input is one 32-bit little-endian number and that returns nothing.
bool SendValueRequest(CameraState &state, uint32_t code, uint32_t value) {
    const uint8_t input[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    uint32_t returned = 0;
    return SendRequest(state.deviceHandle.get(), code, input, sizeof input, nullptr, 0, &returned);
}

bool SendPlainRequest(CameraState &state, uint32_t code) {
    uint32_t returned = 0;
    return SendRequest(state.deviceHandle.get(), code, nullptr, 0, nullptr, 0, &returned);
}

void ReleasePipeline(CameraState &state) {
    if (!state.pipeline)
        return;
    state.pipeline->Release();
    state.pipeline.reset();
}

void ReleaseBuffers(CameraState &state) {
    platform::ReleaseWorkingMemory(state.workBlock);
    state.workBlock = nullptr;
    state.workBase = nullptr;
    state.frameArea = nullptr;
    platform::ReleaseWorkingMemory(state.statsBuffer);
    state.statsBuffer = nullptr;
    platform::ReleaseWorkingMemory(state.clipBuffer);
    state.clipBuffer = nullptr;
    state.clipCapacity = 0;
    // The frame record points into the working block, which is gone.
    state.frame = FrameDescriptor{};
}

// The pipeline with its tuning and every working buffer, made once. The buffers are left
// uncleared: each picture overwrites what it uses. On any failure everything made so far is
// released again, so that the next call starts over.
bool CreatePipelineAndBuffers(CameraState &state) {
    state.clipCapacity = kClipCapacity;
    try {
        state.pipeline = std::make_unique<ImagePipeline>();
        LoadTuning(*services::CurrentServices().registry, state.tuning, *state.pipeline);
    } catch (...) {
        state.pipeline.reset();
    }
    if (state.pipeline) {
        state.workBlock = static_cast<uint8_t *>(platform::AllocateWorkingMemory(kWorkBlockSize));
        state.statsBuffer =
            static_cast<int16_t *>(platform::AllocateWorkingMemory(kStatisticsBufferSize));
        state.clipBuffer = static_cast<uint8_t *>(platform::AllocateWorkingMemory(kClipBufferSize));
    }
    if (!state.pipeline || !state.workBlock || !state.statsBuffer || !state.clipBuffer) {
        ReleasePipeline(state);
        ReleaseBuffers(state);
        return false;
    }
    const uintptr_t block = reinterpret_cast<uintptr_t>(state.workBlock);
    state.workBase = state.workBlock + (((block + 7u) & ~uintptr_t{7}) - block);
    state.frameArea = state.workBase + kFrameAreaOffset;
    return true;
}

} // namespace

int Init(CameraState &state) {
    if (state.initialised)
        return 1;
    platform::Services &services = services::CurrentServices();
    WriteTwainStatus(*services.registry);
    // The camera needs a moment after the TWAIN status changes before its driver answers.
    services.clock->Sleep(kCameraSettleMs);
    for (int attempt = 0; !state.deviceHandle && attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0)
            services.clock->Sleep(kOpenRetryMs);
        state.deviceHandle = OpenDevice(kDeviceName);
    }
    if (!state.deviceHandle) {
        // Not initialised: a later call runs every step again.
        services.messages->Show(kMessageOpenFailed, "", platform::MessageIcon::None);
        return 0;
    }
    state.initialised = 1;
    // The pipeline and buffer pointers are not reset here: they are either still unset, or a
    // Quvira_DualMode before this call made them and pipelineCreated says they exist.
    state.timerId = services.timers->Start(kWatchdogPeriodMs, [&state] { WatchdogTick(state); });
    return 1;
}

int MaxRes(int *maxWidth, int *maxHeight) {
    *maxWidth = static_cast<int>(kMaxWidth);
    *maxHeight = static_cast<int>(kMaxHeight);
    return 1;
}

int Open(CameraState &state, int resolutionIndex) {
    state.videoReady = 0;
    if (!CameraReady(state))
        return 0;
    (void)SendPlainRequest(state, IOCTL_CAM_STOP);
    if (!SendValueRequest(state, IOCTL_CAM_SETUP_5, 0) ||
        !SendValueRequest(state, IOCTL_CAM_SETUP_4, 1) ||
        !SendValueRequest(state, IOCTL_CAM_SETUP_12, 0) ||
        !SendValueRequest(state, IOCTL_CAM_SET_RESOLUTION, static_cast<uint32_t>(resolutionIndex)))
        return 0;
    // The driver takes any index; an index that names no camera size leaves the picture size as
    // it was.
    if (resolutionIndex >= 0 && static_cast<size_t>(resolutionIndex) < std::size(kCameraSizes)) {
        state.width = kCameraSizes[resolutionIndex].width;
        state.height = kCameraSizes[resolutionIndex].height;
    }
    return 1;
}

int DualMode(CameraState &state, int mode, int *statusByte, int *levelTenths) {
    if (!CameraReady(state))
        return 0;
    if (!state.pipelineCreated) {
        if (!CreatePipelineAndBuffers(state)) {
            state.pipelineCreated = 0;
            return 0;
        }
        state.pipelineCreated = 1;
    }

    state.cameraMode = mode;
    if (!SendValueRequest(state, IOCTL_CAM_SET_MODE, static_cast<uint32_t>(mode)))
        return 0;
    if (state.cameraMode == 0) {
        if (!SendPlainRequest(state, IOCTL_CAM_START_VIDEO))
            return 0;
        state.videoReady = 1;
    } else {
        CommandReply reply;
        uint32_t returned = 0;
        const bool ok =
            SendCommand(state.deviceHandle.get(), MakeCommand(CMD_DSC_MODE), reply, &returned);
        if (!ok || returned != kCommandSize || reply[0] != kStatusDscMode) {
            HandleDisconnect(state);
            return 0;
        }
        *statusByte = reply[1];
        *levelTenths = reply[2] * 10 / 256;
    }

    ReadSensorVersion(*services::CurrentServices().registry, state.sensorVersion);
    if (state.pipeline)
        ApplySensorOrientation(state.sensorVersion, *state.pipeline);
    return 1;
}

int PcReadImage(CameraState &state, unsigned char *rgbBuffer) {
    uint32_t count = state.width * state.height * 3u;
    if (state.cameraMode != 0 || !state.videoReady || !CameraReady(state))
        return 0;
    // The driver delivers finished pictures; whatever a successful read delivered is passed on.
    if (ReadData(state.deviceHandle.get(), rgbBuffer, &count))
        return 1;
    HandleDisconnect(state);
    return 0;
}

int Close(CameraState &state) {
    if (state.timerId != 0) {
        services::CurrentServices().timers->Stop(state.timerId);
        state.timerId = 0;
    }
    CloseDevice(state.deviceHandle);
    ReleasePipeline(state);
    ReleaseBuffers(state);
    // No later call may read the released clip buffer.
    state.clipActive = 0;
    state.clipLoaded = 0;
    return 1;
}

void WatchdogTick(CameraState &state) {
    // Ticks arrive while a previous tick still runs (for instance while the disconnection
    // message is up, or from another thread); they return at once. Taking the guard with one
    // atomic step keeps two simultaneous ticks from both getting through.
    if (state.timerBusy.Increment() > 1) {
        state.timerBusy.Decrement();
        return;
    }
    try {
        if (TakeRemovalReport(*services::CurrentServices().registry)) {
            std::lock_guard<CameraLock> lock(Lock());
            // A tick that was already under way when Quvira_Close stopped the watchdog waited
            // for the lock above; the camera has been closed since, so there is nothing to lose.
            if (state.timerId != 0)
                HandleDisconnect(state);
        }
    } catch (...) {
        // The timer thread must not die on an allocation failure; the next tick tries again.
    }
    state.timerBusy.Decrement();
}

int GetProperty(int32_t values[10]) {
    for (uint32_t i = 0; i < kPropertyCount; ++i)
        values[i] = kDefaultProperties[i];
    return 1;
}

int SetProperty(CameraState &state, const int32_t values[10]) {
    // Two bytes per value: its low 8 bits, then the low 8 bits of value / 256 (truncated
    // toward zero), so -1 goes out as FF 00 and 65,536 as 00 00.
    uint8_t request[kPropertyRequestSize];
    for (uint32_t i = 0; i < kPropertyCount; ++i) {
        request[2 * i] = static_cast<uint8_t>(static_cast<uint32_t>(values[i]) & 0xFFu);
        request[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(values[i] / 256) & 0xFFu);
    }
    uint8_t output[kPropertyRequestSize] = {};
    uint32_t returned = 0;
    const bool ok = SendRequest(state.deviceHandle.get(), IOCTL_CAM_SET_PROPERTIES, request,
                                sizeof request, output, sizeof output, &returned);
    return ok && returned == kPropertyRequestSize ? 1 : 0;
}

} // namespace quvira
