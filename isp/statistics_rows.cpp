// SPDX-License-Identifier: MIT
// The plain bodies of the statistics' row kernels: the cell loops of isp/statistics_rows.h over a
// whole row pair.
#include "isp/statistics_rows.h"

namespace quvira {

void StatisticsRecordsPlain(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                            const RecordCoefficients &k, PartialHistograms &histograms,
                            uint8_t *peaks) {
    RecordCellsFrom(0, row, stride, cells, out, k, histograms, peaks);
}

void StatisticsAcceptPlain(const uint8_t *row, int32_t stride, uint32_t cells,
                           const RecordCoefficients &k, const AcceptWindow &window,
                           const uint8_t *peaks, AcceptSums &sums) {
    AcceptCellsFrom(0, row, stride, cells, k, window, peaks, sums);
}

} // namespace quvira
