// SPDX-License-Identifier: MIT
// Refusals to write, and the free space: an AVI file that cannot fit the free space is refused
// before anything is written, with a message that says how much it needs (a 16 MB clip of tiny
// frames would become a 241 GB file); a capture until stopped ends, its AVI file finished, before
// its disk is full; a folder that takes no files is refused once, before the camera's start.
// The command runs with a cap on the size of the files it writes, so that a broken refusal fails
// the test at once instead of filling the disk.
#include "tests/tools/cli_runner.h"

#include "decode/stored_format.h"

#include <algorithm>
#include <chrono>
#include <functional>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quvira::tools::testing {
namespace {

using OutputRoom = CliTest;

// A 640 x 480 clip of frames of 64 bytes each (52 payload bytes, the frame marker and the
// information bytes), `bytes` long in all with the closing block of zeros.
std::vector<uint8_t> TinyFrameClip(size_t bytes) {
    static const uint8_t kInfo[kInfoSize] = {0, 0, 0x80, 0x02, 0xE0, 0x01};
    std::vector<uint8_t> clip(bytes, 0);
    for (size_t at = 0; at + 128 <= bytes; at += 64) {
        std::copy(std::begin(kFrameMarker), std::end(kFrameMarker), clip.begin() + at + 52);
        std::copy(std::begin(kInfo), std::end(kInfo), clip.begin() + at + 58);
    }
    return clip;
}

// `run` with the command allowed no file larger than 64 MiB: should a refusal break, the system
// stops the write (SIGXFSZ) instead of the disk filling up.
CliResult WithFileSizeCap(const std::function<CliResult()> &run) {
#ifndef _WIN32
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit capped = before;
    capped.rlim_cur = std::min<rlim_t>(before.rlim_cur, rlim_t(64) << 20);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    const CliResult result = run();
    setrlimit(RLIMIT_FSIZE, &before);
    return result;
#else
    return run();
#endif
}

TEST_F(OutputRoom, AnAviFileLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    const fs::path camera = dir / "camera";
    fs::create_directories(camera);
    WriteBytes(camera / "pic-0001.k0a", TinyFrameClip(16 * 1024 * 1024 - 64));
    struct Case {
        std::vector<std::string> args;
        uint64_t needs; // bytes, at least
        const char *says;
    };
    const Case cases[] = {
        {{"pull", "--device", "sim:" + camera.string(), "--out", "pulled"},
         uint64_t(262142) * 921600,
         "pic-0001.avi'): its AVI file of 262142 frames needs 241."},
        {{"live", "--count", "100000", "--format", "avi", "--out", "live"},
         uint64_t(100000) * 921600,
         "live.avi' of 100000 pictures needs 92."},
    };
    for (const Case &c : cases) {
        const std::string label = c.args[0];
        std::error_code ec;
        if (fs::space(dir, ec).available > c.needs) {
            std::printf("%s: SKIPPED: the disk has more free space than the file needs\n",
                        label.c_str());
            continue;
        }
        const CliResult result = WithFileSizeCap([&] { return Quvira(c.args); });
        EXPECT_EQ(result.exitCode, 1) << label;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << label << ": " << result.err;
        EXPECT_NE(result.err.find("are free in"), std::string::npos) << result.err;
        const fs::path out = dir / (label == "pull" ? "pulled" : "live");
        // Nothing written, and the folder made for it not left behind.
        EXPECT_FALSE(fs::exists(out)) << label;
    }
}

#ifndef _WIN32
// The unshare options that give a run a mount namespace of its own in which it may mount a
// tmpfs (as root, or as a user through a user namespace), or empty when this system allows
// neither.
std::vector<std::string> OwnMountNamespace(const fs::path &dir) {
    fs::create_directories(dir / "probe");
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--mount"}, {"--user", "--map-root-user", "--mount"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"sh", "-c", "mount -t tmpfs -o size=1m quvira-test probe"});
        if (RunProgram("/usr/bin/unshare", args, dir).exitCode == 0)
            return options;
    }
    return {};
}

