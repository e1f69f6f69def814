// SPDX-License-Identifier: MIT
// Code tree and packet tables, checked entry by entry against a bit-by-bit decoding of the code.
#include "decode/code_table_builder.h"

#include "tests/decode/reference_code.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quvira {
namespace {

using testing::Bits;
using testing::DecodeBits;
using testing::ReferencePacket;

// The sets as the decoder addresses them, in block order: the bits before the index, and the
// number of index bits.
struct SetShape {
    std::string prefix;
    int indexBits;
};
const std::vector<SetShape> kShapes = {
    {"", 8},       {"1", 8},      {"10", 8},    {"11", 8},    {"100", 8},
    {"111", 8},    {"1110", 8},   {"11101", 8}, {"11101", 9}, {"11101", 10},
    {"11101", 11}, {"11101", 12}, {"", 1},      {"", 2},      {"", 3},
    {"", 4},       {"", 5},       {"", 6},      {"", 7},
};

std::vector<uint8_t> Symbols(const PacketTable &table, uint32_t index) {
    std::vector<uint8_t> symbols;
    for (int i = 0; i < table.count[index]; ++i)
        symbols.push_back(static_cast<uint8_t>(table.packet[index] >> (8 * i)));
    return symbols;
}

class CodeTableBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        builder.BuildCodeTree();
        ASSERT_TRUE(builder.BuildPacketTables());
    }
    CodeTableBuilder builder;
};

TEST_F(CodeTableBuilderTest, EveryEntryMatchesBitByBitDecoding) {
    ASSERT_EQ(kShapes.size(), builder.tables.size());
    uint32_t entries = 0;
    for (size_t set = 0; set < kShapes.size(); ++set) {
        const PacketTable &table = builder.tables[set];
        for (uint32_t index = 0; index < (1u << kShapes[set].indexBits); ++index, ++entries) {
            const std::string bits = kShapes[set].prefix + Bits(index, kShapes[set].indexBits);
            const ReferencePacket want = DecodeBits(bits);
            ASSERT_EQ(want.symbols, Symbols(table, index)) << "set " << set << " bits " << bits;
            ASSERT_EQ(want.pending, table.nextPending[index]) << "set " << set << " bits " << bits;
            // The bytes after the last symbol are zero.
            const int count = table.count[index];
            ASSERT_EQ(0u, count == 8 ? 0 : table.packet[index] >> (8 * count)) << bits;
            ASSERT_LE(count, 8);
            if (set != 1) {
                ASSERT_LT(table.nextPending[index], 9) << "set " << set << " bits " << bits;
            }
        }
    }
    EXPECT_EQ(9982u, entries);
}

TEST_F(CodeTableBuilderTest, DocumentedLookups) {
    struct Case {
        int set;
        uint32_t index;
        std::vector<uint8_t> symbols;
        int pending;
    };
    const Case cases[] = {
        {0, 0x80, {0x08, 0, 0, 0, 0}, 0},
        {0, 0x55, {0x00, 0x03, 0x00, 0x03}, 0},
        {0, 0xC3, {0xFD, 0, 0, 0}, 2},
        {0, 0xFF, {0xEC, 0xEC}, 0},
        {0, 0xE8, {}, 8},
        {0, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {1, 0xD5, {}, 9},
        {1, 0xA0, {0xFD, 0x08, 0x00, 0x00}, 0},
        {4, 0x00, {0x08, 0, 0, 0, 0, 0, 0, 0}, 0},
        {5, 0x00, {0x14, 0, 0, 0, 0, 0, 0}, 0},
        {7, 0x00, {0x40, 0, 0, 0}, 0},
        {8, 256, {0x50, 0, 0, 0, 0}, 0},
        {11, 4095, {0x5F, 0xEC}, 3},
        {12, 0, {0x00}, 0}, // remainder k = 1, value 0
        {12, 1, {}, 1},     // remainder k = 1, value 1
        {14, 0b111, {}, 3}, // remainder k = 3, value 111: the row start example
        {18, 0x7F, {0xEC}, 3},
    };
    for (const Case &c : cases) {
        const PacketTable &table = builder.tables[c.set];
        EXPECT_EQ(c.symbols, Symbols(table, c.index)) << "set " << c.set << " index " << c.index;
        EXPECT_EQ(c.pending, table.nextPending[c.index]) << "set " << c.set << " index " << c.index;
    }
}

// The decoder's addressing: pending count and low bits of the last byte choose the set.
TEST_F(CodeTableBuilderTest, PendingPrefixSelectsItsSet) {
    struct Case {
        int pending;
        uint8_t last;
        int set;
        uint32_t extra;
    };
    const Case cases[] = {
        {0, 0xFF, 0, 0}, {1, 0xFF, 1, 0}, {2, 0xFE, 2, 0},  {2, 0x01, 3, 0},
        {3, 0x00, 4, 0}, {3, 0xFF, 5, 0}, {4, 0x0E, 6, 0},  {5, 0x1D, 7, 0},
        {6, 0x3B, 8, 1}, {7, 0x76, 9, 2}, {8, 0xED, 10, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CodeTableBuilder::kSets[c.set].start + c.extra * 256 + 0x5A,
                  CodeTableBuilder::PrefixEntry(c.pending, c.last, 0x5A))
            << "pending " << c.pending;
    EXPECT_EQ(CodeTableBuilder::kSets[11].start + 0xD * 256 + 0x33,
              CodeTableBuilder::EscapeEntry(0xAD, 0x33));
    EXPECT_EQ(CodeTableBuilder::kSets[14].start + 0b101, CodeTableBuilder::RemainderEntry(3, 0xFD));
}

// Every entry of every set, as (symbols, pending), to compare one build with another.
std::vector<std::pair<std::vector<uint8_t>, int>> AllEntries(const CodeTableBuilder &builder) {
    std::vector<std::pair<std::vector<uint8_t>, int>> entries;
    for (size_t set = 0; set < kShapes.size(); ++set)
        for (uint32_t index = 0; index < (1u << kShapes[set].indexBits); ++index)
            entries.push_back(
                {Symbols(builder.tables[set], index), builder.tables[set].nextPending[index]});
    return entries;
}

// Building the tree or the tables again, after a failed allocation or after Destroy, gives the
// same tables as the first build (LeakSanitizer sees whatever a rebuild or Destroy fails to free).
TEST_F(CodeTableBuilderTest, EveryRebuildGivesTheSameTables) {
    const auto built = AllEntries(builder);
    struct Case {
        const char *name;
        void (*before)(CodeTableBuilder &);
    } cases[] = {
        {"tables again", [](CodeTableBuilder &) {}},
        {"tree and tables again", [](CodeTableBuilder &b) { b.BuildCodeTree(); }},
        {"after a failed allocation",
         [](CodeTableBuilder &b) {
             b.failAllocations = 1;
             EXPECT_FALSE(b.BuildPacketTables());
         }},
        {"after Destroy",
         [](CodeTableBuilder &b) {
             b.Destroy();
             b.BuildCodeTree();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.before(builder);
        ASSERT_TRUE(builder.BuildPacketTables());
        EXPECT_EQ(built, AllEntries(builder));
    }
}

} // namespace
} // namespace quvira
