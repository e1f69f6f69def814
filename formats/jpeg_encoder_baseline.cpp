// SPDX-License-Identifier: MIT
// A baseline JPEG encoder of our own, for the Windows build whose cross toolchain has no libjpeg:
// JFIF, 8-bit YCbCr, the standard quantisation tables scaled by quality as libjpeg scales them,
// the standard Huffman tables, 4:2:0 or 4:4:4 as the quality asks. A floating-point DCT; it
// makes the same kind of file as libjpeg-turbo, not the same bytes.
#include "formats/jpeg_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quvira::formats {

namespace {

// The example tables of the JPEG standard, in natural (row by row) order.
constexpr uint8_t kLumaQuant[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                    58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                    22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                    77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                    103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The natural position of the coefficient at each place of the zigzag scan.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The standard Huffman tables: the number of codes of each length 1 to 16, then the symbols.
struct HuffmanTable {
    uint8_t counts[16];
    std::array<uint8_t, 162> symbols;
    size_t symbolCount;
};

constexpr HuffmanTable kLumaDc = {
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12};
constexpr HuffmanTable kChromaDc = {
    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12};

// An AC table lists every one of the 162 AC symbols: end of block (0x00), a run of sixteen zeros
// (0xF0) and each run of 0 to 15 zeros before a value of 1 to 10 bits (run << 4 | bits). The
// standard's tables give their longest (16-bit) codes to the symbols their shorter codes leave,
// in ascending order; so only the symbols of the shorter codes are written out here.
template <size_t N>
constexpr HuffmanTable AcTable(const std::array<uint8_t, 16> &counts,
                               const std::array<uint8_t, N> &shorter) {
    HuffmanTable table{};
    for (size_t i = 0; i < 16; ++i)
        table.counts[i] = counts[i];
    size_t k = 0;
    for (; k < N; ++k)
        table.symbols[k] = shorter[k];
    for (int symbol = 0; symbol < 256; ++symbol) {
        const int bits = symbol & 15;
        const bool ac = symbol == 0x00 || symbol == 0xF0 || (bits >= 1 && bits <= 10);
        bool listed = false;
        for (size_t i = 0; i < N; ++i)
            listed = listed || shorter[i] == symbol;
        if (ac && !listed)
            table.symbols[k++] = uint8_t(symbol);
    }
    table.symbolCount = k;
    return table;
}

constexpr size_t CodeCount(const HuffmanTable &table) {
    size_t count = 0;
    for (uint8_t codes : table.counts)
        count += codes;
    return count;
}

constexpr HuffmanTable kLumaAc =
    AcTable<37>({0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
                 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42,
                 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82});
constexpr HuffmanTable kChromaAc = AcTable<43>(
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1});
static_assert(CodeCount(kLumaAc) == kLumaAc.symbolCount && kLumaAc.symbolCount == 162);
static_assert(CodeCount(kChromaAc) == kChromaAc.symbolCount && kChromaAc.symbolCount == 162);

// Code word and length of every symbol, made from a table as the standard's Annex C does.
struct HuffmanCodes {
    uint16_t code[256] = {};
    uint8_t length[256] = {};
};

HuffmanCodes MakeCodes(const HuffmanTable &table) {
    HuffmanCodes codes;
    uint32_t code = 0;
    size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.counts[length - 1]; ++i, ++k) {
            codes.code[table.symbols[k]] = uint16_t(code++);
            codes.length[table.symbols[k]] = uint8_t(length);
        }
        code <<= 1;
    }
    return codes;
}

// Entropy-coded bits, most significant first, with a 0 byte stuffed after every 0xFF.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t> *out) : out(out) {}
    void Put(uint32_t bits, int count) {
        buffer = (buffer << count) | (bits & ((1u << count) - 1));
        filled += count;
        while (filled >= 8) {
            const uint8_t byte = uint8_t(buffer >> (filled - 8));
            out->push_back(byte);
            if (byte == 0xFF)
                out->push_back(0);
            filled -= 8;
        }
    }
    // Pads the last byte with 1 bits.
    void Flush() {
        if (filled > 0)
            Put(0x7F, 8 - filled);
    }

private:
    std::vector<uint8_t> *out;
    uint64_t buffer = 0;
    int filled = 0;
};

