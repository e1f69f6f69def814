// SPDX-License-Identifier: MIT
// develop takes the size and kind from the stored file itself, and quvira tuning prints a
// complete .reg file that gives exactly the built-in pictures.
#include "tests/tools/cli_runner.h"

#include "sim/picture_builder.h"

#include <regex>

namespace quvira::tools::testing {
namespace {

using Develop = CliTest;
using Tuning = CliTest;

std::vector<uint8_t> WithInfoSize(std::vector<uint8_t> bytes, uint16_t width, uint16_t height) {
    const size_t at = bytes.size() - 4;
    bytes[at] = uint8_t(width);
    bytes[at + 1] = uint8_t(width >> 8);
    bytes[at + 2] = uint8_t(height);
    bytes[at + 3] = uint8_t(height >> 8);
    return bytes;
}

TEST_F(Develop, SizeAndKindComeFromTheFile) {
    const std::vector<uint8_t> still = sim::SceneStill(320, 240, 1, true)->bytes;
    const std::vector<uint8_t> raw = sim::SceneStill(160, 120, 0, false)->bytes;
    WriteBytes(dir / "named.k03", WithInfoSize(still, 0, 0));  // the name alone says it
    WriteBytes(dir / "info.bin", still);                       // the information bytes say it
    WriteBytes(dir / "raw.bin", WithInfoSize(raw, 0, 0));      // 19,200 raw samples say it
    WriteBytes(dir / "silent.bin", WithInfoSize(still, 0, 0)); // nothing says it
    struct Case {
        std::vector<std::string> args;
        std::string written; // the picture written, at the size given
        uint32_t width;
    };
    const Case cases[] = {
        {{"develop", "named.k03"}, "named.png", 320},
        {{"develop", "info.bin", "--out", "out/a/b", "--format", "bmp"}, "out/a/b/info.bmp", 320},
        {{"develop", "raw.bin", "-o", "deep/er/raw.png", "--size", "160x120"},
         "deep/er/raw.png",
         160},
        {{"develop", "silent.bin", "--size", "320x240"}, "silent.png", 320},
    };
    for (const Case &c : cases) {
        const CliResult result = Quvira(c.args);
        ASSERT_EQ(result.exitCode, 0) << c.args[1] << ": " << result.err;
        EXPECT_EQ(LoadPicture(dir / c.written).width, c.width) << c.args[1];
    }
    // The same still as the library develops it, wherever its size came from.
    EXPECT_EQ(LoadPicture(dir / "named.png").bgr, LoadPicture(dir / "silent.png").bgr);
    // No overwriting without --force.
    const CliResult again = Quvira({"develop", "named.k03"});
    EXPECT_EQ(again.exitCode, 1);
    std::string named = "'";
    named += Native("./named.png");
    EXPECT_NE(again.err.find(named + "' exists: use --force"), std::string::npos) << again.err;
    EXPECT_EQ(Quvira({"develop", "named.k03", "--force"}).exitCode, 0);
}

// Each of these is one line, exit 1, and writes nothing: no picture and no folder.
TEST_F(Develop, WrongFilesAndSizesAreOneLineErrorsThatWriteNothing) {
    const std::vector<uint8_t> still = sim::SceneStill(320, 240, 1, true)->bytes;
    const std::vector<uint8_t> raw = sim::SceneStill(160, 120, 0, false)->bytes;
    const std::vector<uint8_t> clip = sim::SceneClip(160, 120, 0, 2, true)->bytes;
    WriteBytes(dir / "still.k03", still);
    WriteBytes(dir / "wrong.k02", still);
    WriteBytes(dir / "raw.bin", WithInfoSize(raw, 0, 0));
    WriteBytes(dir / "clip.k0d", clip);
    WriteBytes(dir / "clip.bin", clip);
    WriteBytes(dir / "silent.bin", WithInfoSize(still, 0, 0));
    WriteBytes(dir / "junk.bin", std::vector<uint8_t>(100, 0x5A));
    WriteBytes(dir / "odd.k04", still);
    WriteBytes(dir / "picture.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 0});
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"still.k03", "--size", "640x480"},
         "'still.k03' is a 320x240 still (its name), not 640x480 as --size says"},
        {{"raw.bin", "--size", "320x240"},
         "'raw.bin' is a 160x120 still (its 19200 raw samples), not 320x240 as --size says"},
        {{"wrong.k02"},
         "'wrong.k02' does not say one size: its name says 640x480, its information bytes "
         "320x240"},
        {{"clip.k0d"}, "'clip.k0d' is a clip (kind byte 0x0d): develop takes one still"},
        {{"clip.bin", "--size", "160x120"}, "'clip.bin' looks like a clip"},
        {{"silent.bin"}, "'silent.bin' does not say its size"},
        {{"junk.bin", "--size", "160x120"},
         "'junk.bin' is not a stored still: it has no frame "
         "marker"},
        {{"odd.k04"}, "'odd.k04' has kind byte 0x04, whose size code 4 is none of the camera's"},
        {{"picture.png", "--size", "160x120"},
         "'picture.png' is a PNG picture, not a stored "
         "still"},
    };
    for (const auto &[args, says] : cases) {
        std::vector<std::string> line{"develop"};
        line.insert(line.end(), args.begin(), args.end());
        line.insert(line.end(), {"--out", "made/here"});
        const CliResult result = Quvira(line);
        EXPECT_EQ(result.exitCode, 1) << args[0];
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir / "made"));
}

