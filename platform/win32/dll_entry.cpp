// SPDX-License-Identifier: MIT
// The library's entry point on Windows. It runs under the loader lock, so it does nothing that
// may wait or load: the static initialisers (which make CameraLock) have run before it, and the
// camera and its services start on the first export call.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