// Bits needed for the magnitude of `value` (its category).
int Category(int value) {
    int magnitude = value < 0 ? -value : value;
    int bits = 0;
    while (magnitude) {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}

struct Component {
    const uint8_t *quantNatural; // the scaled table, natural order
    const HuffmanCodes *dc;
    const HuffmanCodes *ac;
    int previousDc = 0;
};

// cos((2x + 1) u pi / 16) with the DCT's normalisation, one row per frequency u.
struct DctTable {
    float c[8][8];
    DctTable() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = float((u == 0 ? std::sqrt(0.125) : 0.5) *
                                std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16));
    }
};

// Transforms, quantises and codes one 8 x 8 block of level-shifted samples.
void EncodeBlock(const float block[64], Component &component, BitWriter &bits) {
    static const DctTable dct;
    float rows[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            float sum = 0;
            for (int x = 0; x < 8; ++x)
                sum += dct.c[u][x] * block[y * 8 + x];
            rows[y * 8 + u] = sum;
        }
    int quantised[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            float sum = 0;
            for (int y = 0; y < 8; ++y)
                sum += dct.c[v][y] * rows[y * 8 + u];
            quantised[v * 8 + u] = int(std::lround(sum / component.quantNatural[v * 8 + u]));
        }
    const int dc = quantised[0];
    const int difference = dc - component.previousDc;
    component.previousDc = dc;
    const int dcBits = Category(difference);
    bits.Put(component.dc->code[dcBits], component.dc->length[dcBits]);
    if (dcBits)
        bits.Put(uint32_t(difference < 0 ? difference - 1 : difference), dcBits);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int value = quantised[kZigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        while (run > 15) {
            bits.Put(component.ac->code[0xF0], component.ac->length[0xF0]); // 16 zeros
            run -= 16;
        }
        const int size = Category(value);
        const int symbol = (run << 4) | size;
        bits.Put(component.ac->code[symbol], component.ac->length[symbol]);
        bits.Put(uint32_t(value < 0 ? value - 1 : value), size);
        run = 0;
    }
    if (run)
        bits.Put(component.ac->code[0x00], component.ac->length[0x00]); // end of block
}

void Put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void PutHuffmanTable(std::vector<uint8_t> &out, uint8_t classAndId, const HuffmanTable &table) {
    out.push_back(classAndId);
    out.insert(out.end(), table.counts, table.counts + 16);
    out.insert(out.end(), table.symbols.begin(), table.symbols.begin() + table.symbolCount);
}

} // namespace

