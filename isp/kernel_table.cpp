// SPDX-License-Identifier: MIT
// The picture kernels' table: one row of entries per CPU level.
#include "isp/kernel_table.h"

#include <iterator>

namespace quvira {

namespace {

constexpr PictureKernels kPlain{InterpolateEdgeDirectedPlain, InterpolateBilinearPlain,
                                StatisticsRecordsPlain, StatisticsAcceptPlain};

#if defined(QUVIRA_VECTOR_X86)
constexpr PictureKernels kSse2{InterpolateEdgeDirectedSse2, InterpolateBilinearSse2,
                               StatisticsRecordsSse2, StatisticsAcceptSse2};
#else
constexpr PictureKernels kSse2 = kPlain;
#endif

#if defined(QUVIRA_VECTOR_WIDE)
// The AVX2 level runs the statistics' 128-bit bodies in VEX form.
constexpr PictureKernels kAvx2{InterpolateEdgeDirectedAvx2, InterpolateBilinearAvx2,
                               StatisticsRecordsAvx2, StatisticsAcceptAvx2};
constexpr PictureKernels kAvx512{InterpolateEdgeDirectedAvx512, InterpolateBilinearAvx512,
                                 StatisticsRecordsAvx512, StatisticsAcceptAvx512};
#else
constexpr PictureKernels kAvx2 = kSse2;
constexpr PictureKernels kAvx512 = kSse2;
#endif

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
