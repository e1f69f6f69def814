// SPDX-License-Identifier: MIT
// CommandLine: the options and operands of one quvira command, checked against what the command
// accepts, with one-line errors that name the offending argument.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quvira::tools {

struct OptionSpec {
    std::string name;      // "--out"
    bool takesValue;       // --out DIR, or --out=DIR
    std::string shortName; // "-o", or empty
};

class CommandLine {
public:
    // Splits `args` (the arguments after the command name) into options and operands. "--"
    // ends the options. False with `error` for an option the command does not accept, a missing
    // value, or an option given twice.
    bool Parse(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs,
               std::string *error);

    bool Has(const std::string &name) const { return values.count(name) != 0; }
    // The option's value, or `fallback` when it was not given.
    std::string Value(const std::string &name, const std::string &fallback = "") const;
    const std::vector<std::string> &Operands() const { return operands; }

private:
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;
};

// "640x480" and the like. False with `error` for anything else.
bool ParseSize(const std::string &text, uint32_t *width, uint32_t *height, std::string *error);
// Whether the camera and its pipeline make pictures of this size (640 x 480, 320 x 240,
// 160 x 120).
bool IsCameraSize(uint32_t width, uint32_t height);
// A whole decimal number in [low, high]. False with `error` for anything else.
bool ParseNumber(const std::string &text, uint32_t low, uint32_t high, uint32_t *value,
                 std::string *error);
// A list of picture numbers such as "1,3-5" (numbers from 1, ranges inclusive, in any order,
// repeats allowed) as sorted distinct numbers. False with `error` for a malformed list.
bool ParseNumberList(const std::string &text, std::vector<uint32_t> *numbers, std::string *error);

} // namespace quvira::tools
