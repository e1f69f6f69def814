// SPDX-License-Identifier: MIT
// 256-entry byte table lookups and the interleave of blue, green and red planes into pixels, for
// the vector kernels' AVX2 and AVX-512 entries.
//
// AVX-512 VBMI: a table is four 64-byte registers; two two-table permutes cover indices below and
// above 128, and the index's top bit chooses between them.
//
// AVX2: a byte shuffle looks up only 16 entries and gives 0 for an index with its top bit set.
// Index x = 16h + j (x < 128) plus 112 - 16k, with unsigned saturation, keeps its top bit clear
// exactly when h <= k, and then its low four bits are j; so XOR-ing the shuffles of parts
// U_k = T[16k + j] ^ T[16(k + 1) + j] (U_7 = T[112 + j]) over k = 0 ... 7 gives T[x] for x < 128,
// and 0 for x >= 128 (the saturated sum keeps its top bit). The upper half is the same on
// x ^ 128 with the table's upper half. 16 shuffles and 16 XORs a table, the 16 index adds
// shared by all tables looked up with the same index. SSE2 has no byte shuffle: its entries look
// the bytes up one at a time and gather the results into words (LookupWords*).
#pragma once

#include "cpu/vector_target.h"

#include <cstdint>
#include <cstring>

namespace quvira {

// ---- Without a byte shuffle (SSE2): eight lookups to a word.
//
// Looking bytes up one at a time takes a load and a store per byte, and the stores limit it. These
// load eight bytes at once, look each one up, and store the eight results as one word: a load
// from the table per byte, one load and one store per eight.

// dst[i] = (i even ? evenTable : oddTable)[src[i]] for i < n; src and dst may be the same row.
QUVIRA_INLINE void LookupWordsAlternating(const uint8_t *evenTable, const uint8_t *oddTable,
                                          const uint8_t *src, uint8_t *dst, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, src + i, 8);
        uint64_t y = 0;
        for (int b = 0; b < 8; b += 2) {
            y |= uint64_t{evenTable[(x >> (8 * b)) & 0xFF]} << (8 * b);
            y |= uint64_t{oddTable[(x >> (8 * b + 8)) & 0xFF]} << (8 * b + 8);
        }
        std::memcpy(dst + i, &y, 8);
    }
    for (; i < n; ++i)
        dst[i] = ((i & 1) == 0 ? evenTable : oddTable)[src[i]];
}

// every[i] = everyTable[src[i]] for i < n, and siteOut[i] = siteTable[src[i]] for the i < n of
// parity Parity (0 even, 1 odd), from the same loads and byte extractions; the bytes of the other
// parity in siteOut are left undefined (written, but with no meaning).
template <int Parity>
QUVIRA_INLINE void LookupWordsWithSites(const uint8_t *everyTable, const uint8_t *siteTable,
                                        const uint8_t *src, uint8_t *every, uint8_t *siteOut,
                                        int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, src + i, 8);
        uint64_t y = 0, z = 0;
        for (int b = 0; b < 8; ++b) {
            const uint32_t v = (x >> (8 * b)) & 0xFF;
            y |= uint64_t{everyTable[v]} << (8 * b);
            if ((b & 1) == Parity)
                z |= uint64_t{siteTable[v]} << (8 * b);
        }
        std::memcpy(every + i, &y, 8);
        std::memcpy(siteOut + i, &z, 8);
    }
    for (; i < n; ++i) {
        every[i] = everyTable[src[i]];
        if ((i & 1) == Parity)
            siteOut[i] = siteTable[src[i]];
    }
}

} // namespace quvira

#if defined(QUVIRA_VECTOR_X86)
#include <emmintrin.h>

