// SPDX-License-Identifier: MIT
// CodeTableBuilder: code tree and packet tables derived from the code definition.
#include "decode/code_table_builder.h"

#include <cassert>
#include <new>

namespace quvira {

CodeTableBuilder::~CodeTableBuilder() { Destroy(); }

void CodeTableBuilder::BuildCodeTree() {
    FreeNodes();
    root = CodeNode{};
    for (const CodeString &entry : kCodeDefinition) {
        insertPosition = 0;
        insertDone = false;
        Insert(&root, entry);
    }
}

// Follows the entry's bits from `node`, creating the nodes that are missing; the node reached at
// the terminator becomes the leaf that carries the entry's symbol.
CodeNode *CodeTableBuilder::Insert(CodeNode *node, const CodeString &entry) {
    if (node == nullptr) {
        assert(nodeCount < static_cast<uint32_t>(kMaxNodes));
        node = new CodeNode;
        if (entry[insertPosition] == kCodeEnd) {
            node->symbol = entry[insertPosition + 1];
            insertDone = true;
        }
        nodes[nodeCount++] = node;
    }
    if (insertDone)
        return node;
    if (entry[insertPosition] == 0) {
        ++insertPosition;
        node->left = Insert(node->left, entry);
    } else {
        ++insertPosition;
        node->right = Insert(node->right, entry);
    }
    return node;
}

bool CodeTableBuilder::BuildPacketTables() {
    FreeBlock();
    if (failAllocations > 0) {
        --failAllocations;
        return false;
    }
    tableBlock = static_cast<std::byte *>(::operator new(kBlockBytes, std::nothrow));
    if (tableBlock == nullptr)
        return false;

    auto *packets = reinterpret_cast<uint64_t *>(tableBlock);
    auto *counts = reinterpret_cast<int8_t *>(tableBlock + kCountOffset);
    auto *pendings = reinterpret_cast<int8_t *>(tableBlock + kPendingOffset);
    packet = packets;
    count = counts;
    nextPending = pendings;
    for (std::size_t i = 0; i < kSets.size(); ++i)
        tables[i] = {counts + kSets[i].start, pendings + kSets[i].start, packets + kSets[i].start};

    for (const PacketSet &set : kSets) {
        const int length = set.prefixLength + set.indexBits;
        const uint32_t entries = 1u << set.indexBits;
        for (uint32_t index = 0; index < entries; ++index)
            FillEntry(set.start + index, (uint32_t{set.prefix} << set.indexBits) | index, length);
    }
    return true;
}

// Walks `length` bits (first bit most significant) through the tree from the root, collecting a
// symbol at every leaf and starting over at the root after it.
void CodeTableBuilder::FillEntry(uint32_t entry, uint32_t bits, int length) {
    int found = 0;
    int pending = length;
    uint64_t symbols = 0;
    const CodeNode *node = &root;
    for (int remaining = length - 1; remaining >= 0; --remaining) {
        node = ((bits >> remaining) & 1) ? node->right : node->left;
        if (node->symbol != CodeNode::kNoSymbol) {
            assert(found < 8); // no set is long enough for a ninth code word
            symbols |= uint64_t{node->symbol} << (8 * found);
            ++found;
            pending = remaining;
            node = &root;
        }
    }
    auto *packets = reinterpret_cast<uint64_t *>(tableBlock);
    auto *counts = reinterpret_cast<int8_t *>(tableBlock + kCountOffset);
    auto *pendings = reinterpret_cast<int8_t *>(tableBlock + kPendingOffset);
    packets[entry] = symbols;
    counts[entry] = static_cast<int8_t>(found);
    pendings[entry] = static_cast<int8_t>(pending);
}

void CodeTableBuilder::Destroy() {
    FreeBlock();
    FreeNodes();
}

void CodeTableBuilder::FreeBlock() {
    ::operator delete(tableBlock);
    tableBlock = nullptr;
    tables = {};
    count = nullptr;
    nextPending = nullptr;
    packet = nullptr;
}

void CodeTableBuilder::FreeNodes() {
    for (uint32_t i = 0; i < nodeCount; ++i) {
        delete nodes[i];
        nodes[i] = nullptr;
    }
    nodeCount = 0;
    root = CodeNode{};
}

} // namespace quvira
