// SPDX-License-Identifier: MIT
// The in-memory registry: keys and values, and loading .reg files.
#include "platform/memory_registry.h"
#include "tests/tools/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <new>

// Bytes allocated through operator new while `countAllocations` is set: how the loader's work
// grows with a file shows in what it allocates, without timing anything.
namespace {
std::atomic<bool> countAllocations{false};
std::atomic<size_t> allocatedBytes{0};
} // namespace

// GCC sees the free of memory from operator new and warns; these two are a matched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t size) {
    if (countAllocations)
        allocatedBytes += size;
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }

namespace quvira::platform {
namespace {

constexpr const char *kMain = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9";
constexpr const char *kColor = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR";

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

RegistryValue Get(const MemoryRegistry &registry, const char *key, const char *name) {
    RegistryValue value;
    EXPECT_TRUE(registry.GetValue(key, name, &value)) << key << " " << name;
    return value;
}

// A file that uses every form the loader knows, read back value by value.
TEST(RegFile, EveryValueFormReadsBack) {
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

    struct Case {
        const char *key;
        const char *name;
        uint32_t type;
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
        RegistryValue value = Get(registry, c.key, c.name);
        EXPECT_EQ(value.type, c.type) << c.name;
        EXPECT_EQ(value.data, c.data) << c.name;
    }
    EXPECT_FALSE(registry.GetValue(kMain, "Gone", nullptr));
    EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Other"));
    EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Other\\Sub"));
    EXPECT_TRUE(registry.KeyExists("software\\vorna")); // parents exist, names ignore case
}

TEST(RegFile, Regedit4StringsAreEightBitText) {
    MemoryRegistry registry;
    std::string error;
    ASSERT_TRUE(registry.LoadRegText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"s\"=\"d\"\n", &error))
        << error;
    EXPECT_EQ(Get(registry, "K", "s").data, Bytes({'d', 0}));
}

// Windows writes 5.00 files as UTF-16LE with a byte-order mark; a UTF-8 mark also occurs.
TEST(RegFile, ByteOrderMarks) {
    const std::string plain =
        "Windows Registry Editor Version 5.00\r\n[HKLM\\K]\r\n\"n\"=\"d\xC3\xA9\"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("Windows Registry Editor Version 5.00\r\n[HKLM\\K]\r\n\"n\"=\"d")) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += "\xE9";
    utf16 += '\0';
    utf16 += std::string("\"\0\r\0\n\0", 6);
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
        registry.SetDwordValue("Before", "kept", 1);
        std::string error;
        EXPECT_FALSE(registry.LoadRegText(c.text, &error)) << c.text;
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(registry.KeyExists("K")) << c.text;
        EXPECT_TRUE(registry.GetValue("Before", "kept", nullptr));
    }
}

// A file that sets one value at the end of a key path of `depth` name parts of `part` each.
std::string DeepKeyFile(size_t depth, const std::string &part, const std::string &valueName = "v") {
    std::string text = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE";
    text.reserve(text.size() + depth * (part.size() + 1) + valueName.size() + 32);
    for (size_t i = 0; i < depth; ++i)
        text += "\\" + part;
    text += "]\n\"" + valueName + "\"=dword:1\n";
    return text;
}

