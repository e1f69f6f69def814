// SPDX-License-Identifier: MIT
// Key paths and names of the in-memory registry and its .reg loader.
#include "platform/registry_names.h"

#include "platform/memory_registry.h"
#include "platform/utf16.h"

#include <algorithm>

namespace quvira::platform {

namespace {

// Key paths are kept without leading or trailing backslashes; lookups use the lower-case form.
std::string TrimSlashes(const std::string &path) {
    // Only the outer backslashes go; doubled ones inside the path stay and later give an empty
    // name part. A path of backslashes alone becomes empty.
    size_t begin = path.find_first_not_of('\\');
    if (begin == std::string::npos)
        return {};
    size_t end = path.find_last_not_of('\\');
    return path.substr(begin, end - begin + 1);
}

} // namespace

std::string LowerAscii(std::string text) {
    // Bytes outside A-Z are left alone, so UTF-8 sequences survive, the length stays the same and
    // no locale has a say.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string KeyId(const std::string &path) { return LowerAscii(TrimSlashes(path)); }

bool SplitKeyId(const std::string &id, std::vector<std::string> *parts, std::string *error) {
    // One more than the number of separators: "a\b\c" is 3 levels deep. An empty id counts as 1
    // and splits into one empty part.
    size_t depth = 1 + static_cast<size_t>(std::count(id.begin(), id.end(), '\\'));
    if (depth > kMaxKeyDepth) {
        if (error)
            *error = "key path " + std::to_string(depth) + " levels deep (at most " +
                     std::to_string(kMaxKeyDepth) + ")";
        return false;
    }
    parts->clear();
    size_t begin = 0;
    for (;;) {
        size_t end = id.find('\\', begin);
        std::string part = id.substr(begin, end == std::string::npos ? end : end - begin);
        // UTF-16 never needs more units than UTF-8 has bytes, so a name whose byte count is within
        // the limit passes without the slower count.
        if (part.size() > kMaxKeyNameLength && Utf16Length(part) > kMaxKeyNameLength) {
            if (error)
                *error = "key name '" + part.substr(0, 40) + "...' longer than " +
                         std::to_string(kMaxKeyNameLength) + " characters";
            return false;
        }
        parts->push_back(std::move(part));
        if (end == std::string::npos)
            return true;
        begin = end + 1;
    }
}

} // namespace quvira::platform
