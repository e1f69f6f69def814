// SPDX-License-Identifier: MIT
// The process primitives on Windows: a critical section, the Interlocked functions and the
// process heap.
#include "platform/process.h"

#include <windows.h>

namespace quvira::platform {

namespace {

// Gives each lock a critical section built inside its own byte storage, and puts counters on the
// Interlocked functions and working memory on the process heap. The constructor initialises the
// section before any lock call, and the destructor deletes it.
CRITICAL_SECTION *Section(unsigned char *storage) {
    return reinterpret_cast<CRITICAL_SECTION *>(storage);
}

static_assert(sizeof(LONG) == sizeof(int32_t));

} // namespace

RecursiveLock::RecursiveLock() {
    // The section is placed in the object's raw bytes, so a too small array must stop the build.
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof storage);
    InitializeCriticalSection(Section(storage));
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(storage)); }

void RecursiveLock::lock() { EnterCriticalSection(Section(storage)); }

void RecursiveLock::unlock() { LeaveCriticalSection(Section(storage)); }

bool RecursiveLock::try_lock() { return TryEnterCriticalSection(Section(storage)) != FALSE; }

// Returns the value after the addition, as Decrement does after the subtraction.
int32_t InterlockedCounter::Increment() { return InterlockedIncrement(&value); }

int32_t InterlockedCounter::Decrement() { return InterlockedDecrement(&value); }

int32_t InterlockedCounter::Value() const { return value; }

// The block is not zeroed, and a failed allocation gives null.
void *AllocateWorkingMemory(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void ReleaseWorkingMemory(void *block) {
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

} // namespace quvira::platform
