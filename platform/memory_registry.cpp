// SPDX-License-Identifier: MIT
// The in-memory registry and its loader for Windows .reg files.
#include "platform/memory_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <variant>

namespace quvira::platform {

namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Key paths are kept without leading or trailing backslashes; lookups use the lower-case form.
std::string TrimSlashes(const std::string &path) {
    size_t begin = path.find_first_not_of('\\');
    if (begin == std::string::npos)
        return {};
    size_t end = path.find_last_not_of('\\');
    return path.substr(begin, end - begin + 1);
}

std::string KeyId(const std::string &path) { return Lower(TrimSlashes(path)); }

} // namespace

namespace {

// Counts the UTF-16 units of UTF-8 text, as Windows counts the characters of a name: a character
// beyond U+FFFF counts twice, and a byte that starts no valid sequence counts once.
size_t Utf16Length(const std::string &text);

// Splits a key id (lower case, no outer backslashes) into its name parts. Refuses, with the
// reason in `error`, a path that Windows refuses: deeper than kMaxKeyDepth or with a name part
// longer than kMaxKeyNameLength characters. Counts the depth before splitting, so a very deep
// path costs one pass.
bool SplitKeyId(const std::string &id, std::vector<std::string> *parts, std::string *error) {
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

// The keys and values, shared by the registry and its open keys. Keys form a tree in which each
// key holds only its own name part, so memory grows with the names written, not with the square
// of a path's depth. Every key is reached by walking its path from the root; there are no parent
// pointers to keep in step.
struct RegistryData {
    struct Entry {
        std::string name; // as first written
        RegistryValue value;
    };
    struct Key {
        std::map<std::string, std::unique_ptr<Key>> subkeys; // by lower-case name part
        std::map<std::string, Entry> values;                 // by lower-case name
    };

    mutable std::mutex mutex;
    Key root; // the local-machine root; never a key of its own

    // With `mutex` held. The key of `id`, or null when it does not exist or the path is one
    // Windows refuses.
    Key *Find(const std::string &id) const {
        std::vector<std::string> parts;
        if (id.empty() || !SplitKeyId(id, &parts, nullptr))
            return nullptr;
        const Key *key = &root;
        for (const std::string &part : parts) {
            auto it = key->subkeys.find(part);
            if (it == key->subkeys.end())
                return nullptr;
            key = it->second.get();
        }
        return const_cast<Key *>(key);
    }
    // With `mutex` held: the key and all its parents; null for a path Windows refuses.
    Key *Create(const std::string &id) {
        std::vector<std::string> parts;
        if (id.empty() || !SplitKeyId(id, &parts, nullptr))
            return nullptr;
        Key *key = &root;
        for (std::string &part : parts) {
            std::unique_ptr<Key> &sub = key->subkeys[std::move(part)];
            if (!sub)
                sub = std::make_unique<Key>();
            key = sub.get();
        }
        return key;
    }
    bool Set(const std::string &id, const std::string &name, RegistryValue value) {
        Key *key = name.size() <= kMaxValueNameLength || Utf16Length(name) <= kMaxValueNameLength
                       ? Create(id)
                       : nullptr;
        if (!key)
            return false;
        key->values[Lower(name)] = Entry{name, std::move(value)};
        return true;
    }
    void EraseValue(const std::string &id, const std::string &name) {
        if (Key *key = Find(id))
            key->values.erase(Lower(name));
    }
    // The key and its subkeys.
    void EraseKey(const std::string &id) {
        size_t slash = id.rfind('\\');
        Key *parent = slash == std::string::npos ? &root : Find(id.substr(0, slash));
        if (parent)
            parent->subkeys.erase(slash == std::string::npos ? id : id.substr(slash + 1));
    }
    RegistryUsage Usage() const {
        RegistryUsage usage;
        std::vector<const Key *> pending{&root};
        while (!pending.empty()) {
            const Key *key = pending.back();
            pending.pop_back();
            for (const auto &[part, sub] : key->subkeys) {
                ++usage.keys;
                usage.bytes += part.size();
                pending.push_back(sub.get());
            }
            for (const auto &[lower, entry] : key->values)
                usage.bytes += lower.size() + entry.name.size() + entry.value.data.size();
        }
        return usage;
    }
};

size_t Utf16Length(const std::string &text) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<uint8_t>(text[i]);
        size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        bool valid = extra > 0 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k)
            valid = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            ++units;
            ++i;
        } else {
            units += extra == 3 ? 2 : 1;
            i += extra + 1;
        }
    }
    return units;
}

} // namespace

