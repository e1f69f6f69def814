// SPDX-License-Identifier: MIT
// An interrupted command (Ctrl-C, or SIGTERM) leaves no .part file behind and ends by the signal.
#include "tests/tools/cli_runner.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace quvira::tools::testing {
namespace {

using Interrupt = CliTest;

// Starts `args` in `workDir` with default signal handling and returns its process id.
pid_t Start(const std::vector<std::string> &args, const fs::path &workDir) {
    std::vector<std::string> argvStrings{QUVIRA_CLI_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

std::vector<std::string> PartFiles(const fs::path &folder) {
    std::vector<std::string> parts;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part")
            parts.push_back(it->path().filename().string());
    return parts;
}

TEST_F(Interrupt, RemovesTheFileBeingWrittenAndEndsByTheSignal) {
    struct Case {
        const char *format;
        int signalNumber;
        const char *waitFor; // a file whose appearance shows the writing is under way
    };
    const Case cases[] = {
        {"avi", SIGINT, "live.avi.part"},
        {"avi", SIGTERM, "live.avi.part"},
        {"png", SIGINT, "live-0002.png"},
    };
    for (const Case &c : cases) {
        const std::string label = std::string(c.format) + " " + std::to_string(c.signalNumber);
        const fs::path out = dir / (std::string(c.format) + std::to_string(c.signalNumber));
        const pid_t pid = Start({"live", "--size", "160x120", "--count", "100000", "--format",
                                 c.format, "--out", out.string()},
                                dir);
        ASSERT_GT(pid, 0);
        // The library waits two seconds for the camera before the first picture.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(out / c.waitFor) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(fs::exists(out / c.waitFor)) << label;
        kill(pid, c.signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber)
            << label << ": status " << status;
        EXPECT_EQ(PartFiles(out), std::vector<std::string>{}) << label;
    }
}

} // namespace
} // namespace quvira::tools::testing
