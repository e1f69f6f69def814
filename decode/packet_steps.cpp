// SPDX-License-Identifier: MIT
// PacketSteps: next entries, symbol counts and clamped adds derived from the packet tables.
#include "decode/packet_steps.h"

#include "decode/code_definition.h"
#include "decode/code_table_builder.h"

#include <new>

namespace quvira {

namespace {

constexpr std::size_t kEntries = CodeTableBuilder::kEntryCount;
static_assert(sizeof(PacketRecord) == 64);
constexpr std::size_t kRecordBytes = kEntries * sizeof(PacketRecord);
constexpr std::size_t kBlockBytes = kRecordBytes + kEntries * sizeof(uint16_t);

struct ClampAdd {
    int add = 0;
    int low = 0;
    int high = 255;
};

int Clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

// `second` applied to the result of `first`.
ClampAdd Then(const ClampAdd &first, const ClampAdd &second) {
    ClampAdd f;
    f.low = Clamp(first.low + second.add, second.low, second.high);
    f.high = Clamp(first.high + second.add, second.low, second.high);
    // A constant keeps no add, so that adds stay within four differences.
    f.add = f.low == f.high ? 0 : first.add + second.add;
    return f;
}

ClampAdd OfSymbol(uint8_t symbol) {
    if (IsLevelSymbol(symbol)) {
        const int level = (symbol & 0x1F) * kLevelStep;
        return {0, level, level};
    }
    return {static_cast<int8_t>(symbol), 0, 255};
}

} // namespace

PacketSteps::~PacketSteps() { Free(); }

void PacketSteps::Free() {
    ::operator delete (block, std::align_val_t{64});
    block = nullptr;
    next = nullptr;
    records = nullptr;
    packets = nullptr;
}

bool PacketSteps::Build(const CodeTableBuilder &tables) {
    Free();
    if (failAllocations > 0) {
        --failAllocations;
        return false;
    }
    block =
        static_cast<std::byte *>(::operator new (kBlockBytes, std::align_val_t{64}, std::nothrow));
    if (block == nullptr)
        return false;
    auto *recordBlock = reinterpret_cast<PacketRecord *>(block);
    auto *nextBlock = reinterpret_cast<uint16_t *>(block + kRecordBytes);
    records = recordBlock;
    next = nextBlock;
    packets = tables.packet;

    for (const PacketSet &set : CodeTableBuilder::kSets) {
        for (uint32_t index = 0; index < (1u << set.indexBits); ++index) {
            const uint32_t entry = set.start + index;
            const int count = tables.count[entry];
            const int pending = tables.nextPending[entry];
            // The pending bits are the lowest bits of the entry's own byte (of the k-bit value for
            // a remainder entry); the index ends with those.
            const auto low = static_cast<uint8_t>(index & 0xFF);
            nextBlock[entry] =
                static_cast<uint16_t>(pending == CodeTableBuilder::kEscapePending
                                          ? CodeTableBuilder::EscapeEntry(low, 0)
                                          : CodeTableBuilder::PrefixEntry(pending, low, 0));

            ClampAdd lane[8];
            ClampAdd chain[2]; // last function of relative lane parity 0 and 1
            for (int k = 0; k < 8; ++k) {
                if (k < count) {
                    const auto symbol = static_cast<uint8_t>(tables.packet[entry] >> (8 * k));
                    lane[k] = Then(chain[k & 1], OfSymbol(symbol));
                    chain[k & 1] = lane[k];
                } else {
                    lane[k] = ClampAdd{};
                }
                LaneFunctions &out = recordBlock[entry].lanes;
                out.up[k] = static_cast<uint8_t>(lane[k].add > 0 ? lane[k].add : 0);
                out.down[k] = static_cast<uint8_t>(lane[k].add < 0 ? -lane[k].add : 0);
                out.low[k] = static_cast<uint8_t>(lane[k].low);
                out.high[k] = static_cast<uint8_t>(lane[k].high);
            }
            // A packet at an even column gives relative parity 0 to the even chain; at an odd
            // column to the odd chain.
            for (int start = 0; start < 2; ++start) {
                PairFunctions &out = recordBlock[entry].pairs[start];
                for (int column = 0; column < 2; ++column) {
                    const ClampAdd &f = chain[(column + start) & 1];
                    const int bias = 32767 - f.high;
                    out.lift[column] = static_cast<int16_t>(f.add + bias);
                    out.floor[column] = static_cast<int16_t>(f.low + bias);
                    out.bias[column] = static_cast<int16_t>(bias);
                }
                out.count = static_cast<uint16_t>(count);
                out.unused = 0;
            }
        }
    }
    return true;
}

} // namespace quvira
