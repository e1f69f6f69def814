// SPDX-License-Identifier: MIT
// The camera library loaded as an application loads it (dlopen, LoadLibrary), for tests that
// compare the quvira program's files with what the twelve exports deliver themselves.
#pragma once

#include "quvira.h"

#include <gtest/gtest.h>

#include "tests/tools/test_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

namespace quvira::tools::testing {

struct LibraryExports {
    void *handle = nullptr;
    decltype(&Quvira_Init) Init = nullptr;
    decltype(&Quvira_Open) Open = nullptr;
    decltype(&Quvira_DualMode) DualMode = nullptr;
    decltype(&Quvira_PC_ReadImage) PcReadImage = nullptr;
    decltype(&Quvira_DSC_GetPicNum) GetPicNum = nullptr;
    decltype(&Quvira_DSC_GetPicInfo) GetPicInfo = nullptr;
    decltype(&Quvira_DSC_ReadImage) ReadImage = nullptr;
    decltype(&Quvira_Close) Close = nullptr;

    std::string loadError;

    template <typename Function> void Find(Function *function, const char *name) {
#ifdef _WIN32
        *function = reinterpret_cast<Function>(
            reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name)));
#else
        *function = reinterpret_cast<Function>(dlsym(handle, name));
#endif
    }

    // Loads the library for camera `device` ("sim" or "sim:FOLDER"); loadError says why not.
    bool Load(const std::string &device) {
        quvira::testing::SetEnv("QUVIRA_DEVICE", device);
        quvira::testing::UnsetEnv("QUVIRA_REGISTRY");
#ifdef _WIN32
        handle = LoadLibraryA(QUVIRA_LIBRARY_PATH);
        if (!handle)
            loadError = "LoadLibrary: error " + std::to_string(GetLastError());
#else
        handle = dlopen(QUVIRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            loadError = dlerror();
#endif
        if (!handle)
            return false;
        Find(&Init, "Quvira_Init");
        Find(&Open, "Quvira_Open");
        Find(&DualMode, "Quvira_DualMode");
        Find(&PcReadImage, "Quvira_PC_ReadImage");
        Find(&GetPicNum, "Quvira_DSC_GetPicNum");
        Find(&GetPicInfo, "Quvira_DSC_GetPicInfo");
        Find(&ReadImage, "Quvira_DSC_ReadImage");
        Find(&Close, "Quvira_Close");
        return Init && Open && DualMode && PcReadImage && GetPicNum && GetPicInfo && ReadImage &&
               Close;
    }

    // Every stored picture as the exports deliver it, read in index order into one buffer as an
    // application does: one entry per still, one per clip frame, each with its picture number.
    struct Delivered {
        int number;
        bool clip;
        std::vector<uint8_t> bgr;
    };
    std::vector<Delivered> ReadAllStored() {
        std::vector<Delivered> pictures;
        int status = 0, level = 0, count = 0;
        if (!Init() || !Open(0) || !DualMode(1, &status, &level) || !GetPicNum(&count)) {
            ADD_FAILURE() << "the library did not start";
            return pictures;
        }
        std::vector<uint8_t> buffer(640 * 480 * 3, 0);
        for (int index = 0; index < count; ++index) {
            int size = 0, isClip = 0, ready = 0;
            EXPECT_EQ(GetPicInfo(index, &size, &isClip), 1);
            while (ReadImage(index, buffer.data(), &ready) == 1) {
                if (isClip && !ready)
                    break;
                pictures.push_back({index + 1, isClip != 0,
                                    std::vector<uint8_t>(buffer.begin(), buffer.begin() + size)});
                if (!isClip)
                    break;
            }
        }
        Close();
        return pictures;
    }
};

} // namespace quvira::tools::testing
