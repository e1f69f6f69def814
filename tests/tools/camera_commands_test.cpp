// SPDX-License-Identifier: MIT
// quvira info, erase and live end to end, on the demo camera and on a camera memory folder.
#include "tests/tools/cli_runner.h"
#include "tests/tools/library_exports.h"

#include "sim/picture_builder.h"

#include <fstream>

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
    // A clip's frame count, from its stored bytes without reading the frames through the camera.
    result = Quvira({"info", "--device", "sim:cam", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\"kind\": \"clip\", \"bytes\": 57600, \"frames\": 2, "),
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

    // The demo camera is built anew by every run, so erasing it only empties that run's camera,
    // and the command says so.
    result = Quvira({"erase", "--yes", "--device", "sim"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "erased 7 stored pictures of the built-in demo camera (for this run "
                          "only: every run starts it anew)\n");
}

// The demo camera chosen by nothing is said to be in use on standard error, so that nobody takes
// its pictures for their own camera's; a stated device or --quiet leaves the note out. The runs
// stop at an --out that is a file, before the camera starts.
TEST_F(CameraCommands, TheDemoCameraChosenByNothingIsNamed) {
    MakeFolderCamera(dir / "cam");
    std::ofstream(dir / "blocker") << "a file";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool noted;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{"--device", "sim"}, {}, false},
        {{}, {"QUVIRA_DEVICE=sim"}, false},
        {{"--quiet"}, {}, false},
        {{"-q"}, {}, false},
        {{"--device", "sim:cam"}, {}, false},
    };
    const std::string note = "quvira pull: note: using the built-in demo camera; --device or "
                             "QUVIRA_DEVICE chooses another\n";
    for (const Case &c : cases) {
        std::vector<std::string> args{"pull", "--out", "blocker"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = Quvira(args, c.env);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err.rfind(note, 0) == 0, c.noted) << result.err;
        EXPECT_NE(result.err.find("--out: cannot make folder"), std::string::npos) << result.err;
    }
}

