// SPDX-License-Identifier: MIT
// The in-memory registry: its key store, keys opened through the interface, and what its memory
// holds as keys get deep and many.
#include "platform/memory_registry.h"
#include "tests/platform/registry_test_support.h"
#include "tests/tools/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <new>

#include <malloc.h>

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
// Bytes allocated and live at most while `countAllocations` is set, as the allocator counts them.
std::atomic<long> liveBytes{0};
std::atomic<long> peakBytes{0};

namespace {
size_t UsableSize(void *memory) {
#ifdef _WIN32
    return _msize(memory);
#else
    return malloc_usable_size(memory);
#endif
}
void Released(void *memory) {
    if (countAllocations && memory)
        liveBytes -= long(UsableSize(memory));
    std::free(memory);
}
} // namespace

void *operator new(std::size_t size) {
    if (void *memory = std::malloc(size ? size : 1)) {
        if (countAllocations) {
            allocatedBytes += size;
            const long live = liveBytes += long(UsableSize(memory));
            long peak = peakBytes;
            while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
            }
        }
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void *memory) noexcept { Released(memory); }
void operator delete(void *memory, std::size_t) noexcept { Released(memory); }

namespace quvira::platform {
namespace {

using testing::Bytes;
using testing::DeepKeyFile;
using testing::Get;
using testing::kColor;
using testing::kMain;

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

} // namespace
} // namespace quvira::platform

namespace quvira::platform {
namespace {

// The largest file the loader takes, one binary value of 24-byte lines as regedit exports it,
// costs at most four times its size at the peak (the file's bytes, the value being gathered and
// the value held); a file one byte larger is refused before it is read.
TEST(RegFile, TheLargestFileLoadsInAFewTimesItsSize) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("quvira-largest-" + std::to_string(quvira::testing::ProcessId()) + ".reg");
    std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA]\n\"blob\"=hex:";
    const std::string line =
        "01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\n  ";
    while (text.size() + line.size() + 3 <= kMaxRegFileSize)
        text += line;
    text += "00\n";
    auto load = [&path](const std::string &content, std::string *error) {
        std::ofstream(path, std::ios::binary) << content;
        MemoryRegistry registry;
        liveBytes = 0;
        peakBytes = 0;
        countAllocations = true;
        const bool loaded = registry.LoadRegFile(path.string(), error);
        countAllocations = false;
        return loaded;
    };
    std::string error;
    ASSERT_TRUE(load(text, &error)) << error;
    EXPECT_LE(size_t(peakBytes.load()), 4 * text.size()) << "bytes at the peak";

    EXPECT_FALSE(load(text + std::string(kMaxRegFileSize + 1 - text.size(), ' '), &error));
    EXPECT_NE(error.find("holds " + std::to_string(kMaxRegFileSize + 1) + " bytes, more than"),
              std::string::npos)
        << error;
    EXPECT_LT(peakBytes.load(), 4096) << "bytes at the peak";
    std::filesystem::remove(path);
}

} // namespace
} // namespace quvira::platform
