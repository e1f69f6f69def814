// SPDX-License-Identifier: MIT
// The .reg file parser: the text of a Windows .reg file (REGEDIT4 or "Windows Registry Editor
// Version 5.00", keys under HKEY_LOCAL_MACHINE) as the operations it asks of a registry, in file
// order. It changes no registry itself; MemoryRegistry::LoadRegText applies what it returns.
#pragma once

#include "platform/memory_registry.h"

#include <string>
#include <variant>
#include <vector>

namespace quvira::platform {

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

// Parses .reg file bytes into `ops`. On a malformed text, or a key or value name beyond Windows'
// limits, returns false with one line in `error` that names the line number and what is wrong.
bool ParseRegText(const std::string &fileText, std::vector<RegOp> *ops, std::string *error);

} // namespace quvira::platform
