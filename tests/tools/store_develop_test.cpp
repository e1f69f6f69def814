// SPDX-License-Identifier: MIT
// quvira store and develop end to end: pictures stored into a camera memory folder come back
// close to their source, develop gives exactly what the library gives for the same still and
// registry, clips, file naming, and the errors of both commands.
#include "tests/tools/cli_runner.h"

#include "sim/camera_folder.h"
#include "sim/picture_builder.h"

#include <cmath>

namespace quvira::tools::testing {
namespace {

using StoreDevelop = CliTest;

// The test scene at `width` x `height` as a PNG file.
void WriteScenePng(const fs::path &path, uint32_t width, uint32_t height, uint32_t frame) {
    std::string error;
    ASSERT_TRUE(WritePictureFile(
        path.string(), FromTopFirst(sim::RenderTestScene(width, height, frame), width, height),
        PictureFormat::Png, false, &error))
        << error;
}

// Mean absolute difference per channel, without the outer ring that the pipeline paints grey.
double MeanDifference(const Picture &a, const Picture &b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height)
        return 1e9;
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = 1; y + 1 < a.height; ++y)
        for (uint32_t x = 1; x + 1 < a.width; ++x)
            for (int c = 0; c < 3; ++c, ++n) {
                const size_t i = (size_t(y) * a.width + x) * 3 + c;
                sum += std::abs(int(a.bgr[i]) - int(b.bgr[i]));
            }
    return sum / double(n);
}

