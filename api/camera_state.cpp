// SPDX-License-Identifier: MIT
// The process-wide camera state, its lock, and the common disconnection routine.
#include "api/camera_state.h"

#include "api/messages.h"
#include "pipeline/image_pipeline.h"
#include "platform/platform.h"
#include "services/current_services.h"

namespace quvira {

namespace {

// Made by the library's static initialiser when it is loaded, before any export can run, and
// gone when it is unloaded.
CameraLock cameraLock;

} // namespace

// The state is never destroyed: at process exit the device layer, whose handle it may still
// hold, is torn down before it, and the watchdog's timer thread may still look at it.
CameraState &State() {
    static CameraState *state = new CameraState;
    return *state;
}

CameraLock &Lock() { return cameraLock; }

void HandleDisconnect(CameraState &state) {
    // A lost camera is never retried: nothing sets `connected` again in this loading.
    state.connected = 0;
    if (!state.deviceHandle)
        return;
    state.deviceHandle.reset();
    services::CurrentServices().messages->Show(kMessageIoError, kMessageIoErrorCaption,
                                               platform::MessageIcon::Information);
}

} // namespace quvira
