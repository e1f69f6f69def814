// SPDX-License-Identifier: MIT
// The fast part of a compressed row in plain C++, every machine runs it; fast_rows_vector.cpp
// holds the vector forms and the choice by processor level.
#include "decode/fast_rows.h"

#include "decode/code_definition.h"

namespace quvira {

namespace {

// Reconstruction without branches: a level symbol gives its level, a difference the clamped sum.
inline uint8_t ReconstructLane(uint8_t symbol, uint8_t left) {
    const int sum = left + static_cast<int8_t>(symbol);
    const int clamped = sum < 0 ? 0 : (sum > 255 ? 255 : sum);
    const int level = (symbol & 0x1F) * kLevelStep;
    return static_cast<uint8_t>(IsLevelSymbol(symbol) ? level : clamped);
}

} // namespace

// Symbol by symbol, as the checked loop writes them; the vector forms replace the loop over the
// symbols with the lane and chain functions.
uint32_t FastRowPartPlain(uint8_t *row, uint32_t fast, const uint8_t *&in, uint32_t &entry,
                          const PacketSteps &steps) {
    // Tables and positions in locals: the sample stores may alias anything.
    const uint16_t *const next = steps.next;
    const uint64_t *const packets = steps.packets;
    const PacketRecord *const records = steps.records;
    uint8_t left = row[0], previous = row[1];
    uint32_t x = 2, e = entry;
    const uint8_t *p = in;
    while (x < fast) {
        uint64_t packet = packets[e];
        const int count = records[e].pairs[0].count;
        uint8_t *out = row + x;
        for (int i = 0; i < count; ++i, packet >>= 8) {
            const uint8_t value = ReconstructLane(static_cast<uint8_t>(packet), left);
            out[i] = value;
            left = previous;
            previous = value;
        }
        x += count;
        e = next[e] + *p++;
    }
    in = p;
    entry = e;
    return x;
}

} // namespace quvira
