// SPDX-License-Identifier: MIT
// The fast part of a compressed row (columns 2 to width - 10) for a row whose bytes the payload
// surely holds: one payload byte per step through the packet steps' next-entry table
// (decode/packet_steps.h), no request checks. The vector forms write every packet as one block of
// eight samples with the lane and chain functions; the plain form writes symbol by symbol.
#pragma once

#include "cpu/cpu_level.h"
#include "cpu/vector_target.h"
#include "decode/packet_steps.h"

#include <cstdint>

namespace quvira {

// Decodes from column 2 of `row` (columns 0 and 1 hold the row's plain samples) while the column
// is below `fast`, starting with the packet of entry `entry`. Returns the column reached (at least
// `fast`); `in` then follows the last byte read and `entry` is the packet not yet written. Writes
// columns up to the column reached + 7, which is below `fast` + 8: the caller writes those that
// lie at or after the column reached again. Reads one byte per packet written, unchecked.
using FastRowPart = uint32_t (*)(uint8_t *row, uint32_t fast, const uint8_t *&in, uint32_t &entry,
                                 const PacketSteps &steps);

// The entry of `level` (cpu/cpu_level.h, lowered to the detected level), from a table filled once;
// CpuLevel::Scalar gives the plain body. Levels this build has no body for have the entry of the
// highest level below.
FastRowPart FastRowPartAt(CpuLevel level);

// The plain body, symbol by symbol: the statement of the rule, every machine.
uint32_t FastRowPartPlain(uint8_t *row, uint32_t fast, const uint8_t *&in, uint32_t &entry,
                          const PacketSteps &steps);
#if defined(QUVIRA_VECTOR_X86)
// The vector body (decode/fast_rows_vector.cpp) compiled for SSE2, and for AVX2's three-operand
// encoding.
uint32_t FastRowPartSse2(uint8_t *row, uint32_t fast, const uint8_t *&in, uint32_t &entry,
                         const PacketSteps &steps);
#endif
#if defined(QUVIRA_VECTOR_WIDE)
uint32_t FastRowPartAvx2(uint8_t *row, uint32_t fast, const uint8_t *&in, uint32_t &entry,
                         const PacketSteps &steps);
#endif

} // namespace quvira