TEST_F(CameraCommands, LivePicturesAreWhatTheExportsDeliver) {
    CliResult result = Quvira({"live", "--size", "320x240", "--count", "2", "--format", "bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = Quvira({"live", "--size", "160x120", "--count", "4", "--format", "avi", "--out",
                     "clip", "--fps", "5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ProbeAvi(dir / "clip" / "live.avi"), "160x120x4\n");
    EXPECT_NE(AviFrameRate(dir / "clip" / "live.avi").find("5/1"), std::string::npos);

    // The library's own first two live pictures at that size, in a fresh process-like start.
    LibraryExports library;
    ASSERT_TRUE(library.Load("sim")) << library.loadError;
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

    // More pictures continue the numbering after the files there, of any format, so that one
    // number names one capture; --force starts again at 1.
    const std::vector<uint8_t> first = ReadBytes(dir / "live-0001.bmp");
    WriteBytes(dir / "live-0009.png", {});
    result = Quvira({"live", "--size", "320x240", "--count", "2", "--format", "bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("(live-0010.bmp to live-0011.bmp)"), std::string::npos) << result.out;
    EXPECT_EQ(ReadBytes(dir / "live-0001.bmp"), first);
    EXPECT_EQ(LoadPicture(dir / "live-0011.bmp").width, 320u);
    result = Quvira({"live", "--size", "160x120", "--format", "bmp", "--force"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(LoadPicture(dir / "live-0001.bmp").width, 160u);
    EXPECT_FALSE(fs::exists(dir / "live-0005.bmp"));
    // A second AVI goes beside the first.
    result =
        Quvira({"live", "--size", "160x120", "--count", "2", "--format", "avi", "--out", "clip"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ProbeAvi(dir / "clip" / "live.avi"), "160x120x4\n");
    EXPECT_EQ(ProbeAvi(dir / "clip" / "live-0002.avi"), "160x120x2\n");
}

// info says which pictures the library cannot read and why, instead of a size it would not
// make, and on a camera memory folder names the file behind each with its encoding; it marks a
// picture whose data ends early. --json prints the same facts. pull writes the short picture
// as the library makes it, with a warning.
TEST_F(CameraCommands, InfoSaysWhichPicturesCannotBeReadAndWhichAreShort) {
    fs::create_directories(dir / "cam");
    WriteBytes(dir / "cam" / "1.k03", sim::SceneStill(320, 240, 1, true)->bytes);
    WriteBytes(dir / "cam" / "2.k04", sim::SceneStill(320, 240, 1, true)->bytes);
    WriteBytes(dir / "cam" / "3.k05", {});
    WriteBytes(dir / "cam" / "4.k05", std::vector<uint8_t>(5, 0));
    // A raw still whose payload ends 40 rows (6,400 samples) early.
    std::vector<uint8_t> cut = sim::SceneStill(160, 120, 1, false)->bytes;
    cut.erase(cut.end() - 12 - 6400, cut.end() - 12);
    WriteBytes(dir / "cam" / "5.k05", cut);
    const std::string shortness = "its data ends 40 rows early (6400 of 19200 samples missing; "
                                  "the library repeats the rows above there, as the picture asks)";
    auto file = [](const char *name) { return "'" + Native(std::string("cam/") + name) + "'"; };
    CliResult result = Quvira({"info", "--device", "sim:cam"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("status byte: 0 (the camera's own status byte"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("level: 8 (0 to 9: the camera's level byte x 10 / 256)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("stored pictures: 5\n"
                              "   1  320x240   still 230400 bytes\n"
                              "   2  cannot be read: its size code 4 (kind byte 0x04) is none "
                              "of the camera's sizes (2, 3 or 5) (file " +
                              file("2.k04") +
                              ", compressed)\n"
                              "   3  cannot be read: its file is empty (file " +
                              file("3.k05") +
                              ")\n"
                              "   4  cannot be read: it holds 5 bytes, less than the 12 of a "
                              "frame marker and information bytes (file " +
                              file("4.k05") +
                              ")\n"
                              "   5  160x120   still 57600 bytes  SHORT: " +
                              shortness + "\n"),
              std::string::npos)
        << result.out;

    result = Quvira({"info", "--device", "sim:cam", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto json = [](const char *name) {
        std::string path = Native(std::string("cam/") + name), escaped;
        for (char c : path)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return "\"file\": \"" + escaped + "\"";
    };
    EXPECT_EQ(result.out,
              "{\"camera\": \"sim:cam\", \"statusByte\": 0, \"level\": 8, \"pictureCount\": 5, "
              "\"pictures\": [{\"number\": 1, " +
                  json("1.k03") +
                  ", \"encoding\": \"compressed\", \"readable\": true, \"width\": 320, "
                  "\"height\": 240, \"kind\": \"still\", \"bytes\": 230400, \"short\": false}, "
                  "{\"number\": 2, " +
                  json("2.k04") +
                  ", \"encoding\": \"compressed\", \"readable\": false, \"reason\": \"its size "
                  "code 4 (kind byte 0x04) is none of the camera's sizes (2, 3 or 5)\"}, "
                  "{\"number\": 3, " +
                  json("3.k05") +
                  ", \"encoding\": null, \"readable\": false, \"reason\": \"its file is "
                  "empty\"}, {\"number\": 4, " +
                  json("4.k05") +
                  ", \"encoding\": null, \"readable\": false, \"reason\": \"it holds 5 bytes, "
                  "less than the 12 of a frame marker and information bytes\"}, {\"number\": 5, " +
                  json("5.k05") +
                  ", \"encoding\": \"raw\", \"readable\": true, \"width\": 160, \"height\": 120, "
                  "\"kind\": \"still\", \"bytes\": 57600, \"short\": {\"frames\": 1, "
                  "\"missingSamples\": 6400}}]}\n");

    // pull writes the readable pictures, the short one with a warning, and names the others.
    result = Quvira({"pull", "--device", "sim:cam", "--out", "out"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("picture 2 ('" + Native("out/pic-0002.png") +
                              "') cannot be read: its size code 4"),
              std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find("warning: picture 5 ('" + Native("out/pic-0005.png") + "'): " + shortness),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("pulled 2 of 5 pictures"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("; 1 picture whose data ended early"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("3 of 5 pictures failed"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "pic-0001.png"));
    EXPECT_EQ(LoadPicture(dir / "out" / "pic-0005.png").height, 120u);
}

// A folder of more pictures than the camera's two-byte count can report: info says how many the
// folder holds and that the rest cannot be reached, and erase empties it (the camera erases its
// whole memory) without taking the count for a folder that changed.
TEST_F(CameraCommands, FolderBeyondTheCameraCountIsNamedAndErased) {
#ifdef _WIN32
    GTEST_SKIP() << "65,537 files take minutes under Wine; the count is the same code there";
#else
    fs::create_directories(dir / "cam");
    for (int i = 0; i < 65537; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%05d.k05", i);
        std::ofstream(dir / "cam" / name).close();
    }
    CliResult result = Quvira({"info", "--device", "sim:cam"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("stored pictures: 65535 (the folder holds 65537 picture files, more "
                              "than the 65,535 a camera can report: the last 2 cannot be "
                              "reached)\n"),
              std::string::npos)
        << result.out.substr(0, 400);
    result = Quvira({"erase", "--yes", "--device", "sim:cam"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "erased 65537 stored pictures\n");
    EXPECT_TRUE(fs::is_empty(dir / "cam"));
#endif
}

// What the command prints stays one line per fact and valid: a control character in a path is
// escaped in success lines as in error lines, a byte that is not UTF-8 in a folder name becomes
// U+FFFD in JSON, and one picture is "1 picture".
TEST_F(CameraCommands, SuccessLinesAndJsonStayOneLineAndValid) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names hold neither control characters nor stray bytes";
#else
    const std::string folder = "caf\xff\nnew";
    MakeFolderCamera(dir / folder);
    CliResult result = Quvira({"info", "--json", "--device", "sim:" + folder});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find('\xff'), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"camera\": \"sim:caf\\ufffd\\u000anew\""), std::string::npos)
        << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;

    result = Quvira({"pull", "--device", "sim:" + folder, "--out", folder + "/out", "--only", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("pulled 1 of 1 picture into '"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("caf\\xff\\nnew/out'"), std::string::npos) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
#endif
}

// Absolute paths in the system's own form (on Windows a drive letter and backslashes, and also
// forward slashes) name the same folders and files as relative ones do; a .reg file with CR LF
// line ends, as Windows editors write it, loads as well.
TEST_F(CameraCommands, AbsolutePathsInTheSystemsFormsWork) {
    ASSERT_EQ(Quvira({"pull", "--out", "ref", "--format", "bmp", "--only", "1"}).exitCode, 0);
    const CliResult tuning = Quvira({"tuning"});
    ASSERT_EQ(tuning.exitCode, 0) << tuning.err;
    std::string crlf;
    for (char c : tuning.out)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteBytes(dir / "full.reg", std::vector<uint8_t>(crlf.begin(), crlf.end()));

    std::vector<std::pair<std::string, char>> forms{
        {dir.string(), char(fs::path::preferred_separator)}};
#ifdef _WIN32
    forms.push_back({dir.generic_string(), '/'});
#endif
    for (size_t i = 0; i < forms.size(); ++i) {
        const std::string &base = forms[i].first;
        const char separator = forms[i].second;
        const std::string n = std::to_string(i);
        auto at = [&](const std::string &name) {
            return (base.back() == separator ? base : base + separator) + name;
        };
        CliResult result = Quvira({"store", at("ref") + separator + "pic-0001.bmp", "--size",
                                   "320x240", "--to", at("card" + n)});
        ASSERT_EQ(result.exitCode, 0) << base << ": " << result.err;
        result = Quvira({"pull", "--device", "sim:" + at("card" + n), "--out", at("out" + n),
                         "--format", "bmp", "--registry", at("full.reg")});
        ASSERT_EQ(result.exitCode, 0) << base << ": " << result.err;
        // The folder as given, not rewritten.
        EXPECT_NE(result.out.find("into '" + at("out" + n) + "'"), std::string::npos) << result.out;
        std::vector<std::string> stored;
        for (const auto &entry : fs::directory_iterator(dir / ("card" + n)))
            stored.push_back(entry.path().filename().string());
        ASSERT_EQ(stored.size(), 1u) << base;
        result = Quvira({"develop", at("card" + n) + separator + stored[0], "-o",
                         at("developed" + n + ".bmp"), "--registry", at("full.reg")});
        ASSERT_EQ(result.exitCode, 0) << base << ": " << result.err;
        const Picture pulled = LoadPicture(dir / ("out" + n) / "pic-0001.bmp");
        EXPECT_EQ(pulled.width, 320u) << base;
        EXPECT_TRUE(LoadPicture(dir / ("developed" + n + ".bmp")).bgr == pulled.bgr) << base;
    }
}

} // namespace
} // namespace quvira::tools::testing
