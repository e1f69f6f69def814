// SPDX-License-Identifier: MIT
// CameraSession: one run of the camera library through its exported functions, from
// Quvira_Init to Quvira_Close, after the camera and registry it will use have been checked.
#pragma once

#include "tools/command_line.h"

#include <string>

namespace quvira::tools {

// The camera a command uses: "sim" (the built-in demo camera) or "sim:FOLDER" (a camera memory
// folder), from --device, else QUVIRA_DEVICE, else "sim"; and the .reg file from --registry,
// else QUVIRA_REGISTRY, else none.
struct CameraChoice {
    std::string device;
    std::string folder; // the camera memory folder, empty for the demo camera
    std::string registry;
};

// Works out the camera and registry, loads the folder and the .reg file with the library's own
// code to give a clear error before the library starts, and hands both to the library through
// QUVIRA_DEVICE and QUVIRA_REGISTRY. False with a one-line `error` naming the option and file.
bool SelectCamera(const CommandLine &line, CameraChoice *choice, std::string *error);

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
