// SPDX-License-Identifier: MIT
// Runs the built quvira program for the end-to-end tests: arguments, environment, exit code and
// output; a fresh folder per test; and the picture helpers the tests share.
#pragma once

#include "tools/image_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace quvira::tools::testing {

namespace fs = std::filesystem;

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadText(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadBytes(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs `program` with `args` in `workDir`, in an environment without QUVIRA_DEVICE and
// QUVIRA_REGISTRY plus `env` ("NAME=value" entries). Standard output goes to `stdoutPath` when
// given (such as /dev/full), else it is captured.
inline CliResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                            const fs::path &workDir, const std::vector<std::string> &env = {},
                            const std::string &stdoutPath = "") {
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("QUVIRA_DEVICE=", 0) != 0 && entry.rfind("QUVIRA_REGISTRY=", 0) != 0)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (auto &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const fs::path outPath = stdoutPath.empty() ? workDir / ".cli-out" : fs::path(stdoutPath);
    const fs::path errPath = workDir / ".cli-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The program runs in workDir, so relative paths in `args` are relative to it.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    CliResult result;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (stdoutPath.empty()) {
        result.out = ReadText(outPath);
        fs::remove(outPath);
    }
    result.err = ReadText(errPath);
    fs::remove(errPath);
    return result;
}

// A fresh, empty folder per test, and the program run inside it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) /
              ("quvira-cli-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(dir);
    }
    CliResult Quvira(const std::vector<std::string> &args,
                     const std::vector<std::string> &env = {}) {
        return RunProgram(QUVIRA_CLI_PATH, args, dir, env);
    }

    fs::path dir;
};

// Runs a shell command line (ffprobe, ffmpeg) and returns its standard output.
inline std::string Shell(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

// ffprobe's count of decoded frames and the frame size of an AVI file, as "WxH N".
inline std::string ProbeAvi(const fs::path &path) {
    return Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                 "stream=width,height,nb_read_frames -of csv=p=0:s=x '" +
                 path.string() + "' 2>&1");
}

inline Picture LoadPicture(const fs::path &path) {
    Picture picture;
    std::string error;
    EXPECT_TRUE(ReadPictureFile(path.string(), &picture, &error)) << error;
    return picture;
}

// A top-row-first BGR picture in the library's bottom-up layout.
inline Picture FromTopFirst(const std::vector<uint8_t> &bgr, uint32_t width, uint32_t height) {
    Picture picture{width, height, std::vector<uint8_t>(bgr.size())};
    const size_t row = size_t(width) * 3;
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(bgr.begin() + y * row, row, picture.bgr.begin() + (height - 1 - y) * row);
    return picture;
}

} // namespace quvira::tools::testing