// Runs the shell command line `script` in `dir`, with "$0" the quvira program, where the folder
// `small` is a tmpfs of its own mounted with `mountOptions`: seen by this run alone, and gone
// when it ends. Files are capped at 64 MiB.
CliResult RunOnOwnFileSystem(const std::vector<std::string> &unshare, const fs::path &dir,
                             const std::string &mountOptions, const std::string &script) {
    fs::create_directories(dir / "small");
    std::vector<std::string> args = unshare;
    args.insert(args.end(),
                {"sh", "-c",
                 "mount -t tmpfs -o " + mountOptions + " quvira-test small || exit 99; " + script,
                 QUVIRA_CLI_PATH});
    return WithFileSizeCap([&] { return RunProgram("/usr/bin/unshare", args, dir); });
}
#endif

// A capture until stopped into an AVI file checks the free space before each frame: on a 3 MiB
// file system it stops by itself, says why, and leaves a finished AVI file that a reader takes
// whole. A broken check runs into the full file system instead, and fails the run.
TEST_F(OutputRoom, AnAviCaptureUntilStoppedEndsFinishedBeforeTheDiskIsFull) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a small file system of its own (a Linux tmpfs in a mount namespace)";
#else
    const std::vector<std::string> unshare = OwnMountNamespace(dir);
    if (unshare.empty())
        GTEST_SKIP() << "this system gives a test no mount namespace of its own";
    for (const char *stop : {"--until-stopped", "--count=0"}) {
        fs::remove_all(dir / "kept");
        // The file goes with the file system at the end of the run: a copy is kept for reading.
        const CliResult result = RunOnOwnFileSystem(
            unshare, dir, "size=3m",
            std::string("\"$0\" live --device sim ") + stop +
                " --format avi --size 160x120 --fps 1000 --out small/live; code=$?; "
                "cp -r small/live kept; exit $code");
        ASSERT_EQ(result.exitCode, 0) << stop << ": " << result.err;
        EXPECT_EQ(result.err,
                  "quvira live: note: stopped: the disk of 'small/live' has no room for another "
                  "frame\n");
        const std::string says = "captured ";
        ASSERT_EQ(result.out.rfind(says, 0), 0u) << result.out;
        const unsigned frames = unsigned(std::stoul(result.out.substr(says.size())));
        EXPECT_GT(frames, 10u);
        EXPECT_EQ(result.out, "captured " + std::to_string(frames) +
                                  " live pictures of 160x120 into 'small/live/live.avi'\n");
        EXPECT_EQ(ProbeAvi(dir / "kept" / "live.avi"), "160x120x" + std::to_string(frames) + "\n");
    }
#endif
}

// A folder that takes no files is refused in one line before the camera's two-second start,
// by every command that writes into a folder; a folder that cannot be made, too.
TEST_F(OutputRoom, AFolderThatTakesNoFilesIsRefusedOnceBeforeTheCameraStarts) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a read-only file system of its own (a Linux tmpfs in a mount "
                    "namespace)";
#else
    const std::vector<std::string> unshare = OwnMountNamespace(dir);
    if (unshare.empty())
        GTEST_SKIP() << "this system gives a test no mount namespace of its own";
    const std::pair<const char *, const char *> cases[] = {
        {"pull --out small", "quvira pull: --out: cannot write in folder 'small': Read-only file "
                             "system\n"},
        {"live --count 3 --out small", "quvira live: --out: cannot write in folder 'small': "
                                       "Read-only file system\n"},
        {"live --format avi --out small", "quvira live: --out: cannot write in folder 'small': "
                                          "Read-only file system\n"},
        {"pull --out small/new", "quvira pull: --out: cannot make folder 'small/new': Read-only "
                                 "file system\n"},
    };
    for (const auto &[line, says] : cases) {
        const auto started = std::chrono::steady_clock::now();
        const CliResult result = RunOnOwnFileSystem(
            unshare, dir, "ro,size=1m", std::string("\"$0\" ") + line + " --device sim");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.exitCode, 1) << line << ": " << result.err;
        EXPECT_EQ(result.err, says) << line;
        EXPECT_EQ(result.out, "") << line;
        EXPECT_LT(took.count(), 2.0) << line << ": the camera was started first";
    }
#endif
}

} // namespace
} // namespace quvira::tools::testing
