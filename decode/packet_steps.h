// SPDX-License-Identifier: MIT
// PacketSteps: the packet tables recast for the decoder's fast path, which takes one payload byte
// per step and writes every packet as one block of eight samples, without a loop over its symbols
// and without a branch on what they are.
//
// Clamped adds. A difference symbol d maps the sample v two columns to its left to
// min(max(v + d, 0), 255), an absolute level L to the constant L = min(max(v + 0, L), L). Both are
// clamped adds v -> min(max(v + add, low), high) with low <= high, and a clamped add followed by
// another is again one:
//   (add2, low2, high2) after (add1, low1, high1)
//     = (add1 + add2, clamp(low1 + add2, low2, high2), clamp(high1 + add2, low2, high2)).
// The samples of a packet at its lanes 0, 2, 4, 6 continue the chain of the sample two columns
// left of the packet, lanes 1, 3, 5, 7 the chain of the sample one column left of it, so each
// lane is one clamped add of one of those two samples: lane k is symbol k after lane k - 2. The
// adds stay within -80 ... 80 (four differences of at most 20) and are kept as a pair of unsigned
// parts `up` and `down`, at most one of them non-zero, so that byte lanes can apply them with
// saturating arithmetic: min(max(sat(sat(v + up) - down), low), high) equals the exact clamped add
// because 0 <= low <= high <= 255.
//
// Entries are numbered as in the packet tables (CodeTableBuilder): set start + index. For each:
//   next   the first entry of the set for the next byte: the next entry is next[e] + that byte
//          (the set is chosen by the bits the entry leaves pending, which are the lowest bits of
//          its own byte); a table of its own, 2 bytes an entry, since it alone lies on the chain
//          from byte to byte and must stay in the first-level cache
//   record one cache line with the rest:
//     lanes  the clamped add of each of the eight lanes; lanes at and after the count copy their
//            source sample (add 0, 0 ... 255), so writing all eight is harmless when later
//            packets overwrite the extra ones
//     pairs  the clamped adds that carry the chains of the even and of the odd columns across the
//            packet: pairs[x & 1] for a packet that starts at column x (the identity for a chain
//            that gets no symbol), and the entry's symbol count
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvira {

class CodeTableBuilder; // decode/code_table_builder.h

struct alignas(32) LaneFunctions {
    uint8_t up[8];
    uint8_t down[8];
    uint8_t low[8];
    uint8_t high[8];
};

// The clamped adds of the even (index 0) and of the odd column chain (index 1), in the form in
// which the vector decoder applies them. It keeps each chain value v as w = v + bias, with
// bias = 32767 - high of the function that made v (32767 - 255 at a row start), so that one
// saturating 16-bit add clamps at high and one max clamps at low:
//   w' = max(sat16(w + lift - previous bias), floor)
//   lift = add + bias, floor = low + bias
// The samples are w - bias again. lift stays within 16 bits: a function with an add above 0 has
// high at least 175 (four differences of at most 20 down from 255), so lift <= 80 + 32592.
struct alignas(16) PairFunctions {
    int16_t lift[2];
    int16_t floor[2];
    int16_t bias[2];
    uint16_t count; // symbols of the entry, 0..8 (the same in both pairs)
    uint16_t unused;
};

struct alignas(64) PacketRecord {
    LaneFunctions lanes;
    PairFunctions pairs[2];
};

class PacketSteps {
public:
    PacketSteps() = default;
    ~PacketSteps();
    PacketSteps(const PacketSteps &) = delete;
    PacketSteps &operator=(const PacketSteps &) = delete;

    // Derives every entry from the packet tables, which must be built. False, with nothing
    // allocated, when the block cannot be allocated.
    bool Build(const CodeTableBuilder &tables);
    void Free();
    bool Built() const { return block != nullptr; }

    const uint16_t *next = nullptr;
    const PacketRecord *records = nullptr;
    // The packet table of the CodeTableBuilder the steps were built from (not owned).
    const uint64_t *packets = nullptr;

    // Test hook: the next this many allocations fail as if the heap were exhausted.
    uint32_t failAllocations = 0;

private:
    std::byte *block = nullptr;
};

} // namespace quvira