// Names and depths at Windows' limits load; one beyond is refused on its line, loading nothing.
// Limits count characters, so 255 two-byte characters make a valid key name.
TEST(RegFile, WindowsNameAndDepthLimits) {
    const std::string twoByte = "\xC3\xA9"; // é
    std::string wide255;
    for (int i = 0; i < 255; ++i)
        wide255 += twoByte;
    struct Case {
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
        EXPECT_EQ(registry.LoadRegText(c.text, &error), !c.refusedOn) << c.what << ": " << error;
        if (!c.refusedOn)
            continue;
        EXPECT_EQ(error.rfind(c.refusedOn, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        EXPECT_LT(error.size(), 200u) << c.what; // the error does not echo the whole path
        EXPECT_EQ(registry.Usage().keys, 1u) << c.what;
        EXPECT_TRUE(registry.GetValue("Before", "kept", nullptr)) << c.what;
    }
}

// Each key holds its own name part only: a path of 512 one-letter parts stores 512 keys and
// about 512 bytes of names, not the sum of every parent's full path (131,000 bytes here).
TEST(RegFile, MemoryGrowsWithTheFileNotWithTheSquareOfTheDepth) {
    const std::string text = DeepKeyFile(512, "k");
    MemoryRegistry registry;
    std::string error;
    ASSERT_TRUE(registry.LoadRegText(text, &error)) << error;
    RegistryUsage usage = registry.Usage();
    EXPECT_EQ(usage.keys, 512u);
    EXPECT_LE(usage.bytes, text.size());

    std::string deepest;
    for (int i = 0; i < 512; ++i)
        deepest += "K\\";
    deepest.pop_back();
    EXPECT_TRUE(registry.GetValue(deepest, "v", nullptr));
    EXPECT_TRUE(registry.OpenKey(deepest));
    registry.DeleteKey(deepest.substr(0, 2 * 256 - 1)); // the lower 256 levels go
    EXPECT_EQ(registry.Usage().keys, 255u);
    EXPECT_FALSE(registry.KeyExists(deepest));
}

// One more value under a key costs the same however deep the key is: the key's path is neither
// copied nor walked once per value. A key 512 levels deep with 40-letter names (20 KB of path)
// gets 200, then 2,000 values; were the path handled per value, each would add over 20 KB.
TEST(RegFile, AValueCostsTheSameUnderADeepKey) {
    auto allocatedLoading = [](size_t values) {
        std::string text = DeepKeyFile(kMaxKeyDepth, std::string(40, 'k'));
        for (size_t i = 0; i < values; ++i)
            text += "\"v" + std::to_string(i) + "\"=dword:1\n";
        MemoryRegistry registry;
        std::string error;
        allocatedBytes = 0;
        countAllocations = true;
        bool loaded = registry.LoadRegText(text, &error);
        countAllocations = false;
        EXPECT_TRUE(loaded) << error;
        return allocatedBytes.load();
    };
    const size_t few = allocatedLoading(200);
    const size_t many = allocatedLoading(2000);
    ASSERT_GT(many, few);
    EXPECT_LT((many - few) / 1800, 2048u) << "bytes allocated per value";
}

// The same limits hold for keys made through the interface: nothing is created beyond them.
TEST(RegistryKeys, PathsBeyondTheLimitsAreRefused) {
    std::string tooDeep;
    for (size_t i = 0; i <= kMaxKeyDepth; ++i)
        tooDeep += "k\\";
    const std::string longName(kMaxKeyNameLength + 1, 'n');
    MemoryRegistry registry;
    EXPECT_EQ(registry.CreateKey(tooDeep), nullptr);
    EXPECT_EQ(registry.CreateKey("SOFTWARE\\" + longName), nullptr);
    EXPECT_FALSE(registry.SetDwordValue(tooDeep, "v", 1));
    EXPECT_FALSE(registry.SetDwordValue("SOFTWARE", std::string(kMaxValueNameLength + 1, 'v'), 1));
    EXPECT_EQ(registry.Usage().keys, 0u);

    auto key = registry.CreateKey(kMain);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->SetDword(std::string(kMaxValueNameLength + 1, 'v'), 1));
    EXPECT_TRUE(key->SetDword(std::string(kMaxValueNameLength, 'v'), 1));
}

TEST(RegFile, OutsideLocalMachineSaysSo) {
    MemoryRegistry registry;
    std::string error;
    EXPECT_FALSE(registry.LoadRegText("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n", &error));
    EXPECT_NE(error.find("HKEY_LOCAL_MACHINE"), std::string::npos) << error;
}

TEST(RegFile, FileErrorsNameTheFile) {
    auto dir = std::filesystem::temp_directory_path() /
               ("quvira_reg_" + std::to_string(quvira::testing::ProcessId()));
    std::filesystem::create_directories(dir);
    auto bad = (dir / "bad.reg").string();
    std::ofstream(bad) << "REGEDIT4\n[HKLM\\K]\n\"a\"=dword:xyz\n";
    MemoryRegistry registry;
    std::string error;
    EXPECT_FALSE(registry.LoadRegFile(bad, &error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    auto missing = (dir / "missing.reg").string();
    EXPECT_FALSE(registry.LoadRegFile(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

TEST(RegistryKeys, QueryHonoursTheTrueCapacity) {
    MemoryRegistry registry;
    registry.SetValue(kColor, "C001", RegistryValue{REG_BINARY, Bytes({1, 2, 3, 4, 5})});
    auto key = registry.OpenKey(kColor);
    ASSERT_TRUE(key);
    uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint32_t size = 0;
    EXPECT_FALSE(key->QueryValue("C001", buffer, 4, &size)); // too large: data untouched
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(key->QueryValue("c001", buffer, 5, &size)); // names ignore case
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(buffer[5], 9);
    EXPECT_FALSE(key->QueryValue("C002", buffer, 8, &size));
}

TEST(RegistryKeys, OpenCreateSetAndDelete) {
    MemoryRegistry registry;
    EXPECT_EQ(registry.OpenKey(kMain), nullptr);
    auto created = registry.CreateKey(kMain);
    ASSERT_TRUE(created);
    EXPECT_TRUE(registry.KeyExists("SOFTWARE\\VORNA"));
    ASSERT_TRUE(created->SetDword("TWAIN_Open_Status", 58));
    RegistryValue value = Get(registry, kMain, "TWAIN_Open_Status");
    EXPECT_EQ(value.type, REG_DWORD);
    EXPECT_EQ(value.data, Bytes({58, 0, 0, 0}));

    auto opened = registry.OpenKey("\\software\\vorna\\kirnova\\tavrel9\\");
    ASSERT_TRUE(opened);
    registry.DeleteKey("SOFTWARE\\VORNA");
    EXPECT_FALSE(registry.KeyExists(kMain));
    uint8_t buffer[4];
    uint32_t size;
    EXPECT_FALSE(opened->QueryValue("TWAIN_Open_Status", buffer, 4, &size));
    EXPECT_FALSE(opened->SetDword("x", 1)); // a deleted key takes no values
}

// The default registry reads QUVIRA_REGISTRY on its first use in the process, so each of these
// tests needs a process of its own, as ctest gives it; run together, all but the first skip.
class DefaultRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool used = false;
        if (used)
            GTEST_SKIP() << "needs a fresh process: run through ctest or with --gtest_filter";
        used = true;
    }
};

TEST_F(DefaultRegistryTest, LoadsTheFileNamedByTheEnvironment) {
    auto path = std::filesystem::temp_directory_path() /
                ("quvira_default_" + std::to_string(quvira::testing::ProcessId()) + ".reg");
    std::ofstream(path) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9]\n"
                           "\"USB_ConnectOk\"=dword:00000064\n";
    quvira::testing::SetEnv("QUVIRA_REGISTRY", path.string());
    EXPECT_EQ(DefaultRegistryError(), "");
    EXPECT_EQ(Get(DefaultRegistry(), kMain, "USB_ConnectOk").data, Bytes({100, 0, 0, 0}));
    std::filesystem::remove(path);
}

TEST_F(DefaultRegistryTest, MalformedFileLeavesItEmptyWithTheError) {
    auto path = std::filesystem::temp_directory_path() /
                ("quvira_default_bad_" + std::to_string(quvira::testing::ProcessId()) + ".reg");
    std::ofstream(path) << "REGEDIT4\n[HKLM\\K]\n\"a\"=dword:1\n\"b\"=dwrd:2\n";
    quvira::testing::SetEnv("QUVIRA_REGISTRY", path.string());
    const std::string &error = DefaultRegistryError();
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    EXPECT_FALSE(DefaultRegistry().KeyExists("K"));
    std::filesystem::remove(path);
}

} // namespace
} // namespace quvira::platform
