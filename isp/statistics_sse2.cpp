// SPDX-License-Identifier: MIT
// The SSE2 row kernels of the white-balance statistics: isp/statistics_lanes.h on 8 lanes.
#include "cpu/vector_target.h"

#if defined(QUVIRA_VECTOR_X86)
#include "isp/kernel_table.h"
#include "isp/lanes16.h"
#include "isp/statistics_rows.h"

#include <cstdint>

// Handles one row pair per call in two passes, records and acceptance, each running an 8-lane
// helper from cell 0 and then a plain cell loop. The target region opens after the other headers,
// so of the includes only the lane code falls inside it.
QUVIRA_BEGIN_TARGET_SSE2
#include "isp/statistics_lanes.h"

namespace quvira {

void StatisticsRecordsSse2(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                           const RecordCoefficients &k, PartialHistograms &histograms,
                           uint8_t *peaks) {
    const uint32_t first = RecordsTail8(row, stride, 0, cells, out, k, histograms, peaks);
    // Resumes at the index the lane helper returned, so no cell enters the histograms twice.
    RecordCellsFrom(first, row, stride, cells, out, k, histograms, peaks);
}

// Takes `peaks` read-only, whereas the records pass gets it writable, so that pass must come first
// for the same row pair.
void StatisticsAcceptSse2(const uint8_t *row, int32_t stride, uint32_t cells,
                          const RecordCoefficients &k, const AcceptWindow &w, const uint8_t *peaks,
                          AcceptSums &sums) {
    const uint32_t first = AcceptTail8(row, stride, 0, cells, k, w, peaks, sums);
    // Adds to the same `sums` as the lane helper, so both must use the same window and
    // coefficients.
    AcceptCellsFrom(first, row, stride, cells, k, w, peaks, sums);
}

} // namespace quvira
QUVIRA_END_TARGET
#endif
