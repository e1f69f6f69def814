// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16 conversions of registry names, value data and .reg files.
#include "platform/utf16.h"

namespace quvira::platform {

namespace {

// The range of cp decides the number of bytes; each trailing byte carries six bits. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Counts from the lead bytes without decoding: a complete sequence of two or three bytes is one
// unit, one of four bytes is two.
size_t Utf16Length(const std::string &text) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<uint8_t>(text[i]);
        size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        // The bound keeps text[i + k] inside the string when a sequence is cut off at the end.
        bool valid = extra > 0 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k)
            valid = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            // An ASCII byte, or one that starts no complete sequence, counts as one unit, and
            // reading resumes at the very next byte.
            ++units;
            ++i;
        } else {
            units += extra == 3 ? 2 : 1;
            i += extra + 1;
        }
    }
    return units;
}

std::vector<uint8_t> Utf16Le(const std::string &text) {
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t unit) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<uint8_t>(text[i]);
        size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        // The mask keeps the payload bits of the lead byte: 1F, 0F or 07 for 1, 2 or 3 trailing
        // bytes. C3 A9 gives 3, then (3 << 6) | 29 = E9 in hex.
        uint32_t cp = extra ? c & (0x3F >> extra) : c;
        bool valid = extra > 0 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            // ASCII and malformed bytes become a unit of the same value, so bad input is carried
            // over rather than refused.
            put(c);
            ++i;
        } else if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves F600, whose upper ten bits give D83D
            // and lower ten DE00.
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
            i += extra + 1;
        } else {
            put(cp);
            i += extra + 1;
        }
    }
    return out;
}

// The byte order mark alone decides the encoding. Text without one is passed on unchanged and is
// not checked to be UTF-8.
bool DecodeFileText(const std::string &raw, std::string *text, std::string *error) {
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *text = raw.substr(3);
        return true;
    }
    if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF &&
        static_cast<uint8_t>(raw[1]) == 0xFE) {
        // The loop below reads two bytes at a time and relies on this check for raw[i + 1].
        if (raw.size() % 2 != 0) {
            *error = "UTF-16 text with an odd number of bytes";
            return false;
        }
        text->clear();
        for (size_t i = 2; i < raw.size(); i += 2) {
            uint32_t unit = static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8;
            // A high surrogate at the very end has no partner to read, so it falls through to the
            // unpaired check.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size()) {
                uint32_t low = static_cast<uint8_t>(raw[i + 2]) | static_cast<uint8_t>(raw[i + 3])
                                                                      << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    AppendUtf8(*text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    // Skips the low half; the loop's own step skips the high one.
                    i += 2;
                    continue;
                }
            }
            if (unit >= 0xD800 && unit < 0xE000) {
                *error = "UTF-16 text with an unpaired surrogate";
                return false;
            }
            AppendUtf8(*text, unit);
        }
        return true;
    }
    *text = raw;
    return true;
}

} // namespace quvira::platform
