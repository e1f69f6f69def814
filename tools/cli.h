// SPDX-License-Identifier: MIT
// The commands of the quvira program and what they share: error lines and exit codes.
#pragma once

#include "tools/command_line.h"

#include <string>
#include <vector>

namespace quvira::tools {

// Exit codes: success, a failure while working, and a command line that cannot be run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints "quvira COMMAND: MESSAGE" on standard error and returns `code`.
int Fail(const std::string &command, const std::string &message, int code = kExitFailure);

// Parses `args` for `command` with the options it accepts, always adding --help. On --help
// prints `usage` and sets `exitCode` to 0; on a bad line prints the error and sets 2. Returns
// whether the command should run.
bool ParseCommand(const std::string &command, const std::string &usage,
                  const std::vector<std::string> &args, std::vector<OptionSpec> specs,
                  CommandLine *line, int *exitCode);

// The options every camera command accepts.
std::vector<OptionSpec> CameraOptions(std::vector<OptionSpec> more);

int RunInfo(const std::vector<std::string> &args);
int RunPull(const std::vector<std::string> &args);
int RunErase(const std::vector<std::string> &args);
int RunLive(const std::vector<std::string> &args);
int RunDevelop(const std::vector<std::string> &args);
int RunStore(const std::vector<std::string> &args);

} // namespace quvira::tools
