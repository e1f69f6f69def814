// SPDX-License-Identifier: MIT
// Row kernels of the white-balance statistics, 32 cells at a time in fixed-length loops that the
// compiler turns into 16-bit vector arithmetic, compiled once per vector level.
#include "isp/statistics_kernels.h"

#include "isp/vector_target.h"

namespace quvira {

namespace {

constexpr uint32_t kCells = 32; // cells per block: eight groups of four

inline uint32_t GroupOffset(uint32_t cell) { return (cell / 4u) * 12u + cell % 4u; }

// floor(x * k / 16384) as the high half of (4x) * k, exactly as the plain pass computes it.
QUVIRA_INLINE int16_t MulQ14Lane(int16_t x, int16_t k) {
    const int16_t x4 = static_cast<int16_t>(static_cast<uint16_t>(x) << 2);
    return static_cast<int16_t>((static_cast<int32_t>(x4) * k) >> 16);
}

// One cell's record. The two sums need no saturation: the differences are samples minus a mean
// of samples, within -255 ... 255, so each product is within -510 ... 510 whatever the
// coefficient and each sum within -1020 ... 1020.
QUVIRA_INLINE void MakeRecord(int16_t blue, int16_t greenTop, int16_t greenBottom, int16_t red,
                              const RecordCoefficients &k, int16_t &g, int16_t &a, int16_t &b) {
    g = static_cast<int16_t>((greenTop + greenBottom) >> 1);
    const int16_t db = static_cast<int16_t>(blue - g);
    const int16_t dr = static_cast<int16_t>(red - g);
    const int16_t a0 = static_cast<int16_t>(MulQ14Lane(dr, k.k0) + MulQ14Lane(db, k.k1));
    const int16_t b0 = static_cast<int16_t>(MulQ14Lane(db, k.k3) + MulQ14Lane(dr, k.k2));
    a = MulQ14Lane(a0, k.scale);
    b = MulQ14Lane(b0, k.scale);
}

QUVIRA_INLINE void RecordsBody(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                               const RecordCoefficients &k, PartialHistograms &histograms) {
    uint32_t first = 0;
    for (; first + kCells <= cells; first += kCells) {
        const uint8_t *top = row + 2 * first;
        const uint8_t *bottom = top + stride;
        // Widened in a loop of their own, so that the arithmetic below runs in 16-bit lanes.
        int16_t blue[kCells], greenTop[kCells], greenBottom[kCells], red[kCells];
        for (uint32_t i = 0; i < kCells; ++i) {
            blue[i] = top[2 * i];
            greenTop[i] = top[2 * i + 1];
            greenBottom[i] = bottom[2 * i];
            red[i] = bottom[2 * i + 1];
        }
        int16_t g[kCells], a[kCells], b[kCells];
        for (uint32_t i = 0; i < kCells; ++i)
            MakeRecord(blue[i], greenTop[i], greenBottom[i], red[i], k, g[i], a[i], b[i]);
        int16_t *group = out + GroupOffset(first);
        for (uint32_t q = 0; q < kCells / 4; ++q) {
            for (uint32_t i = 0; i < 4; ++i) {
                group[12 * q + i] = g[4 * q + i];
                group[12 * q + 4 + i] = a[4 * q + i];
                group[12 * q + 8 + i] = b[4 * q + i];
            }
        }
        // g is the mean of two samples, always within 0 ... 255.
        for (uint32_t i = 0; i < kCells; i += 4) {
            ++histograms[0][static_cast<uint8_t>(g[i])];
            ++histograms[1][static_cast<uint8_t>(g[i + 1])];
            ++histograms[2][static_cast<uint8_t>(g[i + 2])];
            ++histograms[3][static_cast<uint8_t>(g[i + 3])];
        }
    }
    for (; first < cells; ++first) {
        const uint8_t *p = row + 2 * first;
        int16_t g, a, b;
        MakeRecord(p[0], p[1], p[stride], p[stride + 1], k, g, a, b);
        int16_t *slot = out + GroupOffset(first);
        slot[0] = g;
        slot[4] = a;
        slot[8] = b;
        ++histograms[first % 4][static_cast<uint8_t>(g)];
    }
}

QUVIRA_INLINE void AcceptBody(const uint8_t *row, int32_t stride, uint32_t cells,
                              const int16_t *records, const AcceptWindow &w, AcceptSums &sums) {
    // Per-lane counts and sums, added up at the end; unsigned 32-bit sums wrap alike in any order.
    uint32_t count[kCells] = {}, sumBlue[kCells] = {}, sumGreen[kCells] = {}, sumRed[kCells] = {};
    uint32_t first = 0;
    for (; first + kCells <= cells; first += kCells) {
        const int16_t *group = records + GroupOffset(first);
        int16_t g[kCells], a[kCells], b[kCells];
        for (uint32_t q = 0; q < kCells / 4; ++q) {
            for (uint32_t i = 0; i < 4; ++i) {
                g[4 * q + i] = group[12 * q + i];
                a[4 * q + i] = group[12 * q + 4 + i];
                b[4 * q + i] = group[12 * q + 8 + i];
            }
        }
        const uint8_t *top = row + 2 * first;
        const uint8_t *bottom = top + stride;
        int16_t blue[kCells], greenTop[kCells], greenBottom[kCells], red[kCells];
        for (uint32_t i = 0; i < kCells; ++i) {
            blue[i] = top[2 * i];
            greenTop[i] = top[2 * i + 1];
            greenBottom[i] = bottom[2 * i];
            red[i] = bottom[2 * i + 1];
        }
        for (uint32_t i = 0; i < kCells; ++i) {
            // Bitwise, not short-circuit, so that the loop has no branches.
            const uint32_t accepted = static_cast<uint32_t>(g[i] >= w.gMin) &
                                      static_cast<uint32_t>(g[i] <= w.gMax) &
                                      static_cast<uint32_t>(b[i] >= w.bMin) &
                                      static_cast<uint32_t>(b[i] <= w.bMax) &
                                      static_cast<uint32_t>(a[i] >= w.aMin) &
                                      static_cast<uint32_t>(a[i] <= w.aMax);
            const uint32_t clipped = static_cast<uint32_t>(blue[i] == 255) |
                                     static_cast<uint32_t>(greenTop[i] == 255) |
                                     static_cast<uint32_t>(greenBottom[i] == 255) |
                                     static_cast<uint32_t>(red[i] == 255);
            const uint32_t added = 0u - (accepted & (clipped ^ 1u)); // all ones or zero
            count[i] += accepted;
            sumBlue[i] += static_cast<uint32_t>(blue[i]) & added;
            sumGreen[i] += static_cast<uint32_t>(greenTop[i] + greenBottom[i]) & added;
            sumRed[i] += static_cast<uint32_t>(red[i]) & added;
        }
    }
    for (uint32_t i = 0; i < kCells; ++i) {
        sums.cells += count[i];
        sums.blue += sumBlue[i];
        sums.green += sumGreen[i];
        sums.red += sumRed[i];
    }
    for (; first < cells; ++first) {
        const int16_t *slot = records + GroupOffset(first);
        const int16_t g = slot[0], a = slot[4], b = slot[8];
        if (g < w.gMin || g > w.gMax || b < w.bMin || b > w.bMax || a < w.aMin || a > w.aMax)
            continue;
        ++sums.cells;
        const uint8_t *p = row + 2 * first;
        if (p[0] == 255 || p[1] == 255 || p[stride] == 255 || p[stride + 1] == 255)
            continue;
        sums.blue += p[0];
        sums.green += static_cast<uint32_t>(p[1] + p[stride]);
        sums.red += p[stride + 1];
    }
}

void RecordsScalar(const uint8_t *row, int32_t stride, uint32_t cells, int16_t *out,
                   const RecordCoefficients &k, PartialHistograms &histograms) {
    RecordsBody(row, stride, cells, out, k, histograms);
}
void AcceptScalar(const uint8_t *row, int32_t stride, uint32_t cells, const int16_t *records,
                  const AcceptWindow &w, AcceptSums &sums) {
    AcceptBody(row, stride, cells, records, w, sums);
}

QUVIRA_TARGET_SSE2 void RecordsSse2(const uint8_t *row, int32_t stride, uint32_t cells,
                                    int16_t *out, const RecordCoefficients &k,
                                    PartialHistograms &histograms) {
    RecordsBody(row, stride, cells, out, k, histograms);
}
QUVIRA_TARGET_SSE2 void AcceptSse2(const uint8_t *row, int32_t stride, uint32_t cells,
                                   const int16_t *records, const AcceptWindow &w,
                                   AcceptSums &sums) {
    AcceptBody(row, stride, cells, records, w, sums);
}

#if defined(QUVIRA_VECTOR_WIDE)
QUVIRA_TARGET_AVX2 void RecordsAvx2(const uint8_t *row, int32_t stride, uint32_t cells,
                                    int16_t *out, const RecordCoefficients &k,
                                    PartialHistograms &histograms) {
    RecordsBody(row, stride, cells, out, k, histograms);
}
QUVIRA_TARGET_AVX2 void AcceptAvx2(const uint8_t *row, int32_t stride, uint32_t cells,
                                   const int16_t *records, const AcceptWindow &w,
                                   AcceptSums &sums) {
    AcceptBody(row, stride, cells, records, w, sums);
}
QUVIRA_TARGET_AVX512 void RecordsAvx512(const uint8_t *row, int32_t stride, uint32_t cells,
                                        int16_t *out, const RecordCoefficients &k,
                                        PartialHistograms &histograms) {
    RecordsBody(row, stride, cells, out, k, histograms);
}
QUVIRA_TARGET_AVX512 void AcceptAvx512(const uint8_t *row, int32_t stride, uint32_t cells,
                                       const int16_t *records, const AcceptWindow &w,
                                       AcceptSums &sums) {
    AcceptBody(row, stride, cells, records, w, sums);
}
#endif

} // namespace

void WriteRecordsAt(CpuLevel level, const uint8_t *row, int32_t stride, uint32_t cells,
                    int16_t *out, const RecordCoefficients &k, PartialHistograms &histograms) {
#if defined(QUVIRA_VECTOR_WIDE)
    if (level >= CpuLevel::Avx512)
        return RecordsAvx512(row, stride, cells, out, k, histograms);
    if (level >= CpuLevel::Avx2)
        return RecordsAvx2(row, stride, cells, out, k, histograms);
#endif
    if (level >= CpuLevel::Sse2)
        return RecordsSse2(row, stride, cells, out, k, histograms);
    RecordsScalar(row, stride, cells, out, k, histograms);
}

void AcceptCellsAt(CpuLevel level, const uint8_t *row, int32_t stride, uint32_t cells,
                   const int16_t *records, const AcceptWindow &window, AcceptSums &sums) {
#if defined(QUVIRA_VECTOR_WIDE)
    if (level >= CpuLevel::Avx512)
        return AcceptAvx512(row, stride, cells, records, window, sums);
    if (level >= CpuLevel::Avx2)
        return AcceptAvx2(row, stride, cells, records, window, sums);
#endif
    if (level >= CpuLevel::Sse2)
        return AcceptSse2(row, stride, cells, records, window, sums);
    AcceptScalar(row, stride, cells, records, window, sums);
}

} // namespace quvira
