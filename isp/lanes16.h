// SPDX-License-Identifier: MIT
// 16-bit lane arithmetic shared by the vector bodies. The first part is written on plain values,
// the forms the compiler maps to vector instructions once a loop over them is vectorised; the
// lane types after it are the same operations on whole registers of each level. Every body that
// keeps its pixels in 16-bit lanes uses these, and checks with InterpolationFits16 that the
// settings allow it.
#pragma once

#include "cpu/vector_target.h"
#include "isp/interpolation.h"
#include "isp/vector_lookup.h"

#include <cstdint>

namespace quvira {

// floor(a x b / 2^16) of two 16-bit values: a vector high-half multiply. floor(4d x q / 2^16) is
// floor(d x q / 2^14), which is how the Q14 products are taken in 16 bits.
QUVIRA_INLINE int16_t MulHigh(int16_t a, int16_t b) {
    return static_cast<int16_t>((static_cast<int32_t>(a) * static_cast<int32_t>(b)) >> 16);
}

QUVIRA_INLINE uint8_t ClampByte16(int16_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// a + b in 16 bits, for sums known to fit: saying so lets the vectoriser keep them, and the
// shifts after them, in 16-bit lanes instead of widening to 32.
QUVIRA_INLINE int16_t Add16(int16_t a, int16_t b) { return static_cast<int16_t>(a + b); }

QUVIRA_INLINE int16_t Abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// Whether every intermediate value of the 16-bit bodies fits in 16 bits for these settings: the
// coefficients and the direction threshold must be 16-bit values, and the coring small enough
// that the cored detail still fits after doubling (the high-pass values stay within +-5,104 for
// the edge-directed method and +-637 for the bilinear one). Other settings take the plain bodies.
inline bool InterpolationFits16(const InterpolationSettings &s) {
    auto in16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    return in16(s.cosQ14) && in16(s.sinQ14) && in16(s.gainQ15) && in16(s.directionThreshold) &&
           s.coring >= -4096 && s.coring <= 4096;
}

// ---- Lane types: the same 16-bit lane operations on 8 (SSE2), 16 (AVX2) and 32 (AVX-512) lanes
// of one register, so that a body written once as a template over a lane type compiles to each
// level's instructions inside that level's target region (cpu/vector_target.h). Besides the
// arithmetic every type has:
//   Mask, CmpGt, Select(mask, a, b) (mask ? b : a) and AndMask (mask ? v : 0): a lane mask is a
//     register of all-ones lanes below AVX-512 and a mask register with it;
//   Core(e, k, -k): e - k where e > k, e + k where e < -k, 0 elsewhere; CoreNonNegative(e, k, -k)
//     the same for k >= 0 only, as e less its clamp to -k ... k (a max, a min and a subtraction);
//   (8 and 16 lanes) AndNotMask, OrMask, Equal, AllOnes, AllSet (whether every lane of a mask is
//     set), EitherFull (per byte: either byte 255) and Sum (of the lanes as signed values) for
//     bodies that keep their masks in registers;
//   Highest(v): the highest lane, for lanes within 0 ... 32767;
//   Low, High: the even and the odd byte of each lane, widened;
//   PackBytes(a, b): the lanes of a, then of b, clamped to 0 ... 255 as bytes in order;
//   StorePairs(p, a, b): a[0] b[0] a[1] b[1] ... as 16-bit values in order;
//   StoreInterleaved<Reversed>(p, blue, green, red): 2 x kLanes pixels from three byte registers
//     as blue, green, red triples (isp/vector_lookup.h), the last pixel first when Reversed;
//   PackPairs(a, b): bytes a[0] b[0] a[1] b[1] ..., each value clamped to 0 ... 255;
//   StorePixelPairs<Reversed>(p, first, second): the same from 16-bit lanes of pixel pairs, lane k
//     of `first` (blue, green, red) pixel 2k and of `second` pixel 2k + 1, each value clamped to
//     0 ... 255.

#if defined(QUVIRA_VECTOR_X86)
#define QUVIRA_LANE_OP_SSE2 QUVIRA_TARGET_SSE2 QUVIRA_INLINE static

struct Lanes8 {
    using V = __m128i;
    using Mask = __m128i;
    static constexpr int32_t kLanes = 8;

    QUVIRA_LANE_OP_SSE2 V Load(const void *p) {
        return _mm_loadu_si128(static_cast<const __m128i *>(p));
    }
    QUVIRA_LANE_OP_SSE2 void Store(void *p, V v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
    QUVIRA_LANE_OP_SSE2 V Set(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
    QUVIRA_LANE_OP_SSE2 V Zero() { return _mm_setzero_si128(); }
    QUVIRA_LANE_OP_SSE2 V Add(V a, V b) { return _mm_add_epi16(a, b); }
    QUVIRA_LANE_OP_SSE2 V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    QUVIRA_LANE_OP_SSE2 V MulHigh(V a, V b) { return _mm_mulhi_epi16(a, b); }
    template <int N> QUVIRA_LANE_OP_SSE2 V Shl(V v) { return _mm_slli_epi16(v, N); }
    template <int N> QUVIRA_LANE_OP_SSE2 V Shr(V v) { return _mm_srli_epi16(v, N); }
    template <int N> QUVIRA_LANE_OP_SSE2 V Sar(V v) { return _mm_srai_epi16(v, N); }
    QUVIRA_LANE_OP_SSE2 V Or(V a, V b) { return _mm_or_si128(a, b); }
    QUVIRA_LANE_OP_SSE2 V Min(V a, V b) { return _mm_min_epi16(a, b); }
    QUVIRA_LANE_OP_SSE2 V Max(V a, V b) { return _mm_max_epi16(a, b); }
    QUVIRA_LANE_OP_SSE2 uint32_t Highest(V v) {
        v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
        v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
        v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v)) & 0xFFFF;
    }
    // SSE2 has no absolute value: the larger of v and -v.
    QUVIRA_LANE_OP_SSE2 V Abs(V v) {
        return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
    }
    QUVIRA_LANE_OP_SSE2 V Low(V v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
    QUVIRA_LANE_OP_SSE2 V High(V v) { return _mm_srli_epi16(v, 8); }
    QUVIRA_LANE_OP_SSE2 Mask CmpGt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    // No blend either: AND, ANDNOT and OR.
    QUVIRA_LANE_OP_SSE2 V Select(Mask m, V a, V b) {
        return _mm_or_si128(_mm_and_si128(m, b), _mm_andnot_si128(m, a));
    }
    QUVIRA_LANE_OP_SSE2 V AndMask(Mask m, V v) { return _mm_and_si128(m, v); }
    QUVIRA_LANE_OP_SSE2 V AndNotMask(Mask m, V v) { return _mm_andnot_si128(m, v); }
    QUVIRA_LANE_OP_SSE2 Mask OrMask(Mask a, Mask b) { return _mm_or_si128(a, b); }
    QUVIRA_LANE_OP_SSE2 Mask Equal(V a, V b) { return _mm_cmpeq_epi16(a, b); }
    QUVIRA_LANE_OP_SSE2 V AllOnes() { return _mm_set1_epi8(-1); }
    QUVIRA_LANE_OP_SSE2 bool AllSet(Mask m) { return _mm_movemask_epi8(m) == 0xFFFF; }
    // Byte lanes: all ones where a byte of a or of b is 255.
    QUVIRA_LANE_OP_SSE2 V EitherFull(V a, V b) {
        return _mm_cmpeq_epi8(_mm_max_epu8(a, b), _mm_set1_epi8(-1));
    }
    // The sum of the lanes taken as signed values, wrapping at 32 bits.
    QUVIRA_LANE_OP_SSE2 uint32_t Sum(V v) {
        const __m128i four = _mm_madd_epi16(v, _mm_set1_epi16(1));
        const __m128i two = _mm_add_epi32(four, _mm_srli_si128(four, 8));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(two, _mm_srli_si128(two, 4))));
    }
    QUVIRA_LANE_OP_SSE2 V CoreNonNegative(V e, V k, V negativeK) {
        return Sub(e, Min(Max(e, negativeK), k));
    }
    QUVIRA_LANE_OP_SSE2 V Core(V e, V k, V negativeK) {
        const V cored = _mm_and_si128(_mm_cmpgt_epi16(negativeK, e), _mm_add_epi16(e, k));
        return Select(_mm_cmpgt_epi16(e, k), cored, _mm_sub_epi16(e, k));
    }
    QUVIRA_LANE_OP_SSE2 V PackBytes(V a, V b) { return _mm_packus_epi16(a, b); }
    QUVIRA_LANE_OP_SSE2 void StorePairs(int16_t *p, V a, V b) {
        Store(p, _mm_unpacklo_epi16(a, b));
        Store(p + 8, _mm_unpackhi_epi16(a, b));
    }
    template <bool Reversed>
    QUVIRA_LANE_OP_SSE2 void StoreInterleaved(uint8_t *p, V blue, V green, V red) {
        StoreInterleaved128<Reversed>(p, blue, green, red);
    }
    QUVIRA_LANE_OP_SSE2 V PackPairs(V a, V b) { return PackPairs128(a, b); }
    // The pixel pairs' words straight from the clamping packs: (B G)(R B')(G' R'), or, reversed,
    // each pair's second pixel first and the words in reverse order.
    template <bool Reversed>
    QUVIRA_LANE_OP_SSE2 void StorePixelPairs(uint8_t *p, const V (&first)[3],
                                             const V (&second)[3]) {
        if constexpr (!Reversed)
            StorePixelWords128(p, PackPairs128(first[0], first[1]),
                               PackPairs128(first[2], second[0]),
                               PackPairs128(second[1], second[2]));
        else
            StorePixelWords128(p, ReverseWords128(PackPairs128(second[0], second[1])),
                               ReverseWords128(PackPairs128(second[2], first[0])),
                               ReverseWords128(PackPairs128(first[1], first[2])));
    }
};
#undef QUVIRA_LANE_OP_SSE2
#endif

#if defined(QUVIRA_VECTOR_WIDE)
#define QUVIRA_LANE_OP_AVX2 QUVIRA_TARGET_AVX2 QUVIRA_INLINE static

struct Lanes16 {
    using V = __m256i;
    using Mask = __m256i;
    static constexpr int32_t kLanes = 16;

