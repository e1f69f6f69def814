// SPDX-License-Identifier: MIT
// Configuring the camera: Quvira_Open, Quvira_DualMode with its buffers, sensor version and
// stored-picture mode reply, and live pictures through Quvira_PC_ReadImage.
#include "tests/api/camera_fixture.h"

#include "api/messages.h"
#include "isp/image_processor.h"
#include "pipeline/image_pipeline.h"

#include <cstring>

namespace quvira::testing {
namespace {

using Kind = RecordedCall::Kind;

// Checks how the setup and mode calls turn into driver requests, by comparing what the fake device
// records with literal codes and bytes and by reading the library's state through State(). Tests
// bring the library up in the order Init, Open, DualMode, since a live read needs a started mode,
// and clear the recording just before the call under study so that the counts cover that call
// alone. This helper spells a number as the four little-endian bytes a request carries:
// Le32(0x0100) gives 0, 1, 0, 0.
std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST_F(CameraTest, OpenSendsStopThenSetupThenResolution) {
    ASSERT_EQ(Quvira_Init(), 1);
    fake.devices.Clear();

    ASSERT_EQ(Quvira_Open(2), 1);

    auto requests = fake.devices.Requests();
    ASSERT_EQ(requests.size(), 5u);
    const uint32_t codes[] = {IOCTL_CAM_STOP, IOCTL_CAM_SETUP_5, IOCTL_CAM_SETUP_4,
                              IOCTL_CAM_SETUP_12, IOCTL_CAM_SET_RESOLUTION};
    // The stop carries no input. The other four carry one 32-bit value each, the last being the
    // index given to Open: 2 selects 160 x 120.
    const std::vector<uint8_t> inputs[] = {{}, Le32(0), Le32(1), Le32(0), Le32(2)};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(requests[i].code, codes[i]) << i;
        EXPECT_EQ(requests[i].input, inputs[i]) << i;
        EXPECT_EQ(requests[i].outputSize, 0u) << i;
    }
    EXPECT_EQ(State().width, 160u);
    EXPECT_EQ(State().height, 120u);
}

TEST_F(CameraTest, OpenStopsAtTheFirstFailingRequestWithoutDisconnecting) {
    ASSERT_EQ(Quvira_Init(), 1);
    struct Case {
        uint32_t failing;
        int result;
        // Counts the failing request as well: when the third one, IOCTL_CAM_SETUP_4, fails, three
        // are recorded and the last two are never sent.
        size_t requestsSent;
    };
    // A failing stop is ignored; any later failure ends the call right there.
    const Case cases[] = {{IOCTL_CAM_STOP, 1, 5},
                          {IOCTL_CAM_SETUP_5, 0, 2},
                          {IOCTL_CAM_SETUP_4, 0, 3},
                          {IOCTL_CAM_SETUP_12, 0, 4},
                          {IOCTL_CAM_SET_RESOLUTION, 0, 5}};
    for (const Case &c : cases) {
        sim::SimFaults faults;
        faults.failingRequest = c.failing;
        fake.camera.SetFaults(faults);
        fake.devices.Clear();
        EXPECT_EQ(Quvira_Open(1), c.result) << std::hex << c.failing;
        EXPECT_EQ(fake.devices.Requests().size(), c.requestsSent) << std::hex << c.failing;
        // The new size is taken over only when the whole call succeeds, so a failed Open(1) leaves
        // the width at 640.
        EXPECT_EQ(State().width, c.result ? 320u : 640u) << std::hex << c.failing;
        if (c.result) {
            // The row that succeeds has moved the size to 320 x 240, and the rows after it expect
            // 640 to be kept. The stop fault is still set here, which does not keep Open from
            // succeeding.
            ASSERT_EQ(Quvira_Open(0), 1);
        }
    }
    EXPECT_EQ(State().connected, 1);
    EXPECT_TRUE(fake.messages.All().empty());
}

TEST_F(CameraTest, LiveReadAsksForWidthTimesHeightTimesThreeOfTheOpenedResolution) {
    ASSERT_EQ(Quvira_Init(), 1);
    struct Case {
        int index;
        // Three bytes for each pixel: 640 x 480 x 3 = 921600, 320 x 240 x 3 = 230400 and 160 x 120
        // x 3 = 57600.
        uint32_t bytes;
    };
    // Index 7 is passed to the driver; the picture size stays what it was (160 x 120 here).
    const Case cases[] = {{0, 921600}, {1, 230400}, {2, 57600}, {7, 57600}};
    // The 16 spare bytes keep the check one past the picture inside the buffer even for the
    // largest size, where it looks at index 921600.
    std::vector<uint8_t> picture(921600 + 16, 0xA5);
    for (const Case &c : cases) {
        ASSERT_EQ(Quvira_Open(c.index), 1) << c.index;
        // Open stops the video, so the mode has to be started again for each size before a read is
        // accepted.
        ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1) << c.index;
        fake.devices.Clear();
        std::memset(picture.data(), 0xA5, picture.size());
        ASSERT_EQ(Quvira_PC_ReadImage(picture.data()), 1) << c.index;
        auto calls = fake.devices.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.index;
        EXPECT_EQ(calls[0].kind, Kind::Read);
        EXPECT_EQ(calls[0].readCount, c.bytes) << c.index;
        EXPECT_EQ(calls[0].delivered, c.bytes) << c.index;
        // Nothing past the picture is touched.
        EXPECT_EQ(picture[c.bytes], 0xA5) << c.index;
    }
}

