// SPDX-License-Identifier: MIT
// FrameDecoder: turns the payload of one stored frame, raw or compressed, into the picture
// samples of a bordered Bayer buffer.
//
// Bayer buffer: (height + 6) rows of stride = width + 6 bytes; picture sample (x, y) at byte
// (y + 3) * stride + x + 3. The decoder writes picture samples only (compressed decoding may leave
// meaningless values in up to seven bytes after a row's last sample); the border is filled later
// by the interpolation.
#pragma once

#include <cstdint>
#include <memory>

namespace quvira {

class CodeTableBuilder; // decode/code_table_builder.h
class PacketSteps;      // decode/packet_steps.h

// What decoding one payload came to.
struct DecodeOutcome {
    // Compressed: the samples produced, at most width x height, counting exactly those whose bits
    // lay in the payload. Raw: the payload length.
    uint32_t samples = 0;
    // Compressed only: the payload bytes read; the symbols left in the packet being written and the
    // bits after the last complete code word when decoding stopped.
    uint32_t bytesRead = 0;
    int8_t packetCount = 0;
    int8_t pendingBits = 0;
};

class FrameDecoder {
public:
    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder &) = delete;
    FrameDecoder &operator=(const FrameDecoder &) = delete;

    // Stores the picture size and derives stride, pixelCount and fastLimit.
    void SetGeometry(uint16_t width, uint16_t height);
    // Mode 0 = raw payloads, 9 = compressed. Builds the code tree on the first call and the
    // packet tables on the first call with mode 9; false when the tables cannot be allocated
    // (tablesBuilt stays false, so a later call tries again).
    bool SetMode(uint8_t mode);
    // Decodes one payload of `payloadLength` bytes into the Bayer buffer at `output`, never
    // reading past payload + payloadLength. Raw: copies the first min(payloadLength, width x
    // height) samples; the picture samples after them keep their earlier content. Compressed:
    // decodes until the payload is used up or the picture is complete.
    DecodeOutcome Decode(const uint8_t *payload, uint8_t *output, uint32_t payloadLength) const;
    // Decode with every compressed row through the loop that checks each byte request, the plain
    // statement of the rules: Decode must give the same samples and outcome.
    DecodeOutcome DecodeCheckingEveryRow(const uint8_t *payload, uint8_t *output,
                                         uint32_t payloadLength) const;
    // Frees the code tree and the packet tables.
    void Release();

    std::unique_ptr<CodeTableBuilder> codeTables;
    // The packet tables recast for the fast decoder, built with them.
    std::unique_ptr<PacketSteps> packetSteps;
    bool treesBuilt = false;
    bool tablesBuilt = false;
    uint8_t mode = 0;
    uint32_t pixelCount = 352u * 288u;
    uint16_t width = 352;
    uint16_t height = 288;
    uint16_t stride = 358;
    uint16_t fastLimit = 343;

private:
    DecodeOutcome DecodeRaw(const uint8_t *payload, uint8_t *output, uint32_t payloadLength) const;
    DecodeOutcome DecodeCompressed(const uint8_t *payload, uint8_t *output, uint32_t payloadLength,
                                   bool checkEveryRow) const;
};

} // namespace quvira
