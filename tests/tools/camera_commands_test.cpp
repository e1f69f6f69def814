// SPDX-License-Identifier: MIT
// quvira info, erase and live end to end, on the demo camera and on a camera memory folder.
#include "tests/tools/cli_runner.h"
#include "tests/tools/library_exports.h"

#include "sim/picture_builder.h"

namespace quvira::tools::testing {
namespace {

using CameraCommands = CliTest;

void MakeFolderCamera(const fs::path &folder) {
    fs::create_directories(folder);
    WriteBytes(folder / "pic-0001.k03", sim::SceneStill(320, 240, 1, true)->bytes);
    WriteBytes(folder / "pic-0002.k0d", sim::SceneClip(160, 120, 0, 2, true)->bytes);
    std::ofstream(folder / "notes.txt") << "not a picture\n";
}

TEST_F(CameraCommands, InfoListsEveryStoredPicture) {
    CliResult result = Quvira({"info"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("status byte: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("level: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("stored pictures: 7\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("   1  640x480   still 921600 bytes\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("   7  160x120   clip  57600 bytes\n"), std::string::npos)
        << result.out;

    MakeFolderCamera(dir / "cam");
    result = Quvira({"info", "--device", "sim:cam"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("stored pictures: 2\n"
                              "   1  320x240   still 230400 bytes\n"
                              "   2  160x120   clip  57600 bytes\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CameraCommands, EraseEmptiesTheCameraAndItsFolder) {
    MakeFolderCamera(dir / "cam");
    CliResult result = Quvira({"erase", "--yes", "--device", "sim:cam"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "erased 2 stored pictures\n");
    EXPECT_FALSE(fs::exists(dir / "cam" / "pic-0001.k03"));
    EXPECT_FALSE(fs::exists(dir / "cam" / "pic-0002.k0d"));
    EXPECT_TRUE(fs::exists(dir / "cam" / "notes.txt")) << "only picture files are removed";
    result = Quvira({"info", "--device", "sim:cam"});
    EXPECT_NE(result.out.find("stored pictures: 0\n"), std::string::npos) << result.out;

    // The demo camera is built anew by every run, so erasing it only empties that run's camera.
    result = Quvira({"erase", "--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "erased 7 stored pictures\n");
}

TEST_F(CameraCommands, LivePicturesAreWhatTheExportsDeliver) {
    CliResult result = Quvira({"live", "--size", "320x240", "--count", "2", "--format", "bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = Quvira({"live", "--size", "160x120", "--count", "4", "--format", "avi",
                     "--out", "clip", "--fps", "5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ProbeAvi(dir / "clip" / "live.avi"), "160x120x4\n");
    EXPECT_NE(Shell("ffprobe -v error -show_entries stream=r_frame_rate -of csv=p=0 '" +
                    (dir / "clip" / "live.avi").string() + "'")
                  .find("5/1"),
              std::string::npos);

    // The library's own first two live pictures at that size, in a fresh process-like start.
    LibraryExports library;
    ASSERT_TRUE(library.Load("sim")) << dlerror();
    int status = 0, level = 0;
    ASSERT_EQ(library.Init(), 1);
    ASSERT_EQ(library.Open(1), 1);
    ASSERT_EQ(library.DualMode(0, &status, &level), 1);
    std::vector<uint8_t> buffer(320 * 240 * 3);
    for (const char *name : {"live-0001.bmp", "live-0002.bmp"}) {
        ASSERT_EQ(library.PcReadImage(buffer.data()), 1);
        const Picture picture = LoadPicture(dir / name);
        EXPECT_EQ(picture.width, 320u);
        EXPECT_TRUE(picture.bgr == buffer) << name;
    }
    library.Close();

    // No overwriting without --force.
    result = Quvira({"live", "--size", "320x240", "--count", "3", "--format", "bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("live-0001.bmp' exists"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "live-0003.bmp"));
}

} // namespace
} // namespace quvira::tools::testing
