// SPDX-License-Identifier: MIT
// CommandLine: the options and operands of one quvira command, checked against what the command
// accepts, with one-line errors that name the offending argument; and the parsers of option
// values. Nothing here prints or exits, so every parser can be driven with any input.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quvira::tools {

struct OptionRule {
    std::string name;      // "--out"
    bool takesValue;       // --out DIR, or --out=DIR
    std::string shortName; // "-o", or empty
};

class CommandLine {
public:
    // Splits `args` (the arguments after the command name) into options and operands. "--"
    // ends the options. False with `error` for an option the command does not accept, a missing
    // value, or an option given twice.
    bool Parse(const std::vector<std::string> &args, const std::vector<OptionRule> &rules,
               std::string *error);

    bool Has(const std::string &name) const { return values.count(name) != 0; }
    // The option's value, or `fallback` when it was not given.
    std::string Value(const std::string &name, const std::string &fallback = "") const;
    // The exact spelling the user gave for an option ("-o" or "--out"), for messages.
    std::string Spelling(const std::string &name) const;
    const std::vector<std::string> &Operands() const { return operands; }

private:
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> spellings;
    std::vector<std::string> operands;
};

// The names of quvira's commands, in the order the overview lists them.
const std::vector<std::string> &CommandNames();
// The options `command` accepts (--help included); null for an unknown command.
const std::vector<OptionRule> *CommandOptions(const std::string &command);

// A whole quvira command line split into its command and that command's options and operands.
struct ParsedArguments {
    std::string command; // empty when only a program option (--help, --version) was given
    bool help = false;
    bool version = false;
    CommandLine line;
};

// Parses quvira's arguments (argv without the program name): a command and its options, or
// --help or --version alone. False with a one-line `error` for a missing or unknown command or
// an option line the command does not accept. Values of options are checked by the command.
bool ParseArguments(const std::vector<std::string> &args, ParsedArguments *parsed,
                    std::string *error);

// "640x480" and the like. False with `error` for anything else.
bool ParseSize(const std::string &text, uint32_t *width, uint32_t *height, std::string *error);
// Whether the camera and its pipeline make pictures of this size (640 x 480, 320 x 240,
// 160 x 120).
bool IsCameraSize(uint32_t width, uint32_t height);
// A whole decimal number in [low, high]. False with `error` for anything else.
bool ParseNumber(const std::string &text, uint32_t low, uint32_t high, uint32_t *value,
                 std::string *error);

// One item of a picture list: the numbers first ... last, from 1.
struct PictureRange {
    uint32_t first;
    uint32_t last;
};
// A list of picture numbers such as "1,3-5" (numbers from 1, ranges inclusive, in any order,
// repeats allowed) as its ranges, unexpanded, so that memory stays with the text's length. False
// with `error` for a malformed list.
bool ParsePictureList(const std::string &text, std::vector<PictureRange> *ranges,
                      std::string *error);
// The distinct numbers of `ranges`, sorted, once each range has been checked against the
// `count` pictures that exist: false with `error` naming the first number above `count`, before
// anything is expanded. Memory is bounded by `count`.
bool ExpandPictureList(const std::vector<PictureRange> &ranges, uint32_t count,
                       std::vector<uint32_t> *numbers, std::string *error);

// A file-name pattern for pulled pictures: "%n" stands for the picture number, zero-padded to
// four digits or to the width written between % and n ("%2n", "%6n"); "%%" is a percent sign.
// The pattern must hold %n, so that every picture gets its own name, and no folder separator.
// False with `error` for anything else.
bool CheckNamePattern(const std::string &pattern, std::string *error);
// `pattern` (checked by CheckNamePattern) with the picture `number` filled in.
std::string ExpandNamePattern(const std::string &pattern, uint32_t number);

} // namespace quvira::tools
