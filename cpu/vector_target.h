// SPDX-License-Identifier: MIT
// Function attributes that compile one kernel body for each vector level. A kernel is written once
// as an always-inline template over plain arrays, in loops the compiler vectorises; small entry
// functions marked with these attributes inline it, so each entry is vectorised for its own
// instruction set. Only the entry functions carry the attributes: nothing compiled for a wider
// level can be shared with, and picked by the linker for, code that runs on any machine.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define QUVIRA_VECTOR_X86 1
#define QUVIRA_VECTOR_WIDE 1 // AVX2 and AVX-512 entries exist
#define QUVIRA_TARGET_SSE2 __attribute__((target("sse2")))
#define QUVIRA_TARGET_AVX2 __attribute__((target("avx2")))
#if defined(__clang__)
// Clang takes no tuning options in target(); min_vector_width asks it for 512-bit vectors.
#define QUVIRA_TARGET_AVX512                                                                       \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"), min_vector_width(512)))
#else
#define QUVIRA_TARGET_AVX512                                                                       \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,prefer-vector-width=512")))
#endif
#elif defined(__i386__)
#define QUVIRA_VECTOR_X86 1
#define QUVIRA_TARGET_SSE2 __attribute__((target("sse2")))
#else
#define QUVIRA_TARGET_SSE2
#endif

#define QUVIRA_INLINE inline __attribute__((always_inline))
