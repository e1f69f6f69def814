// SPDX-License-Identifier: MIT
// Encoder for the camera's difference code: picks, per sample, the code word whose reconstruction
// comes nearest to the true sample, tracking the decoder's reconstruction so that both agree.
#include "decode/frame_encoder.h"

#include "decode/code_definition.h"

#include <cstdlib>

namespace quvira {

namespace {

// Appends bits most significant first; the low bits of an unfinished last byte stay zero.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t> &out) : out(out) {}

    void Put(uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            if (used == 0)
                out.push_back(0);
            out.back() |= static_cast<uint8_t>(((bits >> i) & 1) << (7 - used));
            used = (used + 1) & 7;
        }
    }

private:
    std::vector<uint8_t> &out;
    int used = 0; // bits already in the last byte, 0 when it is full
};

struct Choice {
    uint32_t bits;
    int length;
    uint8_t value; // what the decoder will reconstruct
};

// The code word for `sample` whose reconstruction from `left` lies nearest to it. Among equally
// near ones the shortest wins, so the 10-bit level escape is taken only when no difference comes
// as close.
Choice ChooseCode(uint8_t sample, uint8_t left) {
    Choice best{};
    int bestError = 256;
    for (const CodeWord &word : kDifferenceCodes) {
        const uint8_t value = Reconstruct(word.symbol, left);
        const int error = std::abs(value - sample);
        if (error < bestError || (error == bestError && word.length < best.length)) {
            best = {word.bits, word.length, value};
            bestError = error;
        }
    }
    int level = (sample + kLevelStep / 2) / kLevelStep;
    if (level >= kLevelCount)
        level = kLevelCount - 1;
    const uint8_t value = Reconstruct(static_cast<uint8_t>(kLevelSymbol + level), left);
    if (std::abs(value - sample) < bestError)
        best = {(uint32_t{kLevelEscape.bits} << kLevelBits) | static_cast<uint32_t>(level),
                kLevelEscape.length + kLevelBits, value};
    return best;
}

} // namespace

std::vector<uint8_t> EncodeFrame(const uint8_t *samples, uint16_t width, uint16_t height) {
    std::vector<uint8_t> payload;
    if (samples == nullptr || width < 10 || height < 1)
        return payload;
    // Worst case: two plain samples and width - 2 level escapes per row.
    payload.reserve((size_t{height} * (16 + size_t{kLongestCodeWord} * (width - 2)) + 7) / 8);
    BitWriter writer(payload);
    std::vector<uint8_t> decoded(width); // the row as the decoder will see it
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = samples + size_t{y} * width;
        decoded[0] = row[0];
        decoded[1] = row[1];
        writer.Put(row[0], 8);
        writer.Put(row[1], 8);
        for (uint32_t x = 2; x < width; ++x) {
            const Choice choice = ChooseCode(row[x], decoded[x - 2]);
            writer.Put(choice.bits, choice.length);
            decoded[x] = choice.value;
        }
    }
    return payload;
}

} // namespace quvira