struct MemoryRegistry::Impl : RegistryData {};

namespace {

std::vector<uint8_t> DwordBytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// An open key: a path into the shared registry data. A key deleted while open fails every call.
class MemoryKey : public RegistryKey {
public:
    MemoryKey(std::shared_ptr<RegistryData> impl, std::string id)
        : impl(std::move(impl)), id(std::move(id)) {}

    bool QueryValue(const std::string &name, void *data, uint32_t capacity,
                    uint32_t *size) override {
        std::lock_guard lock(impl->mutex);
        RegistryData::Key *key = impl->Find(id);
        if (!key)
            return false;
        auto entry = key->values.find(Lower(name));
        if (entry == key->values.end())
            return false;
        const std::vector<uint8_t> &bytes = entry->second.value.data;
        if (size)
            *size = static_cast<uint32_t>(bytes.size()); // also the needed size when too large
        if (bytes.size() > capacity || (!data && !bytes.empty()))
            return false;
        if (!bytes.empty())
            std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t *>(data));
        return true;
    }

    bool SetDword(const std::string &name, uint32_t value) override {
        std::lock_guard lock(impl->mutex);
        if (!impl->Find(id))
            return false;
        return impl->Set(id, name, RegistryValue{REG_DWORD, DwordBytes(value)});
    }

private:
    std::shared_ptr<RegistryData> impl;
    std::string id;
};

} // namespace

MemoryRegistry::MemoryRegistry() : impl(std::make_shared<Impl>()) {}
MemoryRegistry::~MemoryRegistry() = default;

std::unique_ptr<RegistryKey> MemoryRegistry::OpenKey(const std::string &path) {
    std::string id = KeyId(path);
    std::lock_guard lock(impl->mutex);
    if (!impl->Find(id))
        return nullptr;
    return std::make_unique<MemoryKey>(impl, id);
}

std::unique_ptr<RegistryKey> MemoryRegistry::CreateKey(const std::string &path) {
    std::string id = KeyId(path);
    std::lock_guard lock(impl->mutex);
    if (!impl->Create(id))
        return nullptr;
    return std::make_unique<MemoryKey>(impl, id);
}

bool MemoryRegistry::SetValue(const std::string &keyPath, const std::string &name,
                              RegistryValue value) {
    std::lock_guard lock(impl->mutex);
    return impl->Set(KeyId(keyPath), name, std::move(value));
}

bool MemoryRegistry::SetDwordValue(const std::string &keyPath, const std::string &name,
                                   uint32_t value) {
    return SetValue(keyPath, name, RegistryValue{REG_DWORD, DwordBytes(value)});
}

bool MemoryRegistry::GetValue(const std::string &keyPath, const std::string &name,
                              RegistryValue *value) const {
    std::lock_guard lock(impl->mutex);
    const RegistryData::Key *key = impl->Find(KeyId(keyPath));
    if (!key)
        return false;
    auto entry = key->values.find(Lower(name));
    if (entry == key->values.end())
        return false;
    if (value)
        *value = entry->second.value;
    return true;
}

void MemoryRegistry::DeleteValue(const std::string &keyPath, const std::string &name) {
    std::lock_guard lock(impl->mutex);
    impl->EraseValue(KeyId(keyPath), name);
}

void MemoryRegistry::DeleteKey(const std::string &keyPath) {
    std::lock_guard lock(impl->mutex);
    impl->EraseKey(KeyId(keyPath));
}

bool MemoryRegistry::KeyExists(const std::string &keyPath) const {
    std::lock_guard lock(impl->mutex);
    return impl->Find(KeyId(keyPath)) != nullptr;
}

