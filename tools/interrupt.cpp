// SPDX-License-Identifier: MIT
// Interruptions of the quvira command: a request to stop, kept until the command reaches a safe
// point, and the removal of the files being written when it must end at once.
#include "tools/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

namespace quvira::tools {

namespace {

constexpr int kSlots = 32;
constexpr size_t kLongestPath = 4096;
// How long a command has to reach a safe point after an interruption.
constexpr unsigned kGraceSeconds = 4;

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// The handler reads only these: a path is written completely before its slot is marked used,
// and a slot is unmarked before its path is written again. Lock-free atomics are safe to read in
// a signal handler.
PathChar paths[kSlots][kLongestPath];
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
    for (int i = 0; i < 1000 && opening.load() > 0; ++i) {
#ifdef _WIN32
        Sleep(1);
#else
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr); // async-signal-safe
#endif
    }
}

void RemoveFilesBeingWritten() {
    for (int i = 0; i < kSlots; ++i)
        if (used[i].load()) {
#ifdef _WIN32
            DeleteFileW(paths[i]);
#else
            unlink(paths[i]);             // async-signal-safe, unlike std::remove
#endif
        }
}

#ifdef _WIN32
// Windows has no signal numbers for its console events: event + 1, so that 0 stays "none".
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    int expected = 0;
    if (pending.compare_exchange_strong(expected, int(event) + 1))
        Sleep(kGraceSeconds * 1000); // the command ends the process itself at its safe point
    // A second event, or a command that did not stop in time. The files are open, but were
    // opened for removal too: DeleteFileW marks each, and it goes when the process ends.
    StopNewFiles();
    RemoveFilesBeingWritten();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
#else
void RemoveFilesAndDie(int signalNumber) {
    StopNewFiles();
    RemoveFilesBeingWritten();
    static const char kLine[] = "quvira: interrupted; the files being written were removed\n";
    ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    // End by the same signal, so the parent sees the interruption as it is.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

extern "C" void OnInterrupt(int signalNumber) {
    int expected = 0;
    if (pending.compare_exchange_strong(expected, signalNumber)) {
        alarm(kGraceSeconds); // async-signal-safe: SIGALRM ends a command that does not stop
        return;
    }
    RemoveFilesAndDie(expected);
}

extern "C" void OnGraceOver(int) { RemoveFilesAndDie(pending.load()); }
#endif

} // namespace

void InstallInterruptCleanup() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART; // file and camera calls go on; the command looks at its points
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        // A shell starts background jobs with SIGINT ignored, nohup SIGHUP; they stay ignored.
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
    action.sa_handler = OnGraceOver;
    sigaction(SIGALRM, &action, nullptr);
#endif
}

int InterruptSignal() { return pending.load(); }

std::string InterruptName(int signal) {
#ifdef _WIN32
    switch (signal - 1) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
        return "the console window closing";
    }
#else
    switch (signal) {
    case SIGINT:
        return "Ctrl-C (SIGINT)";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP (the terminal went away)";
    }
#endif
    return "signal " + std::to_string(signal);
}

void EndByInterrupt() {
    StopNewFiles();
    RemoveFilesBeingWritten();
#ifdef _WIN32
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    const int signalNumber = pending.load() ? pending.load() : SIGINT;
    alarm(0);
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(signalNumber, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber); // not reached: the default action ends the process
#endif
}

InterruptsHeld::InterruptsHeld() {
#ifndef _WIN32
    static_assert(sizeof(sigset_t) <= sizeof saved);
    sigset_t block;
    sigemptyset(&block);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        sigaddset(&block, signalNumber);
    pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t *>(saved));
#endif
}

InterruptsHeld::~InterruptsHeld() {
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(saved), nullptr);
#endif
}

FileOpening::FileOpening() { opening.fetch_add(1); }

FileOpening::~FileOpening() { opening.fetch_sub(1); }

bool FileOpening::Allowed() const { return !ending.load(); }

FileBeingWritten::FileBeingWritten(const std::string &path) {
#ifdef _WIN32
    const std::wstring name = std::filesystem::path(path).wstring();
#else
    const std::string &name = path;
#endif
    if (name.size() >= kLongestPath)
        return;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!claimed[i].compare_exchange_strong(expected, true))
            continue;
        std::memcpy(paths[i], name.c_str(), (name.size() + 1) * sizeof(PathChar));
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

#ifdef _WIN32
int ErrnoOfWindowsError(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}
#endif

} // namespace quvira::tools
