// SPDX-License-Identifier: MIT
// The quvira program: reads, erases and captures the pictures of the camera through the
// library's exported functions, and develops and stores stills with the pipeline directly.
#include "tools/cli.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quvira::tools {

int Fail(const std::string &command, const std::string &message, int code) {
    std::fprintf(stderr, "quvira %s: %s\n", command.c_str(), message.c_str());
    return code;
}

bool ParseCommand(const std::string &command, const std::string &usage,
                  const std::vector<std::string> &args, std::vector<OptionSpec> specs,
                  CommandLine *line, int *exitCode) {
    specs.push_back({"--help", false, "-h"});
    std::string error;
    if (!line->Parse(args, specs, &error)) {
        *exitCode = Fail(command, error + " (see quvira " + command + " --help)", kExitUsage);
        return false;
    }
    if (line->Has("--help")) {
        std::fputs(usage.c_str(), stdout);
        *exitCode = kExitOk;
        return false;
    }
    return true;
}

std::vector<OptionSpec> CameraOptions(std::vector<OptionSpec> more) {
    more.push_back({"--device", true, ""});
    more.push_back({"--registry", true, ""});
    return more;
}

} // namespace quvira::tools

namespace {

const char *kUsage =
    "usage: quvira COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  info      show the camera's status and its stored pictures\n"
    "  pull      read stored pictures into PNG or BMP files, clips into AVI files\n"
    "  erase     erase every stored picture\n"
    "  live      capture live pictures in PC-camera mode\n"
    "  develop   turn one stored still file into a picture, as the camera library does\n"
    "  store     add a picture made from PNG or BMP files to a camera memory folder\n"
    "\n"
    "Run quvira COMMAND --help for the options of a command.\n";

} // namespace

int main(int argc, char **argv) {
    using namespace quvira::tools;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    struct Entry {
        const char *name;
        int (*run)(const std::vector<std::string> &);
    };
    static const Entry kCommands[] = {{"info", RunInfo},       {"pull", RunPull},
                                      {"erase", RunErase},     {"live", RunLive},
                                      {"develop", RunDevelop}, {"store", RunStore}};
    for (const Entry &entry : kCommands)
        if (command == entry.name)
            return entry.run(args);
    std::fprintf(stderr, "quvira: unknown command '%s' (see quvira --help)\n", command.c_str());
    return kExitUsage;
}
