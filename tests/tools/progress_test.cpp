// SPDX-License-Identifier: MIT
// The progress line a terminal sees on standard error: a capture without an end counts its
// pictures without a total, and a clip's frames show while the clip is read.
#include "tests/tools/cli_runner.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#endif

#include <chrono>
#include <functional>

namespace quvira::tools::testing {
namespace {

using Progress = CliTest;

#ifndef _WIN32

// The command `args` with its standard error on a terminal of its own (a pseudo-terminal), read
// until `enough` holds of what it wrote, or 30 seconds; then `then` is done to it (a signal, or
// nothing) and the rest is read until it ends.
struct TerminalRun {
    std::string seen;
    int status = -1;
};

TerminalRun RunOnTerminal(const std::vector<std::string> &args, const fs::path &workDir,
                          const std::function<bool(const std::string &)> &enough, int then) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    const std::string terminal = ptsname(master);
    std::vector<std::string> argvStrings{QUVIRA_CLI_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = ChildEnvironment({});
    std::vector<char *> envp;
    for (std::string &entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start the command";
        close(master);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool signalled = false;
    for (;;) {
        if (!signalled && (enough(run.seen) || std::chrono::steady_clock::now() > deadline)) {
            signalled = true;
            if (then)
                kill(pid, then);
        }
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            char chunk[4096];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got > 0) {
                run.seen.append(chunk, size_t(got));
                continue;
            }
        }
        // Nothing to read just now: once the command has ended, what it left is read and done.
        if (waitpid(pid, &run.status, WNOHANG) == pid) {
            char chunk[4096];
            pollfd left{master, POLLIN, 0};
            for (ssize_t got = 1; got > 0 && poll(&left, 1, 0) > 0;)
                if ((got = read(master, chunk, sizeof chunk)) > 0)
                    run.seen.append(chunk, size_t(got));
            break;
        }
        if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(30)) {
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            ADD_FAILURE() << "the command did not end";
            break;
        }
    }
    close(master);
    return run;
}

TEST_F(Progress, ACaptureWithoutAnEndCountsItsPicturesWithoutATotal) {
    const TerminalRun run = RunOnTerminal(
        {"live", "--size", "160x120", "--count", "0", "--format", "bmp", "--out", "live"}, dir,
        [](const std::string &seen) { return seen.find("live: 3 pictures") != std::string::npos; },
        SIGINT);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.seen;
    EXPECT_NE(run.seen.find("live: 3 pictures"), std::string::npos) << run.seen;
    EXPECT_EQ(run.seen.find("/0 "), std::string::npos) << run.seen;
}

TEST_F(Progress, AClipShowsItsFramesWhileItIsRead) {
    // Picture 7 of the demo camera is its clip of six frames.
    const TerminalRun run = RunOnTerminal(
        {"pull", "--only", "7", "--out", "out"}, dir, [](const std::string &) { return false; }, 0);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.seen;
    for (const char *frame : {"pull: 0/1 pic-0007.avi, frame 1", "pull: 0/1 pic-0007.avi, frame 6"})
        EXPECT_NE(run.seen.find(frame), std::string::npos) << frame << " in " << run.seen;
}

#else

TEST_F(Progress, ACaptureWithoutAnEndCountsItsPicturesWithoutATotal) {
    GTEST_SKIP() << "a pseudo-terminal is POSIX";
}

#endif

} // namespace
} // namespace quvira::tools::testing
