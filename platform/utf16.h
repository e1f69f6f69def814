// SPDX-License-Identifier: MIT
// UTF-16 as the registry and its .reg files use it: counting a name's characters the way Windows
// does, strings as UTF-16LE value data, and .reg file bytes (UTF-8 or UTF-16LE) as UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quvira::platform {

// Counts the UTF-16 units of UTF-8 text, as Windows counts the characters of a name: a character
// beyond U+FFFF counts twice, and a byte that starts no valid sequence counts once.
size_t Utf16Length(const std::string &text);

// UTF-8 text to UTF-16LE bytes; a byte that does not start a valid UTF-8 sequence is taken as
// the Latin-1 character of that value.
std::vector<uint8_t> Utf16Le(const std::string &text);

// File bytes to UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16LE (with its mark) is
// converted. False with `error` for UTF-16 text that cannot be converted.
bool DecodeFileText(const std::string &raw, std::string *text, std::string *error);

} // namespace quvira::platform
