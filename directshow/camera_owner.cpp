// SPDX-License-Identifier: MIT
// The process's one camera and the thread that started the library.
#include "directshow/camera_owner.h"

#include "directshow/module.h"

#include <dshow.h>

namespace quvira::directshow {

CameraOwner &CameraOwner::Instance() {
    static CameraOwner owner;
    return owner;
}

DWORD WINAPI CameraOwner::Run(void *self) {
    auto &owner = *static_cast<CameraOwner *>(self);
    MSG message;
    // The thread's message queue exists before the library sets its timer.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    owner.startResult = Quvira_Init();
    const bool keep = owner.startResult == 1;
    SetEvent(owner.startedEvent);
    if (!keep)
        return 0;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

HRESULT CameraOwner::Acquire(const void *candidate) {
    std::lock_guard lock(mutex);
    if (holder && holder != candidate)
        return kCameraBusy;
    if (!started) {
        if (!startedEvent)
            startedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!startedEvent)
            return HRESULT_FROM_WIN32(GetLastError());
        // The thread and the library's timer on it outlive every filter: keep the DLL loaded
        // for the rest of the process.
        HMODULE pinned;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(&CameraOwner::Run), &pinned))
            return HRESULT_FROM_WIN32(GetLastError());
        HANDLE thread = CreateThread(nullptr, 0, &CameraOwner::Run, this, 0, nullptr);
        if (!thread)
            return HRESULT_FROM_WIN32(GetLastError());
        WaitForSingleObject(startedEvent, INFINITE);
        if (startResult != 1) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            return VFW_E_NO_CAPTURE_HARDWARE;
        }
        CloseHandle(thread);
        started = true;
    }
    holder = candidate;
    return S_OK;
}

void CameraOwner::Release(const void *candidate) {
    std::lock_guard lock(mutex);
    if (holder == candidate)
        holder = nullptr;
}

HRESULT CameraOwner::StartVideo(int index) {
    int statusByte = 0, levelTenths = 0;
    if (Quvira_Open(index) != 1 || Quvira_DualMode(0, &statusByte, &levelTenths) != 1)
        return kCameraLost;
    return S_OK;
}

void CameraOwner::StopVideo(int index) {
    // Opening at the same size stops the camera's live pictures; the next start begins them
    // again.
    (void)Quvira_Open(index);
}

bool CameraOwner::ReadPicture(unsigned char *buffer) { return Quvira_PC_ReadImage(buffer) == 1; }

PropertyBlock CameraOwner::Properties() {
    std::lock_guard lock(mutex);
    if (!propertiesRead)
        propertiesRead = Quvira_GetProperty(&properties) == 1;
    return properties;
}

bool CameraOwner::SetProperty(int which, int32_t value) {
    std::lock_guard lock(mutex);
    if (which < 0 || which >= QUVIRA_PROPERTY_COUNT)
        return false;
    if (!propertiesRead)
        propertiesRead = Quvira_GetProperty(&properties) == 1;
    PropertyBlock changed = properties;
    changed.values[which] = value;
    if (Quvira_SetProperty(&changed) != 1)
        return false;
    properties = changed;
    return true;
}

} // namespace quvira::directshow
