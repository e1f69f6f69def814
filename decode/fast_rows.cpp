// SPDX-License-Identifier: MIT
// The fast part of a compressed row in plain C++, every machine runs it; fast_rows_vector.cpp
// holds the vector forms and the choice by processor level.
#include "decode/fast_rows.h"

#include <cstring>

namespace quvira {

namespace {

// The clamped add of one chain, from its biased form.
inline int ApplyPair(const PairFunctions &pair, int chain, int v) {
    const int high = pair.high[chain];
    const int low = pair.floor[chain] + high - 32767;
    v += pair.shifted[chain] + high;
    return v < low ? low : (v > high ? high : v);
}

} // namespace

uint32_t FastRowPartPlain(uint8_t *row, uint32_t fast, const uint8_t *&in, uint32_t &entry,
                          const PacketSteps &steps) {
    // Tables and positions in locals: the sample stores may alias anything.
    const uint16_t *const next = steps.next;
    const PacketRecord *const records = steps.records;
    // The latest sample of the even and of the odd columns: the two chains that the packets
    // continue, carried across packets by the pair functions.
    int even = row[0], odd = row[1];
    uint32_t x = 2, e = entry;
    const uint8_t *p = in;
    while (x < fast) {
        const PacketRecord &record = records[e];
        const LaneFunctions &lane = record.lanes;
        const int first = (x & 1) ? odd : even;
        const int second = (x & 1) ? even : odd;
        uint8_t samples[8];
        for (int k = 0; k < 8; ++k) {
            int v = ((k & 1) ? second : first) + lane.up[k] - lane.down[k];
            v = v < lane.low[k] ? lane.low[k] : v;
            samples[k] = static_cast<uint8_t>(v > lane.high[k] ? lane.high[k] : v);
        }
        std::memcpy(row + x, samples, sizeof samples);
        const PairFunctions &pair = record.pairs[x & 1];
        even = ApplyPair(pair, 0, even);
        odd = ApplyPair(pair, 1, odd);
        x += record.pairs[0].count;
        e = next[e] + *p++;
    }
    in = p;
    entry = e;
    return x;
}

} // namespace quvira