bool EncodeBaselineJpeg(const Picture &picture, int quality, std::vector<uint8_t> *bytes,
                        std::string *error) {
    const uint32_t width = picture.width, height = picture.height;
    if (quality < 1 || quality > 100 || width == 0 || height == 0 || width > 65535 ||
        height > 65535 || picture.bgr.size() < size_t(width) * height * 3) {
        *error = "no picture a JPEG file can hold";
        return false;
    }
    // libjpeg's scaling of the tables by quality, limited to baseline's 8-bit entries.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    uint8_t lumaQuant[64], chromaQuant[64];
    for (int i = 0; i < 64; ++i) {
        lumaQuant[i] = uint8_t(std::clamp((kLumaQuant[i] * scale + 50) / 100, 1, 255));
        chromaQuant[i] = uint8_t(std::clamp((kChromaQuant[i] * scale + 50) / 100, 1, 255));
    }
    const bool halfColour = quality < EncodeOptions::kFullColourQuality;
    const int mcuSide = halfColour ? 16 : 8;
    const uint8_t lumaSampling = halfColour ? 0x22 : 0x11;

    std::vector<uint8_t> &out = *bytes;
    out.clear();
    out.reserve(size_t(width) * height / 4);
    const uint8_t head[] = {0xFF, 0xD8,                               // SOI
                            0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, // APP0 JFIF
                            1,    1,    0, 0,  1,   0,   1,   0,   0};
    out.insert(out.end(), head, head + sizeof head);
    out.push_back(0xFF);
    out.push_back(0xDB); // DQT: both tables, in zigzag order
    Put16(out, 2 + 2 * 65);
    out.push_back(0);
    for (int k = 0; k < 64; ++k)
        out.push_back(lumaQuant[kZigzag[k]]);
    out.push_back(1);
    for (int k = 0; k < 64; ++k)
        out.push_back(chromaQuant[kZigzag[k]]);
    const uint8_t frame[] = {0xFF,
                             0xC0, // SOF0, baseline
                             0,
                             17,
                             8,
                             uint8_t(height >> 8),
                             uint8_t(height),
                             uint8_t(width >> 8),
                             uint8_t(width),
                             3,
                             1,
                             lumaSampling,
                             0,
                             2,
                             0x11,
                             1,
                             3,
                             0x11,
                             1};
    out.insert(out.end(), frame, frame + sizeof frame);
    out.push_back(0xFF);
    out.push_back(0xC4); // DHT: the four standard tables
    Put16(out, 2 + 4 * 17 + 12 + 12 + 162 + 162);
    PutHuffmanTable(out, 0x00, kLumaDc);
    PutHuffmanTable(out, 0x10, kLumaAc);
    PutHuffmanTable(out, 0x01, kChromaDc);
    PutHuffmanTable(out, 0x11, kChromaAc);
    const uint8_t scan[] = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    out.insert(out.end(), scan, scan + sizeof scan);

    static const HuffmanCodes lumaDc = MakeCodes(kLumaDc), lumaAc = MakeCodes(kLumaAc),
                              chromaDc = MakeCodes(kChromaDc), chromaAc = MakeCodes(kChromaAc);
    Component luma{lumaQuant, &lumaDc, &lumaAc};
    Component blue{chromaQuant, &chromaDc, &chromaAc};
    Component red{chromaQuant, &chromaDc, &chromaAc};
    BitWriter bits(&out);
    // One MCU's samples in YCbCr, level shifted; pixels past the right or bottom edge repeat
    // the last column or row.
    float y[16 * 16], cb[16 * 16], cr[16 * 16];
    const size_t rowBytes = size_t(width) * 3;
    for (uint32_t top = 0; top < height; top += mcuSide) {
        for (uint32_t left = 0; left < width; left += mcuSide) {
            for (int dy = 0; dy < mcuSide; ++dy) {
                const uint32_t row = std::min(top + dy, height - 1);
                // The library's buffer holds the bottom row first.
                const uint8_t *line = picture.bgr.data() + (height - 1 - row) * rowBytes;
                for (int dx = 0; dx < mcuSide; ++dx) {
                    const uint8_t *pixel = line + std::min(left + dx, width - 1) * 3;
                    const float b = pixel[0], g = pixel[1], r = pixel[2];
                    const int at = dy * mcuSide + dx;
                    y[at] = 0.299f * r + 0.587f * g + 0.114f * b - 128;
                    cb[at] = -0.168736f * r - 0.331264f * g + 0.5f * b;
                    cr[at] = 0.5f * r - 0.418688f * g - 0.081312f * b;
                }
            }
            float block[64];
            if (!halfColour) {
                EncodeBlock(y, luma, bits);
                EncodeBlock(cb, blue, bits);
                EncodeBlock(cr, red, bits);
                continue;
            }
            for (int quarter = 0; quarter < 4; ++quarter) {
                const int ox = (quarter & 1) * 8, oy = (quarter >> 1) * 8;
                for (int i = 0; i < 64; ++i)
                    block[i] = y[(oy + i / 8) * 16 + ox + i % 8];
                EncodeBlock(block, luma, bits);
            }
            for (const float *plane : {cb, cr}) {
                for (int i = 0; i < 64; ++i) {
                    const int at = (i / 8) * 32 + (i % 8) * 2;
                    block[i] =
                        0.25f * (plane[at] + plane[at + 1] + plane[at + 16] + plane[at + 17]);
                }
                EncodeBlock(block, plane == cb ? blue : red, bits);
            }
        }
    }
    bits.Flush();
    out.push_back(0xFF);
    out.push_back(0xD9); // EOI
    return true;
}

#ifndef QUVIRA_HAVE_TURBOJPEG
bool EncodeJpeg(const Picture &picture, int quality, std::vector<uint8_t> *bytes,
                std::string *error) {
    return EncodeBaselineJpeg(picture, quality, bytes, error);
}

bool DecodeJpeg(const std::vector<uint8_t> &, uint32_t, Picture *, std::string *error) {
    *error = "this build of the command writes JPEG files but reads none (the Linux build reads "
             "them through libjpeg-turbo): give a PNG or BMP file";
    return false;
}
#endif

} // namespace quvira::formats
