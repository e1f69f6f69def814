// SPDX-License-Identifier: MIT
// The built shared library exports the twelve functions by their plain names, and nothing else.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Tests the built library from outside, first through the dynamic loader and then by parsing the
// ELF file on disk. Both tests use this one list of names: the first resolves each name and calls
// one function through its pointer, the second compares the list with the symbol table in both
// directions. Adding or removing an exported function therefore means changing this list too.
const std::set<std::string> kExports = {
    "Quvira_Init",         "Quvira_Open",          "Quvira_DualMode",       "Quvira_MaxRes",
    "Quvira_PC_ReadImage", "Quvira_DSC_GetPicNum", "Quvira_DSC_GetPicInfo", "Quvira_DSC_ReadImage",
    "Quvira_DSC_EraseAll", "Quvira_GetProperty",   "Quvira_SetProperty",    "Quvira_Close",
};

TEST(SharedLibrary, DlopenFindsAllTwelveFunctionsByTheirPlainNames) {
    // RTLD_NOW resolves undefined functions during the load, so an unresolved one fails here with
    // a dlerror text instead of at its first call.
    void *library = dlopen(QUVIRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string &name : kExports)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;

    // The functions work through the loaded library: MaxRes needs no camera.
    using MaxResFn = int (*)(int *, int *);
    auto maxRes = reinterpret_cast<MaxResFn>(dlsym(library, "Quvira_MaxRes"));
    ASSERT_NE(maxRes, nullptr);
    int width = 0, height = 0;
    EXPECT_EQ(maxRes(&width, &height), 1);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(maxRes(nullptr, &height), 0);
    dlclose(library);
}

// The defined function and object symbols of the library's dynamic symbol table (64-bit ELF).
std::set<std::string> DefinedDynamicSymbols(const std::string &path) {
    // A file that cannot be opened gives an empty image, which the size check below turns into an
    // empty set.
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), {});
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > image.size())
        return names;
    std::memcpy(sections.data(), image.data() + header.e_shoff,
                sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &section : sections) {
        // For a SHT_DYNSYM section sh_link is the index of the string table that holds its names,
        // so it must lie within the section list before it is used.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr &strings = sections[section.sh_link];
        // The bound admits whole entries only: with 24-byte symbols and a size of 50, offsets 0
        // and 24 are read and 48 ends the loop.
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size;
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + section.sh_offset + offset, sizeof symbol);
            const int type = ELF64_ST_TYPE(symbol.st_info);
            // SHN_UNDEF marks an import. The binding is not looked at, so weak definitions count
            // as exports too.
            if (symbol.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT))
                continue;
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(SharedLibrary, ExportsNoOtherFunctionsOrObjects) {
    const std::set<std::string> defined = DefinedDynamicSymbols(QUVIRA_LIBRARY_PATH);
    ASSERT_FALSE(defined.empty()) << "could not read the dynamic symbol table";
    std::vector<std::string> extra;
    // std::set_difference needs both ranges sorted alike, which two std::set<std::string>
    // guarantee.
    std::set_difference(defined.begin(), defined.end(), kExports.begin(), kExports.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(extra.empty()) << "also exported: " << ::testing::PrintToString(extra);
    for (const std::string &name : kExports)
        EXPECT_TRUE(defined.count(name)) << name;
}

} // namespace
