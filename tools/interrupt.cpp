// SPDX-License-Identifier: MIT
// Interruptions of the quvira command: a request to stop, kept until the command reaches a safe
// point, and the removal of the files being written when it must end at once.
#include "tools/interrupt.h"

#include "text/names.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quvira::tools {

namespace {

constexpr int kSlots = 32;
// How long a command has to reach a safe point after an interruption.
constexpr unsigned kGraceSeconds = 4;

// The handler reads only these: a path is written completely before its slot is marked used,
// and a slot is unmarked before its path is written again. Lock-free atomics are safe to read in
// a signal handler.
HandlerPath paths[kSlots];
std::atomic<bool> used[kSlots];
// Slots taken by a thread, so that two threads writing files never share one.
std::atomic<bool> claimed[kSlots];
std::atomic<int> pending{0};
// Threads between making a file and marking it as being written, and whether a forced end has
// begun (after which none starts). Both sequentially consistent: a thread that counted itself
// before the end looked is waited for, and one that counts itself after sees the end.
std::atomic<int> opening{0};
std::atomic<bool> ending{false};

// The recording: the slot of its file (-1: none), whether a command is making one (which then
// stops by itself after a second interruption), whether it holds a frame, and its final name and
// the lines a forced end that keeps it writes, made beforehand.
std::atomic<int> recordingSlot{-1};
std::atomic<bool> recording{false};
std::atomic<bool> recordingFrames{false};
HandlerPath recordingName;
char keptLine[640];
char keptAsTemporaryLine[640];
constexpr char kRemovedLine[] = "quvira: interrupted; the files being written were removed\n";

// Before the files are removed at a forced end: no file is made any more, and the ones being
// made are marked first (a wait of at most a second; a thread does so in microseconds).
void StopNewFiles() {
    ending.store(true);
    for (int i = 0; i < 1000 && opening.load() > 0; ++i)
        SleepOneMillisecond();
}

// Removes the files being written, but for a recording that holds a frame, which is given its
// final name if it is free. The line to end with.
const char *RemoveFilesBeingWritten() {
    const char *line = kRemovedLine;
    const int kept = recordingFrames.load() ? recordingSlot.load() : -1;
    if (kept >= 0 && used[kept].load())
        line = NameFileInHandler(paths[kept], recordingName) ? keptLine : keptAsTemporaryLine;
    for (int i = 0; i < kSlots; ++i)
        if (i != kept && used[i].load())
            RemoveFileInHandler(paths[i]);
    return line;
}

// `text` into `line` as far as it fits, ended by a new line and a zero.
void MakeLine(char (&line)[640], const std::string &text) {
    const size_t length = std::min(text.size(), sizeof line - 2);
    std::memcpy(line, text.data(), length);
    line[length] = '\n';
    line[length + 1] = '\0';
}

bool FirstInterruption(int interruption) {
    int expected = 0;
    return pending.compare_exchange_strong(expected, interruption);
}

// A second interruption, or a command that did not stop in time. While a command makes a
// recording, a second interruption leaves the stop to it.
void EndAtOnce(bool graceOver) {
    if (!graceOver && recording.load())
        return;
    StopNewFiles();
    EndProcessAtOnce(pending.load(), RemoveFilesBeingWritten());
}

} // namespace

void InstallInterruptCleanup() {
    CatchInterruptions({FirstInterruption, EndAtOnce}, kGraceSeconds);
}

int InterruptSignal() { return pending.load(); }

std::string InterruptName(int signal) { return InterruptionName(signal); }

void EndByInterrupt() {
    StopNewFiles();
    RemoveFilesBeingWritten();
    EndProcessByInterruption(pending.load());
}

FileOpening::FileOpening() { opening.fetch_add(1); }

FileOpening::~FileOpening() { opening.fetch_sub(1); }

bool FileOpening::Allowed() const { return !ending.load(); }

FileBeingWritten::FileBeingWritten(const std::string &path) {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!claimed[i].compare_exchange_strong(expected, true))
            continue;
        if (!ToHandlerPath(path, &paths[i])) {
            claimed[i].store(false); // too long to be removed at a forced end
            return;
        }
        used[i].store(true);
        slot = i;
        return;
    }
}

FileBeingWritten::~FileBeingWritten() {
    if (slot < 0)
        return;
    int self = slot;
    recordingSlot.compare_exchange_strong(self, -1);
    used[slot].store(false);
    claimed[slot].store(false);
}

void FileBeingWritten::MarkAsRecording(const std::string &finalPath) {
    const std::string name = text::QuotedName(finalPath);
    MakeLine(keptLine, "quvira: interrupted before the recording " + name +
                           " was finished: it keeps its frames as written, unfinished; the "
                           "other files being written were removed");
    MakeLine(keptAsTemporaryLine,
             "quvira: interrupted before the recording " + name +
                 " was finished: it keeps its frames as written, unfinished, under its "
                 "temporary name (another file has that name); the other files being written "
                 "were removed");
    recording.store(true);
    if (slot >= 0 && ToHandlerPath(finalPath, &recordingName))
        recordingSlot.store(slot);
}

void RecordingHoldsFrames() { recordingFrames.store(true); }

} // namespace quvira::tools