TEST_F(CameraTest, LiveReadIsRefusedWithoutStartedPcModeAndSendsNothing) {
    std::vector<uint8_t> picture(921600);
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    fake.devices.Clear();
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0) << "before any mode";

    int status = 0, level = 0;
    ASSERT_EQ(Quvira_DualMode(1, &status, &level), 1);
    fake.devices.Clear();
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0) << "stored-picture mode";

    // Starts the video properly first, so that the refusal below can come only from the second
    // Open.
    ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    fake.devices.Clear();
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0) << "Open stops the video";
    EXPECT_TRUE(fake.devices.Calls().empty());
}

TEST_F(CameraTest, LiveReadUsesThePictureSizeThatPictureInfoSet) {
    fake.camera.ClearPictures();
    // 64 bytes of data are enough, because the size reported follows the size code and not the
    // stored length: 320 x 240 x 3 = 230400.
    fake.camera.AddPicture(sim::StoredPicture{kSizeCode320, std::vector<uint8_t>(64, 0)});
    StartDsc();
    int count = 0, size = 0, isClip = -1;
    ASSERT_EQ(Quvira_DSC_GetPicNum(&count), 1);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
    ASSERT_EQ(size, 230400);
    // No Open comes in between, so the size left behind by GetPicInfo is the one the live read
    // asks for.
    ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1);
    fake.devices.Clear();
    std::vector<uint8_t> picture(921600);
    ASSERT_EQ(Quvira_PC_ReadImage(picture.data()), 1);
    auto calls = fake.devices.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].readCount, 230400u);
}

TEST_F(CameraTest, ShortLiveReadSucceedsAndFailedReadDisconnects) {
    StartPc(1);
    std::vector<uint8_t> picture(230400);
    sim::SimFaults faults;
    // The device hands over 1000 of the 230400 bytes asked for. The caller still gets 1 and is not
    // told that the picture is incomplete.
    faults.maxReadBytes = 1000;
    fake.camera.SetFaults(faults);
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 1);
    EXPECT_EQ(fake.devices.Calls().back().delivered, 1000u);

    // Lifts the 1000-byte limit, so that the failing read is the only fault in force.
    faults = {};
    faults.readFails = true;
    fake.camera.SetFaults(faults);
    EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0);
    EXPECT_EQ(State().connected, 0);
    EXPECT_EQ(State().deviceHandle, nullptr);
    EXPECT_EQ(fake.messages.Texts(), std::vector<std::string>{kMessageIoError});
}

TEST_F(CameraTest, ModeRequestFailuresReturnZeroAndStayConnected) {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    std::vector<uint8_t> picture(921600);
    for (uint32_t failing : {IOCTL_CAM_SET_MODE, IOCTL_CAM_START_VIDEO}) {
        sim::SimFaults faults;
        faults.failingRequest = failing;
        fake.camera.SetFaults(faults);
        EXPECT_EQ(Quvira_DualMode(0, nullptr, nullptr), 0) << std::hex << failing;
        // The camera is healthy again before the read, so the refusal comes from what the library
        // remembers about the video and not from the fault.
        fake.camera.SetFaults({});
        fake.devices.Clear();
        EXPECT_EQ(Quvira_PC_ReadImage(picture.data()), 0) << "video never started";
        EXPECT_TRUE(fake.devices.Calls().empty());
    }
    EXPECT_EQ(State().connected, 1);
    EXPECT_TRUE(fake.messages.All().empty());
    // Neither failure is lasting: the same call works again without a new Init or Open.
    EXPECT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1);
}

