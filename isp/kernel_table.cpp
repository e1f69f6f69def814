// SPDX-License-Identifier: MIT
// The picture kernels' table: one row of entries per CPU level.
#include "isp/kernel_table.h"

#include <iterator>

namespace quvira {

namespace {

// The row of one level's entries, <Kernel><Level>.
#define QUVIRA_LEVEL_KERNELS(Level)                                                                \
    PictureKernels {                                                                               \
        InterpolateEdgeDirected##Level, InterpolateBilinear##Level, StatisticsRecords##Level,      \
            StatisticsAccept##Level                                                                \
    }

constexpr PictureKernels kPlain = QUVIRA_LEVEL_KERNELS(Plain);

#if defined(QUVIRA_VECTOR_X86)
constexpr PictureKernels kSse2 = QUVIRA_LEVEL_KERNELS(Sse2);
#else
constexpr PictureKernels kSse2 = kPlain;
#endif

#if defined(QUVIRA_VECTOR_WIDE)
constexpr PictureKernels kAvx2 = QUVIRA_LEVEL_KERNELS(Avx2);
constexpr PictureKernels kAvx512 = QUVIRA_LEVEL_KERNELS(Avx512);
#else
constexpr PictureKernels kAvx2 = kSse2;
constexpr PictureKernels kAvx512 = kSse2;
#endif

#undef QUVIRA_LEVEL_KERNELS

// Indexed by CpuLevel.
constexpr PictureKernels kTable[] = {kPlain, kSse2, kAvx2, kAvx512};
static_assert(std::size(kTable) == std::size(kCpuLevels));

} // namespace

const PictureKernels &PictureKernelsAt(CpuLevel level) {
    // A level above what this processor runs would fault on its first instruction.
    const CpuLevel detected = DetectCpuLevel();
    return kTable[static_cast<size_t>(level < detected ? level : detected)];
}

} // namespace quvira
