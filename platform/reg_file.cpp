// SPDX-License-Identifier: MIT
// Parsing .reg files: header, key lines, value lines and their data forms.
#include "platform/reg_file.h"

#include "platform/registry_names.h"
#include "platform/utf16.h"

namespace quvira::platform {

namespace {

// Strips spaces and tabs only, so the carriage return of a CRLF line has to be taken off before. A
// text of nothing but blanks gives an empty string.
std::string Trim(const std::string &s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts 1 to maxDigits hex digits without prefix or sign, and writes *value only on success. The
// callers pass at most 8 digits, which is what keeps the 32-bit sum from overflowing.
bool ParseHexNumber(const std::string &digits, size_t maxDigits, uint32_t *value) {
    if (digits.empty() || digits.size() > maxDigits)
        return false;
    uint32_t v = 0;
    for (char c : digits) {
        if (!IsHex(c))
            return false;
        // IsHex has passed c, so anything above '9' is a letter, and | 0x20 folds its case. "1F"
        // gives 1, then 1 * 16 + 15 = 31.
        v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *value = v;
    return true;
}

// A quoted text starting at text[pos] == '"', with the escapes \\ and \". On success `pos` is
// just past the closing quote.
bool ParseQuoted(const std::string &text, size_t &pos, std::string *out, std::string *error) {
    out->clear();
    // The first ++pos steps over the opening quote.
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (pos + 1 >= text.size() || (text[pos + 1] != '\\' && text[pos + 1] != '"')) {
                *error = "unknown escape in quoted text (only \\\\ and \\\" are allowed)";
                return false;
            }
            // Taking the escaped character here keeps an escaped quote from being read as the
            // closing one.
            c = text[++pos];
        }
        *out += c;
    }
    *error = "quoted text without its closing quote";
    return false;
}

// A comma-separated list of two-digit hex bytes from `begin` on, read in place.
bool ParseHexBytes(const std::string &data, size_t begin, std::vector<uint8_t> *bytes,
                   std::string *error) {
    bytes->clear();
    size_t end = data.size();
    while (begin < end && (data[begin] == ' ' || data[begin] == '\t'))
        ++begin;
    while (end > begin && (data[end - 1] == ' ' || data[end - 1] == '\t'))
        --end;
    if (begin == end)
        return true;
    bytes->reserve((end - begin) / 3 + 1);
    // A final comma ends the list without a byte after it, so "aa,bb," is two bytes.
    while (begin < end) {
        size_t comma = data.find(',', begin);
        if (comma == std::string::npos || comma > end)
            comma = end;
        const std::string token = Trim(data.substr(begin, comma - begin));
        uint32_t value;
        if (!ParseHexNumber(token, 2, &value)) {
            *error = "bad byte '" + token.substr(0, 8) + "' in a hex value";
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(value));
        begin = comma + 1;
    }
    return true;
}

bool ParseValueData(const std::string &data, bool unicode, RegistryValue *value, bool *remove,
                    std::string *error) {
    *remove = false;
    if (data == "-") {
        *remove = true;
        return true;
    }
    if (!data.empty() && data[0] == '"') {
        size_t pos = 0;
        std::string text;
        if (!ParseQuoted(data, pos, &text, error))
            return false;
        if (!Trim(data.substr(pos)).empty()) {
            *error = "text after a string value";
            return false;
        }
        value->type = REG_SZ;
        if (unicode) {
            value->data = Utf16Le(text);
            value->data.insert(value->data.end(), {0, 0});
        } else {
            value->data.assign(text.begin(), text.end());
            value->data.push_back(0);
        }
        return true;
    }
    // Only the type's prefix is compared: a hex value's data may be long.
    const std::string lower = LowerAscii(data.substr(0, 6));
    if (lower.rfind("dword:", 0) == 0) {
        uint32_t number;
        if (!ParseHexNumber(Trim(data.substr(6)), 8, &number)) {
            *error = "a dword value needs 1 to 8 hex digits";
            return false;
        }
        value->type = REG_DWORD;
        value->data = DwordBytes(number);
        return true;
    }
    if (lower.rfind("hex:", 0) == 0) {
        value->type = REG_BINARY;
        return ParseHexBytes(data, 4, &value->data, error);
    }
    if (lower.rfind("hex(", 0) == 0) {
        size_t close = data.find("):");
        uint32_t type;
        if (close == std::string::npos || !ParseHexNumber(data.substr(4, close - 4), 8, &type)) {
            *error = "a hex(N) value needs a hex type number and '):'";
            return false;
        }
        value->type = type;
        return ParseHexBytes(data, close + 2, &value->data, error);
    }
    *error = "unknown value type (expected \"text\", dword:, hex:, hex(N): or -)";
    return false;
}

// A key path of a [...] line: HKEY_LOCAL_MACHINE\path or HKLM\path; the id of the path below it.
bool ParseKeyPath(const std::string &full, std::string *id, std::string *error) {
    // Without a backslash slash is npos, and the substr below then takes the whole text as the
    // root.
    size_t slash = full.find('\\');
    std::string root = LowerAscii(Trim(full.substr(0, slash)));
    if (root != "hkey_local_machine" && root != "hklm") {
        *error = "key '" + full.substr(0, 80) +
                 "' is outside HKEY_LOCAL_MACHINE; only local-machine keys are held";
        return false;
    }
    *id = slash == std::string::npos ? std::string() : KeyId(full.substr(slash + 1));
    // Reached by a bare root such as "HKLM", and by "HKLM\" too, since KeyId strips outer
    // backslashes.
    if (id->empty()) {
        *error = "key names no path below HKEY_LOCAL_MACHINE";
        return false;
    }
    // The parts are thrown away: the split is done only for its depth and name length checks, so
    // that a bad path is reported with its line number.
    std::vector<std::string> parts;
    return SplitKeyId(*id, &parts, error);
}

} // namespace

bool ParseRegText(const std::string &fileText, std::vector<RegOp> *ops, std::string *error) {
    std::string text;
    std::string what;
    auto fail = [error](size_t line, const std::string &message) {
        *error = "line " + std::to_string(line) + ": " + message;
        return false;
    };
    if (!DecodeFileText(fileText, &text, &what))
        return fail(1, what);

    // The lines are read in place, one at a time: the text is not copied again.
    size_t next = 0; // where the line after the current one starts
    size_t lineCount = 0;
    auto nextLine = [&text, &next, &lineCount](std::string *line) {
        if (next >= text.size())
            return false;
        size_t end = text.find('\n', next);
        if (end == std::string::npos)
            end = text.size();
        line->assign(text, next, end - next);
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        next = end + 1;
        ++lineCount;
        return true;
    };

    std::string raw;
    std::string header;
    while (header.empty() && nextLine(&raw))
        header = Trim(raw);
    if (header.empty())
        return fail(1, "empty file: expected REGEDIT4 or Windows Registry Editor Version 5.00");
    bool unicode;
    if (header == "Windows Registry Editor Version 5.00")
        unicode = true;
    else if (header == "REGEDIT4")
        unicode = false;
    else
        return fail(lineCount,
                    "expected the header REGEDIT4 or Windows Registry Editor Version 5.00");

    bool inKey = false; // a key line opened the values that follow
    while (nextLine(&raw)) {
        const size_t lineNumber = lineCount;
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                return fail(lineNumber, "key line without its closing ]");
            std::string inner = line.substr(1, line.size() - 2);
            bool remove = !inner.empty() && inner[0] == '-';
            std::string id;
            if (!ParseKeyPath(remove ? inner.substr(1) : inner, &id, &what))
                return fail(lineNumber, what);
            if (remove) {
                ops->push_back(DeleteKeyOp{std::move(id)});
                inKey = false;
            } else {
                ops->push_back(CreateKeyOp{std::move(id)});
                inKey = true;
            }
            continue;
        }
        if (line[0] != '"' && line[0] != '@')
            return fail(lineNumber, "not a key, a value, a comment or a blank line");

        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, &name, &what)) {
            return fail(lineNumber, what);
        } else if (name.size() > kMaxValueNameLength && Utf16Length(name) > kMaxValueNameLength) {
            return fail(lineNumber, "value name longer than " +
                                        std::to_string(kMaxValueNameLength) + " characters");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return fail(lineNumber, "value name not followed by =");
        std::string data = Trim(line.substr(pos + 1));
        // Hex values may go on over several lines, each but the last ending in a backslash.
        if (LowerAscii(data.substr(0, 3)) == "hex") {
            while (!data.empty() && data.back() == '\\') {
                data.pop_back();
                if (!nextLine(&raw))
                    return fail(lineNumber, "hex value continued past the end of the file");
                data += Trim(raw);
            }
        }
        if (!inKey)
            return fail(lineNumber, "value before any key (or after a deleted key)");
        RegistryValue value;
        bool remove;
        if (!ParseValueData(data, unicode, &value, &remove, &what))
            return fail(lineNumber, what);
        if (remove)
            ops->push_back(DeleteValueOp{name});
        else
            ops->push_back(SetValueOp{name, std::move(value)});
    }
    return true;
}

} // namespace quvira::platform
