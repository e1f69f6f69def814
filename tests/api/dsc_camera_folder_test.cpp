// SPDX-License-Identifier: MIT
// A picture store loaded from a camera memory folder, read back through the exports.
#include "tests/api/dsc_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/tools/test_env.h"

namespace quvira::testing {
namespace {

using CameraFolderTest = DscTest;

void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST_F(CameraFolderTest, PicturesReadThroughTheExportsEqualTheFiles) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("dsc_camera_folder_" + std::to_string(ProcessId()));
    std::filesystem::create_directories(folder);

    const auto still = MakeStored(320 * 240, Info{1, 0, 2, 3, 4, 5}, 1);
    const std::vector<std::vector<uint8_t>> frames = {
        MakeStored(160 * 120, Info{6, 0, 7, 8, 9, 10}, 2),
        MakeStored(160 * 120 + 77, Info{11, 0, 12, 13, 14, 15}, 3)};
    const auto clip = MakeClip(frames);
    // Numbered by file name: the clip's name sorts first.
    WriteFile(folder / "a_clip.k0d", clip);
    WriteFile(folder / "b_still.k03", still);
    WriteFile(folder / "notes.txt", {1, 2, 3});
    std::string error;
    ASSERT_TRUE(fake.camera.LoadFolder(folder.string(), &error)) << error;
    // The camera reads each file when it sends the picture.
    struct Removal {
        std::filesystem::path folder;
        ~Removal() { std::filesystem::remove_all(folder); }
    } removal{folder};

    EXPECT_EQ(Count(), 2);
    ReferencePipeline reference(State());
    int size = 0, isClip = 0, ready = -7;

    ASSERT_EQ(Quvira_DSC_GetPicInfo(0, &size, &isClip), 1);
    EXPECT_EQ(State().pictureKind, 0x0D);
    EXPECT_EQ(isClip, 1);
    std::vector<uint8_t> output(size, 0x33);
    for (const auto &frame : frames) {
        const auto before = output;
        ASSERT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(State().frame.length, static_cast<int32_t>(frame.size() + 2));
        EXPECT_EQ(output, reference.Render(0x0D, frame, before));
    }
    ASSERT_EQ(Quvira_DSC_ReadImage(0, output.data(), &ready), 1);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(BytesDelivered(), (clip.size() + 63) / 64 * 64);

    fake.devices.Clear();
    ASSERT_EQ(Quvira_DSC_GetPicInfo(1, &size, &isClip), 1);
    EXPECT_EQ(State().pictureKind, 0x03);
    EXPECT_EQ(isClip, 0);
    output.assign(size, 0x33);
    ASSERT_EQ(Quvira_DSC_ReadImage(1, output.data(), &ready), 1);
    EXPECT_EQ(BytesDelivered(), (still.size() + 63) / 64 * 64);
    EXPECT_EQ(State().frame.length, static_cast<int32_t>(still.size() + 2));
    EXPECT_EQ(output, reference.Render(0x03, still, std::vector<uint8_t>(size, 0x33)));
}

// Erasing a folder camera's memory removes its picture files, so that the next program to load
// the folder finds it empty; a folder changed since the camera loaded it is refused whole, since
// which files the camera holds is then unknown.
TEST_F(CameraFolderTest, EraseAllRemovesThePictureFilesOfAnUnchangedFolder) {
    namespace fs = std::filesystem;
    struct Case {
        const char *name;
        void (*change)(const fs::path &folder); // after the camera loaded the folder
        int result;
        std::vector<std::string> left; // files in the folder afterwards, sorted
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path &) {}, 1, {"notes.txt"}},
        {"a file gone already (another erase)",
         [](const fs::path &folder) { fs::remove(folder / "a.k03"); },
         1,
         {"notes.txt"}},
        {"a picture added",
         [](const fs::path &folder) {
             WriteFile(folder / "c.k03", {1, 2});
         },
         0,
         {"a.k03", "b.k03", "c.k03", "notes.txt"}},
        {"a picture grown",
         [](const fs::path &folder) { WriteFile(folder / "b.k03", std::vector<uint8_t>(300, 1)); },
         0,
         {"a.k03", "b.k03", "notes.txt"}},
    };
    const auto folder =
        fs::temp_directory_path() / ("dsc_camera_folder_erase_" + std::to_string(ProcessId()));
    struct Removal {
        fs::path folder;
        ~Removal() { fs::remove_all(folder); }
    } removal{folder};
    const auto still = MakeStored(160 * 120, Info{1, 0, 2, 3, 4, 5}, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteFile(folder / "a.k03", still);
        WriteFile(folder / "b.k03", still);
        WriteFile(folder / "notes.txt", {1, 2, 3});
        std::string error;
        ASSERT_TRUE(fake.camera.LoadFolder(folder.string(), &error)) << error;
        ASSERT_EQ(Count(), 2);
        c.change(folder);
        EXPECT_EQ(Quvira_DSC_EraseAll(), c.result);
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        // Refused: the camera holds its pictures still.
        EXPECT_EQ(Count(), c.result ? 0 : 2);
    }
}

} // namespace
} // namespace quvira::testing
