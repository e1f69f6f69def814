// SPDX-License-Identifier: MIT
// quvira pull end to end: files equal to what the exports deliver, PNG equal to BMP, AVI files
// that ffprobe accepts, the picture list, no overwriting, and a failure part way.
#include "tests/tools/cli_runner.h"
#include "tests/tools/library_exports.h"

#include "sim/picture_builder.h"

#include <cstdio>
#include <thread>

namespace quvira::tools::testing {
namespace {

using Pull = CliTest;

size_t Lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

std::string Name(int number, int frame, const char *extension) {
    char name[64];
    if (frame)
        std::snprintf(name, sizeof name, "pic-%04d-%04d.%s", number, frame, extension);
    else
        std::snprintf(name, sizeof name, "pic-%04d.%s", number, extension);
    return name;
}

// The BMP's pixel array: everything after its 54 header bytes.
std::vector<uint8_t> PixelArray(const fs::path &bmp) {
    std::vector<uint8_t> bytes = ReadBytes(bmp);
    EXPECT_GE(bytes.size(), 54u) << bmp;
    if (bytes.size() < 54)
        return {};
    return std::vector<uint8_t>(bytes.begin() + 54, bytes.end());
}

TEST_F(Pull, DemoFilesHoldExactlyWhatTheExportsDeliver) {
    const CliResult result = Quvira({"pull", "--out", "pictures", "--format", "bmp", "--frames"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("pulled 7 of 7 pictures (1 clip, 6 frames)"), std::string::npos)
        << result.out;

    LibraryExports library;
    ASSERT_TRUE(library.Load("sim")) << library.loadError;
    const auto delivered = library.ReadAllStored();
    ASSERT_EQ(delivered.size(), 12u); // six stills and a clip of six frames
    std::vector<uint8_t> clipFrames;  // the clip's frames, each turned top row first
    int frame = 0;
    for (const auto &picture : delivered) {
        frame = picture.clip ? frame + 1 : 0;
        const fs::path bmp = dir / "pictures" / Name(picture.number, frame, "bmp");
        EXPECT_EQ(PixelArray(bmp), picture.bgr) << bmp;
        if (picture.clip) {
            const size_t row = 160 * 3;
            for (size_t y = 120; y-- > 0;)
                clipFrames.insert(clipFrames.end(), picture.bgr.begin() + y * row,
                                  picture.bgr.begin() + (y + 1) * row);
        }
    }
    // The clip's AVI: accepted by ffprobe with all frames at their size, and ffmpeg decodes the
    // frames back to the exports' pictures.
    const fs::path avi = dir / "pictures" / "pic-0007.avi";
    EXPECT_EQ(ProbeAvi(avi), "160x120x6\n");
    EXPECT_TRUE(DecodedAviFrames(avi, dir / "frames.bgr") == clipFrames)
        << "AVI frames differ from the exports' frames";
}

TEST_F(Pull, PngHoldsTheSamePixelsAsItsBmp) {
    ASSERT_EQ(Quvira({"pull", "--out", "bmp", "--format", "bmp", "--frames"}).exitCode, 0);
    const CliResult png = Quvira({"pull", "--out", "png", "--frames"});
    ASSERT_EQ(png.exitCode, 0) << png.err;
    size_t compared = 0;
    for (const auto &entry : fs::directory_iterator(dir / "png")) {
        if (entry.path().extension() != ".png")
            continue;
        const Picture fromPng = LoadPicture(entry.path());
        const Picture fromBmp =
            LoadPicture(dir / "bmp" / entry.path().filename().replace_extension(".bmp"));
        EXPECT_EQ(fromPng.width, fromBmp.width);
        EXPECT_EQ(fromPng.height, fromBmp.height);
        EXPECT_TRUE(fromPng.bgr == fromBmp.bgr) << entry.path();
        ++compared;
    }
    EXPECT_EQ(compared, 12u);
}

// An existing file is never overwritten without --force. Without a flag the run writes the other
// pictures, names what it left in one line however many, and fails; --new passes over existing
// files by name, reading none.
TEST_F(Pull, NeverOverwritesWithoutForce) {
    fs::create_directories(dir / "out");
    for (const char *name :
         {"pic-0002.png", "pic-0003.png", "pic-0004.png", "pic-0005.png", "pic-0007-0003.png"})
        WriteBytes(dir / "out" / name, {'m', 'i', 'n', 'e'});
    CliResult result = Quvira({"pull", "--device", "sim", "--out", "out", "--frames"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("pulled 2 of 7 pictures"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("; left 5 existing files as they were"), std::string::npos)
        << result.out;
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("pic-0002.png', '"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" and 2 more exist and were left as they were"), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadText(dir / "out" / "pic-0002.png"), "mine");
    EXPECT_EQ(LoadPicture(dir / "out" / "pic-0001.png").width, 640u);
    EXPECT_EQ(LoadPicture(dir / "out" / "pic-0006.png").width, 160u);
    // The clip with a frame file there is left whole.
    EXPECT_FALSE(fs::exists(dir / "out" / "pic-0007.avi"));

    fs::remove(dir / "out" / "pic-0007-0003.png");
    result = Quvira({"pull", "--device", "sim", "--out", "out", "--frames", "--new"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("pulled 1 of 7 pictures (1 clip, 6 frames) into 'out', passing "
                              "over the 6 whose files are there"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("kept 6 existing files"), std::string::npos) << result.out;
    EXPECT_EQ(ReadText(dir / "out" / "pic-0002.png"), "mine");

    result =
        Quvira({"pull", "--device", "sim", "--out", "out", "--only", "2,7", "--frames", "--force"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(LoadPicture(dir / "out" / "pic-0002.png").width, 640u);
    EXPECT_EQ(LoadPicture(dir / "out" / "pic-0007-0003.png").width, 160u);
}

TEST_F(Pull, OnlyTheListedPictures) {
    CliResult result = Quvira({"pull", "--out", "out", "--format", "bmp", "--only", "6,2,5-6"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pic-0002.bmp", "pic-0005.bmp", "pic-0006.bmp"}));

    result = Quvira({"pull", "--out", "more", "--only", "3,8"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no picture 8: the camera holds 7"), std::string::npos) << result.err;
    // The folder it made for the pictures is not left behind, empty.
    EXPECT_FALSE(fs::exists(dir / "more"));
}

TEST_F(Pull, FailurePartWayKeepsWhatWasWrittenAndSaysWhatFailed) {
    // A camera memory folder: a good still, a still too large for the library's working block,
    // a good clip.
    fs::create_directories(dir / "cam");
    WriteBytes(dir / "cam" / "a.k05", sim::SceneStill(160, 120, 0, true)->bytes);
    WriteBytes(dir / "cam" / "b.k02", std::vector<uint8_t>(700000, 0x11));
    WriteBytes(dir / "cam" / "c.k0d", sim::SceneClip(160, 120, 0, 3, false)->bytes);
    const CliResult result = Quvira({"pull", "--device", "sim:cam", "--out", "out"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("picture 2 ('" + Native("out/pic-0002.png") +
                              "') cannot be read: its 700000 bytes are more than the library "
                              "can hold"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("1 of 3 pictures failed, each named above; the 2 pictures pulled "
                              "are in 'out'"),
              std::string::npos)
        << result.err;
    const CliResult one =
        Quvira({"pull", "--device", "sim:cam", "--out", "out", "--only", "1,2", "--force"});
    EXPECT_NE(one.err.find("1 of 2 pictures failed, each named above; the 1 picture pulled is "
                           "in 'out'"),
              std::string::npos)
        << one.err;
    EXPECT_EQ(LoadPicture(dir / "out" / "pic-0001.png").width, 160u);
    EXPECT_FALSE(fs::exists(dir / "out" / "pic-0002.png"));
    EXPECT_EQ(ProbeAvi(dir / "out" / "pic-0003.avi"), "160x120x3\n");
    // No temporary file is left behind.
    for (const auto &entry : fs::directory_iterator(dir / "out"))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// After an erase the numbers start again at 1, so a file of an earlier pull may hold another
// picture under the same name: --skip-existing keeps a file only when it holds the picture now
// at its number (a rerun with every file in place keeps them all and counts every picture), and
// names each file that holds something else, keeps it and fails; --force replaces them.
// --name names files by picture number, and an extension given with it is not doubled.
TEST_F(Pull, SkipExistingKeepsOnlyTheSamePictureAndNamePatternNamesThem) {
    ASSERT_EQ(Quvira({"pull", "--out", "album", "--frames", "--only", "1-2,7"}).exitCode, 0);
    const auto avi = fs::last_write_time(dir / "album" / "pic-0007.avi");
    const std::vector<uint8_t> second = ReadBytes(dir / "album" / "pic-0002.png");

    CliResult result =
        Quvira({"pull", "--out", "album", "--frames", "--only", "1-2,7", "--skip-existing"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("pulled 3 of 3 pictures (1 clip, 6 frames)"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("kept 9 existing files"), std::string::npos) << result.out;
    EXPECT_EQ(fs::last_write_time(dir / "album" / "pic-0007.avi"), avi);

    // Another picture under pic-0002.png, and a frame file that is no picture at all.
    WriteBytes(dir / "album" / "pic-0002.png", ReadBytes(dir / "album" / "pic-0001.png"));
    WriteBytes(dir / "album" / "pic-0007-0002.png", {'o', 'l', 'd'});
    result = Quvira({"pull", "--out", "album", "--frames", "--only", "1-2,7", "--skip-existing"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("'" + Native("album/pic-0002.png") +
                              "' holds another picture (its pixels differ); it is kept"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("'" + Native("album/pic-0007-0002.png") + "' holds another picture"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("pulled 1 of 3 pictures"), std::string::npos) << result.out;
    EXPECT_EQ(ReadBytes(dir / "album" / "pic-0002.png"), ReadBytes(dir / "album" / "pic-0001.png"));
    EXPECT_EQ(ReadText(dir / "album" / "pic-0007-0002.png"), "old");

    result = Quvira({"pull", "--out", "album", "--frames", "--only", "2,7", "--force"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadBytes(dir / "album" / "pic-0002.png"), second);
    EXPECT_EQ(LoadPicture(dir / "album" / "pic-0007-0002.png").width, 160u);

    result = Quvira({"pull", "--out", "named", "--only", "3,7", "--name", "trip_%2n.PNG"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "named"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"trip_03.png", "trip_07.avi"}));
}

// The summary's count of the files kept or left, in every way of meeting existing files: a
// clip's AVI file and each of its frame files count as files of their own. --new keeps the files
// of a picture it passes over and the frame files of a clip it pulls by name, reading none;
// --skip-existing counts only the files that hold the very picture; without a flag a clip with
// any file there is left whole, each of its files named.
TEST_F(Pull, TheSummaryCountsEachFileKeptOrLeft) {
    ASSERT_EQ(
        Quvira({"pull", "--device", "sim", "--out", "ref", "--frames", "--only", "2,7"}).exitCode,
        0);
    const std::vector<std::string> allReal{
        "pic-0002.png",      "pic-0007.avi",      "pic-0007-0001.png", "pic-0007-0002.png",
        "pic-0007-0003.png", "pic-0007-0004.png", "pic-0007-0005.png", "pic-0007-0006.png"};
    const std::vector<std::string> someOfEach{"pic-0002.png", "pic-0007.avi", "pic-0007-0001.png",
                                              "pic-0007-0004.png"};
    struct Case {
        const char *flag;
        std::vector<std::string> mine; // files of other content already there
        std::vector<std::string> same; // copies of what the pull makes
        int exitCode;
        std::string summary;
        std::vector<std::string> dangling = {}; // symbolic links to files that are not there
    };
    const Case cases[] = {
        {"", someOfEach, {}, 1, "pulled 0 of 2 pictures into 'out'; left 4 existing files"},
        {"",
         {"pic-0007-0002.png", "pic-0007-0005.png"},
         {},
         1,
         "pulled 1 of 2 pictures into 'out'; left 2 existing files"},
        {"--new",
         someOfEach,
         {},
         0,
         "pulled 0 of 2 pictures into 'out', passing over the 2 whose files are there; kept 4 "
         "existing files\n"},
        {"--new",
         {"pic-0007-0003.png"},
         {},
         0,
         "pulled 2 of 2 pictures (1 clip, 6 frames) into 'out'; kept 1 existing file\n"},
#ifndef _WIN32
        // A name that leads to no file holds no picture to keep (symbolic links: POSIX).
        {"--new",
         {"pic-0007-0003.png"},
         {},
         1,
         "pulled 1 of 2 pictures (1 clip, 6 frames) into 'out'; kept 1 existing file; left 1 "
         "name that holds no picture\n",
         {"pic-0002.png"}},
#endif
        {"--skip-existing",
         {},
         allReal,
         0,
         "pulled 2 of 2 pictures (1 clip, 6 frames) into 'out'; kept 8 existing files\n"},
        {"--skip-existing",
         {"pic-0002.png"},
         {"pic-0007-0002.png"},
         1,
         "pulled 1 of 2 pictures (1 clip, 6 frames) into 'out'; kept 1 existing file\n"},
    };
    // The runs go side by side, each in a folder of its own: most of each is the camera's start.
    std::vector<CliResult> results(std::size(cases));
    std::vector<std::thread> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const fs::path work = dir / ("case" + std::to_string(i));
        fs::create_directories(work / "out");
        for (const std::string &name : c.mine)
            WriteBytes(work / "out" / name, {'m', 'i', 'n', 'e'});
        for (const std::string &name : c.same)
            fs::copy_file(dir / "ref" / name, work / "out" / name);
        for (const std::string &name : c.dangling)
            fs::create_symlink("gone.png", work / "out" / name);
        std::vector<std::string> args{"pull", "--device", "sim",    "--out",
                                      "out",  "--frames", "--only", "2,7"};
        if (*c.flag)
            args.push_back(c.flag);
        runs.emplace_back(
            [&results, i, args, work] { results[i] = RunProgram(QUVIRA_CLI_PATH, args, work); });
    }
    for (std::thread &run : runs)
        run.join();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const std::string label = std::string("case ") + std::to_string(i) + " " + c.flag;
        EXPECT_EQ(results[i].exitCode, c.exitCode) << label << ": " << results[i].err;
        EXPECT_NE(results[i].out.find(c.summary), std::string::npos)
            << label << ": " << results[i].out;
        for (const std::string &name : c.mine)
            EXPECT_EQ(ReadText(dir / ("case" + std::to_string(i)) / "out" / name), "mine")
                << label << ": " << name;
        for (const std::string &name : c.dangling) {
            const fs::path link = dir / ("case" + std::to_string(i)) / "out" / name;
            EXPECT_TRUE(fs::is_symlink(link)) << label << ": " << name << " was replaced";
            EXPECT_NE(results[i].err.find("'" + (fs::path("out") / name).string() +
                                          "' is a dangling symbolic link to 'gone.png', which "
                                          "does not exist: it holds no picture to keep"),
                      std::string::npos)
                << label << ": " << results[i].err;
        }
    }
}

} // namespace
} // namespace quvira::tools::testing