TEST_F(StoreDevelop, StoredPicturesDevelopCloseToTheirSourceAndAsTheLibraryDoes) {
    // Sources at twice the stored size, so that the scaling takes part.
    WriteScenePng(dir / "big.png", 640, 480, 3);
    WriteScenePng(dir / "small.png", 320, 240, 3);
    struct Case {
        const char *image;
        const char *size;
        uint32_t width, height;
        bool raw;
        const char *file;
    };
    const Case cases[] = {
        {"big.png", "320x240", 320, 240, false, "pic-0001.k03"},
        {"small.png", "160x120", 160, 120, true, "pic-0002.k05"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"store", c.image, "--size", c.size, "--to", "cam"};
        if (c.raw)
            args.push_back("--raw");
        const CliResult stored = Quvira(args);
        ASSERT_EQ(stored.exitCode, 0) << stored.err;
        ASSERT_TRUE(fs::exists(dir / "cam" / c.file)) << stored.out;
    }
    ASSERT_EQ(
        Quvira({"pull", "--device", "sim:cam", "--out", "pulled", "--format", "bmp"}).exitCode, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = std::string("cam/") + c.file;
        CliResult result =
            Quvira({"develop", file, "--size", c.size, "-o", std::string(c.file) + ".bmp"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        result = Quvira({"develop", file, "--size", c.size, "-o", std::string(c.file) + "-b.bmp",
                         "--interpolation", "bilinear"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Picture edge = LoadPicture(dir / (std::string(c.file) + ".bmp"));
        const Picture bilinear = LoadPicture(dir / (std::string(c.file) + "-b.bmp"));
        // The library's picture of the same stored still, byte for byte.
        const int number = c.file[7] - '0';
        char pulled[32];
        std::snprintf(pulled, sizeof pulled, "pulled/pic-%04d.bmp", number);
        EXPECT_TRUE(ReadBytes(dir / pulled) == ReadBytes(dir / (std::string(c.file) + ".bmp")));
        const Picture scene =
            FromTopFirst(sim::RenderTestScene(c.width, c.height, 3), c.width, c.height);
        const double edgeDifference = MeanDifference(edge, scene);
        const double bilinearDifference = MeanDifference(bilinear, scene);
        // Measured: 11 to 14, from the white balance and the colour edges. A picture upside
        // down, or with its colours on the wrong Bayer sites, is far above the bound.
        EXPECT_LT(edgeDifference, 20.0);
        EXPECT_LT(bilinearDifference, 20.0);
        const Picture upsideDown = FromTopFirst(scene.bgr, c.width, c.height);
        EXPECT_GT(MeanDifference(edge, upsideDown), 60.0);
        EXPECT_FALSE(edge.bgr == bilinear.bgr) << "bilinear chose the other interpolation";
    }
}

// JPEG in and out: store takes a JPEG file as it takes a PNG of the same pixels (where the build
// reads JPEG files, and refuses it clearly where it does not), and develop -o x.jpg writes the
// JPEG file of the very picture develop -o x.png writes.
TEST_F(StoreDevelop, JpegFilesAreTakenAndWritten) {
    std::string error;
    const Picture scene = FromTopFirst(sim::RenderTestScene(160, 120, 3), 160, 120);
    ASSERT_TRUE(
        WritePictureFile((dir / "scene.jpg").string(), scene, PictureFormat::Jpeg, false, &error))
        << error;
    CliResult result = Quvira({"store", "scene.jpg", "--size", "160x120", "--to", "cam"});
#ifdef QUVIRA_HAVE_TURBOJPEG
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The same pixels from a PNG file make the same stored picture.
    Picture decoded;
    ASSERT_TRUE(ReadPictureFile((dir / "scene.jpg").string(), &decoded, &error)) << error;
    ASSERT_TRUE(WritePictureFile((dir / "decoded.png").string(), decoded, PictureFormat::Png, false,
                                 &error))
        << error;
    ASSERT_EQ(Quvira({"store", "decoded.png", "--size", "160x120", "--to", "png"}).exitCode, 0);
    EXPECT_TRUE(ReadBytes(dir / "cam" / "pic-0001.k05") == ReadBytes(dir / "png" / "pic-0001.k05"));
#else
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("reads none"), std::string::npos) << result.err;
    WriteScenePng(dir / "scene.png", 160, 120, 3);
    ASSERT_EQ(Quvira({"store", "scene.png", "--size", "160x120", "--to", "cam"}).exitCode, 0);
#endif
    ASSERT_EQ(Quvira({"develop", "cam/pic-0001.k05", "-o", "out.png"}).exitCode, 0);
    result = Quvira({"develop", "cam/pic-0001.k05", "-o", "out.jpg"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<uint8_t> expected;
    ASSERT_TRUE(EncodePicture(LoadPicture(dir / "out.png"), PictureFormat::Jpeg, EncodeOptions{},
                              &expected, &error))
        << error;
    EXPECT_TRUE(ReadBytes(dir / "out.jpg") == expected);
}

TEST_F(StoreDevelop, DevelopUsesTheRegistryTuningAndOrientationAsTheLibraryDoes) {
    WriteScenePng(dir / "scene.png", 640, 480, 0);
    ASSERT_EQ(Quvira({"store", "scene.png", "--size", "640x480", "--to", "cam"}).exitCode, 0);
    // Sensor version 1 mirrors the picture; the COLOR values change saturation, hue and gamma.
    std::ofstream(dir / "tuning.reg") << R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\VORNA\KIRNOVA\TAVREL9]
"HYNIX_HV7131D_Ver"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\VORNA\KIRNOVA\TAVREL9\COLOR]
"C009"=dword:00000bb8
"C010"=dword:000001f4
"C011"=dword:00000bb8
"C012"=dword:000001f4
"C015"=dword:000005dc
"C016"=dword:0000000a
"C022"=dword:000002bc
)";
    CliResult result = Quvira({"develop", "cam/pic-0001.k02", "--size", "640x480", "-o",
                               "tuned.bmp", "--registry", "tuning.reg"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = Quvira({"develop", "cam/pic-0001.k02", "--size", "640x480", "-o", "plain.bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = Quvira({"pull", "--device", "sim:cam", "--registry", "tuning.reg", "--format", "bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(ReadBytes(dir / "tuned.bmp") == ReadBytes(dir / "pic-0001.bmp"));
    EXPECT_FALSE(ReadBytes(dir / "tuned.bmp") == ReadBytes(dir / "plain.bmp"));
}

TEST_F(StoreDevelop, SeveralImagesMakeStillsOrOneClipThatSortsLast) {
    for (uint32_t frame = 0; frame < 3; ++frame)
        WriteScenePng(dir / ("f" + std::to_string(frame) + ".png"), 320, 240, frame * 4);
    // A folder whose last picture sorts after the command's own pic- names.
    fs::create_directories(dir / "cam");
    WriteBytes(dir / "cam" / "zz.k05", sim::SceneStill(160, 120, 0, false)->bytes);
    CliResult result = Quvira(
        {"store", "f0.png", "f1.png", "f2.png", "--size", "160x120", "--clip", "--to", "cam"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = Quvira({"store", "f0.png", "f1.png", "--size", "320x240", "--to", "cam"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<sim::StoredPicture> pictures;
    std::string error;
    ASSERT_TRUE(sim::ReadCameraFolder((dir / "cam").string(), &pictures, &error)) << error;
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[0].kind, 0x05);
    EXPECT_EQ(pictures[1].kind, 0x0D) << "the clip follows the folder's own picture";
    EXPECT_EQ(pictures[2].kind, 0x03);
    EXPECT_EQ(pictures[3].kind, 0x03);

    result = Quvira({"pull", "--device", "sim:cam", "--only", "2", "--fps", "8"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ProbeAvi(dir / "pic-0002.avi"), "160x120x3\n");
}

TEST_F(StoreDevelop, BadInputGivesAClearErrorAndAddsNothing) {
    WriteScenePng(dir / "good.png", 160, 120, 0);
    std::vector<uint8_t> truncated = ReadBytes(dir / "good.png");
    truncated.resize(truncated.size() / 2);
    WriteBytes(dir / "truncated.png", truncated);
    WriteBytes(dir / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
    WriteBytes(dir / "short.k05", std::vector<uint8_t>(5, 0));
    WriteBytes(dir / "long.k02", std::vector<uint8_t>(700000, 0));
    WriteBytes(dir / "good.k05", sim::SceneStill(160, 120, 0, true)->bytes);
    WriteBytes(dir / "afile", {'x'});
    fs::create_directories(dir / "cam");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"store", "good.png", "truncated.png", "--size", "160x120", "--to", "cam"},
         "'truncated.png': "},
        {{"store", "text.bmp", "--size", "160x120", "--to", "cam"},
         "'text.bmp': not a PNG, BMP or JPEG"},
        {{"develop", "short.k05", "--size", "160x120", "-o", "a.png"},
         "'short.k05' is not a stored still: it holds 5 bytes"},
        {{"develop", "long.k02", "--size", "640x480", "-o", "a.png"},
         "'long.k02': a stored still of 700000 bytes"},
        // A file where the picture's folder would be is in the way, in pull's words.
        {{"develop", "good.k05", "--out", "afile"},
         "quvira develop: cannot make folder 'afile': a file of that name is in the way\n"},
        {{"develop", "good.k05", "-o", (fs::path("afile") / "sub" / "a.png").string()},
         "cannot make folder '" + (fs::path("afile") / "sub").string() +
             "': 'afile' is a file, in the way\n"},
        {{"pull", "--quiet", "--out", (fs::path("afile") / "sub").string()},
         "quvira pull: --out: cannot make folder '" + (fs::path("afile") / "sub").string() +
             "': 'afile' is a file, in the way\n"},
    };
    for (const Case &c : cases) {
        const CliResult result = Quvira(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args[1] << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "cam"));
    EXPECT_FALSE(fs::exists(dir / "a.png"));

    // A folder with a malformed picture name is not added to.
    WriteBytes(dir / "cam" / "x.kQ1", {});
    const CliResult result = Quvira({"store", "good.png", "--size", "160x120", "--to", "cam"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("x.kQ1"), std::string::npos) << result.err;
}

// A stored still whose data ends before its last row (here 12 bytes of text under a still's
// name) is made as the library makes it, and develop says it is short in the very words info
// and pull use for the same file.
TEST_F(StoreDevelop, DevelopSaysAShortStillIsShortAsInfoDoes) {
    fs::create_directories(dir / "cam");
    const std::vector<uint8_t> text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    WriteBytes(dir / "cam" / "pic-0001.k05", text);
    const CliResult info = Quvira({"info", "--device", "sim:cam"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const size_t at = info.out.find("SHORT: ");
    ASSERT_NE(at, std::string::npos) << info.out;
    const std::string shortness = info.out.substr(at + 7, info.out.find('\n', at) - at - 7);

    const CliResult result =
        Quvira({"develop", (fs::path("cam") / "pic-0001.k05").string(), "-o", "a.png"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "quvira develop: warning: '" +
                              (fs::path("cam") / "pic-0001.k05").string() + "': " + shortness +
                              "\n");
    EXPECT_NE(result.out.find("(160x120); its data ended early (see the warning)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(LoadPicture(dir / "a.png").width, 160u);
}

} // namespace
} // namespace quvira::tools::testing
