// SPDX-License-Identifier: MIT
// The fast part of a compressed row in plain C++, the entry of the scalar level, and the table of
// entries by level; fast_rows_vector.cpp holds the vector bodies.
#include "decode/fast_rows.h"

#include "decode/code_definition.h"

#include <iterator>

namespace quvira {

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
            const uint8_t value = Reconstruct(static_cast<uint8_t>(packet), left);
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

namespace {

// One entry per level, each level without a body of its own taking the one below, as the picture
// kernels' table does (isp/kernel_table.cpp).
constexpr FastRowPart kPlain = FastRowPartPlain;

#if defined(QUVIRA_VECTOR_X86)
constexpr FastRowPart kSse2 = FastRowPartSse2;
#else
constexpr FastRowPart kSse2 = kPlain;
#endif

#if defined(QUVIRA_VECTOR_WIDE)
constexpr FastRowPart kAvx2 = FastRowPartAvx2;
// The AVX-512 level has nothing to add: a packet is eight bytes, and each packet needs the chains
// that the one before it leaves.
constexpr FastRowPart kAvx512 = kAvx2;
#else
constexpr FastRowPart kAvx2 = kSse2;
constexpr FastRowPart kAvx512 = kSse2;
#endif

// Indexed by CpuLevel.
constexpr FastRowPart kTable[] = {kPlain, kSse2, kAvx2, kAvx512};
static_assert(std::size(kTable) == std::size(kCpuLevels));

} // namespace

FastRowPart FastRowPartAt(CpuLevel level) {
    // A level above what this processor runs would fault on its first instruction.
    const CpuLevel detected = DetectCpuLevel();
    return kTable[static_cast<size_t>(level < detected ? level : detected)];
}

} // namespace quvira
