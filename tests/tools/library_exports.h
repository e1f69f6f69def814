// SPDX-License-Identifier: MIT
// The camera library loaded with dlopen, for tests that compare the quvira program's files with
// what the twelve exports deliver themselves.
#pragma once

#include "quvira.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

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

    // Loads the library for camera `device` ("sim" or "sim:FOLDER").
    bool Load(const std::string &device) {
        setenv("QUVIRA_DEVICE", device.c_str(), 1);
        unsetenv("QUVIRA_REGISTRY");
        handle = dlopen(QUVIRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        Init = reinterpret_cast<decltype(Init)>(dlsym(handle, "Quvira_Init"));
        Open = reinterpret_cast<decltype(Open)>(dlsym(handle, "Quvira_Open"));
        DualMode = reinterpret_cast<decltype(DualMode)>(dlsym(handle, "Quvira_DualMode"));
        PcReadImage = reinterpret_cast<decltype(PcReadImage)>(dlsym(handle, "Quvira_PC_ReadImage"));
        GetPicNum = reinterpret_cast<decltype(GetPicNum)>(dlsym(handle, "Quvira_DSC_GetPicNum"));
        GetPicInfo = reinterpret_cast<decltype(GetPicInfo)>(dlsym(handle, "Quvira_DSC_GetPicInfo"));
        ReadImage = reinterpret_cast<decltype(ReadImage)>(dlsym(handle, "Quvira_DSC_ReadImage"));
        Close = reinterpret_cast<decltype(Close)>(dlsym(handle, "Quvira_Close"));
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
