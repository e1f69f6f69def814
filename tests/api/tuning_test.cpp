// SPDX-License-Identifier: MIT
// The colour tuning record: read once from the COLOR subkey when Quvira_DualMode creates the
// pipeline, and handed to it whole.
#include "tests/api/camera_fixture.h"

#include "isp/image_processor.h"
#include "pipeline/image_pipeline.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace quvira::testing {
namespace {

// Fills the fake registry, starts the camera through the exported calls, then compares the tuning
// record in the camera state and the settings that reached the pipeline. A table ties each
// registry value name to a pointer to its record member, so one loop can check the whole record.
// Registry values must be in place before the mode is entered, since the record is read at that
// moment. The tests separate three situations: no subkey, a subkey with a single value, and a
// subkey filled from a .reg file.
struct Field {
    const char *name;
    int32_t TuningRecord::*member;
};

// The record's fields in their declared order.
const Field kFields[] = {
    {"V001", &TuningRecord::interpolationVariant},
    {"E004", &TuningRecord::unusedE004},
    {"E005", &TuningRecord::unusedE005},
    {"E006", &TuningRecord::unusedE006},
    {"E001", &TuningRecord::unusedE001},
    {"E002", &TuningRecord::unusedE002},
    {"E003", &TuningRecord::unusedE003},
    {"C001", &TuningRecord::statisticsScale},
    {"C002", &TuningRecord::statisticsAngle},
    {"C003", &TuningRecord::chromaAMax},
    {"C004", &TuningRecord::chromaAMin},
    {"C005", &TuningRecord::chromaBMax},
    {"C006", &TuningRecord::chromaBMin},
    {"C007", &TuningRecord::brightFraction},
    {"C008", &TuningRecord::lumaHigh},
    {"C009", &TuningRecord::redGainMax},
    {"C010", &TuningRecord::redGainMin},
    {"C011", &TuningRecord::blueGainMax},
    {"C012", &TuningRecord::blueGainMin},
    {"C013", &TuningRecord::unusedC013},
    {"C014", &TuningRecord::unusedC014},
    {"C015", &TuningRecord::saturation},
    {"C016", &TuningRecord::hue},
    {"C017", &TuningRecord::unusedC017},
    {"C018", &TuningRecord::unusedC018},
    {"C019", &TuningRecord::sharpenCoring},
    {"C020", &TuningRecord::sharpenGainEdgeDirected},
    {"C021", &TuningRecord::sharpenGainBilinear},
    {"C022", &TuningRecord::gamma},
    {"C023", &TuningRecord::unusedC023},
};

// Returns void because the ASSERT macros leave the enclosing function with a plain return. A
// failed step ends this helper only, not the test that called it. The null pointers show that
// Quvira_DualMode accepts a caller who does not want the status and level.
void EnterPcMode() {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    ASSERT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1);
}

TEST_F(CameraTest, WithoutColorSubkeyThePipelineKeepsItsConstructionSettings) {
    EnterPcMode();
    const TuningRecord &tuning = State().tuning;
    // The record reads as all zeros here too, yet those zeros must not reach the pipeline; the
    // comparisons with a fresh pipeline below prove that.
    for (const Field &f : kFields)
        EXPECT_EQ(tuning.*f.member, 0) << f.name;
    // A default-constructed pipeline supplies the expected settings, so the test needs no copy of
    // their numbers and follows any change to them.
    const ImagePipeline fresh;
    const ImagePipeline &pipeline = *State().pipeline;
    EXPECT_EQ(pipeline.ChosenInterpolation(), fresh.ChosenInterpolation());
    const ProcessorTuning &got = pipeline.processor->Settings().Tuning();
    const ProcessorTuning &built = fresh.processor->Settings().Tuning();
    EXPECT_EQ(got.sharpenGainEdgeDirected, built.sharpenGainEdgeDirected);
    EXPECT_EQ(got.gamma, built.gamma);
    EXPECT_EQ(got.saturation, built.saturation);
    EXPECT_EQ(got.sharpenCoring, built.sharpenCoring);
}

TEST_F(CameraTest, ColorSubkeyWithOnlyV001HandsTheOtherFieldsOverAsZero) {
    // Storing a single value is enough to make the subkey exist, and that alone decides whether
    // the record is applied.
    fake.registry.SetDwordValue(kColorKey, "V001", 2);
    EnterPcMode();
    for (const Field &f : kFields)
        EXPECT_EQ(State().tuning.*f.member, f.member == &TuningRecord::interpolationVariant ? 2 : 0)
            << f.name;
    const ImagePipeline &pipeline = *State().pipeline;
    EXPECT_EQ(pipeline.ChosenInterpolation(), Interpolation::Bilinear) << "V001 = 2";
    // Zero is taken as a real setting here, not as a request to keep the built-in one, unlike in
    // the test without the subkey.
    EXPECT_EQ(pipeline.processor->Settings().Tuning().saturation, 0.0);
    EXPECT_EQ(pipeline.processor->Settings().Tuning().sharpenGainEdgeDirected, 0.0);
}

