// SPDX-License-Identifier: MIT
// Choosing and starting the camera for the quvira commands.
#include "tools/camera_session.h"
#include "tools/cli.h"
#include "tools/progress.h"
#include "tools/tuning.h"

#include "quvira.h"

#include "pipeline/stored_picture.h"
#include "services/default_services.h"
#include "text/names.h"

namespace quvira::tools {

bool LoadRegistryFile(const std::string &command, const std::string &source,
                      const std::string &path, platform::MemoryRegistry *registry,
                      std::string *error) {
    const std::string notRegular = text::WhyNotRegularFile(path);
    if (!notRegular.empty()) {
        *error = source + ": registry file " + text::QuotedName(path) + " " + notRegular;
        return false;
    }
    std::string why;
    if (!registry->LoadRegFile(path, &why)) {
        // The loader names the file and, for a syntax error, the line.
        *error = source + ": " + why;
        return false;
    }
    const std::vector<std::string> missing = MissingTuningValues(*registry);
    static bool noted = false;
    if (!missing.empty() && !noted) {
        noted = true;
        Note(command, "registry file " + text::QuotedName(path) + ": its COLOR key lacks " +
                          JoinNames(missing) + ", which therefore count as 0 (quvira tuning " +
                          "prints a complete key)");
    }
    // A value the library does not take as it is (held within its range, left at the built-in
    // value, or wrapped round) is most likely a slip: each is warned about, once.
    static bool warned = false;
    if (!warned) {
        for (const std::string &outside : TuningValuesOutsideHeldRange(*registry)) {
            warned = true;
            Warn(command, "registry file " + text::QuotedName(path) + ": COLOR value " + outside);
        }
    }
    return true;
}

bool SelectCamera(const std::string &command, const CommandLine &line, CameraChoice *choice,
                  std::string *error) {
    // The environment's values stand where the command line gives none; the command then states
    // every choice to the library itself.
    const services::Configuration environment = services::EnvironmentConfiguration();
    const std::string deviceSource = line.Has("--device") ? "--device" : "QUVIRA_DEVICE";
    choice->device = line.Value("--device", environment.device);
    const bool deviceChosen = !choice->device.empty();
    if (!deviceChosen)
        choice->device = "sim";
    if (choice->device.rfind("sim:", 0) == 0 && choice->device.size() > 4) {
        choice->folder = choice->device.substr(4);
        std::string why;
        if (!sim::ListCameraFolder(choice->folder, &choice->folderFiles, &why)) {
            *error = deviceSource + " " + text::QuotedName(choice->device) + ": " + why;
            return false;
        }
    } else if (choice->device != "sim") {
        *error = deviceSource + ": unknown device " + text::QuotedName(choice->device) +
                 ": use sim or sim:FOLDER";
        return false;
    }

    const std::string registrySource = line.Has("--registry") ? "--registry" : "QUVIRA_REGISTRY";
    choice->registry = line.Value("--registry", environment.registry);
    if (line.Has("--registry") && choice->registry.empty()) {
        *error = "--registry: give the path of a .reg file";
        return false;
    }
    if (!choice->registry.empty()) {
        platform::MemoryRegistry registry;
        if (!LoadRegistryFile(command, registrySource, choice->registry, &registry, error))
            return false;
    }
    // The library takes these when it starts, before its first device or registry access. Its
    // messages go to standard error, so that a command-line run never stops at a message box;
    // QUVIRA_MESSAGES=off, when the user set it, silences them.
    services::Configure({choice->device, choice->registry,
                         environment.messages == "off" ? "off" : "stderr", environment.cpu,
                         environment.simRate});
    if (!deviceChosen && !line.Has("--quiet"))
        Note(command, "using the built-in demo camera; --device or QUVIRA_DEVICE chooses another");
    return true;
}

std::string UnreadableReason(const sim::StoredPicture &picture) {
    return UnreadableReason(picture.kind, picture.bytes.size());
}

std::string UnreadableReason(uint8_t pictureKind, size_t size) {
    switch (RefusalOfStoredFile(pictureKind, size)) {
    case StoredRefusal::None:
        return "";
    case StoredRefusal::UnknownSize: {
        char kind[8];
        std::snprintf(kind, sizeof kind, "0x%02x", pictureKind);
        // Appended, not added up from a literal: GCC 12 for 32-bit Windows warns falsely
        // (-Wrestrict) on a literal + std::to_string().
        return std::string("its size code ")
            .append(std::to_string(pictureKind & kKindSizeCodeMask))
            .append(" (kind byte ")
            .append(kind)
            .append(") is none of the camera's sizes (2, 3 or 5)");
    }
    case StoredRefusal::Empty:
        return "its file is empty";
    case StoredRefusal::TooShort:
        return "it holds " + std::to_string(size) + " bytes, less than the " +
               std::to_string(kStoredTailSize) + " of a frame marker and information bytes";
    case StoredRefusal::TooLarge:
        return "its " + std::to_string(size) + " bytes are more than the library can hold (" +
               std::to_string(kFrameSpace) + ")";
    case StoredRefusal::ClipTooLarge:
        return "its " + std::to_string(size) + " bytes are more than the library can hold";
    }
    return "";
}

CameraSession::~CameraSession() {
    if (initialised)
        Quvira_Close();
}

bool CameraSession::Start(int mode, int resolutionIndex, std::string *error) {
    // Quvira_Init waits two seconds for the camera before it opens it; a terminal says so
    // meanwhile. A failure leaves the note above the library's message.
    Progress waiting("quvira");
    waiting.ShowNote("waiting for the camera to start (about two seconds)");
    const bool opened = Quvira_Init();
    if (opened)
        waiting.EraseNote();
    if (!opened) {
        *error = "the camera could not be opened (the library's message above says why)";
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
