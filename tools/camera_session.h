// SPDX-License-Identifier: MIT
// CameraSession: one run of the camera library through its exported functions, from
// Quvira_Init to Quvira_Close, after the camera and registry it will use have been checked.
#pragma once

#include "tools/command_line.h"

#include "platform/memory_registry.h"
#include "sim/camera_folder.h"

#include <string>
#include <vector>

namespace quvira::tools {

// The camera a command uses: "sim" (the built-in demo camera) or "sim:FOLDER" (a camera memory
// folder), from --device, else QUVIRA_DEVICE, else "sim"; and the .reg file from --registry,
// else QUVIRA_REGISTRY, else none.
struct CameraChoice {
    std::string device;
    std::string folder; // the camera memory folder, empty for the demo camera
    std::vector<sim::CameraFolderFile> folderFiles; // the folder's pictures as listed to check it
    std::string registry;
};

// Works out the camera and registry, loads the folder and the .reg file with the library's own
// code to give a clear error before the library starts, and hands both to the library through
// QUVIRA_DEVICE and QUVIRA_REGISTRY. False with a one-line `error` naming the option and file:
// the command line cannot run. A COLOR key that lacks values is noted once on standard error
// for `command`, and so is the built-in demo camera when nothing chose it (unless --quiet), so
// that nobody takes its pictures for their own camera's.
bool SelectCamera(const std::string &command, const CommandLine &line, CameraChoice *choice,
                  std::string *error);

// Loads the .reg file `path` named by `source` ("--registry" or "QUVIRA_REGISTRY") into
// `registry`, saying precisely why it cannot (missing, a folder, unreadable, a syntax error at a
// line), notes on standard error for `command` which COLOR values count as 0, and warns of each
// COLOR value outside the range the library takes as it is.
bool LoadRegistryFile(const std::string &command, const std::string &source,
                      const std::string &path, platform::MemoryRegistry *registry,
                      std::string *error);

// Why the library cannot make a picture of a stored picture (an unknown size code, a still too
// short to hold its frame marker and information bytes, or too long for the library's working
// block, a clip too large to hold); empty when it can.
std::string UnreadableReason(const sim::StoredPicture &picture);
// The same for a picture of kind byte `kind` and `size` stored bytes.
std::string UnreadableReason(uint8_t kind, size_t size);

class CameraSession {
public:
    CameraSession() = default;
    ~CameraSession();
    CameraSession(const CameraSession &) = delete;
    CameraSession &operator=(const CameraSession &) = delete;

    // Quvira_Init, Quvira_Open with `resolutionIndex`, Quvira_DualMode with `mode` (0 PC camera,
    // 1 stored pictures). False with `error`. The library's own messages go to standard error.
    bool Start(int mode, int resolutionIndex, std::string *error);
    // Status and level bytes reported by stored-picture mode.
    int StatusByte() const { return statusByte; }
    int LevelTenths() const { return levelTenths; }

private:
    bool initialised = false;
    int statusByte = 0;
    int levelTenths = 0;
};

} // namespace quvira::tools