// Every value of a .reg file arrives in its own field as its data bytes 0 to 2, unsigned
// little-endian; a value that is absent or longer than four bytes leaves its field at 0.
TEST_F(CameraTest, TuningValuesFromARegFileArriveValueByValue) {
    const std::string path = ::testing::TempDir() + "quvira_tuning_test.reg";
    {
        // Binary mode keeps the written \r\n pairs unchanged on each platform. The enclosing block
        // closes the stream, and so flushes it, before the registry loads the file.
        std::ofstream file(path, std::ios::binary);
        // Digits after dword: are hexadecimal, so 000003e8 is 1000, while hex: and hex(4): list
        // the data bytes in stored order, so 80,00,00,00 is 128.
        file << "Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR]\r\n"
                "\"V001\"=dword:00000001\r\n"
                "\"E001\"=dword:00000011\r\n\"E002\"=dword:00000012\r\n"
                "\"E003\"=dword:00000013\r\n\"E004\"=dword:00000014\r\n"
                "\"E005\"=dword:00000015\r\n\"E006\"=dword:00000016\r\n"
                "\"C001\"=dword:000003e8\r\n"
                "\"C002\"=dword:ffffffff\r\n"     // -1
                "\"C003\"=dword:01020304\r\n"     // byte 3 ignored
                "\"C004\"=hex:05\r\n"             // one byte
                "\"C005\"=hex:01,02,03,04,05\r\n" // too long for the query
                "\"C006\"=hex(4):80,00,00,00\r\n"
                "\"C007\"=\"7\"\r\n" // text: its first byte is '7'
                "\"C008\"=dword:000000ff\r\n\"C009\"=dword:00000bb8\r\n"
                "\"C010\"=dword:000001f4\r\n\"C011\"=dword:00000bb8\r\n"
                "\"C012\"=dword:000001f4\r\n\"C013\"=dword:0000000d\r\n"
                "\"C014\"=dword:0000000e\r\n\"C015\"=dword:00000514\r\n"
                "\"C016\"=dword:fffffffb\r\n\"C017\"=dword:00000011\r\n"
                "\"C018\"=dword:00000012\r\n\"C019\"=dword:00000005\r\n"
                "\"C020\"=dword:000000c8\r\n\"C021\"=dword:000001f4\r\n"
                "\"C022\"=dword:0000028a\r\n";
        // C023 is absent.
    }
    std::string error;
    ASSERT_TRUE(fake.registry.LoadRegFile(path, &error)) << error;
    // The values now live in the fake registry, so the file can go before the camera starts.
    std::remove(path.c_str());

    EnterPcMode();

    // C002 is stored as FF FF FF FF, and its first three bytes make 16777215 rather than -1. C003
    // is stored as 04 03 02 01 and becomes 0x020304. C016 loses its top byte in the same way, so
    // negative numbers arrive as large positive ones.
    const std::map<std::string, int32_t> expected = {
        {"V001", 1},    {"E001", 0x11}, {"E002", 0x12},     {"E003", 0x13},     {"E004", 0x14},
        {"E005", 0x15}, {"E006", 0x16}, {"C001", 1000},     {"C002", 16777215}, {"C003", 0x020304},
        {"C004", 5},    {"C005", 0},    {"C006", 128},      {"C007", '7'},      {"C008", 255},
        {"C009", 3000}, {"C010", 500},  {"C011", 3000},     {"C012", 500},      {"C013", 13},
        {"C014", 14},   {"C015", 1300}, {"C016", 0xFFFFFB}, {"C017", 0x11},     {"C018", 0x12},
        {"C019", 5},    {"C020", 200},  {"C021", 500},      {"C022", 650},      {"C023", 0},
    };
    // at() throws for a name without an expected value, so a field added to the table cannot go
    // unchecked.
    for (const Field &f : kFields)
        EXPECT_EQ(State().tuning.*f.member, expected.at(f.name)) << f.name;
    // The whole record went to the pipeline.
    const ImagePipeline &pipeline = *State().pipeline;
    const ProcessorTuning &choices = pipeline.processor->Settings().Tuning();
    // Gains and saturation are handed over in thousandths: 200 becomes 0.2, 500 becomes 0.5 and
    // 1300 becomes 1.3. Coring stays the plain number 5. The comparison allows for rounding, since
    // 0.2 and 1.3 have no exact binary form.
    EXPECT_DOUBLE_EQ(choices.sharpenGainEdgeDirected, 0.2);
    EXPECT_DOUBLE_EQ(choices.sharpenGainBilinear, 0.5);
    EXPECT_DOUBLE_EQ(choices.saturation, 1.3);
    EXPECT_EQ(choices.sharpenCoring, 5);
}

} // namespace
} // namespace quvira::testing