namespace quvira {

// ---- SSE2

QUVIRA_TARGET_SSE2 inline void StoreBytes128(void *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// mask ? b : a, lane by lane (mask lanes all ones or all zeros).
QUVIRA_TARGET_SSE2 inline __m128i Select128(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
}
// The eight 16-bit lanes in reverse order.
QUVIRA_TARGET_SSE2 inline __m128i ReverseWords128(__m128i v) {
    v = _mm_shuffle_epi32(v, 0x1B);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
}

// The 16 bytes in reverse order.
QUVIRA_TARGET_SSE2 inline __m128i Reverse128(__m128i v) {
    v = ReverseWords128(v);
    return _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
}

// The words 2k ... of 16 pixels as 48 bytes at `out`: 16-bit lane k of w0, w1, w2 holds the
// six bytes of pixels 2k and 2k + 1, (B G)(R B')(G' R'), primes for pixel 2k + 1. Without a byte
// shuffle, 32-bit lane j (pixels 4j ... 4j + 3) first gives its three dwords, (W0 W1)(W2 W0')
// (W1' W2'), by masks and shifts; a dword interleave of the three registers then puts each lane's
// twelve bytes after the last one's.
QUVIRA_TARGET_SSE2 inline void StorePixelWords128(uint8_t *out, __m128i w0, __m128i w1,
                                                  __m128i w2) {
    const __m128i lowWord = _mm_set1_epi32(0x0000FFFF), highWord = _mm_set1_epi32(-65536);
    const __m128i d0 = _mm_or_si128(_mm_and_si128(w0, lowWord), _mm_slli_epi32(w1, 16));
    const __m128i d1 = _mm_or_si128(_mm_and_si128(w2, lowWord), _mm_and_si128(w0, highWord));
    const __m128i d2 = _mm_or_si128(_mm_srli_epi32(w1, 16), _mm_and_si128(w2, highWord));
    // Out: d0[0] d1[0] d2[0] d0[1] | d1[1] d2[1] d0[2] d1[2] | d2[2] d0[3] d1[3] d2[3].
    const __m128 pairsLow = _mm_castsi128_ps(_mm_unpacklo_epi32(d0, d1));
    const __m128 pairsHigh = _mm_castsi128_ps(_mm_unpackhi_epi32(d0, d1));
    const __m128 third = _mm_castsi128_ps(d2);
    const __m128 a = _mm_shuffle_ps(third, pairsLow, _MM_SHUFFLE(0, 2, 0, 0));
    const __m128 b = _mm_shuffle_ps(pairsLow, third, _MM_SHUFFLE(0, 1, 0, 3));
    const __m128 c = _mm_shuffle_ps(third, pairsHigh, _MM_SHUFFLE(3, 2, 3, 2));
    StoreBytes128(out, _mm_castps_si128(_mm_shuffle_ps(pairsLow, a, _MM_SHUFFLE(2, 0, 1, 0))));
    StoreBytes128(out + 16,
                  _mm_castps_si128(_mm_shuffle_ps(b, pairsHigh, _MM_SHUFFLE(1, 0, 2, 0))));
    StoreBytes128(out + 32, _mm_shuffle_epi32(_mm_castps_si128(c), _MM_SHUFFLE(1, 3, 2, 0)));
}

// Stores 16 pixels, pixel i's blue, green and red at byte i of the three planes, as 48 bytes of
// blue, green, red triples at `out`; Reversed stores pixel 15 first.
template <bool Reversed>
QUVIRA_TARGET_SSE2 inline void StoreInterleaved128(uint8_t *out, __m128i blue, __m128i green,
                                                   __m128i red) {
    if constexpr (Reversed) {
        blue = Reverse128(blue);
        green = Reverse128(green);
        red = Reverse128(red);
    }
    const __m128i lowByte = _mm_set1_epi16(0x00FF), highByte = _mm_set1_epi16(-256);
    StorePixelWords128(out, _mm_or_si128(_mm_and_si128(blue, lowByte), _mm_slli_epi16(green, 8)),
                       _mm_or_si128(_mm_and_si128(red, lowByte), _mm_and_si128(blue, highByte)),
                       _mm_or_si128(_mm_srli_epi16(green, 8), _mm_and_si128(red, highByte)));
}

// Bytes a[0] b[0] a[1] b[1] ... of two registers of eight 16-bit values, each clamped to 0 ... 255.
QUVIRA_TARGET_SSE2 inline __m128i PackPairs128(__m128i a, __m128i b) {
    const __m128i packed = _mm_packus_epi16(a, b);
    return _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
}

} // namespace quvira

#endif

#if defined(QUVIRA_VECTOR_WIDE)
#include <immintrin.h>

namespace quvira {

// ---- AVX2

// A table as the sixteen XOR-chained 16-entry parts of the byte-shuffle lookup, each repeated in
// both 128-bit lanes; parts 0 ... 7 cover indices below 128, 8 ... 15 the rest.
struct Table256 {
    alignas(32) uint8_t part[16][32];
};

inline void PrepareTable256(const uint8_t *table, Table256 &t) {
    for (int half = 0; half < 2; ++half)
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 16; ++j) {
                const uint8_t *base = table + 128 * half;
                const uint8_t here = base[16 * k + j];
                const uint8_t part =
                    k < 7 ? static_cast<uint8_t>(here ^ base[16 * (k + 1) + j]) : here;
                t.part[8 * half + k][j] = part;
                t.part[8 * half + k][16 + j] = part;
            }
}

QUVIRA_TARGET_AVX2 inline __m256i Part256(const Table256 &t, int k) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(t.part[k]));
}

