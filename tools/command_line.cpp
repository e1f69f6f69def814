// SPDX-License-Identifier: MIT
// Parsing of quvira's options, sizes, numbers and picture lists.
#include "tools/command_line.h"

#include "decode/stored_format.h"

#include <algorithm>
#include <set>

#include "text/names.h"

namespace quvira::tools {

namespace {

// Text from the command line in quotes, with control characters escaped, so that an error stays
// one line and passes no terminal escapes through.
std::string Quoted(const std::string &text) { return text::QuotedName(text); }

// Empty text counts as no number, which is how "x480", "3-" and the gap in "1,,2" get refused by
// the parsers below.
bool AllDigits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of at most nine digits, so it never overflows.
bool SmallNumber(const std::string &text, uint32_t *value) {
    // The digit test has to come before std::stoul, which would skip leading spaces, accept a
    // sign, and throw on text without digits. The limit counts characters, so leading zeros use it
    // up: "0000000001" is refused. The largest result, 999999999, fits in 32 bits.
    if (!AllDigits(text) || text.size() > 9)
        return false;
    *value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

} // namespace

// Walks the arguments once, looking up each option in `rules` and storing it under the rule's long
// name whichever spelling was typed. It adds to the members without clearing them, so it expects a
// fresh object, which ParseArguments provides. After a failure the options and operands read so
// far stay stored.
bool CommandLine::Parse(const std::vector<std::string> &args, const std::vector<OptionRule> &rules,
                        std::string *error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" and an empty argument are too short to be options and become operands. Once
        // "--" has been seen, even "--out" is an operand.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed; a second one meets the test above and is kept as an
        // operand.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // Only a double-dash argument is split, at its first '=': "--out=a=b" gives the name
        // "--out" and the value "a=b". "-o=x" stays whole and so matches no rule.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto rule = std::find_if(rules.begin(), rules.end(), [&](const OptionRule &s) {
            return s.name == name || (!s.shortName.empty() && s.shortName == name);
        });
        if (rule == rules.end()) {
            *error = "unknown option " + Quoted(name);
            return false;
        }
        // The long name is the key, so "-q --quiet" counts as the same option given twice.
        if (values.count(rule->name)) {
            *error = "option " + rule->name + " given twice";
            return false;
        }
        // The flag, not the text of `value`, tells whether a value was attached: "--out=" passes
        // here as an explicitly empty value and does not consume the next argument.
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                *error = "option " + rule->name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so in "--out --force" the value
            // of --out is "--force". Advancing `i` keeps the loop from reading it again as an
            // option.
            value = args[++i];
        } else if (!rule->takesValue && inlineValue) {
            *error = "option " + rule->name + " takes no value";
            return false;
        }
        // An option without a value is stored with empty text; its presence in the map is what Has
        // tests.
        values[rule->name] = value;
        spellings[rule->name] = name;
    }
    return true;
}

// Takes the rule's long name, and returns that name unchanged when the option was not given.
std::string CommandLine::Spelling(const std::string &name) const {
    auto it = spellings.find(name);
    return it == spellings.end() ? name : it->second;
}

