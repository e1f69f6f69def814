// SPDX-License-Identifier: MIT
// quvira's command-line parsers on their own: whole command lines without exiting, picture lists
// checked against the picture count before they are expanded, and file-name patterns.
#include "tools/command_line.h"

#include <gtest/gtest.h>

namespace quvira::tools {
namespace {

// Calls the parser directly, so a refusal comes back as false with a text in error, and many lines
// can be tried in one process.
TEST(CommandLineParse, WholeLinesGiveTheCommandOrAnErrorWithoutExiting) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        // Compared whole when the line is accepted, but only as a prefix of the error when it is
        // refused. It is empty for --version and --help, which stand without a command.
        std::string command; // or the error's start
    };
    // Options belong to their command: -o is accepted for develop and unknown to pull. A switch
    // such as --json refuses a value even when it is joined with '='.
    const Case cases[] = {
        {{"pull", "--out", "x", "--only=1-3"}, true, "pull"},
        {{"develop", "a.k02", "-o", "a.png"}, true, "develop"},
        {{"info", "--json", "--", "--json"}, true, "info"},
        {{"--version"}, true, ""},
        {{"--help"}, true, ""},
        {{}, false, "which command?"},
        {{"--version", "x"}, false, "unexpected argument 'x'"},
        {{"frobnicate"}, false, "unknown command 'frobnicate'"},
        {{"pull", "-o", "x"}, false, "unknown option '-o'"},
        {{"develop", "a", "-o"}, false, "option -o needs a value"},
        {{"info", "--json=1"}, false, "option --json takes no value"},
        {{"tuning", "--help", "--help"}, false, "option --help given twice"},
    };
    for (const Case &c : cases) {
        ParsedArguments parsed;
        std::string error;
        EXPECT_EQ(ParseArguments(c.args, &parsed, &error), c.ok) << c.command;
        if (c.ok) {
            EXPECT_EQ(parsed.command, c.command);
        } else {
            EXPECT_EQ(error.rfind(c.command, 0), 0u) << error;
        }
    }
    ParsedArguments parsed;
    std::string error;
    // After "--" everything is an operand. The second --json is therefore neither a repeated
    // option nor an error, and it turns up in Operands while Has reports the first.
    ASSERT_TRUE(ParseArguments({"info", "--json", "--", "--json"}, &parsed, &error));
    EXPECT_TRUE(parsed.line.Has("--json"));
    EXPECT_EQ(parsed.line.Operands(), std::vector<std::string>{"--json"});
    ASSERT_TRUE(ParseArguments({"develop", "a.k02", "-o", "a.png"}, &parsed, &error));
    EXPECT_EQ(parsed.line.Value("-o"), "a.png");
    EXPECT_FALSE(parsed.line.Has("--out")) << "-o and --out are different options";
}

// Errors quote what the user typed with control characters escaped, so each stays one line and
// passes no terminal escape through.
TEST(CommandLineParse, ErrorsEscapeControlCharactersOfTheArguments) {
    const std::vector<std::vector<std::string>> lines = {
        {"--\x8a\x9ers=\n", "n"},
        {"pull\x1b[2J"},
        {"pull", "--bo\ngus"},
        {"--version", "a\rb"},
        {"pull", "--out", "x", "--only", "1\n-2"},
    };
    for (const auto &args : lines) {
        ParsedArguments parsed;
        std::string error;
        bool ok = ParseArguments(args, &parsed, &error);
        // ParseArguments may accept a list without looking into it, so the value goes on to
        // ParsePictureList, and whichever parser refuses supplies the error to check.
        if (ok && parsed.line.Has("--only")) {
            std::vector<PictureRange> ranges;
            ok = ParsePictureList(parsed.line.Value("--only"), &ranges, &error);
        }
        ASSERT_FALSE(ok) << args.front();
        // The cast matters where char is signed: a byte such as 0x8a would be negative there and
        // wrongly count as below 0x20.
        for (const char c : error)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                << "raw control character in: " << error;
    }
}

// A list is checked against the pictures that exist before anything is expanded, so a few
// bytes of huge ranges cost nothing, and memory follows the picture count.
TEST(PictureList, CheckedAgainstTheCountBeforeExpanding) {
    struct Case {
        std::string list;
        uint32_t count;
        std::vector<uint32_t> numbers; // empty: refused
        std::string error;
    };
    std::string hugeRanges;
    // Gives "1-999999999,2-999999999," and so on up to 300. Expanded before the check, that would
    // be about 300 billion numbers.
    for (int i = 0; i < 300; ++i)
        hugeRanges += (i ? "," : "") + std::to_string(i + 1) + "-999999999";
    // Accepted lists come back sorted and without duplicates: "6,2,5-6" gives 2, 5, 6. A refusal
    // names the lowest missing picture, not the first one typed: with 5 pictures, "9,3-12,20"
    // fails on 6, which lies inside 3-12.
    const Case cases[] = {
        {"6,2,5-6", 7, {2, 5, 6}, ""},
        {"3-3,1", 3, {1, 3}, ""},
        {"1-999999999", 3, {}, "there is no picture 4: the camera holds 3"},
        {hugeRanges, 7, {}, "there is no picture 8: the camera holds 7"},
        {"9,3-12,20", 5, {}, "there is no picture 6: the camera holds 5"},
        {"1", 0, {}, "there is no picture 1: the camera holds 0"},
    };
    for (const Case &c : cases) {
        std::vector<PictureRange> ranges;
        std::string error;
        // Parsing judges the form alone and must accept ranges far beyond the camera's count,
        // which only ExpandPictureList is given.
        ASSERT_TRUE(ParsePictureList(c.list, &ranges, &error)) << error;
        std::vector<uint32_t> numbers;
        EXPECT_EQ(ExpandPictureList(ranges, c.count, &numbers, &error), c.error.empty())
            << c.list.substr(0, 40);
        // Checked for refused lists too: they must leave numbers empty, with no partial result.
        EXPECT_EQ(numbers, c.numbers);
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
    }
    // Nine digits are accepted above and ten are refused here, although 1234567890 would still fit
    // in a uint32_t.
    for (const char *bad : {"0", "5-3", "2,,3", "", "1-", "-4", "1234567890", "a"}) {
        std::vector<PictureRange> ranges;
        std::string error;
        EXPECT_FALSE(ParsePictureList(bad, &ranges, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(NamePattern, NumbersFillTheFieldsAndBadPatternsAreRefused) {
    struct Case {
        std::string pattern;
        uint32_t number;
        std::string name;
    };
    // A plain %n pads to four digits and %2n to two. The width is a minimum, so 12345 and the 42
    // in %1n are written in full. "%%" gives one percent sign.
    const Case cases[] = {
        {"pic-%n", 7, "pic-0007"},        {"%n", 12345, "12345"},
        {"holiday_%2n", 3, "holiday_03"}, {"x%1n-%6n", 42, "x42-000042"},
        {"100%%-%n", 1, "100%-0001"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_TRUE(CheckNamePattern(c.pattern, &error)) << c.pattern << ": " << error;
        EXPECT_EQ(ExpandNamePattern(c.pattern, c.number), c.name);
    }
    // "%%n" is refused because it is a literal percent sign followed by an n, which leaves no
    // number field. Widths 0 and 10 are out of range, and a backslash is refused on every
    // platform, just like a slash.
    for (const char *bad :
         {"", "pic", "%%n", "a/%n", "a\\%n", "%0n", "%10n", "%d", "%", "p%n%", "%n\n"}) {
        std::string error;
        EXPECT_FALSE(CheckNamePattern(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace quvira::tools
