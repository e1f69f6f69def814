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

// A target region: every function defined between QUVIRA_BEGIN_TARGET_<LEVEL> and
// QUVIRA_END_TARGET is compiled for that level, templates from headers included inside it too, so
// that a body written once over the lane types of isp/lanes16.h takes each level's instructions
// where a level's file instantiates it. Only one level's file opens a region of its level, after
// its other includes, and defines what is in it with internal linkage (an unnamed namespace)
// besides its entry functions: nothing compiled for a wider level reaches code that runs on any
// machine.
#if defined(__clang__)
#define QUVIRA_TARGET_REGION(features)                                                             \
    _Pragma(QUVIRA_TARGET_STRING(                                                                  \
        clang attribute push(__attribute__((target(features))), apply_to = function)))
#define QUVIRA_END_TARGET _Pragma("clang attribute pop")
#else
#define QUVIRA_TARGET_REGION(features)                                                             \
    _Pragma("GCC push_options") _Pragma(QUVIRA_TARGET_STRING(GCC target(features)))
#define QUVIRA_END_TARGET _Pragma("GCC pop_options")
#endif
#define QUVIRA_TARGET_STRING(x) #x
#define QUVIRA_BEGIN_TARGET_SSE2 QUVIRA_TARGET_REGION("sse2")
#define QUVIRA_BEGIN_TARGET_AVX2 QUVIRA_TARGET_REGION("avx2")
#if defined(__clang__)
#define QUVIRA_BEGIN_TARGET_AVX512 QUVIRA_TARGET_REGION("avx512f,avx512bw,avx512vl,avx512vbmi")
#else
#define QUVIRA_BEGIN_TARGET_AVX512                                                                 \
    QUVIRA_TARGET_REGION("avx512f,avx512bw,avx512vl,avx512vbmi,prefer-vector-width=512")
#endif
