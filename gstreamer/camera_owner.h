// SPDX-License-Identifier: MIT
// The plugin's one owner of the process-wide camera library.
//
// The library keeps one camera per process, starts once (Quvira_Init waits about two seconds
// for the camera) and cannot start again after Quvira_Close. So the owner starts it when the
// first element needs it, never closes it while the process runs (an element going back to NULL
// and up again finds it running), and closes it when the process exits. One element at a time
// holds the camera; a second one is refused as busy. The device and registry are chosen the way
// every program over the library chooses them: QUVIRA_DEVICE and QUVIRA_REGISTRY, set before the
// library starts, and fixed from then on for the process. The owner makes every library call
// the elements need, each under its lock.
#pragma once

#include "quvira.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace quvira::gst {

// Why the camera could not be taken.
enum class TakeFailure {
    None,
    NotFound,    // no camera: bad device, missing folder or registry file, or Init failed
    Busy,        // another element holds it
    OtherChoice, // the library runs with another device or registry in this process
    Lost,        // the camera was lost earlier in this process
    Settings,    // the registry file is one the library cannot read as a whole
};

// The device an element asks for: its property, else QUVIRA_DEVICE, else the system's default
// ("sim" here, "driver" on Windows), with a camera memory folder made absolute. Empty with
// `error` set when the name is none of sim, sim:FOLDER and driver.
std::string EffectiveDevice(const std::string &property, std::string *error);
// The registry file an element asks for: its property, else QUVIRA_REGISTRY, made absolute;
// empty for none.
std::string EffectiveRegistry(const std::string &property);

class CameraOwner {
public:
    static CameraOwner &Get();

    // Takes the camera for `holder`, starting the library on first use with `device` and
    // `registry` (as EffectiveDevice and EffectiveRegistry give them). A registry file is read
    // first as the library reads it: one it would drop (a syntax error, binary bytes) is refused
    // as the quvira command refuses it. False with a one-line `error` and the failure's kind
    // otherwise.
    bool Take(const void *holder, const std::string &device, const std::string &registry,
              TakeFailure *failure, std::string *error);
    // Gives the camera back; the library keeps running.
    void Release(const void *holder);

    // Puts the camera in PC-camera mode at `resolutionIndex` (0, 1, 2), or in stored-picture
    // mode, unless it already is. Only for the holder.
    bool LiveMode(int resolutionIndex);
    bool StoredMode();

    // The holder's reads: one live picture; the number of stored pictures (in stored-picture
    // mode); a stored picture's size in bytes and kind; its next picture or clip frame.
    bool ReadLive(uint8_t *picture);
    bool StoredCount(int *count);
    bool StoredInfo(int index, int *bytes, bool *isClip);
    bool ReadStored(int index, uint8_t *picture, bool *frameReady);

    // The library's default property values (known before it starts), and sending all ten.
    static PropertyBlock DefaultProperties();
    bool SendProperties(const PropertyBlock &properties);

    // After a call failed: whether the camera is gone (it then stays gone for the process).
    bool CheckLost();
    bool Lost();

    // The device the library started with, or empty when it has not started.
    std::string StartedDevice();

private:
    CameraOwner() = default;

    std::mutex mutex;
    const void *holder = nullptr;
    bool started = false;
    bool lost = false;
    std::string device, registry;
    int mode = -1;       // the camera's mode as last set: 0 live, 1 stored, -1 unknown
    int resolution = -1; // the resolution index last set
};

} // namespace quvira::gst
