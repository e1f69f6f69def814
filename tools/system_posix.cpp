// SPDX-License-Identifier: MIT
// The command's operating-system calls on POSIX systems.
#include "tools/system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace quvira::tools {

namespace {

std::string WhatItIs(mode_t mode) {
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a FIFO (named pipe)";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    return "it is not a regular file";
}

// Link errors of file systems without hard links (FAT, some network and FUSE file systems).
bool NoHardLinks(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
           error == EMLINK || error == EXDEV;
}

std::atomic<bool> pretendNoRenameWithoutReplacing{false};

// The longest path a handler removes, in bytes with its end.
constexpr size_t kLongestHandlerPath = 4096;
static_assert(kLongestHandlerPath <= sizeof(HandlerPath::bytes));

InterruptionCalls interruptionCalls{};
unsigned graceTime = 0;

extern "C" void OnInterrupt(int signalNumber) {
    if (interruptionCalls.first(signalNumber)) {
        alarm(graceTime); // async-signal-safe: SIGALRM ends a command that does not stop
        return;
    }
    interruptionCalls.atOnce(false);
}

extern "C" void OnGraceOver(int) { interruptionCalls.atOnce(true); }

} // namespace

std::FILE *OpenRegularFile(const std::string &path, uint64_t *size, std::string *why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    struct stat status;
    const bool stated = fstat(fd, &status) == 0;
    if (!stated || !S_ISREG(status.st_mode)) {
        *why = stated ? WhatItIs(status.st_mode) : std::strerror(errno);
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    std::FILE *file = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "rb");
    if (!file) {
        *why = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    *size = uint64_t(status.st_size);
    return file;
}

std::FILE *CreateNewFile(const std::string &path, bool *exists, std::string *why) {
    // O_EXCL fails on any existing name, a symbolic link included (it is not followed).
    *exists = false;
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
        *exists = errno == EEXIST;
        *why = std::strerror(errno);
        return nullptr;
    }
    std::FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        *why = std::strerror(errno);
        close(descriptor);
        unlink(path.c_str());
    }
    return file;
}

void RemoveFile(const std::string &path) { unlink(path.c_str()); }

bool RenameReplacing(const std::string &from, const std::string &to, std::string *why) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *why = std::strerror(errno);
    return false;
}

Naming RenameWithoutReplacing(const std::string &from, const std::string &to, std::string *why) {
    if (pretendNoRenameWithoutReplacing.load())
        return Naming::Unsupported;
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return Naming::Done;
    }
    int error = errno;
    if (NoHardLinks(error)) {
#ifdef RENAME_NOREPLACE
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return Naming::Done;
        error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP)
            return Naming::Unsupported;
#else
        return Naming::Unsupported;
#endif
    }
    if (error == EEXIST)
        return Naming::Taken;
    *why = std::strerror(error);
    return Naming::Failed;
}

void PretendNoRenameWithoutReplacing(bool pretend) { pretendNoRenameWithoutReplacing = pretend; }

int SeekTo(std::FILE *file, uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
}

int SeekToEnd(std::FILE *file) { return fseeko(file, 0, SEEK_END); }

uint64_t Tell(std::FILE *file) { return uint64_t(ftello(file)); }

int CutFile(std::FILE *file, uint64_t size) {
    return ftruncate(fileno(file), static_cast<off_t>(size));
}

void CatchInterruptions(const InterruptionCalls &calls, unsigned graceSeconds) {
    interruptionCalls = calls;
    graceTime = graceSeconds;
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
}

std::string InterruptionName(int interruption) {
    switch (interruption) {
    case SIGINT:
        return "Ctrl-C (SIGINT)";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP (the terminal went away)";
    }
    return "signal " + std::to_string(interruption);
}

void EndProcessByInterruption(int interruption) {
    const int signalNumber = interruption ? interruption : SIGINT;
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
}

void EndProcessAtOnce(int interruption, const char *line) {
    ssize_t ignored = write(STDERR_FILENO, line, std::strlen(line)); // both async-signal-safe
    (void)ignored;
    // End by the same signal, so that the parent sees the interruption as it is. The handler
    // runs with the interruptions blocked: the signal raised waits until they are let through.
    std::signal(interruption, SIG_DFL);
    std::raise(interruption);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, interruption);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    std::_Exit(128 + interruption); // not reached: the default action ends the process
}

void SleepOneMillisecond() {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr); // async-signal-safe
}

bool ToHandlerPath(const std::string &path, HandlerPath *handlerPath) {
    if (path.size() >= kLongestHandlerPath)
        return false;
    std::memcpy(handlerPath->bytes, path.c_str(), path.size() + 1);
    return true;
}

void RemoveFileInHandler(const HandlerPath &handlerPath) {
    unlink(reinterpret_cast<const char *>(handlerPath.bytes)); // async-signal-safe
}

bool NameFileInHandler(const HandlerPath &from, const HandlerPath &to) {
    // link() never replaces a file; both calls are async-signal-safe.
    const char *fromPath = reinterpret_cast<const char *>(from.bytes);
    if (link(fromPath, reinterpret_cast<const char *>(to.bytes)) != 0)
        return false;
    unlink(fromPath);
    return true;
}

InterruptsHeld::InterruptsHeld() {
    static_assert(sizeof(sigset_t) <= sizeof saved);
    sigset_t block;
    sigemptyset(&block);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        sigaddset(&block, signalNumber);
    pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t *>(saved));
}

InterruptsHeld::~InterruptsHeld() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(saved), nullptr);
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

unsigned long ProcessNumber() { return static_cast<unsigned long>(getpid()); }

} // namespace quvira::tools
