// SPDX-License-Identifier: MIT
// New files of the command: the temporary file is made exclusively (a link or a user's file at
// its name is left alone), the final name is never taken from a file that holds it unless asked,
// a long final name works, and nothing temporary stays behind. Where the file system can name a
// file without replacing another neither by a hard link nor by rename, two writers racing for one
// name still never replace each other.
#include "tools/output_file.h"
#include "tools/system.h"

#include "tests/tools/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace quvira::tools {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) / ("quvira-output-" + std::string(info->name()) + "-" +
                                                std::to_string(quvira::testing::ProcessId()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(dir);
    }

    static std::string Read(const fs::path &path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    static void Write(const fs::path &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // The folder's names, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// Writes `text` to `path` and commits it.
bool WriteText(const fs::path &path, const std::string &text, bool replace, std::string *error,
               bool *taken = nullptr) {
    OutputFile out;
    if (!out.Open(path.string(), error))
        return false;
    std::fputs(text.c_str(), out.Stream());
    const bool ok = out.Commit(replace, error);
    if (taken)
        *taken = out.NameTaken();
    return ok;
}

TEST_F(OutputFileTest, TakesTheFinalNameOnlyAsAsked) {
    struct Case {
        const char *label;
        bool existing;
        bool replace;
        bool committed;
        const char *after; // the final file's content afterwards
    };
    const Case cases[] = {
        {"a new name", false, false, true, "new"},
        {"a name taken, kept", true, false, false, "user's"},
        {"a name taken, replaced", true, true, true, "new"},
    };
    for (const Case &c : cases) {
        const fs::path path = dir / (std::string(c.label) + ".png");
        if (c.existing)
            Write(path, "user's");
        std::string error;
        bool taken = false;
        EXPECT_EQ(WriteText(path, "new", c.replace, &error, &taken), c.committed) << c.label;
        EXPECT_EQ(Read(path), c.after) << c.label;
        EXPECT_EQ(taken, !c.committed) << c.label;
        if (!c.committed) {
            EXPECT_NE(error.find("exists"), std::string::npos) << error;
            EXPECT_EQ(error.find("Success"), std::string::npos) << error;
        }
    }
    // Nothing but the final files.
    EXPECT_EQ(Names().size(), 3u);
}

TEST_F(OutputFileTest, NeverWritesThroughOrOverWhatHoldsATemporaryName) {
    // Learn the process's next temporary name from a first file, then put a user's file and a
    // symbolic link at the names that come next.
    OutputFile probe;
    std::string error;
    ASSERT_TRUE(probe.Open((dir / "probe").string(), &error)) << error;
    const std::string first = fs::path(probe.TemporaryPath()).filename().string();
    probe.Discard();
    const size_t dash = first.rfind('-');
    const unsigned long next = std::stoul(first.substr(dash + 1));
    auto nameOf = [&](unsigned long sequence) {
        return first.substr(0, dash + 1) + std::to_string(sequence) + ".tmp";
    };
    const fs::path target = dir / "target.txt";
    Write(target, "target");
    Write(dir / nameOf(next + 1), "user's");
    bool links = true;
    std::error_code ec;
    fs::create_symlink(target, dir / nameOf(next + 2), ec);
    if (ec)
        links = false; // Windows without the right to make links: the user's file case stays
    ASSERT_TRUE(WriteText(dir / "picture.png", "picture", false, &error)) << error;
    EXPECT_EQ(Read(dir / "picture.png"), "picture");
    EXPECT_EQ(Read(dir / nameOf(next + 1)), "user's");
    EXPECT_EQ(Read(target), "target");
    std::vector<std::string> expected{"picture.png", "target.txt", nameOf(next + 1)};
    if (links)
        expected.push_back(nameOf(next + 2));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
}

TEST_F(OutputFileTest, LongNamesAndFailuresLeaveNothingTemporary) {
    // The longest name most file systems take: the temporary name is short, so it works too.
    const std::string longest(251, 'n');
    std::string error;
    EXPECT_TRUE(WriteText(dir / (longest + ".png"), "x", false, &error)) << error;
    // Dropped, not committed, and one that cannot be named: each leaves no temporary file.
    {
        OutputFile dropped;
        ASSERT_TRUE(dropped.Open((dir / "dropped.png").string(), &error)) << error;
        std::fputs("x", dropped.Stream());
    }
    fs::create_directories(dir / "folder.png");
    EXPECT_FALSE(WriteText(dir / "folder.png", "x", true, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(Names(), (std::vector<std::string>{"folder.png", longest + ".png"}));
    // A folder that does not exist: the reason is the system's, never "Success".
    EXPECT_FALSE(WriteText(dir / "missing" / "a.png", "x", false, &error));
    EXPECT_EQ(error.find("Success"), std::string::npos) << error;
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// The file system of a FAT card through FUSE, say: no hard links, no rename that refuses to
// replace. The final name is then reserved exclusively before the complete file replaces it.
class WithoutSafeRename : public OutputFileTest {
protected:
    void SetUp() override {
        OutputFileTest::SetUp();
        PretendNoRenameWithoutReplacing(true);
    }
    void TearDown() override {
        PretendNoRenameWithoutReplacing(false);
        OutputFileTest::TearDown();
    }
};

TEST_F(WithoutSafeRename, OfTwoWritersRacingForOneNameOneWinsAndTheOtherIsTold) {
    // Both files are written and closed first; then both commit at once, many times over, so
    // that the commits meet between one's look at the name and its rename.
    for (int round = 0; round < 300; ++round) {
        const fs::path path = dir / ("picture-" + std::to_string(round) + ".png");
        OutputFile writers[2];
        std::string errors[2];
        bool committed[2] = {false, false};
        for (int w = 0; w < 2; ++w) {
            ASSERT_TRUE(writers[w].Open(path.string(), &errors[w])) << errors[w];
            std::fputs(w == 0 ? "first" : "second", writers[w].Stream());
        }
        std::atomic<int> ready{0};
        auto commit = [&](int w) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            committed[w] = writers[w].Commit(false, &errors[w]);
        };
        std::thread other(commit, 1);
        commit(0);
        other.join();
        ASSERT_NE(committed[0], committed[1]) << "round " << round;
        const int winner = committed[0] ? 0 : 1;
        const int loser = 1 - winner;
        EXPECT_EQ(Read(path), winner == 0 ? "first" : "second") << "round " << round;
        EXPECT_TRUE(writers[loser].NameTaken()) << "round " << round;
        EXPECT_NE(errors[loser].find("another file took that name"), std::string::npos)
            << errors[loser];
    }
    // Nothing but the winners' files: no temporary file, no reservation.
    EXPECT_EQ(Names().size(), 300u);
}

TEST_F(WithoutSafeRename, AFailedNamingLeavesNoEmptyFileAtTheName) {
    struct Case {
        const char *label;
        bool existing; // a file holds the name already
        bool lost;     // the temporary file is gone before its commit, so the rename fails
        const char *error;
    };
    const Case cases[] = {
        {"new name", false, false, nullptr},
        {"name taken", true, false, "another file took that name"},
        {"temporary file lost", false, true, "cannot write"},
    };
    for (const Case &c : cases) {
        const fs::path path = dir / (std::string(c.label) + ".png");
        if (c.existing)
            Write(path, "user's");
        OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(path.string(), &error)) << error;
        std::fputs("new", out.Stream());
        std::fflush(out.Stream());
        if (c.lost)
            fs::remove(out.TemporaryPath());
        const bool committed = out.Commit(false, &error);
        EXPECT_EQ(committed, c.error == nullptr) << c.label;
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
        }
        std::error_code ec;
        EXPECT_EQ(fs::exists(path, ec), !c.lost) << c.label;
        if (!c.lost) {
            EXPECT_EQ(Read(path), c.existing ? "user's" : "new") << c.label;
        }
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"name taken.png", "new name.png"}));
}

} // namespace
} // namespace quvira::tools
