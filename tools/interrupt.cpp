// SPDX-License-Identifier: MIT
// Removing the files being written when the command is interrupted.
#include "tools/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quvira::tools {

namespace {

constexpr int kSlots = 4;
constexpr size_t kLongestPath = 4096;

// The handler reads only these: a path is written completely before its slot is marked used,
// and a slot is unmarked before its path is written again. Lock-free atomics are safe to read in
// a signal handler.
char paths[kSlots][kLongestPath];
std::atomic<bool> used[kSlots];

void RemoveFile(const char *path) {
#ifdef _WIN32
    std::remove(path);
#else
    unlink(path); // async-signal-safe, unlike std::remove
#endif
}

extern "C" void OnInterrupt(int signalNumber) {
    for (int i = 0; i < kSlots; ++i)
        if (used[i].load())
            RemoveFile(paths[i]);
    // End by the same signal, so the parent sees the interruption as it is.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

void InstallInterruptCleanup() {
#ifdef _WIN32
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (int signalNumber : {SIGINT, SIGTERM}) {
        // A shell starts background jobs with SIGINT ignored; they keep ignoring it.
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
#endif
}

FileBeingWritten::FileBeingWritten(const std::string &path) {
    if (path.size() >= kLongestPath)
        return;
    for (int i = 0; i < kSlots; ++i) {
        if (used[i].load())
            continue;
        std::memcpy(paths[i], path.c_str(), path.size() + 1);
        used[i].store(true);
        slot = i;
        return;
    }
}

FileBeingWritten::~FileBeingWritten() {
    if (slot >= 0)
        used[slot].store(false);
}

} // namespace quvira::tools
