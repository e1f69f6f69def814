// SPDX-License-Identifier: MIT
// The in-memory registry: its key store, and the .reg loader that applies a parsed file to it.
#include "platform/memory_registry.h"

#include "platform/file_read.h"
#include "platform/reg_file.h"
#include "platform/registry_names.h"
#include "platform/utf16.h"

namespace quvira::platform {

namespace {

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
        key->values[LowerAscii(name)] = Entry{name, std::move(value)};
        return true;
    }
    void EraseValue(const std::string &id, const std::string &name) {
        if (Key *key = Find(id))
            key->values.erase(LowerAscii(name));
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

} // namespace

struct MemoryRegistry::Impl : RegistryData {};

namespace {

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
        auto entry = key->values.find(LowerAscii(name));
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
    auto entry = key->values.find(LowerAscii(name));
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
                std::string lower = LowerAscii(set->name);
                key->values[lower] =
                    RegistryData::Entry{std::move(set->name), std::move(set->value)};
            }
        } else if (auto *delValue = std::get_if<DeleteValueOp>(&op)) {
            if (key)
                key->values.erase(LowerAscii(delValue->name));
        }
    }
    return true;
}

bool MemoryRegistry::LoadRegFile(const std::string &path, std::string *error) {
    std::string text;
    uint64_t size = 0;
    std::string why;
    const FileRead read = ReadSmallFile(path, kMaxRegFileSize, &text, &size, &why);
    if (read != FileRead::Done) {
        if (error)
            *error = "registry file '" + path + "' " +
                     (read == FileRead::TooLarge
                          ? "holds " + std::to_string(size) + " bytes, more than the " +
                                std::to_string(kMaxRegFileSize) +
                                " a registry file may hold (an export of the camera's keys " +
                                "takes a few kilobytes)"
                          : why);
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

} // namespace quvira::platform
