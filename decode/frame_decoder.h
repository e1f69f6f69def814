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
    // Decodes one payload into the Bayer buffer at `output`. Raw: copies width x height bytes
    // (the payload must hold that many) and returns payloadLength. Compressed: returns the number
    // of samples produced, at most pixelCount; never reads past payload + payloadLength.
    uint32_t DecodeFrame(const uint8_t *payload, uint8_t *output, uint32_t payloadLength);
    // DecodeFrame for a caller that may read only payloadLength bytes at payload: a raw copy stops
    // there, and the picture samples after it keep their earlier content, as after a compressed
    // payload that ends early. Returns what DecodeFrame returns.
    uint32_t DecodeFrameWithin(const uint8_t *payload, uint8_t *output, uint32_t payloadLength);
    // DecodeFrame with the plain compressed decoder that checks every byte request: the
    // statement of the rules that the fast decoder must match in every sample, count and cursor.
    uint32_t DecodeFrameReference(const uint8_t *payload, uint8_t *output, uint32_t payloadLength);
    // Frees the code tree and the packet tables.
    void Release();

    std::unique_ptr<CodeTableBuilder> codeTables;
    // The packet tables recast for the fast decoder, built with them.
    std::unique_ptr<PacketSteps> packetSteps;
    bool treesBuilt = false;
    bool tablesBuilt = false;
    uint8_t mode = 0;
    uint32_t payloadLength = 0;
    int8_t packetCount = 0;
    int8_t pendingBits = 0;
    uint32_t result = 0;
    const uint8_t *payload = nullptr;
    const uint8_t *cursor = nullptr;
    uint8_t *output = nullptr;
    uint32_t pixelCount = 352u * 288u;
    uint16_t width = 352;
    uint16_t height = 288;
    uint16_t stride = 358;
    uint16_t fastLimit = 343;

private:
    uint32_t DecodeRaw(uint32_t readable);
    uint32_t DecodeCompressed();
    uint32_t DecodeCompressedReference();
};

} // namespace quvira
