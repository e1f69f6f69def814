// SPDX-License-Identifier: MIT
// Interrupt cleanup: when the user stops a command, the files it is writing at that moment (its
// .part files) are removed. On POSIX systems that is Ctrl-C (SIGINT) or a request to stop
// (SIGTERM), and the process then ends by that same signal, as if it had no handler (a shell
// reports 130 for Ctrl-C). On Windows it is Ctrl+C, Ctrl+Break or closing the console window,
// and the process ends with STATUS_CONTROL_C_EXIT, as a program without a handler does. The
// system calls live here only.
#pragma once

#include <cstdio>
#include <string>

namespace quvira::tools {

// Installs the handlers. Called once, before any file is written.
void InstallInterruptCleanup();

// Opens `path` for writing in binary, emptied or created, as fopen(path, "wb") does. On
// Windows the file can be removed while it is open, which the cleanup needs (an open file is
// otherwise locked against removal there); errno says why it failed.
std::FILE *OpenForWriting(const std::string &path);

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