TEST_F(CameraTest, DscModeSendsItsCommandAndReportsStatusAndLevelTenths) {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    struct Case {
        uint8_t levelByte;
        int levelTenths;
    };
    // The expected levels equal the byte times 10 divided by 256, rounded down: 25 gives 250 / 256
    // = 0, 26 gives 260 / 256 = 1, 230 gives 2300 / 256 = 8 and 231 gives 2310 / 256 = 9. Even 255
    // stays at 9, so a full 10 is not reached.
    const Case cases[] = {{0, 0}, {25, 0}, {26, 1}, {128, 5}, {230, 8}, {231, 9}, {255, 9}};
    for (const Case &c : cases) {
        fake.camera.SetDscStatus(0x42, c.levelByte);
        fake.devices.Clear();
        // Starting at -1 makes a level of 0 count as written by the call and not merely left over.
        int status = -1, level = -1;
        ASSERT_EQ(Quvira_DualMode(1, &status, &level), 1) << int(c.levelByte);
        EXPECT_EQ(status, 0x42);
        EXPECT_EQ(level, c.levelTenths) << int(c.levelByte);
        auto requests = fake.devices.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].code, IOCTL_CAM_SET_MODE);
        EXPECT_EQ(requests[0].input, Le32(1));
        EXPECT_EQ(requests[1].code, IOCTL_CAM_COMMAND);
        // A command goes out as six bytes with its code first, and the reply is given room for
        // six.
        EXPECT_EQ(requests[1].input, (std::vector<uint8_t>{22, 0, 0, 0, 0, 0}));
        EXPECT_EQ(requests[1].outputSize, 6u);
    }
}

// A DSC-mode reply that is not exactly 6 bytes with status 0x96 means the camera is lost.
struct BadReply {
    // Becomes part of the test name as well, so it must be unique in the list and keep to
    // characters GoogleTest accepts there, such as letters and digits.
    const char *name;
    sim::SimFaults faults;
};

// GoogleTest finds this overload through the argument's namespace and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const BadReply &reply, std::ostream *out) { *out << reply.name; }

class DscModeBadReply : public CameraTest, public ::testing::WithParamInterface<BadReply> {};

TEST_P(DscModeBadReply, Disconnects) {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    fake.camera.SetFaults(GetParam().faults);
    int status = -1, level = -1;
    EXPECT_EQ(Quvira_DualMode(1, &status, &level), 0);
    // Both results keep their starting value: nothing is written through the pointers unless the
    // reply is accepted.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(level, -1);
    EXPECT_EQ(State().connected, 0);
    // Closing the device is the last thing done to it, so no further request follows the bad
    // reply.
    EXPECT_EQ(fake.devices.Calls().back().kind, Kind::Close);
    auto messages = fake.messages.All();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kMessageIoError);
    EXPECT_EQ(messages[0].caption, "Tavrel PixaLinks Duo Q2");
    EXPECT_EQ(messages[0].icon, platform::MessageIcon::Information);
}

sim::SimFaults ShortReply(uint32_t length) {
    sim::SimFaults f;
    f.wrongLengthCommand = CMD_DSC_MODE;
    f.wrongLength = length;
    return f;
}
// Leaves the reply length alone, so the status has to be rejected on its own account.
sim::SimFaults WrongStatus(uint8_t status) {
    sim::SimFaults f;
    f.wrongStatusCommand = CMD_DSC_MODE;
    f.wrongStatus = status;
    return f;
}
sim::SimFaults FailingCommand() {
    sim::SimFaults f;
    f.failingRequest = IOCTL_CAM_COMMAND;
    f.failingCommand = CMD_DSC_MODE;
    return f;
}

