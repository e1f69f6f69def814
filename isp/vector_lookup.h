// SPDX-License-Identifier: MIT
// 256-entry byte table lookups as AVX-512 VBMI byte permutes, for the vector kernels' AVX-512
// entries. A table is four 64-byte registers; two two-table permutes cover indices below and
// above 128, and the index's top bit chooses between them.
#pragma once

#include "cpu/vector_target.h"

#include <cstdint>

#if defined(QUVIRA_VECTOR_WIDE)
#include <immintrin.h>

namespace quvira {

struct Table512 {
    __m512i q0, q1, q2, q3;
};

QUVIRA_TARGET_AVX512 inline Table512 LoadTable512(const uint8_t *table) {
    return {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
            _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
}

QUVIRA_TARGET_AVX512 inline __m512i Lookup512(const Table512 &t, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(t.q0, index, t.q1);
    const __m512i high = _mm512_permutex2var_epi8(t.q2, index, t.q3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

QUVIRA_TARGET_AVX512 inline __mmask64 TailMask(int32_t remaining) {
    return remaining >= 64 ? ~__mmask64{0} : (__mmask64{1} << remaining) - 1;
}

QUVIRA_TARGET_AVX512 inline void LookupRow512(const uint8_t *table, const uint8_t *src,
                                              uint8_t *dst, int32_t n) {
    const Table512 t = LoadTable512(table);
    for (int32_t i = 0; i < n; i += 64) {
        const __mmask64 m = TailMask(n - i);
        _mm512_mask_storeu_epi8(dst + i, m, Lookup512(t, _mm512_maskz_loadu_epi8(m, src + i)));
    }
}

QUVIRA_TARGET_AVX512 inline void LookupRowAlternating512(const uint8_t *evenTable,
                                                         const uint8_t *oddTable,
                                                         const uint8_t *src, uint8_t *dst,
                                                         int32_t n) {
    const Table512 even = LoadTable512(evenTable), odd = LoadTable512(oddTable);
    const __mmask64 oddLanes = 0xAAAAAAAAAAAAAAAAull;
    for (int32_t i = 0; i < n; i += 64) {
        const __mmask64 m = TailMask(n - i);
        const __m512i index = _mm512_maskz_loadu_epi8(m, src + i);
        const __m512i value =
            _mm512_mask_blend_epi8(oddLanes, Lookup512(even, index), Lookup512(odd, index));
        _mm512_mask_storeu_epi8(dst + i, m, value);
    }
}

// Byte shuffles from three 64-byte planes (blue, green, red, pixel i at byte i) to 192 bytes of
// interleaved pixels, forwards or with the pixel order reversed. Output part k, byte t holds byte
// (64k + t) % 3 of pixel (64k + t) / 3 (or of 63 minus it, reversed): blue and green through one
// two-plane permute, red through a masked one.
struct InterleaveTables {
    alignas(64) uint8_t blueGreen[2][3][64];
    alignas(64) uint8_t red[2][3][64];
    uint64_t redBytes[2][3];
};

constexpr InterleaveTables MakeInterleaveTables() {
    InterleaveTables t{};
    for (int reversed = 0; reversed < 2; ++reversed)
        for (int part = 0; part < 3; ++part)
            for (int byte = 0; byte < 64; ++byte) {
                const int position = 64 * part + byte;
                const int pixel = reversed ? 63 - position / 3 : position / 3;
                switch (position % 3) {
                case 0:
                    t.blueGreen[reversed][part][byte] = static_cast<uint8_t>(pixel);
                    break;
                case 1:
                    t.blueGreen[reversed][part][byte] = static_cast<uint8_t>(64 + pixel);
                    break;
                default:
                    t.red[reversed][part][byte] = static_cast<uint8_t>(pixel);
                    t.redBytes[reversed][part] |= uint64_t{1} << byte;
                }
            }
    return t;
}
inline constexpr InterleaveTables kInterleave = MakeInterleaveTables();

// Stores 64 pixels, pixel i's blue, green and red at byte i of the three planes, as 192 bytes of
// blue, green, red triples at `out`; `reversed` stores pixel 63 first.
QUVIRA_TARGET_AVX512 inline void StoreInterleaved512(uint8_t *out, __m512i blue, __m512i green,
                                                     __m512i red, bool reversed) {
    const int r = reversed ? 1 : 0;
    for (int part = 0; part < 3; ++part) {
        const __m512i blueGreen = _mm512_permutex2var_epi8(
            blue, _mm512_load_si512(kInterleave.blueGreen[r][part]), green);
        _mm512_storeu_si512(out + 64 * part, _mm512_mask_permutexvar_epi8(
                                                 blueGreen, kInterleave.redBytes[r][part],
                                                 _mm512_load_si512(kInterleave.red[r][part]), red));
    }
}

} // namespace quvira

#endif
