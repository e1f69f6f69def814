// SPDX-License-Identifier: MIT
// The disconnection watchdog: USB_ConnectOk polled by the 200 ms timer.
#include "tests/api/camera_fixture.h"

#include "api/camera_control.h"
#include "api/messages.h"

namespace quvira::testing {
namespace {

using Kind = RecordedCall::Kind;

struct Report {
    const char *name;
    uint32_t type;
    std::vector<uint8_t> data;
};

void PrintTo(const Report &report, std::ostream *out) { *out << report.name; }

// Only the first data byte counts: 100, the character 'd', in any form.
class WatchdogRemoval : public CameraTest, public ::testing::WithParamInterface<Report> {};

TEST_P(WatchdogRemoval, DisconnectsOnceAndResetsTheValue) {
    StartPc();
    SetMainValue("USB_ConnectOk", GetParam().type, GetParam().data);
    fake.devices.Clear();

    fake.timers.Fire();

    EXPECT_EQ(State().connected, 0);
    EXPECT_EQ(State().deviceHandle, nullptr);
    // The handle is closed without a stop request: the camera is gone.
    auto calls = fake.devices.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Kind::Close);
    platform::RegistryValue value;
    ASSERT_TRUE(fake.registry.GetValue(kMainKey, "USB_ConnectOk", &value));
    EXPECT_EQ(value.type, platform::REG_DWORD);
    EXPECT_EQ(value.data, Dword(0));
    auto messages = fake.messages.All();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kMessageIoError);
    EXPECT_EQ(messages[0].caption, kMessageIoErrorCaption);
    EXPECT_EQ(messages[0].icon, platform::MessageIcon::Information);

    // A second report finds the handle closed: the value is reset, no second message.
    SetMainValue("USB_ConnectOk", platform::REG_DWORD, Dword(100));
    fake.timers.Fire();
    EXPECT_EQ(MainValue("USB_ConnectOk"), Dword(0));
    EXPECT_EQ(fake.messages.All().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WatchdogRemoval,
    ::testing::Values(Report{"Number100", platform::REG_DWORD, {100, 0, 0, 0}},
                      Report{"Number356", platform::REG_DWORD, {0x64, 0x01, 0, 0}},
                      Report{"TextD", platform::REG_SZ, {'d', 0}},
                      Report{"WideTextD", platform::REG_SZ, {'d', 0, 0, 0}},
                      Report{"OneByte", platform::REG_BINARY, {100}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(CameraTest, WatchdogIgnoresAnythingButARemovalReport) {
    StartPc();
    struct Case {
        const char *what;
        bool present;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"absent value", false, 0, {}},
        {"0", true, platform::REG_DWORD, {0, 0, 0, 0}},
        {"99", true, platform::REG_DWORD, {99, 0, 0, 0}},
        {"0x6400: 100 in the second byte", true, platform::REG_DWORD, {0, 100, 0, 0}},
        {"text D", true, platform::REG_SZ, {'D', 0}},
        {"empty", true, platform::REG_BINARY, {}},
        // Larger than the 4-byte query buffer: the query fails.
        {"long text", true, platform::REG_SZ, {'d', 'o', 'w', 'n', 0}},
    };
    for (const Case &c : cases) {
        fake.registry.DeleteValue(kMainKey, "USB_ConnectOk");
        if (c.present)
            SetMainValue("USB_ConnectOk", c.type, c.data);
        fake.timers.Fire();
        EXPECT_EQ(State().connected, 1) << c.what;
        platform::RegistryValue value;
        EXPECT_EQ(fake.registry.GetValue(kMainKey, "USB_ConnectOk", &value), c.present) << c.what;
        if (c.present) {
            EXPECT_EQ(value.data, c.data) << c.what << ": the value is left alone";
        }
    }
    EXPECT_TRUE(fake.messages.All().empty());

    // Without the settings key the tick does nothing, and does not create the key.
    fake.registry.DeleteKey(kMainKey);
    fake.timers.Fire();
    EXPECT_FALSE(fake.registry.KeyExists(kMainKey));
    EXPECT_EQ(State().connected, 1);

    std::vector<uint8_t> picture(921600);
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 1);
}

TEST_F(CameraTest, TicksDuringTheDisconnectionMessageReturnAtOnce) {
    StartPc();
    SetMainValue("USB_ConnectOk", platform::REG_DWORD, Dword(100));
    int nestedTicks = 0;
    fake.messages.whileShown = [&] {
        // The message box runs its own message loop, in which further ticks arrive; a new
        // report must wait for the running tick to finish.
        SetMainValue("USB_ConnectOk", platform::REG_DWORD, Dword(100));
        fake.timers.Fire();
        fake.timers.Fire();
        nestedTicks += 2;
    };

    fake.timers.Fire();

    EXPECT_EQ(nestedTicks, 2);
    EXPECT_EQ(State().connected, 0);
    EXPECT_EQ(MainValue("USB_ConnectOk"), Dword(100)) << "a nested tick took the report";
    EXPECT_EQ(fake.messages.All().size(), 1u);
    EXPECT_EQ(State().timerBusy.Value(), 0);

    // The guard is released again: the next tick takes the report.
    fake.messages.whileShown = nullptr;
    fake.timers.Fire();
    EXPECT_EQ(MainValue("USB_ConnectOk"), Dword(0));
    EXPECT_EQ(fake.messages.All().size(), 1u);
}

TEST_F(CameraTest, TickStillUnderWayWhenCloseStoppedTheWatchdogChangesNothing) {
    StartPc();
    ASSERT_EQ(Quvira_Close(), 1);
    // The timer service may finish a tick that had started before Close; it then finds the
    // watchdog stopped and leaves the camera state alone.
    SetMainValue("USB_ConnectOk", platform::REG_DWORD, Dword(100));
    WatchdogTick(State());
    EXPECT_EQ(State().connected, 1);
    EXPECT_TRUE(fake.messages.All().empty());
    EXPECT_EQ(State().timerBusy.Value(), 0);
}

TEST_F(CameraTest, UnpluggedCameraIsNoticedByTheWatchdog) {
    StartDsc();
    fake.camera.Unplug(fake.registry);
    fake.timers.Fire();
    EXPECT_EQ(State().connected, 0);
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
    EXPECT_EQ(MainValue("USB_ConnectOk"), Dword(0));
}

} // namespace
} // namespace quvira::testing