// Looks the 32 bytes of x up in `count` tables (1 or 2) at once: the index adds are shared, and
// each shuffle's index is made just before it, so that nothing waits in memory.
template <int Count>
QUVIRA_TARGET_AVX2 inline void Lookup256(const Table256 *const tables[Count], __m256i x,
                                         __m256i out[Count]) {
    const __m256i upper = _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80)));
    __m256i low[Count], high[Count];
    for (int k = 0; k < 8; ++k) {
        const __m256i step = _mm256_set1_epi8(static_cast<char>(112 - 16 * k));
        const __m256i lowIndex = _mm256_adds_epu8(x, step);
        const __m256i highIndex = _mm256_adds_epu8(upper, step);
        for (int i = 0; i < Count; ++i) {
            const __m256i l = _mm256_shuffle_epi8(Part256(*tables[i], k), lowIndex);
            const __m256i h = _mm256_shuffle_epi8(Part256(*tables[i], 8 + k), highIndex);
            low[i] = k == 0 ? l : _mm256_xor_si256(low[i], l);
            high[i] = k == 0 ? h : _mm256_xor_si256(high[i], h);
            // Keeps the XOR chains in this order: rebalanced into trees, they would hold every
            // shuffle's result at once and spill them.
            __asm__("" : "+x"(low[i]), "+x"(high[i]));
        }
    }
    for (int i = 0; i < Count; ++i)
        out[i] = _mm256_or_si256(low[i], high[i]);
}

// Byte shuffles from three 32-byte planes (pixel i at byte i) to 96 bytes of blue, green, red
// triples. Each 128-bit lane makes the 48 bytes of its 16 pixels as three 16-byte chunks, chunk c
// byte t holding byte (16c + t) % 3 of pixel (16c + t) / 3 (or of 15 minus it, reversed); the
// chunks of the two lanes are then put in memory order.
struct Interleave256Masks {
    alignas(32) uint8_t mask[2][3][3][32]; // [reversed][chunk][plane]
};

constexpr Interleave256Masks MakeInterleave256Masks() {
    Interleave256Masks m{};
    for (int reversed = 0; reversed < 2; ++reversed)
        for (int chunk = 0; chunk < 3; ++chunk)
            for (int t = 0; t < 16; ++t) {
                const int position = 16 * chunk + t;
                const int pixel = reversed ? 15 - position / 3 : position / 3;
                for (int plane = 0; plane < 3; ++plane) {
                    const uint8_t v = position % 3 == plane ? static_cast<uint8_t>(pixel) : 0x80;
                    m.mask[reversed][chunk][plane][t] = v;
                    m.mask[reversed][chunk][plane][16 + t] = v;
                }
            }
    return m;
}
inline constexpr Interleave256Masks kInterleave256 = MakeInterleave256Masks();

template <bool Reversed>
QUVIRA_TARGET_AVX2 inline __m256i InterleaveChunk256(int chunk, __m256i blue, __m256i green,
                                                     __m256i red) {
    const auto &m = kInterleave256.mask[Reversed ? 1 : 0][chunk];
    const __m256i blueMask = _mm256_load_si256(reinterpret_cast<const __m256i *>(m[0]));
    const __m256i greenMask = _mm256_load_si256(reinterpret_cast<const __m256i *>(m[1]));
    const __m256i redMask = _mm256_load_si256(reinterpret_cast<const __m256i *>(m[2]));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(blue, blueMask), _mm256_shuffle_epi8(green, greenMask)),
        _mm256_shuffle_epi8(red, redMask));
}

// Stores 32 pixels, pixel i's blue, green and red at byte i of the three planes, as 96 bytes at
// `out`; Reversed stores pixel 31 first.
template <bool Reversed>
QUVIRA_TARGET_AVX2 inline void StoreInterleaved256(uint8_t *out, __m256i blue, __m256i green,
                                                   __m256i red) {
    const __m256i c0 = InterleaveChunk256<Reversed>(0, blue, green, red);
    const __m256i c1 = InterleaveChunk256<Reversed>(1, blue, green, red);
    const __m256i c2 = InterleaveChunk256<Reversed>(2, blue, green, red);
    auto *o = reinterpret_cast<__m256i *>(out);
    if constexpr (!Reversed) {
        // Lane 0 (pixels 0 ... 15) first.
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(c0, c1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(c2, c0, 0x30));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(c1, c2, 0x31));
    } else {
        // Lane 1 (pixels 31 ... 16) first.
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(c0, c1, 0x31));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(c2, c0, 0x21));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(c1, c2, 0x20));
    }
}

// Two registers of sixteen 16-bit values as 32 bytes in order, each clamped to 0 ... 255 (the pack
// saturates per 128-bit lane; the permute puts the quarters back in order).
QUVIRA_TARGET_AVX2 inline __m256i ClampPack256(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

// ---- AVX-512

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
