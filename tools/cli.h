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
// Returned by a command that stopped for an interruption and said so: the program then ends
// as the interruption asks (tools/interrupt.h).
inline constexpr int kExitInterrupted = 130;

// Prints "quvira COMMAND: MESSAGE" on standard error and returns `code`.
int Fail(const std::string &command, const std::string &message, int code = kExitFailure);
// Prints "quvira COMMAND: note: MESSAGE" on standard error.
void Note(const std::string &command, const std::string &message);
// Prints "quvira COMMAND: warning: MESSAGE" on standard error.
void Warn(const std::string &command, const std::string &message);
// Prints "quvira COMMAND: stopped by WHAT: MESSAGE" on standard error, MESSAGE saying what was
// kept and where, and returns kExitInterrupted.
int Stopped(const std::string &command, const std::string &message);
// Makes the folder `folder` and its parents when missing; `made` says whether it was missing.
// False with a one-line `error` ("OPTION: cannot make folder 'x': a file of that name is in the
// way"; without the option's name when `option` is empty).
bool MakeFolder(const std::string &option, const std::string &folder, std::string *error,
                bool *made = nullptr);
// A folder a command made for its files, removed when the command ends with none in it (a run
// that failed or saved nothing).
class FolderMadeForFiles {
public:
    FolderMadeForFiles(std::string folder, bool made) : folder(std::move(folder)), made(made) {}
    ~FolderMadeForFiles();
    FolderMadeForFiles(const FolderMadeForFiles &) = delete;
    FolderMadeForFiles &operator=(const FolderMadeForFiles &) = delete;

private:
    std::string folder;
    bool made;
};
// Stopped before the command's first picture: removes `folder` when the command made it (`made`)
// and it is still empty, and says so.
int StoppedBeforeFirstPicture(const std::string &command, const std::string &folder, bool made);
// Prints `usage` on standard output and returns 0.
int PrintUsage(const char *usage);

// Each command runs on its parsed line (ParseArguments); --help prints its usage.
int RunInfo(const CommandLine &line);
int RunPull(const CommandLine &line);
int RunErase(const CommandLine &line);
int RunLive(const CommandLine &line);
int RunDevelop(const CommandLine &line);
int RunStore(const CommandLine &line);
int RunTuning(const CommandLine &line);

} // namespace quvira::tools
