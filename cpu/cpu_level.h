// SPDX-License-Identifier: MIT
// Which vector instruction level the picture kernels run at: detected once from the processor,
// optionally lowered by the program (the library's services apply QUVIRA_CPU through
// SetActiveCpuLevel; tests and benchmarks compare levels the same way).
//
// Levels, each including the ones before it:
//   scalar  plain C++ row loops, every machine
//   sse2    the baseline of every x86-64 processor
//   avx2    AVX2 (256-bit integer vectors)
//   avx512  AVX-512 F, BW, VL and VBMI (512-bit vectors, byte permutes for table lookups)
// Off x86 only the scalar level exists. On 32-bit x86 the levels stop at sse2.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quvira {

enum class CpuLevel : uint8_t { Scalar = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

inline constexpr CpuLevel kCpuLevels[] = {CpuLevel::Scalar, CpuLevel::Sse2, CpuLevel::Avx2,
                                          CpuLevel::Avx512};

// The highest level this processor and build can run.
CpuLevel DetectCpuLevel();

// The level the kernels use: the detected one unless SetActiveCpuLevel chose another.
CpuLevel ActiveCpuLevel();

// Makes `level` the active level from now on (lowered to the detected level): the configured
// level, or the one tests and benchmarks compare within one process. Not for use while kernels
// run on other threads.
void SetActiveCpuLevel(CpuLevel level);

// "scalar", "sse2", "avx2", "avx512".
const char *CpuLevelName(CpuLevel level);
std::optional<CpuLevel> ParseCpuLevel(std::string_view name);

// Whether `level` can run here (not above the detected level).
inline bool CpuLevelAvailable(CpuLevel level) { return level <= DetectCpuLevel(); }

} // namespace quvira
