// SPDX-License-Identifier: MIT
// The twelve exported functions: argument checks, CameraLock for the whole call, one internal
// function, and a result of 1 or 0. Nothing unwinds across the C interface.
#include "quvira.h"

#include "api/camera_control.h"
#include "api/camera_state.h"
#include "api/picture_retrieval.h"

#include <mutex>

using quvira::CameraLock;
using quvira::Lock;
using quvira::State;

namespace {

// Runs `work` under CameraLock; any exception (only allocation failures can arise) is a 0.
template <typename Work> int Locked(Work &&work) {
    try {
        std::lock_guard<CameraLock> lock(Lock());
        return work() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_Init(void) {
    return Locked([] { return quvira::Init(State()); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_MaxRes(int *maxWidth, int *maxHeight) {
    if (!maxWidth || !maxHeight)
        return 0;
    return Locked([&] { return quvira::MaxRes(maxWidth, maxHeight); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_Open(int resolutionIndex) {
    return Locked([&] { return quvira::Open(State(), resolutionIndex); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_DualMode(int mode, int *statusByte, int *levelTenths) {
    // Only stored-picture mode writes its two results; PC-camera mode may pass null.
    if (mode != 0 && (!statusByte || !levelTenths))
        return 0;
    return Locked([&] { return quvira::DualMode(State(), mode, statusByte, levelTenths); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_PC_ReadImage(unsigned char *rgbBuffer) {
    if (!rgbBuffer)
        return 0;
    return Locked([&] { return quvira::PcReadImage(State(), rgbBuffer); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_DSC_GetPicNum(int *count) {
    if (!count)
        return 0;
    return Locked([&] { return quvira::DscGetPicNum(State(), count); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_DSC_GetPicInfo(int index, int *size, int *isClip) {
    if (!size || !isClip)
        return 0;
    return Locked([&] { return quvira::DscGetPicInfo(State(), index, size, isClip); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_DSC_ReadImage(int index, unsigned char *rgbBuffer,
                                                           int *frameReady) {
    // frameReady is written only for clips, so a caller reading a still may pass null; the
    // reading function writes through it only when it is given.
    if (!rgbBuffer)
        return 0;
    return Locked([&] { return quvira::DscReadImage(State(), index, rgbBuffer, frameReady); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_DSC_EraseAll(void) {
    return Locked([] { return quvira::DscEraseAll(State()); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_GetProperty(PropertyBlock *properties) {
    if (!properties)
        return 0;
    return Locked([&] { return quvira::GetProperty(properties->values); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_SetProperty(PropertyBlock *properties) {
    if (!properties)
        return 0;
    return Locked([&] { return quvira::SetProperty(State(), properties->values); });
}

extern "C" QUVIRA_API int QUVIRA_CALL Quvira_Close(void) {
    return Locked([] { return quvira::Close(State()); });
}