INSTANTIATE_TEST_SUITE_P(Replies, DscModeBadReply,
                         ::testing::Values(BadReply{"FiveBytes", ShortReply(5)},
                                           BadReply{"NothingReturned", ShortReply(0)},
                                           BadReply{"StatusOfPictureInfo", WrongStatus(0x99)},
                                           BadReply{"RequestFails", FailingCommand()}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CameraTest, FirstModeCallCreatesPipelineAndBuffersOnce) {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1);
    CameraState &state = State();
    ASSERT_EQ(state.pipelineCreated, 1);
    ASSERT_NE(state.pipeline, nullptr);
    ASSERT_NE(state.workBlock, nullptr);
    // The base is the start of the block moved up to a multiple of 8, which skips at most 7 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(state.workBase) % 8, 0u);
    EXPECT_GE(state.workBase, state.workBlock);
    EXPECT_LT(state.workBase, state.workBlock + 8);
    EXPECT_EQ(state.frameArea, state.workBase + 1843200);
    ASSERT_NE(state.statsBuffer, nullptr);
    ASSERT_NE(state.clipBuffer, nullptr);
    EXPECT_EQ(state.clipCapacity, 16777216u);
    // The ends of each buffer are writable (AddressSanitizer checks the sizes).
    state.workBlock[2457600 + 2048 - 1] = 1;
    // 462848 is a size in bytes while the index counts 16-bit elements, hence the division by 2.
    state.statsBuffer[462848 / 2 - 1] = 1;
    // The buffer is 2048 bytes longer than clipCapacity admits, and this writes the last of those
    // extra bytes.
    state.clipBuffer[16777216 + 2048 - 1] = 1;

    // The tuning record is read once: later changes to the registry are not seen.
    const ImagePipeline *pipeline = state.pipeline.get();
    const uint8_t *block = state.workBlock;
    fake.registry.SetDwordValue(kColorKey, "V001", 2);
    int status = 0, level = 0;
    // Uses the other mode on purpose: live and stored pictures share one pipeline and one set of
    // buffers.
    ASSERT_EQ(Quvira_DualMode(1, &status, &level), 1);
    EXPECT_EQ(state.pipeline.get(), pipeline);
    EXPECT_EQ(state.workBlock, block);
    EXPECT_EQ(state.tuning.interpolationVariant, 0);
}

TEST_F(CameraTest, SensorVersionIsReadAfterEveryModeChangeAndSetsTheMirror) {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    struct Case {
        const char *what;
        std::vector<uint8_t> value; // empty: absent
        // Only the first stored byte counts: 0x0100 is stored as 0, 1, 0, 0 and gives 0, while
        // 0x01FF gives 0xFF. The rows build on each other, so the five-byte value, which is not
        // accepted, leaves the 3 of the row before.
        int32_t sensorVersion;
    };
    // An absent value keeps the version read before.
    const Case cases[] = {{"absent at load", {}, 0},
                          {"1", Le32(1), 1},
                          {"absent later", {}, 1},
                          {"0x0100", Le32(0x0100), 0},
                          {"0x01FF", Le32(0x01FF), 0xFF},
                          {"one byte", {3}, 3},
                          {"longer than 4 bytes", {0, 0, 0, 0, 0}, 3}};
    for (const Case &c : cases) {
        if (c.value.empty())
            fake.registry.DeleteValue(kMainKey, "HYNIX_HV7131D_Ver");
        else
            SetMainValue("HYNIX_HV7131D_Ver", platform::REG_BINARY, c.value);
        ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1) << c.what;
        EXPECT_EQ(State().sensorVersion, c.sensorVersion) << c.what;
        const ProcessorTuning &choices = State().pipeline->processor->Settings().Tuning();
        EXPECT_TRUE(choices.flipVertical) << c.what;
        // Any version other than 0 turns the mirror on, while the vertical flip stays on for all
        // of them.
        EXPECT_EQ(choices.mirrorHorizontal, c.sensorVersion != 0) << c.what;
    }

    // A failed mode change does not read it.
    SetMainValue("HYNIX_HV7131D_Ver", platform::REG_BINARY, Le32(0));
    sim::SimFaults faults;
    faults.failingRequest = IOCTL_CAM_SET_MODE;
    fake.camera.SetFaults(faults);
    ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 0);
    // The registry holds 0 by now, so the 3 from the last row shows that the failed call did not
    // look.
    EXPECT_EQ(State().sensorVersion, 3);
}

TEST_F(CameraTest, DscModeWithoutResultPointersIsRefusedBeforeAnyRequest) {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    fake.devices.Clear();
    int value = 0;
    EXPECT_EQ(Quvira_DualMode(1, nullptr, &value), 0);
    EXPECT_EQ(Quvira_DualMode(1, &value, nullptr), 0);
    EXPECT_TRUE(fake.devices.Calls().empty());
    // The pointers are checked before the buffers are set up too, so a refused first call does not
    // create the pipeline.
    EXPECT_EQ(State().pipelineCreated, 0);
}

} // namespace
} // namespace quvira::testing
