// SPDX-License-Identifier: MIT
// The default services: the choice from the environment, and installing and restoring them.
#include "services/default_services.h"
#include "services/current_services.h"

#include "platform/memory_registry.h"
#include "sim/sim_camera.h"
#include "tests/support/fakes.h"

#include <gtest/gtest.h>

namespace quvira::services {
namespace {

using Device = Choice::Device;
using Registry = Choice::Registry;
using Messages = Choice::Messages;

#if defined(_WIN32)
// The platform difference is held in a constant, so a single table of cases compiles and runs on
// both kinds of system.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(ChooseServices, FollowsTheEnvironmentTheSameWayOnEverySystem) {
    const Device defaultDevice = kWindows ? Device::Driver : Device::Simulated;
    const Messages defaultMessages = kWindows ? Messages::Box : Messages::Stderr;
    // A null pointer stands for an unset variable, and an empty string must choose the same as
    // unset. Names are matched by exact case: "STDERR" falls back to the default, which on Windows
    // is the message box. An unknown device such as "camera" goes to the simulated camera on both
    // systems, not to the default device.
    struct Case {
        const char *device, *registry, *messages;
        Device wantDevice;
        Registry wantRegistry;
        Messages wantMessages;
    } cases[] = {
        {nullptr, nullptr, nullptr, defaultDevice, Registry::System, defaultMessages},
        {"", "", "", defaultDevice, Registry::System, defaultMessages},
        {"sim", nullptr, nullptr, Device::Simulated, Registry::System, defaultMessages},
        {"sim:C:\\cards\\one", "C:\\tuning.reg", "stderr", Device::Simulated, Registry::File,
         Messages::Stderr},
        // "driver" names the camera driver where there is one; elsewhere it goes to the
        // simulated camera, which reports the unknown name.
        {"driver", nullptr, "box", kWindows ? Device::Driver : Device::Simulated, Registry::System,
         defaultMessages},
        {"camera", nullptr, "STDERR", Device::Simulated, Registry::System, defaultMessages},
        {"sim", nullptr, "off", Device::Simulated, Registry::System, Messages::Off},
    };
    for (const Case &c : cases) {
        // The settings are passed in as arguments, so the cases need not change the process
        // environment.
        const Choice choice = ChooseServices(c.device, c.registry, c.messages);
        // Building a std::string from a null pointer is undefined, so unset settings are replaced
        // by a word first.
        const std::string label = std::string(c.device ? c.device : "(unset)") + " " +
                                  (c.registry ? c.registry : "(unset)") + " " +
                                  (c.messages ? c.messages : "(unset)");
        EXPECT_EQ(choice.device, c.wantDevice) << label;
        EXPECT_EQ(choice.registry, c.wantRegistry) << label;
        EXPECT_EQ(choice.messages, c.wantMessages) << label;
    }
}

TEST(Services, InstallKeepsUnsetMembersAndRestoreBringsTheDefaultsBack) {
    platform::Services defaults = CurrentServices();
    // This stops the test before anything is installed, so an early exit leaves no replacement
    // behind.
    ASSERT_TRUE(defaults.devices && defaults.registry && defaults.messages && defaults.timers &&
                defaults.clock);

    // Both fakes live on the stack while the installed services point at them, so the defaults
    // must be restored before this test returns.
    testing::FakeClock clock;
    testing::CapturedMessages messages;
    // The members are devices, registry, messages, timers and clock in that order; the three null
    // ones keep their current service.
    InstallServices(platform::Services{nullptr, nullptr, &messages, nullptr, &clock});
    EXPECT_EQ(CurrentServices().clock, &clock);
    EXPECT_EQ(CurrentServices().messages, &messages);
    EXPECT_EQ(CurrentServices().devices, defaults.devices);
    EXPECT_EQ(CurrentServices().timers, defaults.timers);

    // The checks before this are EXPECT, so a failure still reaches the restore.
    RestoreDefaultServices();
    EXPECT_EQ(CurrentServices().clock, defaults.clock);
    EXPECT_EQ(CurrentServices().messages, defaults.messages);
}

#if !defined(_WIN32)
TEST(Services, WithoutEnvironmentTheDeviceIsTheDemoCameraAndTheRegistryInMemory) {
    // Either variable could select another device or registry, and the comparisons below would
    // then say nothing about the defaults.
    if (std::getenv("QUVIRA_DEVICE") || std::getenv("QUVIRA_REGISTRY"))
        GTEST_SKIP() << "QUVIRA_DEVICE or QUVIRA_REGISTRY is set";
    platform::Services defaults = CurrentServices();
    EXPECT_EQ(defaults.devices, &DefaultCamera());
    EXPECT_EQ(defaults.registry, &DefaultRegistry());
    // Unescaped, the path is \\.\TavrelUsbDv. The camera opens under this name, while another
    // device name yields null.
    auto device = defaults.devices->Open("\\\\.\\TavrelUsbDv");
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(defaults.devices->Open("\\\\.\\Other"), nullptr);
}
#endif

} // namespace
} // namespace quvira::services
