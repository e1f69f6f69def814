// SPDX-License-Identifier: MIT
// The stored-picture functions behind the Quvira_DSC_ exports. Each runs with CameraLock held
// by its export and returns the export's result (1 or 0).
#pragma once

#include "api/camera_state.h"

#include <cstdint>

namespace quvira {

int DscGetPicNum(CameraState &state, int *count);
int DscGetPicInfo(CameraState &state, int index, int *size, int *isClip);
int DscReadImage(CameraState &state, int index, unsigned char *rgbBuffer, int *frameReady);
int DscEraseAll(CameraState &state);

} // namespace quvira
