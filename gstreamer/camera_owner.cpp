// SPDX-License-Identifier: MIT
// The plugin's one owner of the process-wide camera library.
#include "gstreamer/camera_owner.h"

#include "platform/memory_registry.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace quvira::gst {
namespace {

#ifdef _WIN32
// Decides which camera device and registry file an element gets, and hands the one running library
// to one element at a time. EffectiveDevice and EffectiveRegistry turn properties and environment
// into normalised strings; Take compares them with what the library started with, and records them
// at the first successful start. LiveMode and StoredMode then switch the camera, remembering the
// last mode to skip repeated calls, and CheckLost voids that memory. One mutex guards this state;
// the methods that use it lock it themselves, so none may call another while holding it.
constexpr const char *kSystemDevice = "driver";
#else
constexpr const char *kSystemDevice = "sim";
#endif

// Take compares folders and files as text, so different spellings must meet: from /work, both
// "mem" and "./x/../mem" become /work/mem. If the absolute path cannot be formed, the path comes
// back as given.
std::string Absolute(const std::string &path) {
    std::error_code ignored;
    const fs::path full = fs::absolute(path, ignored);
    return full.empty() ? path : full.lexically_normal().string();
}

std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

void SetEnvironment(const char *name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void CloseAtExit() { Quvira_Close(); }

} // namespace

std::string EffectiveDevice(const std::string &property, std::string *error) {
    std::string device = property.empty() ? Environment("QUVIRA_DEVICE") : property;
    if (device.empty())
        device = kSystemDevice;
    if (device == "sim" || device == "driver")
        return device;
    // The size test refuses a bare "sim:", which names no folder; "sim:a" has 5 characters and
    // passes.
    if (device.rfind("sim:", 0) == 0 && device.size() > 4)
        return "sim:" + Absolute(device.substr(4));
    *error = "device '" + device +
             "' is none of 'sim' (the demo camera), 'sim:FOLDER' (a camera memory folder) and "
             "'driver' (the camera driver, Windows)";
    return "";
}

std::string EffectiveRegistry(const std::string &property) {
    const std::string registry = property.empty() ? Environment("QUVIRA_REGISTRY") : property;
    return registry.empty() ? "" : Absolute(registry);
}

CameraOwner &CameraOwner::Get() {
    static CameraOwner owner;
    return owner;
}

bool CameraOwner::Take(const void *taker, const std::string &wantedDevice,
                       const std::string &wantedRegistry, TakeFailure *failure,
                       std::string *error) {
    std::lock_guard lock(mutex);
    *failure = TakeFailure::None;
    auto fail = [&](TakeFailure kind, const std::string &why) {
        *failure = kind;
        *error = why;
        return false;
    };
    if (lost)
        return fail(TakeFailure::Lost, "the camera was lost earlier in this process and the "
                                       "library does not reconnect it: use a new process");
    if (holder && holder != taker)
        return fail(TakeFailure::Busy,
                    "the camera is busy: another quvira element of this process holds it");
    if (started) {
        if (wantedDevice != device)
            return fail(TakeFailure::OtherChoice,
                        "the quvira library runs with device '" + device +
                            "' in this process and cannot start again with '" + wantedDevice +
                            "': use a new process for another device");
        if (wantedRegistry != registry)
            return fail(TakeFailure::OtherChoice,
                        "the quvira library runs with registry '" + registry +
                            "' in this process and cannot start again with '" + wantedRegistry +
                            "': use a new process for another registry");
        holder = taker;
        return true;
    }
    // What the library would find out only after waiting for the camera, said at once.
    std::error_code ignored;
    if (wantedDevice.rfind("sim:", 0) == 0 && !fs::is_directory(wantedDevice.substr(4), ignored))
        return fail(TakeFailure::NotFound, "no camera: the camera memory folder '" +
                                               wantedDevice.substr(4) + "' is missing");
#ifndef _WIN32
    if (wantedDevice == "driver")
        return fail(TakeFailure::NotFound, "no camera: the camera driver exists only on Windows");
#endif
    if (!wantedRegistry.empty()) {
        if (!fs::is_regular_file(wantedRegistry, ignored))
            return fail(TakeFailure::NotFound, "registry file '" + wantedRegistry + "' is missing");
        // The library would drop a file it cannot read as a whole, with one line on standard
        // error, and run without its settings and tuning.
        platform::MemoryRegistry reader;
        std::string why;
        if (!reader.LoadRegFile(wantedRegistry, &why))
            return fail(TakeFailure::Settings, why);
    }
    // The library reads these once, when it starts.
    SetEnvironment("QUVIRA_DEVICE", wantedDevice);
    if (!wantedRegistry.empty())
        SetEnvironment("QUVIRA_REGISTRY", wantedRegistry);
    if (!Quvira_Init())
        return fail(TakeFailure::NotFound,
                    "no camera: the library could not open the camera (device '" + wantedDevice +
                        "'); its message on standard error says more");
    started = true;
    device = wantedDevice;
    registry = wantedRegistry;
    holder = taker;
    // Registered after the library's own state was made, so it runs before that is torn down.
    std::atexit(CloseAtExit);
    return true;
}

void CameraOwner::Release(const void *taker) {
    std::lock_guard lock(mutex);
    // An element that does not hold the camera changes nothing here, so a late or repeated Release
    // cannot take it from another.
    if (holder == taker)
        holder = nullptr;
}

bool CameraOwner::LiveMode(int resolutionIndex) {
    std::lock_guard lock(mutex);
    if (mode == 0 && resolution == resolutionIndex)
        return true;
    // Unknown until both calls succeed: if one fails, the next LiveMode or StoredMode sends them
    // again instead of relying on the old mode.
    mode = -1;
    if (!Quvira_Open(resolutionIndex) || !Quvira_DualMode(0, nullptr, nullptr))
        return false;
    mode = 0;
    resolution = resolutionIndex;
    return true;
}

bool CameraOwner::StoredMode() {
    std::lock_guard lock(mutex);
    if (mode == 1)
        return true;
    // The resolution can keep its old value here, because a mode other than 0 is enough to make
    // the next LiveMode open the camera again.
    mode = -1;
    int status = 0, level = 0;
    if (!Quvira_Open(0) || !Quvira_DualMode(1, &status, &level))
        return false;
    mode = 1;
    return true;
}

bool CameraOwner::ReadLive(uint8_t *picture) {
    std::lock_guard lock(mutex);
    return Quvira_PC_ReadImage(picture) != 0;
}

bool CameraOwner::StoredCount(int *count) {
    std::lock_guard lock(mutex);
    return Quvira_DSC_GetPicNum(count) != 0;
}

bool CameraOwner::StoredInfo(int index, int *bytes, bool *isClip) {
    std::lock_guard lock(mutex);
    int clip = 0;
    if (!Quvira_DSC_GetPicInfo(index, bytes, &clip))
        return false;
    *isClip = clip != 0;
    return true;
}

bool CameraOwner::ReadStored(int index, uint8_t *picture, bool *frameReady) {
    std::lock_guard lock(mutex);
    int ready = 0;
    if (!Quvira_DSC_ReadImage(index, picture, &ready))
        return false;
    *frameReady = ready != 0;
    return true;
}

PropertyBlock CameraOwner::DefaultProperties() {
    PropertyBlock defaults{};
    Quvira_GetProperty(&defaults);
    return defaults;
}

bool CameraOwner::SendProperties(const PropertyBlock &properties) {
    std::lock_guard lock(mutex);
    PropertyBlock sent = properties;
    return Quvira_SetProperty(&sent) != 0;
}

bool CameraOwner::CheckLost() {
    std::lock_guard lock(mutex);
    // Every function that asks the camera reports failure once the library has lost it.
    int count = 0;
    // Once lost is set it stays set, and the camera is not asked again.
    if (!lost && started && !Quvira_DSC_GetPicNum(&count))
        lost = true;
    // The question may have changed the camera's mode.
    mode = -1;
    return lost;
}

bool CameraOwner::Lost() {
    std::lock_guard lock(mutex);
    return lost;
}

std::string CameraOwner::StartedDevice() {
    std::lock_guard lock(mutex);
    return started ? device : "";
}

} // namespace quvira::gst
