// SPDX-License-Identifier: MIT
// The registry file a program names in QUVIRA_REGISTRY, as Quvira_Init loads it: only a regular
// file of at most kMaxRegFileSize bytes is read; anything else is refused with its message, the
// registry starts empty, and Quvira_Init neither waits nor grows without bound.
#include "quvira.h"

#include "platform/memory_registry.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

std::string ReadAll(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// One Quvira_Init in a child process of its own, since the library reads its configuration once
// a process: QUVIRA_REGISTRY names `registry`, and standard error goes to `errors`.
struct InitRun {
    std::string registry;
    fs::path errors;
    pid_t pid = -1;
    int status = 0;
    long peakKilobytes = 0;
    bool ended = false;

    void Start() {
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            setenv("QUVIRA_DEVICE", "sim", 1);
            setenv("QUVIRA_REGISTRY", registry.c_str(), 1);
            setenv("QUVIRA_MESSAGES", "stderr", 1);
            const int opened = Quvira_Init();
            if (opened)
                Quvira_Close();
            _exit(opened ? 0 : 3);
        }
    }
    // Waits at most until `deadline`; a child still running then is killed.
    void Wait(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            struct rusage usage;
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) {
                ended = true;
                peakKilobytes = usage.ru_maxrss;
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

TEST(RegistryFile, QuviraInitRefusesWhatIsNoSmallRegularFile) {
    const fs::path folder =
        fs::temp_directory_path() / ("quvira-registry-file-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "a folder");
    const fs::path fifo = folder / "fifo.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Far past the limit, without the disk it would take: a file with a hole.
    const fs::path huge = folder / "huge.reg";
    { std::ofstream(huge) << "REGEDIT4\n"; }
    fs::resize_file(huge, 64 << 20);
    const fs::path atLimit = folder / "over-by-one.reg";
    { std::ofstream(atLimit) << "REGEDIT4\n"; }
    fs::resize_file(atLimit, quvira::platform::kMaxRegFileSize + 1);
    const fs::path garbage = folder / "garbage.reg";
    {
        std::mt19937 random(7);
        std::string bytes(200000, '\0');
        for (char &c : bytes)
            c = char(random());
        std::ofstream(garbage, std::ios::binary) << bytes;
    }
    const fs::path good = folder / "good.reg";
    std::ofstream(good) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VORNA]\n\"v\"=dword:1\n";

    struct Case {
        const char *what;
        std::string path;
        std::string message; // after "registry file 'PATH' "; empty: loaded
    };
    const std::string tooLarge = "holds " + std::to_string(64 << 20) + " bytes, more than the " +
                                 std::to_string(quvira::platform::kMaxRegFileSize) +
                                 " a registry file may hold";
    const std::vector<Case> cases = {
        {"a FIFO", fifo.string(), "is a FIFO (named pipe)"},
        {"a device that never ends", "/dev/zero", "is a device"},
        {"a folder", (folder / "a folder").string(), "is a folder"},
        {"a huge file", huge.string(), tooLarge},
        {"one byte over the limit", atLimit.string(),
         "holds " + std::to_string(quvira::platform::kMaxRegFileSize + 1) + " bytes, more than"},
        {"binary garbage", garbage.string(), ", line 1: expected the header"},
        {"missing", (folder / "missing.reg").string(), "does not exist"},
        {"a regular file", good.string(), ""},
    };

    // Every Quvira_Init waits two seconds for the camera: they run side by side.
    std::vector<InitRun> runs;
    for (size_t i = 0; i < cases.size(); ++i)
        runs.push_back({cases[i].path, folder / ("errors-" + std::to_string(i))});
    for (InitRun &run : runs)
        run.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (InitRun &run : runs)
        run.Wait(deadline);

    ASSERT_TRUE(runs.back().ended);
    const long controlPeak = runs.back().peakKilobytes;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const InitRun &run = runs[i];
        SCOPED_TRACE(c.what);
        if (!run.ended) {
            ADD_FAILURE() << "Quvira_Init did not return within 30 seconds";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << "the camera did not open: status " << run.status;
        // What the library holds beyond a run with a small file: far less than a huge file.
        EXPECT_LT(run.peakKilobytes - controlPeak, 32 * 1024) << "kilobytes more at the peak";
        const std::string errors = ReadAll(run.errors);
        if (c.message.empty()) {
            EXPECT_EQ(errors.find("registry"), std::string::npos) << errors;
            continue;
        }
        const std::string expected =
            "quvira: registry file '" + c.path + "'" + (c.message[0] == ',' ? "" : " ") + c.message;
        EXPECT_NE(errors.find(expected), std::string::npos) << errors;
        EXPECT_NE(errors.find("; the registry starts empty\n"), std::string::npos) << errors;
    }
    fs::remove_all(folder);
}

#else

TEST(RegistryFile, QuviraInitRefusesWhatIsNoSmallRegularFile) {
    GTEST_SKIP() << "FIFOs, /dev/zero and a process per Quvira_Init are POSIX";
}

#endif

} // namespace
