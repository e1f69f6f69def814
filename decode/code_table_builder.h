// SPDX-License-Identifier: MIT
// CodeTableBuilder: turns the difference code into a code tree and then into the packet tables
// that let the decoder take a whole byte of the stream per lookup.
//
// Packet tables: 19 sets, 9,982 entries, in one block of 99,820 bytes. An entry describes the
// decoding of a run of bits that starts at the start of a code word:
//   count        int8    complete code words in the run, 0..8
//   nextPending  int8    bits after the last complete code word (all bits when none completed);
//                        they begin an unfinished code word
//   packet       uint64  the symbols in order, symbol j in byte j (least significant first),
//                        the bytes after the last symbol zero
// The block holds the three as parallel arrays, packets first so that they are 8-byte aligned:
//   [0, 79,856)        9,982 packets
//   [79,856, 89,838)   9,982 counts
//   [89,838, 99,820)   9,982 next-pending values
//
// Sets, in block order (bits decoded = prefix, then the index bits most significant first):
//   set  prefix          entries  index
//    0   none              256    next byte
//    1   1                 256    next byte
//    2   10                256    next byte
//    3   11                256    next byte       (right after 10: the low bit of the last byte
//    4   100               256    next byte        selects 10/11 and 100/111)
//    5   111               256    next byte
//    6   1110              256    next byte
//    7   11101             256    next byte
//    8   11101 + 1 bit     512    extra bits x 256 + next byte
//    9   11101 + 2 bits  1,024    extra bits x 256 + next byte
//   10   11101 + 3 bits  2,048    extra bits x 256 + next byte
//   11   11101 + 4 bits  4,096    extra bits x 256 + next byte
//   12..18  remainder k = 1..7, 2^k entries each, index = the k-bit value (row starts)
#pragma once

#include "decode/code_definition.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quvira {

// One node of the two-way code tree: bit 0 follows `left`, bit 1 follows `right`. A node with a
// symbol is a leaf.
struct CodeNode {
    static constexpr uint8_t kNoSymbol = 0x80;

    CodeNode *left = nullptr;
    uint8_t symbol = kNoSymbol;
    CodeNode *right = nullptr;
};

// Three views into the table block for one set.
struct PacketTable {
    int8_t *count = nullptr;
    int8_t *nextPending = nullptr;
    uint64_t *packet = nullptr;
};

// Bits and position of each set; the builder derives every entry from the code tree.
struct PacketSet {
    uint8_t prefixLength;
    uint8_t prefix;    // right-aligned, first bit most significant
    uint8_t indexBits; // bits of the index that follow the prefix
    uint32_t start;    // first entry of the set in the block
};

constexpr std::array<PacketSet, 19> PacketSets() {
    constexpr uint8_t escape = 0b11101;
    std::array<PacketSet, 19> sets{{
        {0, 0, 8, 0},      {1, 0b1, 8, 0},     {2, 0b10, 8, 0},    {2, 0b11, 8, 0},
        {3, 0b100, 8, 0},  {3, 0b111, 8, 0},   {4, 0b1110, 8, 0},  {5, escape, 8, 0},
        {5, escape, 9, 0}, {5, escape, 10, 0}, {5, escape, 11, 0}, {5, escape, 12, 0},
        {0, 0, 1, 0},      {0, 0, 2, 0},       {0, 0, 3, 0},       {0, 0, 4, 0},
        {0, 0, 5, 0},      {0, 0, 6, 0},       {0, 0, 7, 0},
    }};
    uint32_t start = 0;
    for (PacketSet &set : sets) {
        set.start = start;
        start += 1u << set.indexBits;
    }
    return sets;
}

