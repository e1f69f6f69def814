// SPDX-License-Identifier: MIT
// Processor feature detection for the kernel levels.
#include "cpu/cpu_level.h"

#include <atomic>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#define QUVIRA_CPU_X86 1
#endif

namespace quvira {

namespace {

CpuLevel Detect() {
#if defined(QUVIRA_CPU_X86)
    __builtin_cpu_init();
#if defined(__x86_64__) || defined(_M_X64)
    // __builtin_cpu_supports also checks that the operating system saves the wide registers.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
        return CpuLevel::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return CpuLevel::Avx2;
    return CpuLevel::Sse2;
#else
    // 32-bit x86: the wide levels are not built there (the 32-bit Windows stack is not aligned
    // for 32-byte spills), so SSE2 is the top.
    return __builtin_cpu_supports("sse2") ? CpuLevel::Sse2 : CpuLevel::Scalar;
#endif
#else
    return CpuLevel::Scalar;
#endif
}

} // namespace

CpuLevel DetectCpuLevel() {
    static const CpuLevel detected = Detect();
    return detected;
}

namespace {

// The active level plus one; 0 until it is first read.
std::atomic<uint8_t> activeLevel{0};

} // namespace

CpuLevel ActiveCpuLevel() {
    uint8_t stored = activeLevel.load(std::memory_order_relaxed);
    if (stored == 0) {
        stored = static_cast<uint8_t>(static_cast<uint8_t>(DetectCpuLevel()) + 1);
        activeLevel.store(stored, std::memory_order_relaxed);
    }
    return static_cast<CpuLevel>(stored - 1);
}

void SetActiveCpuLevel(CpuLevel level) {
    const CpuLevel detected = DetectCpuLevel();
    const CpuLevel chosen = level < detected ? level : detected;
    activeLevel.store(static_cast<uint8_t>(static_cast<uint8_t>(chosen) + 1),
                      std::memory_order_relaxed);
}

const char *CpuLevelName(CpuLevel level) {
    switch (level) {
    case CpuLevel::Scalar:
        return "scalar";
    case CpuLevel::Sse2:
        return "sse2";
    case CpuLevel::Avx2:
        return "avx2";
    case CpuLevel::Avx512:
        return "avx512";
    }
    return "scalar";
}

std::optional<CpuLevel> ParseCpuLevel(std::string_view name) {
    for (CpuLevel level : kCpuLevels) {
        if (name == CpuLevelName(level))
            return level;
    }
    return std::nullopt;
}

} // namespace quvira
