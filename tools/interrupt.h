// SPDX-License-Identifier: MIT
// Interruptions: when the user stops a command (Ctrl-C or SIGINT, SIGTERM, SIGHUP when the
// terminal goes away; on Windows Ctrl+C, Ctrl+Break or closing the console window), the command
// learns of it through InterruptSignal() and stops at its next safe point: it removes the file it
// is writing, prints one line that says what it kept, and calls EndByInterrupt(), which ends the
// process as the interruption asks (by the same signal, as if there were no handler, so a shell
// reports 130 for Ctrl-C; on Windows with STATUS_CONTROL_C_EXIT, as a program without a handler
// does). A second interruption, or a command that has not stopped within a few seconds, ends the
// process at once, after removing the files being written. A recording (a live capture's AVI
// file, which cannot be made again) is never removed so: while a command writes one, a second
// interruption leaves the stop to the command, which finishes the recording with its whole
// frames at its next safe point (milliseconds away) and says what it kept; should the grace time
// end first, the recording is kept as written, unfinished, when it holds a frame. The system's
// side of it is in tools/system.h.
#pragma once

#include "tools/system.h"

#include <string>

namespace quvira::tools {

// Installs the handlers. Called once, before any file is written.
void InstallInterruptCleanup();

// The interruption that arrived (a signal number; on Windows the console event plus one), or 0.
int InterruptSignal();
// What stopped the command, for its last line: "Ctrl-C (SIGINT)", "SIGTERM", ...
std::string InterruptName(int signal);
// Removes the files being written and ends the process as the interruption asks.
[[noreturn]] void EndByInterrupt();

// Announces, for as long as it lives, that this thread is making a file it will mark as being
// written. A forced end waits for it (the file is then marked, and removed), and once a forced
// end has begun no new file is made: Allowed() is false. Together with InterruptsHeld
// (tools/system.h) this closes the gap between a file's creation and its mark, whichever thread
// the signal reaches.
class FileOpening {
public:
    FileOpening();
    ~FileOpening();
    FileOpening(const FileOpening &) = delete;
    FileOpening &operator=(const FileOpening &) = delete;
    bool Allowed() const;
};

// Marks `path` as being written for as long as the object lives: a forced end removes it. Up to
// 32 files at a time (a clip's AVI file and frame files written by several threads).
class FileBeingWritten {
public:
    explicit FileBeingWritten(const std::string &path);
    ~FileBeingWritten();
    FileBeingWritten(const FileBeingWritten &) = delete;
    FileBeingWritten &operator=(const FileBeingWritten &) = delete;

    // Makes this file the command's recording, to be named `finalPath` once finished (one
    // recording a process): from now until the process ends a second interruption no longer
    // ends it at once, and a forced end at the end of the grace time keeps the file, under
    // `finalPath` when no file has that name, once RecordingHoldsFrames was called.
    void MarkAsRecording(const std::string &finalPath);

private:
    int slot = -1;
};

// The recording holds a whole frame now: a forced end keeps it.
void RecordingHoldsFrames();

} // namespace quvira::tools
