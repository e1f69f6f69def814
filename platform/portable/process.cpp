// SPDX-License-Identifier: MIT
// The process primitives on the standard library: a recursive mutex, atomic built-ins, and
// nothrow new[].
#include "platform/process.h"

#include <mutex>
#include <new>

namespace quvira::platform {

namespace {

std::recursive_mutex &Mutex(unsigned char *storage) {
    return *std::launder(reinterpret_cast<std::recursive_mutex *>(storage));
}

} // namespace

RecursiveLock::RecursiveLock() {
    // The buffer in the header is 64 bytes aligned to 16. A standard library whose mutex needs
    // more stops the build here instead of overrunning it.
    static_assert(sizeof(std::recursive_mutex) <= sizeof storage);
    static_assert(alignof(std::recursive_mutex) <= 16);
    new (storage) std::recursive_mutex;
}

// An object made by placement new is not destroyed with its buffer, so its destructor is called by
// hand. No thread may still hold the lock.
RecursiveLock::~RecursiveLock() { Mutex(storage).~recursive_mutex(); }

void RecursiveLock::lock() { Mutex(storage).lock(); }

void RecursiveLock::unlock() { Mutex(storage).unlock(); }

bool RecursiveLock::try_lock() { return Mutex(storage).try_lock(); }

int32_t InterlockedCounter::Increment() { return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST); }

int32_t InterlockedCounter::Decrement() { return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST); }

int32_t InterlockedCounter::Value() const { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }

// The nothrow form turns a failed allocation into null. The block must go back through
// ReleaseWorkingMemory, whose delete[] matches this new[].
void *AllocateWorkingMemory(size_t size) { return new (std::nothrow) unsigned char[size]; }

void ReleaseWorkingMemory(void *block) { delete[] static_cast<unsigned char *>(block); }

} // namespace quvira::platform
