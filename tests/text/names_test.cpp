// SPDX-License-Identifier: MIT
// Names as messages quote them: one line, no terminal escapes, text that is readable kept.
#include "text/names.h"

#include <gtest/gtest.h>

namespace quvira::text {
namespace {

TEST(QuotedName, OneLineWithoutTerminalEscapes) {
    const struct {
        std::string name, quoted;
    } cases[] = {
        {"plain.k02", "'plain.k02'"},
        {"new\nline", "'new\\nline'"},
        {"a\nb", "'a\\nb'"},
#ifdef _WIN32
        {std::string("a\nb\x1b[31mred\rc\td\x7f'q'\\"), "'a\\nb\\e[31mred\\rc\\td\\x7f\\'q\\'\\'"},
        {"C:\\Users\\q\\cam", "'C:\\Users\\q\\cam'"}, // the folder separator as it is
#else
        {std::string("a\nb\x1b[31mred\rc\td\x7f'q'\\"),
         "'a\\nb\\e[31mred\\rc\\td\\x7f\\'q\\'\\\\'"},
#endif
        {"caf\xc3\xa9 \xe6\x97\xa5", "'caf\xc3\xa9 \xe6\x97\xa5'"}, // UTF-8 stays
        {"c1\xc2\x9b"
         "2J",
         "'c1\\xc2\\x9b2J'"},               // C1 CSI escaped
        {"bad\xff\x80", "'bad\\xff\\x80'"}, // stray bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(QuotedName(c.name), c.quoted);
}

} // namespace
} // namespace quvira::text
