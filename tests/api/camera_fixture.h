// SPDX-License-Identifier: MIT
// Fixture for tests of the exported functions: the fake platform, and short ways to bring the
// camera into PC-camera or stored-picture mode.
#pragma once

#include "quvira.h"

#include "api/camera_state.h"
#include "driver/device_codes.h"
#include "tests/support/fakes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::testing {

// The camera state lives once per process, as in the library itself, so each test needs a
// process of its own; ctest runs every test that way. Running a whole test program directly
// skips every test after the first instead of letting them see each other's state.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool stateUsed = false;
        if (stateUsed)
            GTEST_SKIP() << "needs a fresh process: run through ctest or with --gtest_filter";
        stateUsed = true;
    }

    void StartPc(int resolutionIndex = 0) {
        ASSERT_EQ(Quvira_Init(), 1);
        ASSERT_EQ(Quvira_Open(resolutionIndex), 1);
        ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1);
    }

    void StartDsc() {
        ASSERT_EQ(Quvira_Init(), 1);
        ASSERT_EQ(Quvira_Open(0), 1);
        int status = -1, level = -1;
        ASSERT_EQ(Quvira_DualMode(1, &status, &level), 1);
    }

    void SetMainValue(const std::string &name, uint32_t type, std::vector<uint8_t> data) {
        fake.registry.SetValue(kMainKey, name, platform::RegistryValue{type, std::move(data)});
    }

    // Raw bytes of a value of the settings key, or nothing when absent.
    std::vector<uint8_t> MainValue(const std::string &name) const {
        platform::RegistryValue value;
        if (!fake.registry.GetValue(kMainKey, name, &value))
            return {};
        return value.data;
    }

    static std::vector<uint8_t> Dword(uint32_t v) {
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    }

    std::vector<uint32_t> RequestCodes() const {
        std::vector<uint32_t> codes;
        for (const RecordedCall &call : fake.devices.Requests())
            codes.push_back(call.code);
        return codes;
    }

    FakePlatform fake;
};

} // namespace quvira::testing
