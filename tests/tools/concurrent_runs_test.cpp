// SPDX-License-Identifier: MIT
// Two runs into one folder at the same time: every picture ends up complete exactly once, a run
// that lost a name says so (and never claims success), and no temporary file stays.
#include "tests/tools/cli_runner.h"

#include "sim/picture_builder.h"

#include <cstdio>
#include <set>
#include <thread>

namespace quvira::tools::testing {
namespace {

using ConcurrentRuns = CliTest;

constexpr int kPictures = 12;

// A camera memory folder of small stills, each from its own frame of the test scene.
void MakeCamera(const fs::path &folder, uint32_t firstFrame) {
    fs::create_directories(folder);
    for (int i = 0; i < kPictures; ++i) {
        const auto still = sim::SceneStill(160, 120, firstFrame + uint32_t(i) * 3, i % 2 == 0);
        ASSERT_TRUE(still.has_value());
        char name[32];
        std::snprintf(name, sizeof name, "pic-%04d.k05", i + 1);
        WriteBytes(folder / name, still->bytes);
    }
}

// Runs every command line of `runs` at the same time, each in a working folder of its own.
std::vector<CliResult> RunTogether(const fs::path &dir,
                                   const std::vector<std::vector<std::string>> &runs) {
    std::vector<CliResult> results(runs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
        const fs::path work = dir / ("run" + std::to_string(i));
        fs::create_directories(work);
        threads.emplace_back(
            [&, i, work] { results[i] = RunProgram(QUVIRA_CLI_PATH, runs[i], work); });
    }
    for (std::thread &thread : threads)
        thread.join();
    return results;
}

std::string PictureName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "pic-%04d.bmp", number);
    return name;
}

TEST_F(ConcurrentRuns, PullsFromTwoCamerasKeepEachPictureWholeOnce) {
    MakeCamera(dir / "camA", 0);
    MakeCamera(dir / "camB", 100);
    const std::string same = (dir / "same").string();
    auto pull = [&](const char *camera, const std::string &out) {
        return std::vector<std::string>{
            "pull", "--device", "sim:" + (dir / camera).string(), "--out", out, "--format", "bmp"};
    };
    // Each camera alone into a folder of its own (the reference), and both into one folder.
    const auto results = RunTogether(dir, {pull("camA", (dir / "refA").string()),
                                           pull("camB", (dir / "refB").string()),
                                           pull("camA", same), pull("camB", same)});
    ASSERT_EQ(results[0].exitCode, 0) << results[0].err;
    ASSERT_EQ(results[1].exitCode, 0) << results[1].err;
    const char *reference[2] = {"refA", "refB"};
    for (int run = 0; run < 2; ++run) {
        const CliResult &result = results[2 + size_t(run)];
        EXPECT_EQ(result.err.find("Success"), std::string::npos) << result.err;
        // A run that found the other's files before it began left them, and said so in one line.
        const bool stoppedFirst = result.err.find(" left as ") != std::string::npos;
        int lost = 0;
        for (int number = 1; number <= kPictures; ++number) {
            const std::vector<uint8_t> mine = ReadBytes(dir / reference[run] / PictureName(number));
            const std::vector<uint8_t> other =
                ReadBytes(dir / reference[1 - run] / PictureName(number));
            const std::vector<uint8_t> there = ReadBytes(dir / "same" / PictureName(number));
            // Whole, and one camera's picture: never a mix or a torn file.
            EXPECT_TRUE(there == mine || there == other) << PictureName(number);
            if (there != mine) {
                ++lost;
                if (stoppedFirst)
                    continue;
                // The run that lost the name names the file.
                EXPECT_NE(result.err.find(PictureName(number)), std::string::npos)
                    << "run " << run << " does not name " << PictureName(number) << ":\n"
                    << result.err;
            }
        }
        EXPECT_EQ(result.exitCode, lost ? 1 : 0) << "run " << run << ": " << result.err;
    }
    // The folder holds exactly the pictures, nothing temporary.
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir / "same")) {
        EXPECT_EQ(entry.path().extension(), ".bmp") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, size_t(kPictures));
}

