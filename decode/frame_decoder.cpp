// SPDX-License-Identifier: MIT
// FrameDecoder: geometry, mode choice, the raw copy and the compressed-stream decoder.
#include "decode/frame_decoder.h"

#include "decode/code_definition.h"
#include "decode/code_table_builder.h"
#include "decode/fast_rows.h"
#include "decode/packet_steps.h"

#include <cstring>

namespace quvira {

namespace {

// Narrower rows would make the fast part's limit (width - 9) wrap around.
constexpr uint16_t kMinCompressedWidth = 10;
constexpr int kBorder = 3;

// Writes `symbols` symbols of `packet`, first symbol in the lowest byte, to row[x], row[x + 1],
// ..., each reconstructed from the sample two columns to its left.
inline void WriteSymbols(uint8_t *row, uint32_t x, uint64_t packet, int symbols) {
    uint8_t *out = row + x;
    uint8_t left = out[-2], previous = out[-1];
    for (int i = 0; i < symbols; ++i, packet >>= 8) {
        const uint8_t value = Reconstruct(static_cast<uint8_t>(packet), left);
        out[i] = value;
        left = previous;
        previous = value;
    }
}

} // namespace

FrameDecoder::FrameDecoder()
    : codeTables(std::make_unique<CodeTableBuilder>()),
      packetSteps(std::make_unique<PacketSteps>()) {}

FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::SetGeometry(uint16_t width, uint16_t height) {
    this->width = width;
    this->height = height;
    stride = static_cast<uint16_t>(width + 2 * kBorder);
    pixelCount = uint32_t{width} * height;
    fastLimit = static_cast<uint16_t>(width - 9);
}

bool FrameDecoder::SetMode(uint8_t mode) {
    this->mode = mode;
    if (!treesBuilt) {
        codeTables->BuildCodeTree();
        treesBuilt = true;
    }
    if (tablesBuilt || mode == 0)
        return true;
    // The tables are built on the first compressed picture only; a failed allocation leaves
    // tablesBuilt clear so that the next compressed picture tries again.
    tablesBuilt = codeTables->BuildPacketTables() && packetSteps->Build(*codeTables);
    return tablesBuilt;
}

DecodeOutcome FrameDecoder::Decode(const uint8_t *payload, uint8_t *output,
                                   uint32_t payloadLength) const {
    if (payload == nullptr || output == nullptr)
        return {};
    return mode == 0 ? DecodeRaw(payload, output, payloadLength)
                     : DecodeCompressed(payload, output, payloadLength, false);
}

DecodeOutcome FrameDecoder::DecodeCheckingEveryRow(const uint8_t *payload, uint8_t *output,
                                                   uint32_t payloadLength) const {
    if (payload == nullptr || output == nullptr)
        return {};
    return mode == 0 ? DecodeRaw(payload, output, payloadLength)
                     : DecodeCompressed(payload, output, payloadLength, true);
}

void FrameDecoder::Release() {
    codeTables->Destroy();
    packetSteps->Free();
    // Nothing built survives, so a later SetMode builds afresh instead of using freed tables.
    treesBuilt = false;
    tablesBuilt = false;
}

// Raw payload: samples row by row, copied into the picture area, as many as the payload holds.
DecodeOutcome FrameDecoder::DecodeRaw(const uint8_t *payload, uint8_t *output,
                                      uint32_t payloadLength) const {
    uint32_t readable = payloadLength < pixelCount ? payloadLength : pixelCount;
    const uint8_t *source = payload;
    uint8_t *row = output + kBorder * stride + kBorder;
    for (uint32_t y = 0; y < height && readable != 0; ++y, source += width, row += stride) {
        const uint32_t count = readable < width ? readable : width;
        std::memcpy(row, source, count);
        readable -= count;
    }
    DecodeOutcome outcome;
    outcome.samples = payloadLength;
    return outcome;
}

namespace {

// The compressed decoder's position and current packet. Rows go through Row<true>, which checks
// every byte request as the rules say (the plain statement of the row), or, when the payload
// surely holds the whole row, through Row<false>, which makes the very same requests without the
// checks and runs the fast part of the row through the kernel table (decode/fast_rows.h).
struct CompressedStream {
    const uint64_t *packets;
    const int8_t *counts;
    const int8_t *pendings;
    const PacketSteps *steps;
    FastRowPart fastPart;
    const uint8_t *in;
    uint32_t requests; // bytes asked for, a refused request included
    uint32_t limit;
    uint32_t total;
    uint32_t n;
    uint32_t entry;  // entry of the current packet
    uint8_t last;    // the byte read most recently; its low bits are the pending ones
    uint64_t packet; // symbols of the current packet, first in the lowest byte
    int count;       // symbols in `packet`
    int pending;     // bits after the last complete code word

