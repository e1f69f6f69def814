// SPDX-License-Identifier: MIT
// Test-side model of the compressed stream, written apart from the library: the code as bit
// strings, a bit-by-bit decoder, and a stream writer that records where each sample's bits end
// and what the decoder must reconstruct.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::testing {

struct ReferenceWord {
    std::string bits;
    uint8_t symbol;
};

// The seven differences; absolute levels are "11101" followed by five bits, symbol 0x40 + v.
inline const std::vector<ReferenceWord> &ReferenceDifferences() {
    static const std::vector<ReferenceWord> words = {
        {"0", 0x00},    {"101", 0x03},  {"110", 0xFD},   {"1000", 0x08},
        {"1001", 0xF8}, {"1111", 0xEC}, {"11100", 0x14},
    };
    return words;
}

inline std::string Bits(uint32_t value, int length) {
    std::string s;
    for (int i = length - 1; i >= 0; --i)
        s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

inline std::string LevelWord(int v) { return "11101" + Bits(static_cast<uint32_t>(v), 5); }

// Returns the symbol of `word` if it is a complete code word, -1 otherwise.
inline int MatchWord(const std::string &word) {
    for (const ReferenceWord &w : ReferenceDifferences())
        if (word == w.bits)
            return w.symbol;
    if (word.size() == 10 && word.compare(0, 5, "11101") == 0)
        return 0x40 + std::stoi(word.substr(5), nullptr, 2);
    return -1;
}

struct ReferencePacket {
    std::vector<uint8_t> symbols;
    int pending = 0;
};

// Decodes a bit string from the start of a code word, one bit at a time.
inline ReferencePacket DecodeBits(const std::string &bits) {
    ReferencePacket packet;
    std::string word;
    for (char bit : bits) {
        word += bit;
        const int symbol = MatchWord(word);
        if (symbol >= 0) {
            packet.symbols.push_back(static_cast<uint8_t>(symbol));
            word.clear();
        }
    }
    packet.pending = static_cast<int>(word.size());
    return packet;
}

inline uint8_t ReferenceReconstruct(uint8_t symbol, uint8_t left) {
    if (symbol >= 0x40 && symbol <= 0x5F)
        return static_cast<uint8_t>((symbol - 0x40) * 8);
    int value = left + static_cast<int8_t>(symbol);
    if (value < 0)
        value = 0;
    if (value > 255)
        value = 255;
    return static_cast<uint8_t>(value);
}

// Builds a compressed picture sample by sample, keeping the expected reconstruction and, for each
// sample, the number of stream bits up to and including its own.
class StreamWriter {
public:
    explicit StreamWriter(int width) : width(width) {}

    void Plain(uint8_t value) {
        bits += Bits(value, 8);
        Push(value);
    }
    void Word(const std::string &word) {
        const int symbol = MatchWord(word);
        const uint8_t left = expected[expected.size() - 2];
        bits += word;
        Push(ReferenceReconstruct(static_cast<uint8_t>(symbol), left));
    }
    int Column() const { return static_cast<int>(expected.size()) % width; }

    // The stream as bytes, the unused low bits of the last byte set to `padding`'s bits.
    std::vector<uint8_t> Bytes(uint8_t padding = 0) const {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < out.size() * 8; ++i) {
            const int bit = i < bits.size() ? bits[i] == '1' : (padding >> (7 - i % 8)) & 1;
            out[i / 8] |= static_cast<uint8_t>(bit << (7 - i % 8));
        }
        return out;
    }

    int width;
    std::string bits;
    std::vector<uint8_t> expected;
    std::vector<size_t> endBit; // bits of the stream through the end of sample i
private:
    void Push(uint8_t value) {
        expected.push_back(value);
        endBit.push_back(bits.size());
    }
};

} // namespace quvira::testing
