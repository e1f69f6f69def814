// SPDX-License-Identifier: MIT
// The process-wide primitives behind the camera state: a re-entrant lock, an interlocked
// counter and the working memory. portable/process.cpp builds them on the standard library,
// win32/process.cpp on a critical section, the Interlocked functions and the process heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvira::platform {

// A lock that the thread holding it may take again; each lock() needs its unlock(). The names
// are those of the standard library's lockable types, so std::lock_guard takes it.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock &) = delete;
    RecursiveLock &operator=(const RecursiveLock &) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    // The system's lock object lives here, so that this header needs no system header and the
    // lock needs no allocation when it is made by a static initialiser.
    alignas(16) unsigned char storage[64];
};

// A 32-bit counter changed only by interlocked (atomic, fully ordered) steps.
class InterlockedCounter {
public:
    // Both return the new value.
    int32_t Increment();
    int32_t Decrement();
    int32_t Value() const;

private:
#if defined(_WIN32)
    volatile long value = 0; // the LONG of the Interlocked functions: 32 bits on Windows
#else
    int32_t value = 0;
#endif
};

// Working memory, not cleared: `size` bytes or null when there is not enough. Release takes
// null too.
void *AllocateWorkingMemory(size_t size);
void ReleaseWorkingMemory(void *block);

} // namespace quvira::platform