    template <bool kChecked> bool Request(uint8_t &byte) {
        ++requests;
        if (kChecked && (requests > limit || n >= total))
            return false;
        byte = *in++;
        return true;
    }
    void Take(uint32_t e, uint8_t byte) {
        entry = e;
        last = byte;
        packet = packets[e];
        count = counts[e];
        pending = pendings[e];
    }
    // Looks up the packet that byte b completes. A pending 1 followed by 1101xxxx leaves the
    // escape and four level bits unfinished; the next byte is read at once to complete the level.
    template <bool kChecked> bool Next(uint8_t b) {
        const uint32_t e = CodeTableBuilder::PrefixEntry(pending, last, b);
        if (pendings[e] == CodeTableBuilder::kEscapePending) {
            count = 0;
            pending = CodeTableBuilder::kEscapePending;
            uint8_t b2;
            if (!Request<kChecked>(b2))
                return false;
            Take(CodeTableBuilder::EscapeEntry(b, b2), b2);
            return true;
        }
        Take(e, b);
        return true;
    }

    // One row from column 2, its current packet taken, through the next row's two plain samples
    // and first packet. False when a byte request finds no byte: decoding ends there.
    template <bool kChecked>
    bool Row(uint8_t *row, uint32_t rowWidth, uint32_t fast, uint32_t rowStride) {
        uint32_t x = 2;
        uint8_t b;
        if constexpr (kChecked) {
            // Up to column width - 9 a packet of at most eight symbols cannot pass the row's end.
            while (x < fast) {
                WriteSymbols(row, x, packet, count);
                x += count;
                n += count;
                if (!Request<true>(b) || !Next<true>(b))
                    return false;
            }
        } else if (x < fast) {
            // Copies, so that no address of the stream escapes and its fields stay in registers.
            const uint8_t *from = in;
            uint32_t reached = entry;
            x = fastPart(row, fast, from, reached, *steps);
            requests += static_cast<uint32_t>(from - in);
            n += x - 2;
            Take(reached, from == in ? last : from[-1]);
            in = from;
            if (pending == CodeTableBuilder::kEscapePending) {
                Request<false>(b);
                Take(CodeTableBuilder::EscapeEntry(last, b), b);
            }
        }
        // Near the row's end the symbols past the last column belong to the next row's plain
        // samples: they are not written, and their bits are given back as pending. They lie
        // wholly in the last byte read, since the packet's first symbol belongs to this row.
        while (x < rowWidth) {
            const uint32_t room = rowWidth - x;
            WriteSymbols(row, x, packet, room < uint32_t(count) ? int(room) : count);
            x += count;
            n += count;
            if (x < rowWidth) {
                if (!Request<kChecked>(b) || !Next<kChecked>(b))
                    return false;
            }
            for (int i = count - 1; x > rowWidth; --i, --x, --n)
                pending += kDifferenceLength[(packet >> (8 * i)) & 0xFF];
        }

        // Row end: the next 16 bits are the next row's two plain samples. After the last row this
        // request ends decoding, since the picture is complete.
        uint8_t a;
        if (!Request<kChecked>(a))
            return false;
        const int s = pending;
        const uint8_t p = last;
        row += rowStride;
        uint8_t c;
        if (s == 0) {
            row[0] = a;
            ++n;
            if (!Request<kChecked>(c))
                return false;
            row[1] = c;
            ++n;
            if (!Request<kChecked>(b))
                return false;
            Take(b, b);
        } else {
            row[0] = static_cast<uint8_t>((p << (8 - s)) | (a >> s));
            ++n;
            if (!Request<kChecked>(c))
                return false;
            row[1] = static_cast<uint8_t>((a << (8 - s)) | (c >> s));
            ++n;
            // The low s bits of c begin the row's first code word.
            Take(CodeTableBuilder::RemainderEntry(s, c), c);
        }
        return true;
    }
};

// Bytes a row can request at most, from its column 2 through the next row's first packet: its
// code words (at most 10 bits each, starting at most 7 bits before the bytes still to come), the
// next row's 16 plain bits and one byte for its first packet, and a byte to spare.
uint32_t RowRequestBound(uint32_t width) { return (10 * (width - 2) + 7 + 16 + 8 + 7) / 8 + 1; }

} // namespace

// Compressed payload. Each row is two plain 8-bit samples followed by width - 2 code words; rows
// are not byte-aligned. The payload is consumed one byte per table lookup: the entry for the bits
// left pending from the previous byte plus the new byte yields up to eight symbols.
//
// Every byte is a counted request, refused once the payload is used up or the picture is
// complete, so nothing past payload + payloadLength and nothing after the picture's stream is ever
// read. A row whose bytes the payload surely holds (and that is not the last, whose end request
// finds the picture complete) runs without the checks, its fast part with the packet steps; every
// other row, and with `checkEveryRow` every row, runs the checked loop, so a payload that ends
// early ends exactly where the checked loop ends.
DecodeOutcome FrameDecoder::DecodeCompressed(const uint8_t *payload, uint8_t *output,
                                             uint32_t payloadLength, bool checkEveryRow) const {
    if (!tablesBuilt || width < kMinCompressedWidth)
        return {};

    CompressedStream stream{};
    stream.packets = codeTables->packet;
    stream.counts = codeTables->count;
    stream.pendings = codeTables->nextPending;
    stream.steps = packetSteps.get();
    stream.fastPart = FastRowPartAt(ActiveCpuLevel());
    stream.in = payload;
    stream.limit = payloadLength;
    stream.total = pixelCount;
    auto finish = [&] {
        DecodeOutcome outcome;
        outcome.samples = stream.n;
        outcome.bytesRead = static_cast<uint32_t>(stream.in - payload);
        outcome.packetCount = static_cast<int8_t>(stream.count);
        outcome.pendingBits = static_cast<int8_t>(stream.pending);
        return outcome;
    };

    // Everything the loop reads is held in locals: the output bytes may alias any object, so
    // fields would be reloaded after every store.
    const uint32_t rowWidth = width, fast = fastLimit, rowStride = stride, rows = height;
    const uint32_t bound = RowRequestBound(rowWidth);
    uint8_t *row = output + kBorder * rowStride + kBorder;
    uint8_t b;
    if (!stream.Request<true>(b))
        return finish();
    row[0] = b;
    stream.n = 1;
    if (!stream.Request<true>(b))
        return finish();
    row[1] = b;
    stream.n = 2;
    if (!stream.Request<true>(b))
        return finish();
    stream.Take(b, b); // nothing pending: the entry is the byte itself

    for (uint32_t y = 0;; ++y, row += rowStride) {
        const bool sure = !checkEveryRow && y + 1 < rows && stream.limit - stream.requests >= bound;
        if (!(sure ? stream.Row<false>(row, rowWidth, fast, rowStride)
                   : stream.Row<true>(row, rowWidth, fast, rowStride)))
            return finish();
    }
}

} // namespace quvira
