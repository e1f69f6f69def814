// SPDX-License-Identifier: MIT
// The fast part of a compressed row with SSE2 vectors: the eight lanes of a packet in one
// saturating add, subtract, max and min of bytes, and the two column chains carried across
// packets in 16-bit lanes by one saturating add and one max. One body, compiled for the sse2 level
// and, for the avx2 and avx512 levels, with AVX2's three-operand encoding (the same operations,
// fewer moves). Wider vectors have nothing to add: a packet is eight bytes, and each packet needs
// the chains that the one before it leaves.
#include "cpu/vector_target.h"
#include "decode/fast_rows.h"

#if defined(QUVIRA_VECTOR_X86)
#include <emmintrin.h>
#endif

namespace quvira {

#if defined(QUVIRA_VECTOR_X86)

namespace {

// The body carries the SSE2 target itself: 32-bit x86 has no SSE2 by default.
#define QUVIRA_DECODE_BODY QUVIRA_TARGET_SSE2 QUVIRA_INLINE

// Loads 16 bytes of which the low eight are used (the last eight lie in the same record).
QUVIRA_DECODE_BODY __m128i Load8(const uint8_t *bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

// The fast part of a row (decode/fast_rows.h).
QUVIRA_DECODE_BODY uint32_t FastRowPartBody(uint8_t *row, uint32_t fast, const uint8_t *&in,
                                            uint32_t &entry, const PacketSteps &steps) {
    const uint16_t *const next = steps.next;
    const PacketRecord *const records = steps.records;
    // The chains that the packets continue: the latest sample of the even columns in lanes 0
    // and 2, that of the odd columns in lanes 1 and 3, biased as the pair functions say (the
    // chain adds take two operations, and they alone run from packet to packet).
    const int even = row[0], odd = row[1];
    __m128i bias = _mm_set1_epi16(32767 - 255);
    __m128i chains = _mm_add_epi16(
        _mm_setr_epi16(int16_t(even), int16_t(odd), int16_t(even), int16_t(odd), 0, 0, 0, 0), bias);
    // Lane k of a packet at column x continues the chain of column x + k, so the lanes take the
    // 16 bits at byte x & 1 of the chains as bytes, repeated: even chain first at an even column.
    const __m128i shift[2] = {_mm_cvtsi32_si128(0), _mm_cvtsi32_si128(8)};
    uint32_t x = 2;
    uint32_t e = entry;
    const uint8_t *p = in;
    while (x < fast) {
        // Samples v -> min(max(sat(sat(v + up) - down), low), high) in eight byte lanes.
        const __m128i samples = _mm_packus_epi16(_mm_sub_epi16(chains, bias), _mm_setzero_si128());
        const __m128i source = _mm_shufflelo_epi16(_mm_srl_epi32(samples, shift[x & 1]), 0);
        const PacketRecord &record = records[e];
        const auto *lane = reinterpret_cast<const uint8_t *>(&record.lanes);
        __m128i v = _mm_adds_epu8(source, Load8(lane));
        v = _mm_subs_epu8(v, Load8(lane + 8));
        v = _mm_max_epu8(v, Load8(lane + 16));
        v = _mm_min_epu8(v, Load8(lane + 24));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row + x), v);

        // The chains across the packet. The pair functions of both chains, repeated for lanes 2
        // and 3: lift in lanes 0..3, floor in 4..7; bias in 0..3 of the second half.
        const PairFunctions &pairs = record.pairs[x & 1];
        const __m128i pair = _mm_load_si128(reinterpret_cast<const __m128i *>(&pairs));
        const __m128i liftFloor = _mm_unpacklo_epi32(pair, pair);
        const __m128i add = _mm_sub_epi16(liftFloor, bias);
        chains = _mm_max_epi16(_mm_adds_epi16(chains, add), _mm_srli_si128(liftFloor, 8));
        bias = _mm_unpackhi_epi32(pair, pair);

        // The count from the even pair: it must not wait for x.
        x += record.pairs[0].count;
        e = next[e] + uint32_t{*p++};
    }
    in = p;
    entry = e;
    return x;
}

} // namespace

QUVIRA_TARGET_SSE2 uint32_t FastRowPartSse2(uint8_t *row, uint32_t fast, const uint8_t *&in,
                                            uint32_t &entry, const PacketSteps &steps) {
    return FastRowPartBody(row, fast, in, entry, steps);
}

#if defined(QUVIRA_VECTOR_WIDE)
// The same instructions with three operands and unaligned memory operands: fewer moves.
QUVIRA_TARGET_AVX2 uint32_t FastRowPartAvx2(uint8_t *row, uint32_t fast, const uint8_t *&in,
                                            uint32_t &entry, const PacketSteps &steps) {
    return FastRowPartBody(row, fast, in, entry, steps);
}
#endif

#endif // QUVIRA_VECTOR_X86

} // namespace quvira
