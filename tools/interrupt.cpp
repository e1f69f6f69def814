// SPDX-License-Identifier: MIT
// Interruptions of the quvira command: a request to stop, kept until the command reaches a safe
// point, and the removal of the files being written when it must end at once.
#include "tools/interrupt.h"

#include <atomic>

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

// Before the files are removed at a forced end: no file is made any more, and the ones being
// made are marked first (a wait of at most a second; a thread does so in microseconds).
void StopNewFiles() {
    ending.store(true);
    for (int i = 0; i < 1000 && opening.load() > 0; ++i)
        SleepOneMillisecond();
}

void RemoveFilesBeingWritten() {
    for (int i = 0; i < kSlots; ++i)
        if (used[i].load())
            RemoveFileInHandler(paths[i]);
}

bool FirstInterruption(int interruption) {
    int expected = 0;
    return pending.compare_exchange_strong(expected, interruption);
}

// A second interruption, or a command that did not stop in time.
[[noreturn]] void EndAtOnce() {
    StopNewFiles();
    RemoveFilesBeingWritten();
    EndProcessAtOnce(pending.load());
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
    used[slot].store(false);
    claimed[slot].store(false);
}

} // namespace quvira::tools
