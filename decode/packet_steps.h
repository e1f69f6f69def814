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
//   step   the entry of the next byte, `nextOffset` / 4 + that byte (the set chosen by the bits
//          the entry leaves pending, which are the lowest bits of its own byte), and the symbol
//          count
//   lanes  the clamped add of each of the eight lanes; lanes at and after the count copy their
//          source sample (add 0, 0 ... 255), so writing all eight is harmless when later packets
//          overwrite the extra ones
//   pairs  the clamped adds that carry the chains of the even and of the odd columns across the
//          packet: pairs[e][x & 1] for a packet that starts at column x, lane 0 the even column
//          chain, lane 1 the odd one (the identity for a chain that gets no symbol)
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvira {

class CodeTableBuilder; // decode/code_table_builder.h

struct PacketStep {
    // 4 x the first entry of the set for the next byte: the byte offset of its step, so that the
    // next step is one load and one scaled add away.
    uint16_t nextOffset;
    uint8_t count;   // symbols of this entry, 0..8
    uint8_t pending; // bits left pending, 0..9
};

struct alignas(32) LaneFunctions {
    uint8_t up[8];
    uint8_t down[8];
    uint8_t low[8];
    uint8_t high[8];
};

// The clamped adds of the even (index 0) and of the odd column chain (index 1), in the form in
// which the vector decoder applies them. It keeps each chain value v as w = v + 32767 - high, high
// of the function that made v (255 at a row start), so that one saturating 16-bit add clamps at
// high and one max clamps at low:
//   w' = max(sat16(w + shifted + previous high), floor)
//   shifted = add - high, floor = low - high + 32767
struct alignas(16) PairFunctions {
    int16_t shifted[2];
    int16_t floor[2];
    int16_t high[2];
    int16_t unused[2];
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

    const PacketStep *step = nullptr;
    const LaneFunctions *lanes = nullptr;
    const PairFunctions (*pairs)[2] = nullptr;

    // Test hook: the next this many allocations fail as if the heap were exhausted.
    uint32_t failAllocations = 0;

private:
    std::byte *block = nullptr;
};

} // namespace quvira
