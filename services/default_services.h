// SPDX-License-Identifier: MIT
// Where the platform services are put together: the device, registry and messages the library
// uses, and the CPU level of its picture kernels, chosen once, the same way on every system.
//
// The choice is a Configuration: stated by the program through Configure (the quvira command
// does), or else read from the environment, the only place the library reads it:
//
//   QUVIRA_DEVICE    unset: the camera driver on Windows, the demo camera elsewhere;
//                    "sim" or "sim:FOLDER": the simulated camera; "driver": the camera driver
//                    (Windows only).
//   QUVIRA_REGISTRY  a .reg file: the in-memory registry loaded from it; unset: the system
//                    registry on Windows, an empty in-memory registry elsewhere.
//   QUVIRA_MESSAGES  "stderr": messages as lines on standard error; "off": no messages at all
//                    (the results still say what failed); "box" or unset: message boxes on
//                    Windows (standard error elsewhere).
//   QUVIRA_CPU       "scalar", "sse2", "avx2" or "avx512": the highest CPU level the kernels may
//                    use (never above what the processor runs); unset: the detected level.
//   QUVIRA_SIM_FPS   the simulated camera's live frame rate, 0 to 1000; unset: 30, the pace of
//                    a real camera; 0: each live picture as soon as it is read (tests and
//                    benchmarks).
//
// The timers and the clock are the system's own: Windows thread timers and Sleep, or the
// portable timer threads and sleeping.
#pragma once

#include "platform/memory_registry.h"
#include "platform/platform.h"
#include "sim/sim_camera.h"

#include <string>

namespace quvira::services {

// The program's choices, each as the value of its environment variable; empty means unset.
struct Configuration {
    std::string device;
    std::string registry;
    std::string messages;
    std::string cpu;
    std::string simRate;
};

// What the environment variables QUVIRA_DEVICE, QUVIRA_REGISTRY, QUVIRA_MESSAGES, QUVIRA_CPU and
// QUVIRA_SIM_FPS say.
Configuration EnvironmentConfiguration();

// States the configuration explicitly; the environment is then not read. The CPU level takes
// effect at once; the device, registry and messages when the services are first put together, so
// this comes before the camera starts (a later call changes only the CPU level).
void Configure(const Configuration &configuration);

// Lowers the CPU level the kernels use to the one `cpu` names; an empty or unknown name changes
// nothing.
void ApplyCpuLevel(const std::string &cpu);

// Which services a configuration asks for.
struct Choice {
    enum class Device { Driver, Simulated } device;
    enum class Registry { System, File } registry;
    enum class Messages { Box, Stderr, Off } messages;
};

// The choice for these configuration values (null or empty: unset) on this system. Unknown
// values of the device go to the simulated camera, which reports them and stays absent; unknown
// values of the messages keep the default.
Choice ChooseServices(const char *device, const char *registry, const char *messages);

// The default services for the configuration, made on first use and then kept.
platform::Services DefaultServices();

// The simulated camera behind the default services, set up from the configured device ("sim"
// when unset) and live rate; a bad device is reported once on standard error and leaves the
// camera absent, a bad rate is reported and leaves the camera at sim::kLiveFramesPerSecond.
sim::SimCamera &DefaultCamera();
// Why the default camera could not be set up, or empty.
const std::string &DefaultCameraError();

// The in-memory registry behind the default services: loaded from the configured .reg file, or
// empty; a file that cannot be loaded is reported once on standard error and leaves it empty.
platform::MemoryRegistry &DefaultRegistry();
// Why the configured .reg file could not be loaded, or empty.
const std::string &DefaultRegistryError();

} // namespace quvira::services
