// SPDX-License-Identifier: MIT
// The .reg file parser as the registry loads it: every value form, byte-order marks, malformed
// lines, Windows' limits and file errors.
#include "platform/memory_registry.h"
#include "tests/platform/registry_test_support.h"
#include "tests/tools/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quvira::platform {
namespace {

using testing::Bytes;
using testing::DeepKeyFile;
using testing::Get;
using testing::kColor;
using testing::kMain;

// A file that uses every form the loader knows, read back value by value.
TEST(RegFile, EveryValueFormReadsBack) {
    // Order matters here: "Gone" and the Other keys are first created and then removed by "=-" and
    // "[-...]", so finding them absent later proves the deletion worked. The trailing backslash on
    // "Long" carries its byte list onto the next line, whose leading spaces are skipped.
    const std::string text = "Windows Registry Editor Version 5.00\r\n"
                             "\r\n"
                             "; the camera's settings\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9]\r\n"
                             "\"USB_ConnectOk\"=\"d\"\r\n"
                             "\"HYNIX_HV7131D_Ver\"=dword:00000100\r\n"
                             "\"Short\"=dword:7\r\n"
                             "\"Raw\"=hex:01,ff,0A\r\n"
                             "\"Long\"=hex:10,11,12,\\\r\n"
                             "  13,14\r\n"
                             "\"Expand\"=hex(2):41,00,00,00\r\n"
                             "\"Quoted \\\"name\\\"\"=\"a\\\\b\\\"c\"\r\n"
                             "@=\"default\"\r\n"
                             "\"Empty\"=hex:\r\n"
                             "\"Gone\"=dword:1\r\n"
                             "\"Gone\"=-\r\n"
                             "[HKLM\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR]\r\n"
                             "\"V001\"=dword:ffffffff\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\Sub]\r\n"
                             "\"x\"=dword:1\r\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n";
    MemoryRegistry registry;
    std::string error;
    ASSERT_TRUE(registry.LoadRegText(text, &error)) << error;

    // Keys are written without the root name, because the registry looks them up relative to
    // HKEY_LOCAL_MACHINE whichever spelling, long or HKLM, the file used.
    struct Case {
        const char *key;
        const char *name;
        uint32_t type;
        // Numbers are stored low byte first: dword:00000100 is 0x100 and becomes 00 01 00 00.
        // Strings are unescaped before they are stored, so the file's "a\\b\"c" becomes the five
        // characters a\b"c, each two bytes wide, plus a two-byte terminator. Hex lists are kept
        // byte for byte with no terminator added.
        std::vector<uint8_t> data;
    } cases[] = {
        {kMain, "USB_ConnectOk", REG_SZ, Bytes({'d', 0, 0, 0})}, // UTF-16LE and its terminator
        {kMain, "HYNIX_HV7131D_Ver", REG_DWORD, Bytes({0x00, 0x01, 0, 0})},
        {kMain, "Short", REG_DWORD, Bytes({7, 0, 0, 0})},
        {kMain, "Raw", REG_BINARY, Bytes({0x01, 0xFF, 0x0A})},
        {kMain, "Long", REG_BINARY, Bytes({0x10, 0x11, 0x12, 0x13, 0x14})},
        {kMain, "Expand", 2, Bytes({0x41, 0, 0, 0})},
        {kMain, "Quoted \"name\"", REG_SZ, Bytes({'a', 0, '\\', 0, 'b', 0, '"', 0, 'c', 0, 0, 0})},
        {kMain, "", REG_SZ, Bytes({'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0})},
        {kMain, "Empty", REG_BINARY, {}},
        {kColor, "V001", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case &c : cases) {
        // Get records a failure itself when the value is missing and then returns an empty value,
        // so the loop goes on to the remaining cases.
        RegistryValue value = Get(registry, c.key, c.name);
        EXPECT_EQ(value.type, c.type) << c.name;
        EXPECT_EQ(value.data, c.data) << c.name;
    }
    // A null output pointer asks only whether the value exists.
    EXPECT_FALSE(registry.GetValue(kMain, "Gone", nullptr));
    // Removing a key takes its subkeys along: the file deletes Other, and Sub has to vanish with
    // it.
    EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Other"));
    EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Other\\Sub"));
    EXPECT_TRUE(registry.KeyExists("software\\vorna")); // parents exist, names ignore case
}

// The header decides how strings are stored. Under REGEDIT4 "d" is one byte and a one-byte zero,
// where the 5.00 header gives 64 00 00 00. The bare \n line ends also show that \r is not
// required.
TEST(RegFile, Regedit4StringsAreEightBitText) {
    MemoryRegistry registry;
    std::string error;
    ASSERT_TRUE(registry.LoadRegText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"s\"=\"d\"\n", &error))
        << error;
    EXPECT_EQ(Get(registry, "K", "s").data, Bytes({'d', 0}));
}

// Windows writes 5.00 files as UTF-16LE with a byte-order mark; a UTF-8 mark also occurs.
TEST(RegFile, ByteOrderMarks) {
    // C3 A9 is the UTF-8 form of U+00E9. It must be decoded to one character, not copied as two,
    // to match the UTF-16 text below.
    const std::string plain =
        "Windows Registry Editor Version 5.00\r\n[HKLM\\K]\r\n\"n\"=\"d\xC3\xA9\"\r\n";
    std::string utf16 = "\xFF\xFE";
    // ASCII characters become UTF-16LE by adding a zero byte after each. The loop stops before the
    // accented letter, which is two bytes in UTF-8 and cannot be widened this way; it is appended
    // by hand as E9 00.
    for (char c : std::string("Windows Registry Editor Version 5.00\r\n[HKLM\\K]\r\n\"n\"=\"d")) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += "\xE9";
    utf16 += '\0';
    // The length is given because the literal contains zero bytes: without it the string would end
    // after the quote and lose the line end.
    utf16 += std::string("\"\0\r\0\n\0", 6);
    // The same content without a mark, with the UTF-8 mark and as UTF-16LE must load to identical
    // bytes.
    for (const std::string &text : {plain, "\xEF\xBB\xBF" + plain, utf16}) {
        MemoryRegistry registry;
        std::string error;
        ASSERT_TRUE(registry.LoadRegText(text, &error)) << error;
        EXPECT_EQ(Get(registry, "K", "n").data, Bytes({'d', 0, 0xE9, 0, 0, 0}));
    }
}

// Every malformed line is refused with its line number, and nothing of the file is loaded.
TEST(RegFile, MalformedTextLoadsNothing) {
    const std::string header = "Windows Registry Editor Version 5.00\n";
    // The refused values sit just past a rule: 123456789 has nine hex digits where a dword holds
    // eight, and 234 does not fit in a byte. A continuation with nothing after it is reported on
    // the line where the value began. After [-HKLM\K] no key is open, so a value there is refused
    // as it is before the first key.
    struct Case {
        std::string text;
        const char *where;
    } cases[] = {
        {"", "line 1:"},
        {"REGEDIT5\n[HKLM\\K]\n", "line 1:"},
        {header + "[HKLM\\K]\n\"a\"=dword:1\nnonsense\n", "line 4:"},
        {header + "[HKLM\\K]\n\"a\"=dword:123456789\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=dword:12x\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=hex:1,234\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=hex:1,,2\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=hex(z):1\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=qword:1\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=\"open\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=\"x\" tail\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\\n\"=\"x\"\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\" \"x\"\n", "line 3:"},
        {header + "[HKLM\\K]\n\"a\"=hex:01,\\\n", "line 3:"},
        {header + "[HKLM\\K\n", "line 2:"},
        {header + "[HKEY_CURRENT_USER\\K]\n", "line 2:"},
        {header + "[HKEY_LOCAL_MACHINE]\n", "line 2:"},
        {header + "\"a\"=dword:1\n", "line 2:"},
        {header + "[-HKLM\\K]\n\"a\"=dword:1\n", "line 3:"},
        {"\xFF\xFEW", "line 1:"}, // UTF-16 with an odd byte count
    };
    for (const Case &c : cases) {
        MemoryRegistry registry;
        // A value from before the load shows that a refused file leaves existing content alone as
        // well as adding nothing.
        registry.SetDwordValue("Before", "kept", 1);
        std::string error;
        EXPECT_FALSE(registry.LoadRegText(c.text, &error)) << c.text;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the line number.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // Several cases open K, and one sets a good value in it, before the bad line, so this
        // fails if lines are applied as they are read.
        EXPECT_FALSE(registry.KeyExists("K")) << c.text;
        EXPECT_TRUE(registry.GetValue("Before", "kept", nullptr));
    }
}

// Names and depths at Windows' limits load; one beyond is refused on its line, loading nothing.
// Limits count characters, so 255 two-byte characters make a valid key name.
TEST(RegFile, WindowsNameAndDepthLimits) {
    // One character but two bytes: 255 of them take 510 bytes, which a limit counted in bytes
    // would refuse.
    const std::string twoByte = "\xC3\xA9"; // é
    std::string wide255;
    for (int i = 0; i < 255; ++i)
        wide255 += twoByte;
    struct Case {
        // Failures are labelled with this instead of the text, since the path of 40,000 levels
        // alone is 80,000 characters long.
        const char *what;
        std::string text;
        const char *refusedOn; // null when the file loads
    } cases[] = {
        {"512 levels", DeepKeyFile(512, "k"), nullptr},
        {"513 levels", DeepKeyFile(513, "k"), "line 2:"},
        {"40,000 levels", DeepKeyFile(40000, "k"), "line 2:"},
        {"key name of 255", DeepKeyFile(1, std::string(255, 'n')), nullptr},
        {"key name of 256", DeepKeyFile(3, std::string(256, 'n')), "line 2:"},
        {"key name of 255 two-byte characters", DeepKeyFile(1, wide255), nullptr},
        {"key name of 256 two-byte characters", DeepKeyFile(1, wide255 + twoByte), "line 2:"},
        {"value name of 16,383", DeepKeyFile(1, "k", std::string(16383, 'v')), nullptr},
        {"value name of 16,384", DeepKeyFile(1, "k", std::string(16384, 'v')), "line 3:"},
    };
    for (const Case &c : cases) {
        MemoryRegistry registry;
        registry.SetDwordValue("Before", "kept", 1);
        std::string error;
        // A null refusedOn means the load must succeed, so the negated pointer is the expected
        // result.
        EXPECT_EQ(registry.LoadRegText(c.text, &error), !c.refusedOn) << c.what << ": " << error;
        if (!c.refusedOn)
            continue;
        EXPECT_EQ(error.rfind(c.refusedOn, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        EXPECT_LT(error.size(), 200u) << c.what; // the error does not echo the whole path
        // Only "Before" may be counted. A path refused at level 513 must not leave its first 512
        // keys behind.
        EXPECT_EQ(registry.Usage().keys, 1u) << c.what;
        EXPECT_TRUE(registry.GetValue("Before", "kept", nullptr)) << c.what;
    }
}

TEST(RegFile, OutsideLocalMachineSaysSo) {
    MemoryRegistry registry;
    std::string error;
    // The root is well formed but unsupported, so the message has to name the one that is
    // accepted.
    EXPECT_FALSE(registry.LoadRegText("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n", &error));
    EXPECT_NE(error.find("HKEY_LOCAL_MACHINE"), std::string::npos) << error;
}

TEST(RegFile, FileErrorsNameTheFile) {
    // The process id keeps test processes running at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() /
               ("quvira_reg_" + std::to_string(quvira::testing::ProcessId()));
    std::filesystem::create_directories(dir);
    auto bad = (dir / "bad.reg").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the registry opens it.
    std::ofstream(bad) << "REGEDIT4\n[HKLM\\K]\n\"a\"=dword:xyz\n";
    MemoryRegistry registry;
    std::string error;
    EXPECT_FALSE(registry.LoadRegFile(bad, &error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    auto missing = (dir / "missing.reg").string();
    // The error string still holds the previous message, which names bad.reg. Finding the missing
    // path in it proves this call wrote its own.
    EXPECT_FALSE(registry.LoadRegFile(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    // The checks above are EXPECT, not ASSERT, so the folder is removed even when one of them
    // fails.
    std::filesystem::remove_all(dir);
}
} // namespace
} // namespace quvira::platform