    QUVIRA_LANE_OP_AVX2 V Load(const void *p) {
        return _mm256_loadu_si256(static_cast<const __m256i *>(p));
    }
    QUVIRA_LANE_OP_AVX2 void Store(void *p, V v) {
        _mm256_storeu_si256(static_cast<__m256i *>(p), v);
    }
    QUVIRA_LANE_OP_AVX2 V Set(int32_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
    QUVIRA_LANE_OP_AVX2 V Zero() { return _mm256_setzero_si256(); }
    QUVIRA_LANE_OP_AVX2 V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    QUVIRA_LANE_OP_AVX2 V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    QUVIRA_LANE_OP_AVX2 V MulHigh(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    template <int N> QUVIRA_LANE_OP_AVX2 V Shl(V v) { return _mm256_slli_epi16(v, N); }
    template <int N> QUVIRA_LANE_OP_AVX2 V Shr(V v) { return _mm256_srli_epi16(v, N); }
    template <int N> QUVIRA_LANE_OP_AVX2 V Sar(V v) { return _mm256_srai_epi16(v, N); }
    QUVIRA_LANE_OP_AVX2 V Or(V a, V b) { return _mm256_or_si256(a, b); }
    QUVIRA_LANE_OP_AVX2 V Min(V a, V b) { return _mm256_min_epi16(a, b); }
    QUVIRA_LANE_OP_AVX2 V Max(V a, V b) { return _mm256_max_epi16(a, b); }
    // The 128-bit lanes' maximum, then the highest of eight lanes as the lowest of their
    // complements (SSE4.1's one-instruction minimum).
    QUVIRA_LANE_OP_AVX2 uint32_t Highest(V v) {
        const __m128i eight =
            _mm_max_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        const __m128i lowest = _mm_minpos_epu16(_mm_xor_si128(eight, _mm_set1_epi16(-1)));
        return ~static_cast<uint32_t>(_mm_cvtsi128_si32(lowest)) & 0xFFFF;
    }
    QUVIRA_LANE_OP_AVX2 V Abs(V v) { return _mm256_abs_epi16(v); }
    QUVIRA_LANE_OP_AVX2 V Low(V v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
    QUVIRA_LANE_OP_AVX2 V High(V v) { return _mm256_srli_epi16(v, 8); }
    QUVIRA_LANE_OP_AVX2 Mask CmpGt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    QUVIRA_LANE_OP_AVX2 V Select(Mask m, V a, V b) { return _mm256_blendv_epi8(a, b, m); }
    QUVIRA_LANE_OP_AVX2 V AndMask(Mask m, V v) { return _mm256_and_si256(m, v); }
    QUVIRA_LANE_OP_AVX2 V AndNotMask(Mask m, V v) { return _mm256_andnot_si256(m, v); }
    QUVIRA_LANE_OP_AVX2 Mask OrMask(Mask a, Mask b) { return _mm256_or_si256(a, b); }
    QUVIRA_LANE_OP_AVX2 Mask Equal(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    QUVIRA_LANE_OP_AVX2 V AllOnes() { return _mm256_set1_epi8(-1); }
    QUVIRA_LANE_OP_AVX2 bool AllSet(Mask m) { return _mm256_movemask_epi8(m) == -1; }
    QUVIRA_LANE_OP_AVX2 V EitherFull(V a, V b) {
        return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), _mm256_set1_epi8(-1));
    }
    QUVIRA_LANE_OP_AVX2 uint32_t Sum(V v) {
        const __m256i eight = _mm256_madd_epi16(v, _mm256_set1_epi16(1));
        const __m128i four =
            _mm_add_epi32(_mm256_castsi256_si128(eight), _mm256_extracti128_si256(eight, 1));
        const __m128i two = _mm_add_epi32(four, _mm_srli_si128(four, 8));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(two, _mm_srli_si128(two, 4))));
    }
    QUVIRA_LANE_OP_AVX2 V CoreNonNegative(V e, V k, V negativeK) {
        return Sub(e, Min(Max(e, negativeK), k));
    }
    QUVIRA_LANE_OP_AVX2 V Core(V e, V k, V negativeK) {
        const V cored = _mm256_and_si256(_mm256_cmpgt_epi16(negativeK, e), _mm256_add_epi16(e, k));
        return _mm256_blendv_epi8(cored, _mm256_sub_epi16(e, k), _mm256_cmpgt_epi16(e, k));
    }
    QUVIRA_LANE_OP_AVX2 V PackBytes(V a, V b) { return ClampPack256(a, b); }
    // Unpacked per 128-bit lane, pairs 0-3 and 8-11 are in lo and 4-7 and 12-15 in hi.
    QUVIRA_LANE_OP_AVX2 void StorePairs(int16_t *p, V a, V b) {
        const V lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
        Store(p, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store(p + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    template <bool Reversed>
    QUVIRA_LANE_OP_AVX2 void StoreInterleaved(uint8_t *p, V blue, V green, V red) {
        StoreInterleaved256<Reversed>(p, blue, green, red);
    }
    template <bool Reversed>
    QUVIRA_LANE_OP_AVX2 void StorePixelPairs(uint8_t *p, const V (&first)[3],
                                             const V (&second)[3]) {
        StoreInterleaved256<Reversed>(p, PackPairs(first[0], second[0]),
                                      PackPairs(first[1], second[1]),
                                      PackPairs(first[2], second[2]));
    }
    // The pack and the byte unpack both work per 128-bit lane, so the pairs stay in order.
    QUVIRA_LANE_OP_AVX2 V PackPairs(V a, V b) {
        const V packed = _mm256_packus_epi16(a, b);
        return _mm256_unpacklo_epi8(packed, _mm256_bsrli_epi128(packed, 8));
    }
};
#undef QUVIRA_LANE_OP_AVX2

#define QUVIRA_LANE_OP_AVX512 QUVIRA_TARGET_AVX512 QUVIRA_INLINE static

struct Lanes32 {
    using V = __m512i;
    using Mask = __mmask32;
    static constexpr int32_t kLanes = 32;

    QUVIRA_LANE_OP_AVX512 V Load(const void *p) { return _mm512_loadu_si512(p); }
    QUVIRA_LANE_OP_AVX512 void Store(void *p, V v) { _mm512_storeu_si512(p, v); }
    QUVIRA_LANE_OP_AVX512 V Set(int32_t v) { return _mm512_set1_epi16(static_cast<int16_t>(v)); }
    QUVIRA_LANE_OP_AVX512 V Zero() { return _mm512_setzero_si512(); }
    QUVIRA_LANE_OP_AVX512 V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    QUVIRA_LANE_OP_AVX512 V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    QUVIRA_LANE_OP_AVX512 V MulHigh(V a, V b) { return _mm512_mulhi_epi16(a, b); }
    template <int N> QUVIRA_LANE_OP_AVX512 V Shl(V v) { return _mm512_slli_epi16(v, N); }
    template <int N> QUVIRA_LANE_OP_AVX512 V Shr(V v) { return _mm512_srli_epi16(v, N); }
    template <int N> QUVIRA_LANE_OP_AVX512 V Sar(V v) { return _mm512_srai_epi16(v, N); }
    QUVIRA_LANE_OP_AVX512 V Or(V a, V b) { return _mm512_or_si512(a, b); }
    QUVIRA_LANE_OP_AVX512 V Min(V a, V b) { return _mm512_min_epi16(a, b); }
    QUVIRA_LANE_OP_AVX512 V Max(V a, V b) { return _mm512_max_epi16(a, b); }
    // Zero-masked extracts: the plain ones start from an undefined register, which GCC warns of.
    QUVIRA_LANE_OP_AVX512 uint32_t Highest(V v) {
        return Lanes16::Highest(_mm256_max_epi16(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                                 _mm512_maskz_extracti64x4_epi64(0xF, v, 1)));
    }
    QUVIRA_LANE_OP_AVX512 V Abs(V v) { return _mm512_abs_epi16(v); }
    QUVIRA_LANE_OP_AVX512 V Low(V v) { return _mm512_and_si512(v, _mm512_set1_epi16(0x00FF)); }
    QUVIRA_LANE_OP_AVX512 V High(V v) { return _mm512_srli_epi16(v, 8); }
    QUVIRA_LANE_OP_AVX512 Mask CmpGt(V a, V b) { return _mm512_cmpgt_epi16_mask(a, b); }
    QUVIRA_LANE_OP_AVX512 V Select(Mask m, V a, V b) { return _mm512_mask_blend_epi16(m, a, b); }
    QUVIRA_LANE_OP_AVX512 V AndMask(Mask m, V v) { return _mm512_maskz_mov_epi16(m, v); }
    QUVIRA_LANE_OP_AVX512 V CoreNonNegative(V e, V k, V negativeK) {
        return Sub(e, Min(Max(e, negativeK), k));
    }
    QUVIRA_LANE_OP_AVX512 V Core(V e, V k, V negativeK) {
        const V cored = _mm512_maskz_add_epi16(_mm512_cmplt_epi16_mask(e, negativeK), e, k);
        return _mm512_mask_sub_epi16(cored, _mm512_cmpgt_epi16_mask(e, k), e, k);
    }
    // The pack saturates per 128-bit lane; the permute puts the quarters back in order (in its
    // zero-masked form: the plain one starts from an undefined register, which GCC warns of).
    QUVIRA_LANE_OP_AVX512 V PackBytes(V a, V b) {
        return _mm512_maskz_permutexvar_epi64(0xFF, _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0),
                                              _mm512_packus_epi16(a, b));
    }
    template <bool Reversed>
    QUVIRA_LANE_OP_AVX512 void StoreInterleaved(uint8_t *p, V blue, V green, V red) {
        StoreInterleaved512(p, blue, green, red, Reversed);
    }
    template <bool Reversed>
    QUVIRA_LANE_OP_AVX512 void StorePixelPairs(uint8_t *p, const V (&first)[3],
                                               const V (&second)[3]) {
        StoreInterleaved512(p, PackPairs(first[0], second[0]), PackPairs(first[1], second[1]),
                            PackPairs(first[2], second[2]), Reversed);
    }
    QUVIRA_LANE_OP_AVX512 V PackPairs(V a, V b) {
        const V packed = _mm512_packus_epi16(a, b);
        return _mm512_unpacklo_epi8(packed, _mm512_bsrli_epi128(packed, 8));
    }
};
#undef QUVIRA_LANE_OP_AVX512
#endif

} // namespace quvira
