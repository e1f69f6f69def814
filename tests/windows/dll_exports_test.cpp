// SPDX-License-Identifier: MIT
// quvira.dll as an application loads it: LoadLibrary, then GetProcAddress by plain name. Its
// export directory holds exactly the twelve names.
#include "quvira.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

namespace {

const std::set<std::string> kExports = {
    "Quvira_Init",         "Quvira_Open",          "Quvira_DualMode",       "Quvira_MaxRes",
    "Quvira_PC_ReadImage", "Quvira_DSC_GetPicNum", "Quvira_DSC_GetPicInfo", "Quvira_DSC_ReadImage",
    "Quvira_DSC_EraseAll", "Quvira_GetProperty",   "Quvira_SetProperty",    "Quvira_Close",
};

TEST(Dll, ExportsExactlyTheTwelvePlainNamesAndTheyWork) {
    HMODULE library = LoadLibraryA("quvira.dll") /* beside this program */;
    ASSERT_NE(library, nullptr) << GetLastError();
    for (const std::string &name : kExports)
        EXPECT_NE(GetProcAddress(library, name.c_str()), nullptr) << name;

    const auto *base = reinterpret_cast<const uint8_t *>(library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u);
    const auto *exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, 12u);
    const auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    std::set<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.insert(reinterpret_cast<const char *>(base + names[i]));
    EXPECT_EQ(found, kExports);

    // Called through a pointer of the header's calling convention.
    using MaxResFunction = int(QUVIRA_CALL *)(int *, int *);
    // (Through void (*)(), the pointer type that stands for any function.)
    auto maxRes = reinterpret_cast<MaxResFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "Quvira_MaxRes")));
    ASSERT_NE(maxRes, nullptr);
    int width = 0, height = 0;
    EXPECT_EQ(maxRes(&width, &height), 1);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(maxRes(nullptr, &height), 0);
    FreeLibrary(library);
}

} // namespace