RegistryUsage MemoryRegistry::Usage() const {
    std::lock_guard lock(impl->mutex);
    return impl->Usage();
}

// ---- .reg text -------------------------------------------------------------------------------

namespace {

// A value operation applies to the key of the CreateKeyOp before it: values follow their key line
// with no key deleted in between. So the key path is stored once per key line, never once per
// value, and found once per key line when the operations are applied.
struct CreateKeyOp {
    std::string id;
};
struct DeleteKeyOp {
    std::string id;
};
struct SetValueOp {
    std::string name;
    RegistryValue value;
};
struct DeleteValueOp {
    std::string name;
};
using RegOp = std::variant<CreateKeyOp, DeleteKeyOp, SetValueOp, DeleteValueOp>;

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

// UTF-8 text to UTF-16LE bytes; a byte that does not start a valid UTF-8 sequence is taken as
// the Latin-1 character of that value.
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
        uint32_t cp = extra ? c & (0x3F >> extra) : c;
        bool valid = extra > 0 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            put(c);
            ++i;
        } else if (cp >= 0x10000) {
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

// File bytes to UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16LE (with its mark) is
// converted.
bool DecodeFileText(const std::string &raw, std::string *text, std::string *error) {
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *text = raw.substr(3);
        return true;
    }
    if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF &&
        static_cast<uint8_t>(raw[1]) == 0xFE) {
        if (raw.size() % 2 != 0) {
            *error = "UTF-16 text with an odd number of bytes";
            return false;
        }
        text->clear();
        for (size_t i = 2; i < raw.size(); i += 2) {
            uint32_t unit = static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8;
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size()) {
                uint32_t low = static_cast<uint8_t>(raw[i + 2]) | static_cast<uint8_t>(raw[i + 3])
                                                                      << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    AppendUtf8(*text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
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

bool ParseHexNumber(const std::string &digits, size_t maxDigits, uint32_t *value) {
    if (digits.empty() || digits.size() > maxDigits)
        return false;
    uint32_t v = 0;
    for (char c : digits) {
        if (!IsHex(c))
            return false;
        v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *value = v;
    return true;
}

// A quoted text starting at text[pos] == '"', with the escapes \\ and \". On success `pos` is
// just past the closing quote.
bool ParseQuoted(const std::string &text, size_t &pos, std::string *out, std::string *error) {
    out->clear();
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
            c = text[++pos];
        }
        *out += c;
    }
    *error = "quoted text without its closing quote";
    return false;
}

bool ParseHexBytes(const std::string &list, std::vector<uint8_t> *bytes, std::string *error) {
    bytes->clear();
    std::string trimmed = Trim(list);
    if (trimmed.empty())
        return true;
    std::stringstream stream(trimmed);
    std::string token;
    std::vector<std::string> tokens;
    while (std::getline(stream, token, ','))
        tokens.push_back(Trim(token));
    // std::getline yields no empty token after a final comma, so "aa,bb," is two bytes.
    for (const std::string &t : tokens) {
        uint32_t value;
        if (!ParseHexNumber(t, 2, &value)) {
            *error = "bad byte '" + t.substr(0, 8) + "' in a hex value";
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(value));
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
    std::string lower = Lower(data);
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
        return ParseHexBytes(data.substr(4), &value->data, error);
    }
    if (lower.rfind("hex(", 0) == 0) {
        size_t close = data.find("):");
        uint32_t type;
        if (close == std::string::npos || !ParseHexNumber(data.substr(4, close - 4), 8, &type)) {
            *error = "a hex(N) value needs a hex type number and '):'";
            return false;
        }
        value->type = type;
        return ParseHexBytes(data.substr(close + 2), &value->data, error);
    }
    *error = "unknown value type (expected \"text\", dword:, hex:, hex(N): or -)";
    return false;
}

// A key path of a [...] line: HKEY_LOCAL_MACHINE\path or HKLM\path; the id of the path below it.
bool ParseKeyPath(const std::string &full, std::string *id, std::string *error) {
    size_t slash = full.find('\\');
    std::string root = Lower(Trim(full.substr(0, slash)));
    if (root != "hkey_local_machine" && root != "hklm") {
        *error = "key '" + full.substr(0, 80) +
                 "' is outside HKEY_LOCAL_MACHINE; only local-machine keys are held";
        return false;
    }
    *id = slash == std::string::npos ? std::string() : KeyId(full.substr(slash + 1));
    if (id->empty()) {
        *error = "key names no path below HKEY_LOCAL_MACHINE";
        return false;
    }
    std::vector<std::string> parts;
    return SplitKeyId(*id, &parts, error);
}

bool ParseRegText(const std::string &fileText, std::vector<RegOp> *ops, std::string *error) {
    std::string text;
    std::string what;
    auto fail = [error](size_t line, const std::string &message) {
        *error = "line " + std::to_string(line) + ": " + message;
        return false;
    };
    if (!DecodeFileText(fileText, &text, &what))
        return fail(1, what);

    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }

    size_t i = 0;
    while (i < lines.size() && Trim(lines[i]).empty())
        ++i;
    if (i == lines.size())
        return fail(1, "empty file: expected REGEDIT4 or Windows Registry Editor Version 5.00");
    std::string header = Trim(lines[i]);
    bool unicode;
    if (header == "Windows Registry Editor Version 5.00")
        unicode = true;
    else if (header == "REGEDIT4")
        unicode = false;
    else
        return fail(i + 1, "expected the header REGEDIT4 or Windows Registry Editor Version 5.00");

    bool inKey = false; // a key line opened the values that follow
    for (++i; i < lines.size(); ++i) {
        size_t lineNumber = i + 1;
        std::string line = Trim(lines[i]);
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
        if (Lower(data).rfind("hex", 0) == 0) {
            while (!data.empty() && data.back() == '\\') {
                data.pop_back();
                if (++i >= lines.size())
                    return fail(lineNumber, "hex value continued past the end of the file");
                data += Trim(lines[i]);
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

} // namespace

bool MemoryRegistry::LoadRegText(const std::string &text, std::string *error) {
    std::vector<RegOp> ops;
    std::string message;
    if (!ParseRegText(text, &ops, &message)) {
        if (error)
            *error = message;
        return false;
    }
    std::lock_guard lock(impl->mutex);
    RegistryData::Key *key = nullptr; // of the last key line
    for (auto &op : ops) {
        if (auto *create = std::get_if<CreateKeyOp>(&op)) {
            key = impl->Create(create->id); // never null: the path was checked when parsed
        } else if (auto *del = std::get_if<DeleteKeyOp>(&op)) {
            impl->EraseKey(del->id);
            key = nullptr;
        } else if (auto *set = std::get_if<SetValueOp>(&op)) {
            if (key) {
                std::string lower = Lower(set->name);
                key->values[lower] =
                    RegistryData::Entry{std::move(set->name), std::move(set->value)};
            }
        } else if (auto *delValue = std::get_if<DeleteValueOp>(&op)) {
            if (key)
                key->values.erase(Lower(delValue->name));
        }
    }
    return true;
}

bool MemoryRegistry::LoadRegFile(const std::string &path, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (file) {
        std::ostringstream content;
        content << file.rdbuf();
        if (!file.bad())
            text = content.str();
    }
    if (!file || file.bad()) {
        if (error)
            *error = "registry file '" + path + "' cannot be read";
        return false;
    }
    std::string message;
    if (!LoadRegText(text, &message)) {
        if (error)
            *error = "registry file '" + path + "', " + message;
        return false;
    }
    return true;
}

namespace {

struct DefaultRegistryHolder {
    MemoryRegistry registry;
    std::string error;

    DefaultRegistryHolder() {
        const char *path = std::getenv("QUVIRA_REGISTRY");
        if (!path || !*path)
            return;
        if (!registry.LoadRegFile(path, &error))
            std::fprintf(stderr, "quvira: %s; the registry starts empty\n", error.c_str());
    }
};

DefaultRegistryHolder &Holder() {
    static DefaultRegistryHolder holder;
    return holder;
}

} // namespace

MemoryRegistry &DefaultRegistry() { return Holder().registry; }

const std::string &DefaultRegistryError() { return Holder().error; }

} // namespace quvira::platform
