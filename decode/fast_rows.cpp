// SPDX-License-Identifier: MIT
// The fast part of a compressed row in plain C++, every machine runs it; fast_rows_vector.cpp
// holds the vector forms and the choice by processor level.
#include "decode/fast_rows.h"

#include <cstring>

namespace quvira {

uint32_t FastRowPartPlain(uint8_t *row, uint32_t fast, const uint8_t *&in, uint32_t &entry,
                          const PacketSteps &steps) {
    // Tables and positions in locals: the sample stores may alias anything.
    const PacketStep *const stepTable = steps.step;
    const LaneFunctions *const laneTable = steps.lanes;
    const PairFunctions(*const pairTable)[2] = steps.pairs;
    // The latest sample of the even and of the odd columns: the two chains that the packets
    // continue, carried across packets by the pair functions.
    int even = row[0], odd = row[1];
    uint32_t x = 2, e = entry;
    const uint8_t *p = in;
    while (x < fast) {
        LaneFunctions lane;
        std::memcpy(&lane, &laneTable[e], sizeof lane);
        const int first = (x & 1) ? odd : even;
        const int second = (x & 1) ? even : odd;
        uint8_t samples[8];
        for (int k = 0; k < 8; ++k) {
            int v = ((k & 1) ? second : first) + lane.up[k] - lane.down[k];
            v = v < lane.low[k] ? lane.low[k] : v;
            samples[k] = static_cast<uint8_t>(v > lane.high[k] ? lane.high[k] : v);
        }
        std::memcpy(row + x, samples, sizeof samples);
        const PairFunctions pair = pairTable[e][x & 1];
        even += pair.up[0] - pair.down[0];
        even = even < pair.low[0] ? pair.low[0] : (even > pair.high[0] ? pair.high[0] : even);
        odd += pair.up[1] - pair.down[1];
        odd = odd < pair.low[1] ? pair.low[1] : (odd > pair.high[1] ? pair.high[1] : odd);
        const PacketStep step = stepTable[e];
        x += step.count;
        e = step.next + *p++;
    }
    in = p;
    entry = e;
    return x;
}

} // namespace quvira
