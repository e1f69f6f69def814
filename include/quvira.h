/* SPDX-License-Identifier: MIT */
/* quvira: the twelve exported functions of the dual-mode USB camera library.
 *
 * Every function returns 1 for success and 0 for failure and hands its results back through
 * pointers. There is no handle: the library keeps one camera state per process, and every call
 * runs under one process-wide lock, so calls from several threads run one at a time.
 *
 * Calling order: Quvira_Init once; Quvira_Open with a resolution index; Quvira_DualMode to pick
 * PC-camera mode (0) or stored-picture mode (any other value); then Quvira_PC_ReadImage
 * repeatedly, or the Quvira_DSC_ functions; Quvira_Close at the end. Quvira_MaxRes,
 * Quvira_GetProperty and Quvira_SetProperty may be called at any time. */
#ifndef QUVIRA_H
#define QUVIRA_H

#include <stdint.h>

/* The library's version. QUVIRA_VERSION_NUMBER is major * 10000 + minor * 100 + patch. */
#define QUVIRA_VERSION_MAJOR 1
#define QUVIRA_VERSION_MINOR 0
#define QUVIRA_VERSION_PATCH 0
#define QUVIRA_VERSION_STRING "1.0.0"
#define QUVIRA_VERSION_NUMBER                                                                      \
    (QUVIRA_VERSION_MAJOR * 10000 + QUVIRA_VERSION_MINOR * 100 + QUVIRA_VERSION_PATCH)

/* QUVIRA_API marks the exports; QUVIRA_CALL is their calling convention. On Windows the
 * functions are __cdecl, the C default, on 32-bit x86 as well: quvira.dll exports them under
 * their plain names, so an application that loads them with GetProcAddress declares its function
 * pointers with QUVIRA_CALL (or __cdecl), for example
 *     typedef int (QUVIRA_CALL *QuviraInitFunction)(void);
 * An application that links the import library needs nothing more; one that links the
 * library's code statically defines QUVIRA_STATIC first. */
#if defined(_WIN32)
#if defined(QUVIRA_BUILDING_LIBRARY)
#define QUVIRA_API __declspec(dllexport)
#elif defined(QUVIRA_STATIC)
#define QUVIRA_API
#else
#define QUVIRA_API __declspec(dllimport)
#endif
#define QUVIRA_CALL __cdecl
#else
#define QUVIRA_API __attribute__((visibility("default")))
#define QUVIRA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The number of camera property values. */
#define QUVIRA_PROPERTY_COUNT 10

/* Ten signed 32-bit camera property values in a fixed order. Quvira_GetProperty reports the
 * defaults 0, 1000, 0, 1300, 200, 650, 50, 1, 60, 50. */
typedef struct PropertyBlock {
    int32_t values[QUVIRA_PROPERTY_COUNT];
} PropertyBlock;

/* The grey of a finished picture's outer one-pixel border. The library paints the border this
 * value in all three channels of the caller's buffer before the first picture after Quvira_Init,
 * after a change of size (Quvira_Open, or a stored picture of another size) and after a change of
 * interpolation, and otherwise writes only inside it: a fresh buffer filled with this value reads
 * as one the library painted. */
#define QUVIRA_BORDER_GREY 100

/* Writes the TWAIN status, waits for the camera, opens it (three attempts) and starts the
 * disconnection watchdog. A second call returns 1 at once. */
QUVIRA_API int QUVIRA_CALL Quvira_Init(void);
/* Reports 640 x 480. */
QUVIRA_API int QUVIRA_CALL Quvira_MaxRes(int *maxWidth, int *maxHeight);
/* Sets the live resolution: 0 = 640 x 480, 1 = 320 x 240, 2 = 160 x 120. */
QUVIRA_API int QUVIRA_CALL Quvira_Open(int resolutionIndex);
/* Chooses PC-camera mode (0) or stored-picture mode (other). In stored-picture mode reports the
 * camera's status byte and its level in tenths (0 ... 9). */
QUVIRA_API int QUVIRA_CALL Quvira_DualMode(int mode, int *statusByte, int *levelTenths);
/* PC-camera mode: reads one live 24-bit picture of width x height x 3 bytes into rgbBuffer. */
QUVIRA_API int QUVIRA_CALL Quvira_PC_ReadImage(unsigned char *rgbBuffer);
/* Number of stored pictures. */
QUVIRA_API int QUVIRA_CALL Quvira_DSC_GetPicNum(int *count);
/* Selects stored picture index (0-based): size of its 24-bit picture in bytes, and whether it is
 * a clip. */
QUVIRA_API int QUVIRA_CALL Quvira_DSC_GetPicInfo(int index, int *size, int *isClip);
/* Reads the picture chosen by Quvira_DSC_GetPicInfo as a finished 24-bit picture (blue, green,
 * red; bottom row first). For a clip each call delivers its next frame and writes 1 through
 * frameReady, or 0 when the clip has no further frame. */
QUVIRA_API int QUVIRA_CALL Quvira_DSC_ReadImage(int index, unsigned char *rgbBuffer,
                                                int *frameReady);
/* Erases every stored picture. */
QUVIRA_API int QUVIRA_CALL Quvira_DSC_EraseAll(void);
/* Reports the default property values. */
QUVIRA_API int QUVIRA_CALL Quvira_GetProperty(PropertyBlock *properties);
/* Sends ten property values to the camera. */
QUVIRA_API int QUVIRA_CALL Quvira_SetProperty(PropertyBlock *properties);
/* Stops the watchdog, closes the camera and releases every buffer. */
QUVIRA_API int QUVIRA_CALL Quvira_Close(void);

#ifdef __cplusplus
}
#endif

#endif /* QUVIRA_H */
