// SPDX-License-Identifier: MIT
// quvira serve's command line, its checks before the camera starts, and its run.
#include "serve/serve_command.h"
#include "serve/requests.h"
#include "serve/server.h"
#include "serve/settings.h"

#include "platform/memory_registry.h"
#include "services/default_services.h"
#include "sim/sim_camera.h"

#include <cstdio>

namespace quvira::serve {

namespace {

// Writes to standard error, so standard output stays free for the URL, and returns `code` so that
// a caller can report and leave in one statement.
int Fail(const std::string &message, int code) {
    std::fprintf(stderr, "quvira serve: %s\n", message.c_str());
    return code;
}

} // namespace

int RunServe(const std::vector<std::string> &args) {
    Settings settings;
    bool help = false;
    std::string error;
    if (!ParseServeArguments(args, &settings, &help, &error))
        return Fail(error, 2);
    // Help that cannot be written, to a full disk for instance, ends with 1 instead of passing for
    // success.
    if (help) {
        std::fputs(kServeUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // The camera and the .reg file, checked as the library will take them, before it starts.
    const services::Configuration environment = services::EnvironmentConfiguration();
    // Taken before the device is filled in below, after which it is not empty. Asking for "sim" by
    // name counts as a choice and prints no note.
    const bool deviceChosen = !settings.device.empty() || !environment.device.empty();
    const std::string deviceSource = settings.device.empty() ? "QUVIRA_DEVICE" : "--device";
    if (settings.device.empty())
        settings.device = environment.device.empty() ? "sim" : environment.device;
    {
        // A trial camera that lives for this block alone: a device that does not load ends the
        // command with 2 before the server exists.
        sim::SimCamera probe;
        std::string why;
        if (!sim::LoadDevice(probe, settings.device, &why))
            return Fail(deviceSource + " '" + settings.device + "': " + why, 2);
    }
    const std::string registrySource = settings.registry.empty() ? "QUVIRA_REGISTRY" : "--registry";
    if (settings.registry.empty())
        settings.registry = environment.registry;
    if (!settings.registry.empty()) {
        platform::MemoryRegistry registry;
        std::string why;
        if (!registry.LoadRegFile(settings.registry, &why))
            return Fail(registrySource + ": " + why, 2);
    }
    // Away from loopback nobody reaches the camera without the token.
    if (!IsLoopbackAddress(settings.host) && settings.token.empty()) {
        // Sixteen bytes make 32 hex digits. The token must be set before the server is built,
        // because the server keeps its own copy of the settings.
        settings.token = RandomToken(16);
        settings.tokenGenerated = true;
    }
    // The services get the values just checked, before the server starts its camera. Any message
    // setting but "off" becomes "stderr", which keeps standard output to the URL.
    services::Configure({settings.device, settings.registry,
                         environment.messages == "off" ? "off" : "stderr", environment.cpu,
                         environment.simRate});
    if (!deviceChosen && !settings.quiet)
        std::fprintf(stderr, "quvira serve: note: using the built-in demo camera; --device or "
                             "QUVIRA_DEVICE chooses another\n");

    Server server(settings);
    std::fprintf(stderr, "quvira serve: waiting for the camera to start (about two seconds)\n");
    if (!server.Start(&error))
        return Fail(error, 1);
    const bool v6 = settings.host.find(':') != std::string::npos;
    std::string url = "http://" + (v6 ? "[" + settings.host + "]" : settings.host) + ":" +
                      std::to_string(server.Port()) + "/";
    if (!settings.token.empty())
        url += "?token=" + settings.token;
    // The URL alone on standard output, for a script to read; the rest on standard error.
    std::printf("%s\n", url.c_str());
    // Standard output into a pipe is buffered, and Run blocks, so without the flush a waiting
    // script would not get the URL.
    std::fflush(stdout);
    std::fprintf(stderr, "quvira serve: serving %s at %s%s (Ctrl+C stops)\n",
                 settings.device.c_str(), url.c_str(),
                 settings.tokenGenerated ? ", with the access token made up for this run" : "");
    // Blocks until the server is stopped. StoppedBy is read after it, once the network thread's
    // work is done.
    const uint32_t closed = server.Run(true);
    const std::string by = server.StoppedBy();
    std::fprintf(stderr, "quvira serve: stopped%s: %u connection%s closed, the camera closed\n",
                 by.empty() ? "" : (" by " + by).c_str(), closed, closed == 1 ? "" : "s");
    return 0;
}

} // namespace quvira::serve
