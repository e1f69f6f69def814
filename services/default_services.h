// SPDX-License-Identifier: MIT
// Where the platform services are put together: the device, registry and messages the library
// uses, chosen once from the environment, the same way on every system.
//
//   QUVIRA_DEVICE    unset: the camera driver on Windows, the demo camera elsewhere;
//                    "sim" or "sim:FOLDER": the simulated camera; "driver": the camera driver
//                    (Windows only).
//   QUVIRA_REGISTRY  a .reg file: the in-memory registry loaded from it; unset: the system
//                    registry on Windows, an empty in-memory registry elsewhere.
//   QUVIRA_MESSAGES  "stderr": messages as lines on standard error; "off": no messages at all
//                    (the results still say what failed); "box" or unset: message boxes on
//                    Windows (standard error elsewhere).
//
// The timers and the clock are the system's own: Windows thread timers and Sleep, or the
// portable timer threads and sleeping.
#pragma once

#include "platform/platform.h"

#include <string>

namespace quvira::services {

// What the environment asks for.
struct Choice {
    enum class Device { Driver, Simulated } device;
    enum class Registry { System, File } registry;
    enum class Messages { Box, Stderr, Off } messages;
};

// The choice for these environment values (null: unset) on this system. Unknown values of
// QUVIRA_DEVICE go to the simulated camera, which reports them and stays absent; unknown values
// of QUVIRA_MESSAGES keep the default.
Choice ChooseServices(const char *device, const char *registry, const char *messages);

// The default services for the current environment, made on first use and then kept.
platform::Services DefaultServices();

} // namespace quvira::services
