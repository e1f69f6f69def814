// SPDX-License-Identifier: MIT
// The picture kernels' entry points, one table per CPU level (cpu/cpu_level.h), filled once.
//
// Each kernel is written once as a plain body, the readable statement of its rule and the entry
// of the scalar level, and once for each vector level; every vector entry gives the plain body's
// result byte for byte, and hands settings or sizes its lanes do not cover to the plain body
// itself. A level that this build has no body for (the wide levels off x86-64) has the entries
// of the highest level below it. Every caller reaches the kernels through this table.
//
// Naming: <Kernel>Plain, <Kernel>Sse2, <Kernel>Avx2, <Kernel>Avx512.
#pragma once

#include "cpu/cpu_level.h"
#include "cpu/vector_target.h"
#include "isp/interpolation.h"
#include "isp/statistics_rows.h"

#include <cstdint>

namespace quvira {

// Both interpolations take the same buffers (isp/interpolation.h); the bilinear method does not
// use `work`.
using InterpolateEntry = void (*)(uint8_t *bayer, uint8_t *output, uint8_t *work,
                                  const InterpolationSettings &settings);
using StatisticsRecordsEntry = void (*)(const uint8_t *row, int32_t stride, uint32_t cells,
                                        int16_t *out, const RecordCoefficients &k,
                                        PartialHistograms &histograms, uint8_t *peaks);
using StatisticsAcceptEntry = void (*)(const uint8_t *row, int32_t stride, uint32_t cells,
                                       const RecordCoefficients &k, const AcceptWindow &window,
                                       const uint8_t *peaks, AcceptSums &sums);

struct PictureKernels {
    InterpolateEntry interpolateEdgeDirected;
    InterpolateEntry interpolateBilinear;
    StatisticsRecordsEntry statisticsRecords;
    StatisticsAcceptEntry statisticsAccept;
};

// The entries of `level`, lowered to the detected level (cpu/cpu_level.h); CpuLevel::Scalar gives
// the plain bodies.
const PictureKernels &PictureKernelsAt(CpuLevel level);

// The entries of the active level.
inline const PictureKernels &ActivePictureKernels() { return PictureKernelsAt(ActiveCpuLevel()); }

// The vector entries of one level, named <Kernel><Level>, each with its table entry's signature
// (the plain ones are declared beside their rules, in isp/interpolation.h and
// isp/statistics_rows.h). Defined in isp/<kernel>_<level>.cpp.
#define QUVIRA_DECLARE_LEVEL_KERNELS(Level)                                                        \
    void InterpolateEdgeDirected##Level(uint8_t *bayer, uint8_t *output, uint8_t *work,            \
                                        const InterpolationSettings &settings);                    \
    void InterpolateBilinear##Level(uint8_t *bayer, uint8_t *output, uint8_t *work,                \
                                    const InterpolationSettings &settings);                        \
    void StatisticsRecords##Level(const uint8_t *row, int32_t stride, uint32_t cells,              \
                                  int16_t *out, const RecordCoefficients &k,                       \
                                  PartialHistograms &histograms, uint8_t *peaks);                  \
    void StatisticsAccept##Level(const uint8_t *row, int32_t stride, uint32_t cells,               \
                                 const RecordCoefficients &k, const AcceptWindow &window,          \
                                 const uint8_t *peaks, AcceptSums &sums);

#if defined(QUVIRA_VECTOR_X86)
QUVIRA_DECLARE_LEVEL_KERNELS(Sse2)
#endif
#if defined(QUVIRA_VECTOR_WIDE)
QUVIRA_DECLARE_LEVEL_KERNELS(Avx2)
QUVIRA_DECLARE_LEVEL_KERNELS(Avx512)
#endif
#undef QUVIRA_DECLARE_LEVEL_KERNELS

} // namespace quvira