class CodeTableBuilder {
public:
    static constexpr std::array<PacketSet, 19> kSets = PacketSets();
    static constexpr uint32_t kEntryCount = kSets[18].start + (1u << kSets[18].indexBits);
    static constexpr std::size_t kEntryBytes = sizeof(uint64_t) + 2 * sizeof(int8_t);
    static constexpr std::size_t kBlockBytes = kEntryCount * kEntryBytes;
    static constexpr std::size_t kCountOffset = kEntryCount * sizeof(uint64_t);
    static constexpr std::size_t kPendingOffset = kCountOffset + kEntryCount;
    static constexpr int kMaxNodes = 600;
    static constexpr int kEscapeSet = 7;     // prefix 11101; sets 8..11 add 1..4 level bits
    static constexpr int kRemainderSet = 12; // remainder k is set 11 + k
    static constexpr int kEscapePending = 9; // only prefix 1 followed by 1101xxxx leaves this

    CodeTableBuilder() = default;
    ~CodeTableBuilder();
    CodeTableBuilder(const CodeTableBuilder &) = delete;
    CodeTableBuilder &operator=(const CodeTableBuilder &) = delete;

    // Builds the code tree from the code definition (a tree left from before is freed first).
    void BuildCodeTree();
    // Frees a table block left from before, allocates a new one and fills every entry by walking
    // the code tree. False, with no tables, when the block cannot be allocated. Needs the tree.
    bool BuildPacketTables();
    // Frees the table block and every tree node.
    void Destroy();

    // Entry for the byte b that follows `pending` (0..8) unfinished bits; those bits are the
    // lowest bits of `last`, the byte read before b.
    static uint32_t PrefixEntry(int pending, uint8_t last, uint8_t b) {
        return kPendingStart[pending] + ((last & kPendingMask[pending]) << 8) + b;
    }
    // Entry for the escape and four level bits (`levelBits`) pending, followed by byte b.
    static uint32_t EscapeEntry(uint8_t levelBits, uint8_t b) {
        return kSets[kEscapeSet + 4].start + ((levelBits & 0x0F) << 8) + b;
    }
    // Entry for the k-bit value v (k = 1..7) from the start of a code word.
    static uint32_t RemainderEntry(int k, uint8_t v) {
        return kSets[kRemainderSet - 1 + k].start + (v & ((1u << k) - 1));
    }

    uint32_t nodeCount = 0;
    uint8_t insertPosition = 0;
    bool insertDone = false;
    CodeNode root;
    std::array<CodeNode *, kMaxNodes> nodes{};
    std::byte *tableBlock = nullptr;
    std::array<PacketTable, 19> tables{};
    // The whole block as three flat arrays indexed by entry number (set start + index).
    const int8_t *count = nullptr;
    const int8_t *nextPending = nullptr;
    const uint64_t *packet = nullptr;

    // Test hook: the next this many table block allocations fail as if the heap were exhausted.
    uint32_t failAllocations = 0;

private:
    // First entry and extra-bit mask of the lookup for each pending count 0..8: the prefixes
    // 10/11 and 100/111 are neighbouring sets told apart by the low bit of the last byte, and the
    // escape with 1..3 level bits takes those bits from the last byte.
    static constexpr std::array<uint32_t, 9> kPendingStart{
        kSets[0].start, kSets[1].start, kSets[2].start, kSets[4].start, kSets[6].start,
        kSets[7].start, kSets[8].start, kSets[9].start, kSets[10].start};
    static constexpr std::array<uint8_t, 9> kPendingMask{0, 0, 1, 1, 0, 0, 1, 3, 7};

    CodeNode *Insert(CodeNode *node, const CodeString &entry);
    void FreeNodes();
    void FreeBlock();
    void FillEntry(uint32_t entry, uint32_t bits, int length);
};

static_assert(CodeTableBuilder::kEntryCount == 9982);
static_assert(CodeTableBuilder::kBlockBytes == 99820);
static_assert(CodeTableBuilder::kEntryBytes == 10);
static_assert(CodeTableBuilder::kSets[3].start == CodeTableBuilder::kSets[2].start + 256,
              "prefix 11 must follow prefix 10");
static_assert(CodeTableBuilder::kSets[5].start == CodeTableBuilder::kSets[4].start + 256,
              "prefix 111 must follow prefix 100");

} // namespace quvira
