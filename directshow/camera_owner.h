// SPDX-License-Identifier: MIT
// The process's one camera, shared by every capture filter the process makes.
//
// The library starts once per process: Quvira_Init after Quvira_Close does not open the camera
// again, so the owner never closes it. It starts the library on a thread of its own that stays
// for the rest of the process and dispatches its messages: the library's disconnection watchdog
// is a thread timer of the thread that called Quvira_Init, and ticks only while that thread
// dispatches, which an application's own threads need not do.
//
// One filter at a time holds the camera, from the connection of its pin until it disconnects;
// another filter's connection meanwhile fails with kCameraBusy.
#pragma once

#include <windows.h>

#include "quvira.h"

#include <mutex>

namespace quvira::directshow {

// The camera is held by another filter (of another graph) of this process.
inline const HRESULT kCameraBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
// The library lost the camera; it stays lost for the rest of the process.
inline const HRESULT kCameraLost = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

class CameraOwner {
public:
    static CameraOwner &Instance();

    // Takes the camera for `holder` (the filter): the first time, starts the library and waits
    // for it (about two seconds). S_OK also when `holder` already holds it; kCameraBusy while
    // another holder has it; VFW_E_NO_CAPTURE_HARDWARE when the library cannot open the camera
    // (a later call tries again).
    HRESULT Acquire(const void *holder);
    // Gives the camera up if `holder` has it.
    void Release(const void *holder);

    // Live pictures of resolution index `index` from now on (Quvira_Open, then PC-camera mode),
    // and the end of them (the camera stopped at the same size). kCameraLost when the library
    // refuses.
    HRESULT StartVideo(int index);
    void StopVideo(int index);
    // One live picture into `buffer` (Quvira_PC_ReadImage); false when the camera is lost.
    bool ReadPicture(unsigned char *buffer);

    // The ten property values as last sent (the library's defaults until then), and sending
    // them all with one changed.
    PropertyBlock Properties();
    bool SetProperty(int which, int32_t value);

private:
    CameraOwner() = default;
    static DWORD WINAPI Run(void *self);

    std::mutex mutex;
    const void *holder = nullptr;
    bool started = false;
    bool propertiesRead = false;
    PropertyBlock properties{};
    // Start-up hand-over with the owner thread.
    HANDLE startedEvent = nullptr;
    int startResult = 0;
};

} // namespace quvira::directshow