// The fallback covers absence only. An option given as "--registry=" yields empty text, which lets
// SelectCamera refuse it instead of using the environment's value.
std::string CommandLine::Value(const std::string &name, const std::string &fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// Splits at the first lowercase 'x'. In "640x480x2" the second half is "480x2", which is not all
// digits, so it fails. Sizes the camera does not make, such as 1x1, pass here; IsCameraSize is the
// separate test for those. The outputs are written only on success.
bool ParseSize(const std::string &text, uint32_t *width, uint32_t *height, std::string *error) {
    const size_t x = text.find('x');
    uint32_t w = 0, h = 0;
    if (x == std::string::npos || !SmallNumber(text.substr(0, x), &w) ||
        !SmallNumber(text.substr(x + 1), &h) || w == 0 || h == 0) {
        *error = Quoted(text) + " is not a size such as 640x480";
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

bool IsCameraSize(uint32_t width, uint32_t height) {
    return ResolutionModeOfSize(width, height).has_value();
}

// SmallNumber's nine-digit limit applies before the range, so a `high` above 999999999 cannot be
// reached.
bool ParseNumber(const std::string &text, uint32_t low, uint32_t high, uint32_t *value,
                 std::string *error) {
    uint32_t n = 0;
    if (!SmallNumber(text, &n) || n < low || n > high) {
        *error = Quoted(text) + " is not a number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    *value = n;
    return true;
}

// Cuts the text at commas and turns each item into a range: "1,3-5" becomes {1,1} and {3,5}.
// Results gather in a local list, so `ranges` is untouched on failure.
bool ParsePictureList(const std::string &text, std::vector<PictureRange> *ranges,
                      std::string *error) {
    std::vector<PictureRange> parsed;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        uint32_t first = 0, last = 0;
        bool ok;
        if (dash == std::string::npos)
            ok = SmallNumber(item, &first) && (last = first, true);
        else
            ok = SmallNumber(item.substr(0, dash), &first) &&
                 SmallNumber(item.substr(dash + 1), &last);
        // Refuses picture 0 and backward ranges such as "5-3". Empty text or a trailing comma
        // leaves an empty item, which also ends here, as does "1-2-3", whose part after the first
        // dash is "2-3".
        if (!ok || first == 0 || last < first) {
            *error = Quoted(item) + " in " + Quoted(text) +
                     " is not a picture number from 1 or a range such as 3-5";
            return false;
        }
        parsed.push_back({first, last});
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *ranges = std::move(parsed);
    return true;
}

bool ExpandPictureList(const std::vector<PictureRange> &ranges, uint32_t count,
                       std::vector<uint32_t> *numbers, std::string *error) {
    // The smallest number beyond the pictures, so the message names the first one missing.
    uint32_t beyond = 0;
    for (const PictureRange &range : ranges)
        if (range.last > count) {
            // With 10 pictures, the range 8-11 is first missing 11 and 12-14 is first missing 12,
            // so 11 is reported whatever order they were given in.
            const uint32_t missing = std::max(range.first, count + 1);
            beyond = beyond == 0 ? missing : std::min(beyond, missing);
        }
    // This must come before the marking below, which uses range numbers as indexes into a table
    // that ends at `count`.
    if (beyond != 0) {
        *error = "there is no picture " + std::to_string(beyond) + ": the camera holds " +
                 std::to_string(count);
        return false;
    }
    // One mark per picture, indexed by its number, with slot 0 unused. Overlapping ranges set the
    // same mark, and reading the marks upwards gives sorted numbers without repeats: "3-5,4,1"
    // becomes 1, 3, 4, 5.
    std::vector<bool> chosen(size_t(count) + 1, false);
    for (const PictureRange &range : ranges)
        for (uint32_t n = range.first; n <= range.last; ++n)
            chosen[n] = true;
    numbers->clear();
    for (uint32_t n = 1; n <= count; ++n)
        if (chosen[n])
            numbers->push_back(n);
    return true;
}

namespace {

// "%n" or "%Wn" at `pattern[i]` (which is '%'): the width and the length of the field.
bool NumberField(const std::string &pattern, size_t i, int *width, size_t *length) {
    // Accepts a single width digit from 1 to 9, so "%0n" and "%12n" are not fields. The length
    // includes the '%': 2 for "%n", 3 for "%6n". Both outputs are left alone when there is no
    // field.
    size_t j = i + 1;
    int w = 0;
    if (j < pattern.size() && pattern[j] >= '1' && pattern[j] <= '9')
        w = pattern[j++] - '0';
    if (j < pattern.size() && pattern[j] == 'n') {
        *width = w ? w : 4;
        *length = j + 1 - i;
        return true;
    }
    return false;
}

} // namespace

bool CheckNamePattern(const std::string &pattern, std::string *error) {
    bool hasNumber = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // The cast matters where char is signed: bytes above 0x7F, as in UTF-8 names, would
        // otherwise be negative and be refused as control characters.
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) {
            *error = Quoted(pattern) + " may not hold a folder separator or control character";
            return false;
        }
        if (c != '%')
            continue;
        // Steps over the second '%' so that it cannot start a field: "%%n" is a percent sign and
        // an n, and does not count as the picture number.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        int width = 0;
        size_t length = 0;
        if (!NumberField(pattern, i, &width, &length)) {
            *error = Quoted(pattern) + ": '%' must start %n, %2n ... %9n (the picture number) " +
                     "or %% (a percent sign)";
            return false;
        }
        hasNumber = true;
        // The loop's own ++i supplies the last step: "%4n" at index 0 moves `i` to 2, and the next
        // pass starts at 3.
        i += length - 1;
    }
    if (!hasNumber) {
        *error = Quoted(pattern) + " must hold %n, the picture number, so each picture gets " +
                 "its own name";
        return false;
    }
    if (pattern == "." || pattern == "..") {
        *error = Quoted(pattern) + " is not a file name";
        return false;
    }
    return true;
}

// Scans by the same rules as CheckNamePattern, so the two must change together. "a%2n" gives "a07"
// for picture 7 and "a123" for picture 123, because the width is a minimum and never cuts digits.
// A '%' that starts no field would be dropped, hence the need for a checked pattern.
std::string ExpandNamePattern(const std::string &pattern, uint32_t number) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        int width = 0;
        size_t length = 0;
        if (NumberField(pattern, i, &width, &length)) {
            std::string digits = std::to_string(number);
            if (digits.size() < size_t(width))
                digits.insert(0, size_t(width) - digits.size(), '0');
            out += digits;
            i += length - 1;
        }
    }
    return out;
}

