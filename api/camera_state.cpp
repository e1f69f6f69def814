// SPDX-License-Identifier: MIT
// The process-wide camera state, its lock, and the common disconnection routine.
#include "api/camera_state.h"

#include "api/messages.h"
#include "pipeline/image_pipeline.h"
#include "platform/platform.h"

namespace quvira {

// Both live until the process ends and are never destroyed: the watchdog's timer thread may
// still take the lock and look at the state while static objects are being torn down at exit,
// and the state's device handle must not be closed after the device layer is gone.
CameraState &State() {
    static CameraState *state = new CameraState;
    return *state;
}

CameraLock &Lock() {
    static CameraLock *lock = new CameraLock;
    return *lock;
}

void HandleDisconnect(CameraState &state) {
    // A lost camera is never retried: nothing sets `connected` again in this loading.
    state.connected = 0;
    if (!state.deviceHandle)
        return;
    state.deviceHandle.reset();
    platform::CurrentServices().messages->Show(kMessageIoError, kMessageIoErrorCaption,
                                               platform::MessageIcon::Information);
}

} // namespace quvira
