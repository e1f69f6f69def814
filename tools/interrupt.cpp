// SPDX-License-Identifier: MIT
// Removing the files being written when the command is interrupted.
#include "tools/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <filesystem>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace quvira::tools {

namespace {

constexpr int kSlots = FileBeingWritten::kSlots;
constexpr size_t kLongestPath = 4096;
// How long a deferred stop waits for the command to finish its files.
constexpr unsigned kStopGraceSeconds = 5;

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
// A slot is claimed before its path is written, and marked used after.
std::atomic<bool> claimed[kSlots];

// DeferredStop objects alive, and the request that came while one did (0: none).
std::atomic<int> deferring{0};
std::atomic<int> stopRequest{0};

void RemoveFilesBeingWritten() {
    for (int i = 0; i < kSlots; ++i)
        if (used[i].load())
#ifdef _WIN32
            DeleteFileW(paths[i]);
#else
            unlink(paths[i]); // async-signal-safe, unlike std::remove
#endif
}

#ifdef _WIN32
// Runs on a thread of its own while the command goes on. The files are open, but were opened
// for removal too: DeleteFileW marks each, and it goes when the process ends and closes it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (deferring.load() > 0) {
        // The command's thread finishes its files and ends the process; this thread waits.
        stopRequest.store(int(event) + 1);
        Sleep(kStopGraceSeconds * 1000);
    }
    RemoveFilesBeingWritten();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

int ErrnoOf(DWORD error) {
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
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}
#else
void EndBySignal(int signalNumber) {
    RemoveFilesBeingWritten();
    // End by the same signal, so the parent sees the interruption as it is.
    std::signal(signalNumber, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signalNumber);
}

extern "C" void OnInterrupt(int signalNumber) {
    if (signalNumber == SIGALRM) {
        // The grace time of a deferred stop is over.
        const int request = stopRequest.load();
        EndBySignal(request ? request : SIGALRM);
    }
    if (deferring.load() > 0 && stopRequest.load() == 0) {
        stopRequest.store(signalNumber);
        alarm(kStopGraceSeconds);
        return;
    }
    EndBySignal(stopRequest.load() ? stopRequest.load() : signalNumber);
}
#endif

} // namespace

void InstallInterruptCleanup() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaddset(&action.sa_mask, SIGALRM);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
        // A shell starts background jobs with SIGINT ignored; they keep ignoring it.
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
#endif
}

std::FILE *OpenForWriting(const std::string &path) {
#ifdef _WIN32
    // The path as std::filesystem reads it, so that the rename into place names the same file.
    const std::wstring name = std::filesystem::path(path).wstring();
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return nullptr;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE *file = _fdopen(descriptor, "wb");
    if (!file) {
        const int why = errno;
        _close(descriptor);
        errno = why;
    }
    return file;
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

FileBeingWritten::FileBeingWritten(const std::string &path) {
#ifdef _WIN32
    const std::wstring name = std::filesystem::path(path).wstring();
#else
    const std::string &name = path;
#endif
    if (name.size() >= kLongestPath)
        return;
    for (int i = 0; i < kSlots; ++i) {
        bool free = false;
        if (!claimed[i].compare_exchange_strong(free, true))
            continue;
        std::memcpy(paths[i], name.c_str(), (name.size() + 1) * sizeof(PathChar));
        used[i].store(true);
        slot = i;
        return;
    }
}

FileBeingWritten::~FileBeingWritten() {
    if (slot >= 0) {
        used[slot].store(false);
        claimed[slot].store(false);
    }
}

DeferredStop::DeferredStop() { deferring.fetch_add(1); }

DeferredStop::~DeferredStop() { deferring.fetch_sub(1); }

bool StopRequested() { return stopRequest.load() != 0; }

std::string StopReason() {
#ifdef _WIN32
    switch (stopRequest.load() - 1) {
    case CTRL_C_EVENT:
        return "interrupted (Ctrl+C)";
    case CTRL_BREAK_EVENT:
        return "interrupted (Ctrl+Break)";
    default:
        return "stopped: the console window was closed";
    }
#else
    switch (stopRequest.load()) {
    case SIGINT:
        return "interrupted (SIGINT, Ctrl-C)";
    case SIGHUP:
        return "stopped: the terminal hung up (SIGHUP)";
    default:
        return "stopped (SIGTERM)";
    }
#endif
}

void EndStoppedCommand() {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    RemoveFilesBeingWritten();
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    alarm(0);
    const int request = stopRequest.load();
    EndBySignal(request ? request : SIGTERM);
    std::_Exit(128 + (request ? request : SIGTERM));
#endif
}

} // namespace quvira::tools
