// SPDX-License-Identifier: MIT
// Interrupt cleanup: when the user stops a command with Ctrl-C (SIGINT) or it is told to stop
// (SIGTERM), the files it is writing at that moment (its .part files) are removed, and the
// process then ends by that same signal, as if it had no handler (a shell reports 130 for
// Ctrl-C). The signal calls live here only, so another system can use its own form.
#pragma once

#include <string>

namespace quvira::tools {

// Installs the handlers. Called once, before any file is written.
void InstallInterruptCleanup();

// Marks `path` as being written for as long as the object lives: an interrupt removes it. Up to
// four files at a time (a clip's AVI file and one frame file, for instance).
class FileBeingWritten {
public:
    explicit FileBeingWritten(const std::string &path);
    ~FileBeingWritten();
    FileBeingWritten(const FileBeingWritten &) = delete;
    FileBeingWritten &operator=(const FileBeingWritten &) = delete;

private:
    int slot = -1;
};

} // namespace quvira::tools