// The printed file holds every COLOR value under a comment, and loaded as it is it gives
// exactly the pictures of the built-in tuning; changing one value changes only that.
TEST_F(Tuning, TheBuiltInFileGivesTheBuiltInPictures) {
    const CliResult printed = Quvira({"tuning"});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    WriteBytes(dir / "full.reg", std::vector<uint8_t>(printed.out.begin(), printed.out.end()));
    std::vector<std::string> names;
    const std::regex value(R"re(; ([VEC]\d{3}): [^\n]+\n"([VEC]\d{3})"=dword:[0-9a-f]{8}\n)re");
    for (std::sregex_iterator it(printed.out.begin(), printed.out.end(), value), end; it != end;
         ++it) {
        EXPECT_EQ((*it)[1], (*it)[2]) << "each value under its own comment";
        names.push_back((*it)[2]);
    }
    std::vector<std::string> expected{"V001"};
    for (int i = 1; i <= 6; ++i)
        expected.push_back("E00" + std::to_string(i));
    for (int i = 1; i <= 23; ++i)
        expected.push_back((i < 10 ? "C00" : "C0") + std::to_string(i));
    EXPECT_EQ(names, expected);

    // Saturation 1.5 instead of 1.3, everything else kept.
    std::string changed = printed.out;
    const std::string saturation = "\"C015\"=dword:00000514";
    ASSERT_NE(changed.find(saturation), std::string::npos);
    changed.replace(changed.find(saturation), saturation.size(), "\"C015\"=dword:000005dc");
    WriteBytes(dir / "changed.reg", std::vector<uint8_t>(changed.begin(), changed.end()));

    for (const auto &[width, height] : {std::pair{640u, 480u}, {320u, 240u}, {160u, 120u}}) {
        for (bool compressed : {true, false}) {
            const std::string name =
                std::string("s").append(std::to_string(width)).append(compressed ? "c" : "r");
            WriteBytes(dir / (name + ".bin"), sim::SceneStill(width, height, 2, compressed)->bytes);
            for (const std::string registry : {"", "full.reg", "changed.reg"}) {
                std::vector<std::string> args{"develop", name + ".bin", "-o",
                                              name + registry + ".bmp"};
                if (!registry.empty())
                    args.insert(args.end(), {"--registry", registry});
                const CliResult result = Quvira(args);
                ASSERT_EQ(result.exitCode, 0) << result.err;
                EXPECT_EQ(result.err, "") << "a complete key raises no note";
            }
            EXPECT_TRUE(ReadBytes(dir / (name + ".bmp")) ==
                        ReadBytes(dir / (name + "full.reg.bmp")))
                << name;
            EXPECT_FALSE(ReadBytes(dir / (name + ".bmp")) ==
                         ReadBytes(dir / (name + "changed.reg.bmp")))
                << name;
        }
    }
}

// A COLOR key that lacks values: said once, on standard error, naming them; the command runs.
TEST_F(Tuning, AnIncompleteKeyIsNotedOnce) {
    std::ofstream(dir / "partial.reg")
        << "REGEDIT4\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR]\n"
           "\"C015\"=dword:000005dc\n\"C022\"=dword:000002bc\n"
           "\"V001\"=hex:01,00,00,00,00\n";
    WriteBytes(dir / "still.k05", sim::SceneStill(160, 120, 0, true)->bytes);
    const std::string note =
        "note: registry file 'partial.reg': its COLOR key lacks V001, E001-E006, C001-C014, "
        "C016-C021, C023, which therefore count as 0";
    CliResult result = Quvira({"develop", "still.k05", "--registry", "partial.reg"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("quvira develop: " + note), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    result = Quvira({"info", "--registry", "partial.reg"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("quvira info: " + note), std::string::npos) << result.err;
}

// A COLOR value that the library does not take as it is (held within its range, left at the
// built-in value, or wrapped round) is warned about, one line each, naming the range and what
// the value means; values within range, and those of the unused keys, raise nothing.
TEST_F(Tuning, ValuesOutsideWhatTheLibraryHoldsAreWarnedAbout) {
    struct Case {
        const char *key;
        const char *dword;
        const char *warned; // the warning's words, or null for none
    };
    const Case cases[] = {
        {"C015", "000007cf", nullptr}, // 1999: the highest saturation held
        {"C020", "000003e8", "C020 = 1000 is outside the 0 to 999 the library holds"},
        {"C019", "00000033", "C019 = 51 is outside the 0 to 50 the library holds (sharpening"},
        {"C008", "00008000", "C008 = 32768 is outside the 0 to 32767 the library holds"},
        // -1 as a dword: the library reads the low three bytes, unsigned.
        {"C001", "ffffffff", "C001 = 16777215 is outside the 0 to 1999 the library holds"},
        {"C003", "00000000", nullptr},
        {"E001", "00ffffff", nullptr}, // unused: any value
    };
    const CliResult printed = Quvira({"tuning"});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    std::string file = printed.out;
    for (const Case &c : cases) {
        const std::string name = std::string("\"") + c.key + "\"=dword:";
        const size_t at = file.find(name);
        ASSERT_NE(at, std::string::npos) << c.key;
        file.replace(at + name.size(), 8, c.dword);
    }
    WriteBytes(dir / "odd.reg", std::vector<uint8_t>(file.begin(), file.end()));
    WriteBytes(dir / "still.k05", sim::SceneStill(160, 120, 0, true)->bytes);
    const CliResult result = Quvira({"develop", "still.k05", "--registry", "odd.reg"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    size_t warnings = 0;
    for (const Case &c : cases) {
        const std::string named = std::string("COLOR value ") + c.key + " ";
        if (!c.warned) {
            EXPECT_EQ(result.err.find(named), std::string::npos) << result.err;
            continue;
        }
        ++warnings;
        EXPECT_NE(result.err.find("quvira develop: warning: registry file 'odd.reg': COLOR value " +
                                  std::string(c.warned)),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(size_t(std::count(result.err.begin(), result.err.end(), '\n')), warnings)
        << result.err;
}

} // namespace
} // namespace quvira::tools::testing
