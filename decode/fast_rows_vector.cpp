// SPDX-License-Identifier: MIT
// The fast part of a compressed row with SSE2 byte vectors, for every x86 level from sse2 up: the
// eight lanes of a packet in one saturating add, subtract, max and min, and the two column chains
// carried across packets in lanes of a vector by the same four operations. Wider vectors have
// nothing to add: a packet is eight bytes, and the chains leave no room for a second packet.
#include "decode/fast_rows.h"

#include "cpu/cpu_level.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#define QUVIRA_DECODE_X86 1
#include <emmintrin.h>
#endif

namespace quvira {

#if defined(QUVIRA_DECODE_X86)

namespace {

// Samples v -> min(max(sat(sat(v + up) - down), low), high) in byte lanes; the lane functions hold
// up in the low and down in the high eight bytes of their first 16, low and high likewise.
__attribute__((target("sse2"))) uint32_t FastRowPartSse2(uint8_t *row, uint32_t fast,
                                                         const uint8_t *&in, uint32_t &entry,
                                                         const PacketSteps &steps) {
    const PacketStep *const stepTable = steps.step;
    const LaneFunctions *const laneTable = steps.lanes;
    const PairFunctions(*const pairTable)[2] = steps.pairs;
    // The latest sample of the even columns in bytes 0 and 2, that of the odd columns in bytes 1
    // and 3: the chains that the packets continue.
    const int even = row[0], odd = row[1];
    __m128i chains = _mm_cvtsi32_si128(even | (odd << 8) | (even << 16) | (odd << 24));
    // Lane k of a packet at column x continues the chain of column x + k, so the lanes take the
    // 16 bits at byte x & 1 of the chains, repeated: even chain first at an even column.
    const __m128i shift[2] = {_mm_cvtsi32_si128(0), _mm_cvtsi32_si128(8)};
    uint32_t x = 2, e = entry;
    const uint8_t *p = in;
    while (x < fast) {
        const auto *lane = reinterpret_cast<const __m128i *>(&laneTable[e]);
        const __m128i upDown = _mm_load_si128(lane);
        const __m128i lowHigh = _mm_load_si128(lane + 1);
        const __m128i source = _mm_shufflelo_epi16(_mm_srl_epi32(chains, shift[x & 1]), 0);
        __m128i v = _mm_adds_epu8(source, upDown);
        v = _mm_subs_epu8(v, _mm_unpackhi_epi64(upDown, upDown));
        v = _mm_max_epu8(v, lowHigh);
        v = _mm_min_epu8(v, _mm_unpackhi_epi64(lowHigh, lowHigh));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row + x), v);

        // Pair functions: up, down, low, high of the two chains; repeated for bytes 2 and 3.
        __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&pairTable[e][x & 1]));
        pair = _mm_unpacklo_epi16(pair, pair);
        chains = _mm_adds_epu8(chains, pair);
        chains = _mm_subs_epu8(chains, _mm_srli_si128(pair, 4));
        chains = _mm_max_epu8(chains, _mm_srli_si128(pair, 8));
        chains = _mm_min_epu8(chains, _mm_srli_si128(pair, 12));

        const PacketStep step = stepTable[e];
        x += step.count;
        e = step.next + *p++;
    }
    in = p;
    entry = e;
    return x;
}

} // namespace

FastRowPart SelectFastRowPart() {
    return ActiveCpuLevel() == CpuLevel::Scalar ? FastRowPartPlain : FastRowPartSse2;
}

#else

FastRowPart SelectFastRowPart() { return FastRowPartPlain; }

#endif

} // namespace quvira
