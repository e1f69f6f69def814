// SPDX-License-Identifier: MIT
// Choosing and starting the camera for the quvira commands.
#include "tools/camera_session.h"

#include "quvira.h"

#include "platform/memory_registry.h"
#include "sim/camera_folder.h"

#include <cstdlib>

namespace quvira::tools {

namespace {

std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Sets `name` for this process and the library it loads; an empty value removes it.
void SetEnvironment(const char *name, const std::string &value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

} // namespace

bool SelectCamera(const CommandLine &line, CameraChoice *choice, std::string *error) {
    const std::string deviceSource = line.Has("--device") ? "--device" : "QUVIRA_DEVICE";
    choice->device = line.Value("--device", Environment("QUVIRA_DEVICE"));
    if (choice->device.empty())
        choice->device = "sim";
    if (choice->device.rfind("sim:", 0) == 0 && choice->device.size() > 4) {
        choice->folder = choice->device.substr(4);
        std::vector<sim::StoredPicture> pictures;
        std::string why;
        if (!sim::ReadCameraFolder(choice->folder, &pictures, &why)) {
            *error = deviceSource + " " + choice->device + ": " + why;
            return false;
        }
    } else if (choice->device != "sim") {
        *error = deviceSource + ": unknown device '" + choice->device +
                 "': use sim or sim:FOLDER";
        return false;
    }

    const std::string registrySource = line.Has("--registry") ? "--registry" : "QUVIRA_REGISTRY";
    choice->registry = line.Value("--registry", Environment("QUVIRA_REGISTRY"));
    if (!choice->registry.empty()) {
        platform::MemoryRegistry registry;
        std::string why;
        if (!registry.LoadRegFile(choice->registry, &why)) {
            *error = registrySource + ": " + why;
            return false;
        }
    }
    // The library reads these when it starts, before its first device or registry access. Its
    // messages go to standard error, so that a command-line run never stops at a message box.
    SetEnvironment("QUVIRA_DEVICE", choice->device);
    SetEnvironment("QUVIRA_REGISTRY", choice->registry);
    SetEnvironment("QUVIRA_MESSAGES", "stderr");
    return true;
}

CameraSession::~CameraSession() {
    if (initialised)
        Quvira_Close();
}

bool CameraSession::Start(int mode, int resolutionIndex, std::string *error) {
    // Quvira_Init waits two seconds for the camera before it opens it.
    if (!Quvira_Init()) {
        *error = "the camera could not be opened";
        return false;
    }
    initialised = true;
    if (!Quvira_Open(resolutionIndex)) {
        *error = "the camera did not accept resolution " + std::to_string(resolutionIndex);
        return false;
    }
    if (!Quvira_DualMode(mode, &statusByte, &levelTenths)) {
        *error = mode == 0 ? "the camera did not start PC-camera mode"
                           : "the camera did not enter stored-picture mode";
        return false;
    }
    return true;
}

} // namespace quvira::tools