TEST_F(ConcurrentRuns, StoresIntoOneFolderNeverShareANameNorLoseAPicture) {
    // Stills from different pictures, so that each stored file is told apart by its bytes.
    std::vector<std::string> images;
    for (int i = 0; i < 2 * kPictures; ++i) {
        Picture picture{8, 8, std::vector<uint8_t>(8 * 8 * 3, uint8_t(i * 10))};
        const std::vector<uint8_t> bmp = EncodeBmp(picture);
        const fs::path path = dir / ("image" + std::to_string(i) + ".bmp");
        WriteBytes(path, bmp);
        images.push_back(path.string());
    }
    const std::string folder = (dir / "cam").string();
    std::vector<std::string> first{"store"}, second{"store"};
    first.insert(first.end(), images.begin(), images.begin() + kPictures);
    second.insert(second.end(), images.begin() + kPictures, images.end());
    for (auto *run : {&first, &second})
        run->insert(run->end(), {"--size", "160x120", "--to", folder, "--raw"});
    const auto results = RunTogether(dir, {first, second});
    std::set<std::string> printed;
    for (const CliResult &result : results) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // "stored 'FOLDER/NAME': picture N, ..."
        for (size_t at = result.out.find("stored '"); at != std::string::npos;
             at = result.out.find("stored '", at + 1)) {
            const size_t end = result.out.find("':", at);
            const std::string path = result.out.substr(at + 8, end - at - 8);
            EXPECT_TRUE(printed.insert(fs::path(path).filename().string()).second)
                << "printed twice: " << path;
        }
    }
    std::set<std::string> there;
    std::set<std::vector<uint8_t>> contents;
    for (const auto &entry : fs::directory_iterator(folder)) {
        there.insert(entry.path().filename().string());
        contents.insert(ReadBytes(entry.path()));
    }
    EXPECT_EQ(printed.size(), size_t(2 * kPictures));
    EXPECT_EQ(there, printed);
    EXPECT_EQ(contents.size(), size_t(2 * kPictures)) << "a stored picture was lost";
}

// Two erases of one camera memory folder at once: each camera erases its memory, the files go,
// and a file the other run removed first is no file "kept because it changed".
TEST_F(ConcurrentRuns, ErasesOfOneFolderAtOnceKeepNothingAndSaySo) {
    MakeCamera(dir / "cam", 0);
    const std::vector<std::string> erase{"erase", "--yes", "--device",
                                         "sim:" + (dir / "cam").string()};
    const auto results = RunTogether(dir, {erase, erase});
    for (const CliResult &result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err.find("kept"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("erased 12 stored pictures"), std::string::npos) << result.out;
    }
    EXPECT_TRUE(fs::is_empty(dir / "cam"));
}

// The live picture files a run names in its last line: "... ('FOLDER' (live-0001.bmp to
// live-0003.bmp, live-0007.bmp)" expanded to every name.
std::vector<std::string> NamedLivePictures(const std::string &line) {
    std::vector<std::string> names;
    const size_t open = line.rfind("' (");
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return names;
    const std::string list = line.substr(open + 3, close - open - 3) + ", ";
    for (size_t at = 0, comma; (comma = list.find(", ", at)) != std::string::npos; at = comma + 2) {
        const std::string run = list.substr(at, comma - at);
        const size_t to = run.find(" to ");
        unsigned from = 0, last = 0;
        if (std::sscanf(run.c_str(), "live-%u.bmp", &from) != 1 ||
            std::sscanf(to == std::string::npos ? run.c_str() : run.c_str() + to + 4, "live-%u.bmp",
                        &last) != 1)
            return {};
        for (unsigned n = from; n <= last; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "live-%04u.bmp", n);
            names.push_back(name);
        }
    }
    return names;
}

// Four live captures into one folder at once take turns for the numbers: each counts and names
// only the pictures it wrote, and together they name every file there once.
TEST_F(ConcurrentRuns, LivesIntoOneFolderCountAndNameOnlyTheirOwnPictures) {
    const std::string folder = (dir / "cc").string();
    const std::vector<std::string> live{"live",    "--device", "sim", "--size",
                                        "160x120", "--count",  "40",  "--out",
                                        folder,    "--format", "bmp"};
    const auto results = RunTogether(dir, {live, live, live, live});
    std::set<std::string> named;
    for (const CliResult &result : results) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out.rfind("captured 40 live pictures of 160x120 into ", 0), 0u)
            << result.out;
        const std::vector<std::string> names = NamedLivePictures(result.out);
        EXPECT_EQ(names.size(), 40u) << result.out;
        for (const std::string &name : names)
            EXPECT_TRUE(named.insert(name).second) << name << " named by two runs";
    }
    std::set<std::string> there;
    for (const auto &entry : fs::directory_iterator(folder))
        there.insert(entry.path().filename().string());
    EXPECT_EQ(there.size(), 160u);
    EXPECT_EQ(named, there);
}

} // namespace
} // namespace quvira::tools::testing
