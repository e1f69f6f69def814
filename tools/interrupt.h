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

// While an object of this class lives, a request to stop (also SIGHUP, a closed terminal) does
// not end the command at once: StopRequested() turns true, and the command finishes the files it
// keeps when stopped (an AVI file gets its indexes, so that it holds every frame written) and
// then calls EndStoppedCommand. Should the command not get there within a few seconds (stuck in
// a read), the request ends it as without this object.
class DeferredStop {
public:
    DeferredStop();
    ~DeferredStop();
    DeferredStop(const DeferredStop &) = delete;
    DeferredStop &operator=(const DeferredStop &) = delete;
};

// True once a stop was requested while a DeferredStop lives.
bool StopRequested();
// "interrupted (Ctrl-C)" or the like: why the command is stopping, for its last line.
std::string StopReason();
// Removes the files still being written and ends the command by the request that stopped it
// (on POSIX systems by the same signal: a shell reports 130 for SIGINT).
[[noreturn]] void EndStoppedCommand();

// Opens `path` for writing in binary, emptied or created, as fopen(path, "wb") does. On
// Windows the file can be removed while it is open, which the cleanup needs (an open file is
// otherwise locked against removal there); errno says why it failed.
std::FILE *OpenForWriting(const std::string &path);

// Marks `path` as being written for as long as the object lives: an interrupt removes it. Up to
// kSlots files at a time, from any thread (each worker writing one picture, a clip's AVI file).
class FileBeingWritten {
public:
    static constexpr int kSlots = 40;
    explicit FileBeingWritten(const std::string &path);
    ~FileBeingWritten();
    FileBeingWritten(const FileBeingWritten &) = delete;
    FileBeingWritten &operator=(const FileBeingWritten &) = delete;

private:
    int slot = -1;
};

} // namespace quvira::tools
