// SPDX-License-Identifier: MIT
// Where the default services take their choices from: the environment variables when the program
// stated nothing, the stated configuration otherwise, and what a choice that cannot be followed
// leaves behind.
#include "services/default_services.h"

#include "cpu/cpu_level.h"
#include "driver/device_codes.h"
#include "tests/tools/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quvira::services {
namespace {

namespace fs = std::filesystem;

constexpr const char *kMain = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9";

// The services are put together once per process, so each of these tests needs a process of its
// own, as ctest gives it; run together, all but the first skip. Each starts from an environment
// without the five variables and leaves a temporary folder for its files.
class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool used = false;
        if (used)
            GTEST_SKIP() << "needs a fresh process: run through ctest or with --gtest_filter";
        used = true;
        for (const char *name : {"QUVIRA_DEVICE", "QUVIRA_REGISTRY", "QUVIRA_MESSAGES",
                                 "QUVIRA_CPU", "QUVIRA_SIM_FPS"})
            quvira::testing::UnsetEnv(name);
        folder = fs::temp_directory_path() /
                 ("quvira_configuration_" + std::to_string(quvira::testing::ProcessId()));
        fs::remove_all(folder);
        fs::create_directories(folder / "camera");
    }
    void TearDown() override {
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // A camera memory folder with one still of kind `kind`; returns its device name.
    std::string CameraWithOneStill(uint8_t kind) {
        char name[16];
        std::snprintf(name, sizeof name, "a.k%02x", kind);
        std::ofstream(folder / "camera" / name, std::ios::binary) << std::string(64, '\x33');
        return "sim:" + (folder / "camera").string();
    }
    // A .reg file setting USB_ConnectOk to `value`; returns its path.
    std::string RegFile(const std::string &name, int value) {
        const fs::path path = folder / name;
        std::ofstream(path) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" << kMain
                            << "]\n\"USB_ConnectOk\"=dword:" << value << "\n";
        return path.string();
    }

    static uint32_t ConnectValue() {
        platform::RegistryValue value;
        EXPECT_TRUE(DefaultRegistry().GetValue(kMain, "USB_ConnectOk", &value));
        return value.data.size() == 4 ? value.data[0] : 0;
    }

    fs::path folder;
};

TEST_F(ConfigurationTest, TheEnvironmentChoosesCameraAndRegistry) {
    quvira::testing::SetEnv("QUVIRA_DEVICE", CameraWithOneStill(0x03));
    quvira::testing::SetEnv("QUVIRA_REGISTRY", RegFile("env.reg", 64));
    const platform::Services services = DefaultServices();
    EXPECT_EQ(services.devices, &DefaultCamera());
    EXPECT_EQ(services.registry, &DefaultRegistry());
    ASSERT_EQ(DefaultCamera().Pictures().size(), 1u);
    EXPECT_EQ(DefaultCamera().Pictures()[0].kind, 0x03);
    EXPECT_EQ(DefaultCameraError(), "");
    EXPECT_EQ(DefaultRegistryError(), "");
    EXPECT_EQ(ConnectValue(), 100u);
}

// A stated configuration is followed and the environment is not read at all, even where it
// names a camera or a file that would fail.
TEST_F(ConfigurationTest, AStatedConfigurationWinsOverTheEnvironment) {
    quvira::testing::SetEnv("QUVIRA_DEVICE", "sim:/nonexistent/quvira");
    quvira::testing::SetEnv("QUVIRA_REGISTRY", (folder / "missing.reg").string());
    Configure({CameraWithOneStill(0x05), RegFile("stated.reg", 58), "off", "", ""});
    const platform::Services services = DefaultServices();
    ASSERT_EQ(DefaultCamera().Pictures().size(), 1u);
    EXPECT_EQ(DefaultCamera().Pictures()[0].kind, 0x05);
    EXPECT_NE(services.devices->Open(kDevicePath), nullptr);
    EXPECT_EQ(DefaultRegistryError(), "");
    EXPECT_EQ(ConnectValue(), 0x58u);
}

TEST_F(ConfigurationTest, ABadCameraIsReportedAndAbsent) {
    quvira::testing::SetEnv("QUVIRA_DEVICE", "sim:/nonexistent/quvira");
    EXPECT_EQ(DefaultServices().devices->Open(kDevicePath), nullptr);
    EXPECT_NE(DefaultCameraError().find("/nonexistent/quvira"), std::string::npos);
}

TEST_F(ConfigurationTest, AMalformedRegistryFileLeavesItEmptyWithTheError) {
    const fs::path path = folder / "bad.reg";
    std::ofstream(path) << "REGEDIT4\n[HKLM\\K]\n\"a\"=dword:1\n\"b\"=dwrd:2\n";
    quvira::testing::SetEnv("QUVIRA_REGISTRY", path.string());
    DefaultServices();
    const std::string &error = DefaultRegistryError();
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    EXPECT_FALSE(DefaultRegistry().KeyExists("K"));
}

// QUVIRA_CPU lowers the kernels' level when the services are put together; a stated level takes
// effect at once. Neither goes above what the processor runs, and an unknown name changes nothing.
TEST_F(ConfigurationTest, TheEnvironmentLowersTheCpuLevel) {
    quvira::testing::SetEnv("QUVIRA_CPU", "scalar");
    EXPECT_EQ(ActiveCpuLevel(), DetectCpuLevel());
    DefaultServices();
    EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Scalar);
}

TEST_F(ConfigurationTest, AStatedCpuLevelTakesEffectAtOnce) {
    Configure({"", "", "", "avx512", ""});
    EXPECT_EQ(ActiveCpuLevel(), DetectCpuLevel());
    Configure({"", "", "", "scalar", ""});
    EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Scalar);
    Configure({"", "", "", "fastest", ""});
    EXPECT_EQ(ActiveCpuLevel(), CpuLevel::Scalar);
}

// The simulated camera delivers live pictures at a real camera's pace unless QUVIRA_SIM_FPS
// says otherwise; a value that is no rate is reported and leaves the pace.
struct RateCase {
    const char *name;
    const char *environment; // null: unset
    uint32_t rate;
    bool reported;
};
class SimRateTest : public ConfigurationTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SimRateTest, TheEnvironmentSetsTheLiveRate) {
    const RateCase &c = GetParam();
    if (c.environment)
        quvira::testing::SetEnv("QUVIRA_SIM_FPS", c.environment);
    ::testing::internal::CaptureStderr();
    DefaultServices();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(DefaultCamera().LiveRate(), c.rate);
    EXPECT_EQ(said.find("QUVIRA_SIM_FPS") != std::string::npos, c.reported) << said;
}

INSTANTIATE_TEST_SUITE_P(Rates, SimRateTest,
                         ::testing::Values(RateCase{"Unset", nullptr, 30, false},
                                           RateCase{"Unpaced", "0", 0, false},
                                           RateCase{"Twelve", "12", 12, false},
                                           RateCase{"Text", "fast", 30, true},
                                           RateCase{"AboveTheLimit", "5000", 30, true}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
} // namespace quvira::services