namespace {

const std::vector<OptionRule> kDeviceOptions = {
    {"--device", true, ""}, {"--registry", true, ""}, {"--quiet", false, "-q"}};

// `rules` is a copy the function may extend. --help goes onto every command's list here, which is
// why the table below does not mention it.
std::vector<OptionRule> With(std::vector<OptionRule> rules, bool camera) {
    if (camera)
        rules.insert(rules.end(), kDeviceOptions.begin(), kDeviceOptions.end());
    rules.push_back({"--help", false, "-h"});
    return rules;
}

struct CommandEntry {
    std::string name;
    std::vector<OptionRule> options;
};

// The table that decides which commands exist and what each accepts; its order is the order of
// CommandNames. It is built on the first call and then kept, so pointers into it stay valid. The
// last argument of With adds the device options; develop goes without them and lists --registry
// itself. Its -o and --out are two separate rules, stored under separate names.
const std::vector<CommandEntry> &Commands() {
    static const std::vector<CommandEntry> commands = {
        {"info", With({{"--json", false, ""}}, true)},
        {"pull", With({{"--out", true, ""},
                       {"--format", true, ""},
                       {"--frames", false, ""},
                       {"--only", true, ""},
                       {"--force", false, ""},
                       {"--skip-existing", false, ""},
                       {"--new", false, ""},
                       {"--name", true, ""},
                       {"--fps", true, ""},
                       {"--quality", true, ""},
                       {"--threads", true, ""}},
                      true)},
        {"erase", With({{"--yes", false, ""}}, true)},
        {"live", With({{"--size", true, ""},
                       {"--count", true, ""},
                       {"--until-stopped", false, ""},
                       {"--out", true, ""},
                       {"--format", true, ""},
                       {"--quality", true, ""},
                       {"--fps", true, ""},
                       {"--force", false, ""},
                       {"--show", false, ""}},
                      true)},
        {"develop", With({{"--size", true, ""},
                          {"-o", true, ""},
                          {"--out", true, ""},
                          {"--format", true, ""},
                          {"--interpolation", true, ""},
                          {"--registry", true, ""},
                          {"--force", false, ""}},
                         false)},
        {"store", With({{"--size", true, ""},
                        {"--to", true, ""},
                        {"--raw", false, ""},
                        {"--clip", false, ""}},
                       false)},
        {"tuning", With({}, false)},
    };
    return commands;
}

} // namespace

const std::vector<std::string> &CommandNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const CommandEntry &entry : Commands())
            out.push_back(entry.name);
        return out;
    }();
    return names;
}

// The pointer leads into the static table, so the caller must not free it.
const std::vector<OptionRule> *CommandOptions(const std::string &command) {
    for (const CommandEntry &entry : Commands())
        if (entry.name == command)
            return &entry.options;
    return nullptr;
}

bool ParseArguments(const std::vector<std::string> &args, ParsedArguments *parsed,
                    std::string *error) {
    *parsed = ParsedArguments();
    if (args.empty()) {
        *error = "which command? (see quvira --help)";
        return false;
    }
    const std::string &first = args.front();
    // These words are recognised only in first place and must stand alone: "help pull" is an
    // error, while "pull --help" goes through the command's own options.
    if (first == "--help" || first == "-h" || first == "help" || first == "--version") {
        if (args.size() > 1) {
            *error = "unexpected argument " + Quoted(args[1]) + " after " + first;
            return false;
        }
        parsed->help = first != "--version";
        parsed->version = first == "--version";
        return true;
    }
    const std::vector<OptionRule> *rules = CommandOptions(first);
    if (!rules) {
        *error = "unknown command " + Quoted(first) + " (see quvira --help)";
        return false;
    }
    parsed->command = first;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Parse's message gains a pointer to the command's help. `parsed->command` is already set at
    // this point, even when this fails.
    if (!parsed->line.Parse(rest, *rules, error)) {
        *error += " (see quvira " + first + " --help)";
        return false;
    }
    // Help is noticed only after the whole line has parsed, so "pull --help --bogus" is still an
    // error.
    parsed->help = parsed->line.Has("--help");
    return true;
}

} // namespace quvira::tools
