// SPDX-License-Identifier: MIT
// The camera's difference code as data: its code words with their symbols, the one place the
// packet tables, the decoder and the encoder take the code from.
//
// Every picture row starts with two plain 8-bit samples; each further sample is coded against the
// reconstructed sample two columns to its left (same Bayer colour) as one of seven differences, or
// as an escape followed by a 5-bit absolute level. The code is a complete prefix code, written
// most significant bit first:
//
//   0              /* 0          */  difference   0   symbol 0x00
//   1000           /* 1000       */  difference  +8   symbol 0x08
//   1001           /* 1001       */  difference  -8   symbol 0xF8
//   101            /* 101        */  difference  +3   symbol 0x03
//   110            /* 110        */  difference  -3   symbol 0xFD
//   11100          /* 11100      */  difference +20   symbol 0x14
//   1111           /* 1111       */  difference -20   symbol 0xEC
//   11101 vvvvv    /* 11101vvvvv */  level v x 8      symbol 0x40 + v
//
// A difference symbol is the signed 8-bit difference itself; a symbol 0x40..0x5F (top bits 010)
// is an absolute level.
#pragma once

#include <array>
#include <cstdint>

namespace quvira {

struct CodeWord {
    uint8_t length; // bits in the code word
    uint16_t bits;  // the code word, right-aligned, first bit most significant
    uint8_t symbol; // the symbol byte it stands for
};

// The seven differences, in the order they enter the code tree.
inline constexpr std::array<CodeWord, 7> kDifferenceCodes{{
    {1, 0b0, 0x00},
    {4, 0b1000, 0x08},
    {4, 0b1001, 0xF8},
    {3, 0b101, 0x03},
    {3, 0b110, 0xFD},
    {5, 0b11100, 0x14},
    {4, 0b1111, 0xEC},
}};

// The escape: these five bits, then the level v (0..31) in five bits; symbol kLevelSymbol + v.
inline constexpr CodeWord kLevelEscape{5, 0b11101, 0x40};
inline constexpr int kLevelBits = 5;
inline constexpr int kLevelCount = 1 << kLevelBits;
inline constexpr uint8_t kLevelSymbol = 0x40;
inline constexpr int kLevelStep = 8; // level v reconstructs as v x 8

inline constexpr int kCodeWordCount = 7 + kLevelCount; // 39
inline constexpr int kLongestCodeWord = 10;

// True when the symbol is an absolute level (top three bits 010) rather than a difference.
constexpr bool IsLevelSymbol(uint8_t symbol) { return (symbol & 0xE0) == kLevelSymbol; }

// Reconstruction of one coded sample from the sample two columns to its left: a level symbol
// gives its level, a difference the clamped sum. Both are formed and one is chosen, so that the
// row loops compile it without branches.
constexpr uint8_t Reconstruct(uint8_t symbol, uint8_t left) {
    const int sum = left + static_cast<int8_t>(symbol);
    const int clamped = sum < 0 ? 0 : (sum > 255 ? 255 : sum);
    const int level = (symbol & 0x1F) * kLevelStep;
    return static_cast<uint8_t>(IsLevelSymbol(symbol) ? level : clamped);
}

// Every code word of the code in tree insertion order: the seven differences, then the escape
// followed by v for v = 0..31.
constexpr std::array<CodeWord, kCodeWordCount> AllCodeWords() {
    std::array<CodeWord, kCodeWordCount> words{};
    for (int i = 0; i < 7; ++i)
        words[i] = kDifferenceCodes[i];
    for (int v = 0; v < kLevelCount; ++v)
        words[7 + v] = {static_cast<uint8_t>(kLevelEscape.length + kLevelBits),
                        static_cast<uint16_t>((kLevelEscape.bits << kLevelBits) | v),
                        static_cast<uint8_t>(kLevelSymbol + v)};
    return words;
}
inline constexpr std::array<CodeWord, kCodeWordCount> kCodeWords = AllCodeWords();

// Length in bits of the code word of a difference symbol (0 for symbols that are not
// differences); the decoder uses it to push symbols back at a row end.
constexpr std::array<uint8_t, 256> DifferenceLengths() {
    std::array<uint8_t, 256> lengths{};
    for (const CodeWord &word : kDifferenceCodes)
        lengths[word.symbol] = word.length;
    return lengths;
}
inline constexpr std::array<uint8_t, 256> kDifferenceLength = DifferenceLengths();

// The code definition as the tree builder reads it: per code word one byte per bit (0 or 1, first
// bit first), the terminator kCodeEnd, then the symbol byte.
inline constexpr uint8_t kCodeEnd = 9;
using CodeString = std::array<uint8_t, kLongestCodeWord + 2>;

constexpr std::array<CodeString, kCodeWordCount> CodeStrings() {
    std::array<CodeString, kCodeWordCount> strings{};
    for (int i = 0; i < kCodeWordCount; ++i) {
        const CodeWord &word = kCodeWords[i];
        for (int bit = 0; bit < word.length; ++bit)
            strings[i][bit] = (word.bits >> (word.length - 1 - bit)) & 1;
        strings[i][word.length] = kCodeEnd;
        strings[i][word.length + 1] = word.symbol;
    }
    return strings;
}
inline constexpr std::array<CodeString, kCodeWordCount> kCodeDefinition = CodeStrings();

} // namespace quvira
