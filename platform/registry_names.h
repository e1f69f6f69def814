// SPDX-License-Identifier: MIT
// Registry key paths and names as Windows compares and limits them: case-insensitive (ASCII),
// without outer backslashes, each name part and the depth within Windows' limits.
#pragma once

#include <string>
#include <vector>

namespace quvira::platform {

// `text` with A-Z lowered: the form in which key and value names are compared.
std::string LowerAscii(std::string text);

// The id of a key path: lower case, without leading or trailing backslashes.
std::string KeyId(const std::string &path);

// Splits a key id (lower case, no outer backslashes) into its name parts. Refuses, with the
// reason in `error` (may be null), a path that Windows refuses: deeper than kMaxKeyDepth or with
// a name part longer than kMaxKeyNameLength characters. Counts the depth before splitting, so a
// very deep path costs one pass.
bool SplitKeyId(const std::string &id, std::vector<std::string> *parts, std::string *error);

} // namespace quvira::platform
