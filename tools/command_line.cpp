// SPDX-License-Identifier: MIT
// Parsing of quvira's options, sizes, numbers and picture lists.
#include "tools/command_line.h"

#include <algorithm>
#include <set>

namespace quvira::tools {

namespace {

bool AllDigits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of at most nine digits, so it never overflows.
bool SmallNumber(const std::string &text, uint32_t *value) {
    if (!AllDigits(text) || text.size() > 9)
        return false;
    *value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

} // namespace

bool CommandLine::Parse(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs,
                        std::string *error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec &s) {
            return s.name == name || (!s.shortName.empty() && s.shortName == name);
        });
        if (spec == specs.end()) {
            *error = "unknown option '" + name + "'";
            return false;
        }
        if (values.count(spec->name)) {
            *error = "option " + spec->name + " given twice";
            return false;
        }
        if (spec->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                *error = "option " + spec->name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!spec->takesValue && inlineValue) {
            *error = "option " + spec->name + " takes no value";
            return false;
        }
        values[spec->name] = value;
    }
    return true;
}

std::string CommandLine::Value(const std::string &name, const std::string &fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

bool ParseSize(const std::string &text, uint32_t *width, uint32_t *height, std::string *error) {
    const size_t x = text.find('x');
    uint32_t w = 0, h = 0;
    if (x == std::string::npos || !SmallNumber(text.substr(0, x), &w) ||
        !SmallNumber(text.substr(x + 1), &h) || w == 0 || h == 0) {
        *error = "'" + text + "' is not a size such as 640x480";
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

bool IsCameraSize(uint32_t width, uint32_t height) {
    return (width == 640 && height == 480) || (width == 320 && height == 240) ||
           (width == 160 && height == 120);
}

bool ParseNumber(const std::string &text, uint32_t low, uint32_t high, uint32_t *value,
                 std::string *error) {
    uint32_t n = 0;
    if (!SmallNumber(text, &n) || n < low || n > high) {
        *error = "'" + text + "' is not a number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    *value = n;
    return true;
}

bool ParseNumberList(const std::string &text, std::vector<uint32_t> *numbers, std::string *error) {
    std::set<uint32_t> chosen;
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
        if (!ok || first == 0 || last < first || last - first > 65535) {
            *error = "'" + item + "' in '" + text +
                     "' is not a picture number from 1 or a range such as 3-5";
            return false;
        }
        for (uint32_t n = first; n <= last; ++n)
            chosen.insert(n);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    numbers->assign(chosen.begin(), chosen.end());
    return true;
}

} // namespace quvira::tools
