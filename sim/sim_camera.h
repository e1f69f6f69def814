// SPDX-License-Identifier: MIT
// The simulated camera: behaves as the camera driver must, behind the device path
// \\.\TavrelUsbDv, with a store of stills and clips and fault injection for tests.
#pragma once

#include "platform/platform.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quvira::sim {

struct FolderErase;

// The live frame rate the demo camera and camera memory folders deliver at unless told
// otherwise: the rate of a USB 1.1 PC camera of this class at its sizes, and the highest rate
// the live front ends offer, so that a program tried against the simulated camera meets the pace
// of a real one.
inline constexpr uint32_t kLiveFramesPerSecond = 30;
// The highest rate SetLiveRate takes.
inline constexpr uint32_t kMaxLiveFramesPerSecond = 1000;

// One stored picture: its kind byte (bits 0-2 size code, bit 3 clip) and the bytes the camera
// sends after the read command (a still: payload, frame marker, six information bytes; a clip:
// its frames end to end, each at a multiple of 64, then a block of 64 zero bytes).
struct StoredPicture {
    uint8_t kind = 0;
    std::vector<uint8_t> bytes;
};

// Faults a test can switch on. Everything off means a healthy camera.
struct SimFaults {
    bool absent = false;            // opening the device path fails
    uint32_t failingRequest = 0;    // this request code fails (0: none)
    uint8_t failingCommand = 0;     // with failingRequest == IOCTL_CAM_COMMAND: only this
                                    // vendor command fails (0: every command)
    uint8_t wrongLengthCommand = 0; // this command's reply reports wrongLength bytes
    uint32_t wrongLength = 5;
    uint8_t wrongStatusCommand = 0; // this command's reply carries status wrongStatus
    uint8_t wrongStatus = 0;
    uint32_t maxReadBytes = 0xFFFFFFFF; // each read delivers at most this many (0: nothing)
    bool readFails = false;             // reads report failure
};

class SimCamera : public platform::DeviceProvider {
public:
    SimCamera();
    ~SimCamera() override;

    // Opens \\.\TavrelUsbDv (case-insensitive); null for any other path or when absent.
    std::unique_ptr<platform::Device> Open(const std::string &path) override;

    // Picture store.
    void AddPicture(StoredPicture picture);
    void ClearPictures();
    std::vector<StoredPicture> Pictures() const;
    // Fills the store with the built-in demo pictures (stills of every size, raw and compressed,
    // and one clip).
    void LoadDemo();
    // Replaces the store with the pictures of a camera memory folder, as listed now; each file
    // is read when the camera sends its picture, so only one picture is held at a time. False
    // with a one-line `error` naming the file when the folder cannot be read or a name is
    // malformed.
    bool LoadFolder(const std::string &folder, std::string *error);
    // What the camera's last erase of its memory did to the camera memory folder it was loaded
    // from: the files removed, gone already and kept. False with the reason when that erase
    // failed (the camera then refused the erase and holds its pictures still) or none was made.
    // A folder camera's erase removes the picture files it holds, so that the next process sees
    // them gone, as the camera's own memory would be empty; the demo camera's erase empties only
    // this process's store.
    bool LastFolderErase(FolderErase *result, std::string *error) const;

    // Live pictures at `framesPerSecond` (up to kMaxLiveFramesPerSecond): a read waits for the
    // camera's next frame, which comes one frame time after the one before; a read that comes
    // later gets its frame at once. 0, as a SimCamera starts, delivers each picture as soon as
    // it is read (for tests and benchmarks); the default camera of the services is paced.
    void SetLiveRate(uint32_t framesPerSecond);
    uint32_t LiveRate() const;

    // Status and level bytes of the CMD_DSC_MODE reply.
    void SetDscStatus(uint8_t statusByte, uint8_t levelByte);
    void SetFaults(const SimFaults &faults);
    // Where the camera reports a picture file it cannot send (a line without its end): standard
    // error unless set; an empty function silences it, as QUVIRA_MESSAGES=off asks.
    void SetReport(std::function<void(const std::string &)> report);
    SimFaults Faults() const;

    // What the camera has been told.
    int32_t ResolutionIndex() const;            // last IOCTL_CAM_SET_RESOLUTION value
    int32_t Mode() const;                       // last IOCTL_CAM_SET_MODE value
    bool VideoStarted() const;                  // IOCTL_CAM_START_VIDEO since the last stop
    std::array<uint8_t, 20> Properties() const; // last property request
    uint32_t OpenHandles() const;

    // The other camera component's report of a removal: writes 100 into USB_ConnectOk of the
    // library's registry key and makes the device absent from then on; requests and reads on
    // handles already open fail, as on a removed device.
    void Unplug(platform::Registry &registry);

private:
    class Handle;
    friend class Handle;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Sets `camera` up as the device name says: "sim" (the demo pictures) or "sim:FOLDER" (a camera
// memory folder). False with `error` for any other name or a folder that cannot be loaded.
bool LoadDevice(SimCamera &camera, const std::string &device, std::string *error);

} // namespace quvira::sim
