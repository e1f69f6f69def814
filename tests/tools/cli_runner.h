// SPDX-License-Identifier: MIT
// Runs the built quvira program for the end-to-end tests: arguments, environment, exit code and
// output; a fresh folder per test; and the picture helpers the tests share.
#pragma once

#include "tools/image_file.h"

#include <gtest/gtest.h>

#include "tests/tools/test_env.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quvira::tools::testing {

namespace fs = std::filesystem;

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

#ifdef _WIN32
// Arguments, environment and paths cross to the wide-character Windows calls as UTF-8.
inline std::wstring Widen(const std::string &text) {
    if (text.empty())
        return {};
    std::wstring wide(
        size_t(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
    return wide;
}

inline std::string Narrow(const std::wstring &wide) {
    if (wide.empty())
        return {};
    std::string text(size_t(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr,
                                                0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), int(text.size()),
                        nullptr, nullptr);
    return text;
}
#endif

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

// Where a program's standard output goes: captured into CliResult::out, or into a sink that
// refuses every write (/dev/full on Linux, a pipe nobody reads on Windows).
enum class Stdout { Captured, Refusing };

// The environment of a program the tests start: this process's, without QUVIRA_DEVICE and
// QUVIRA_REGISTRY, with `env` ("NAME=value" entries) replacing or adding variables.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string> &env) {
    auto nameOf = [](const std::string &entry) {
        // Windows keeps per-drive folders in variables such as "=C:", whose name starts with '='.
        std::string name = entry.substr(0, entry.find('=', 1));
#ifdef _WIN32
        for (char &c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
#endif
        return name;
    };
    std::vector<std::string> replaced{"QUVIRA_DEVICE", "QUVIRA_REGISTRY"};
    for (const std::string &entry : env)
        replaced.push_back(nameOf(entry));
    std::vector<std::string> environment;
#ifdef _WIN32
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *e = block; *e; e += std::wcslen(e) + 1) {
        const std::string entry = Narrow(e);
#else
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
#endif
        if (std::find(replaced.begin(), replaced.end(), nameOf(entry)) == replaced.end())
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
#ifdef _WIN32
    FreeEnvironmentStringsW(block);
    // CreateProcess expects the block sorted by name, without regard to case.
    std::sort(
        environment.begin(), environment.end(),
        [&nameOf](const std::string &a, const std::string &b) { return nameOf(a) < nameOf(b); });
#endif
    return environment;
}

#ifdef _WIN32
// One argument as the C runtime's command-line parser gives it back to the program: quoted when
// it is empty or holds white space or a quote; inside quotes, backslashes are doubled where a
// quote follows them, and a quote is escaped.
inline std::wstring QuotedArgument(const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// Everything that arrives on `pipe` until the other end closes.
inline std::string Drain(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

// A console program's text output ends its lines in CR LF. The tests compare lines, so CR LF
// becomes LF; a line ending in LF alone is a fault (text written as binary), and stays visible.
inline std::string TextLines(const std::string &output) {
    std::string text;
    for (size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
            text.push_back(output[i]);
    size_t bare = 0;
    for (size_t i = 0; i < output.size(); ++i)
        if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r'))
            ++bare;
    EXPECT_EQ(bare, 0u) << "lines not ended in CR LF in: " << output;
    return text;
}
#endif

// Runs `program` with `args` in `workDir`, in the environment of ChildEnvironment(env), with
// standard input empty. Relative paths in `args` are relative to `workDir`.
inline CliResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                            const fs::path &workDir, const std::vector<std::string> &env = {},
                            Stdout output = Stdout::Captured) {
    const std::vector<std::string> environment = ChildEnvironment(env);
    CliResult result;
#ifdef _WIN32
    std::wstring commandLine = QuotedArgument(Widen(program));
    for (const std::string &arg : args)
        commandLine += L" " + QuotedArgument(Widen(arg));
    // The environment block: "NAME=value" strings, each ended by a zero, and one zero more.
    std::wstring block;
    for (const std::string &entry : environment)
        block += Widen(entry) + L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherited, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherited, 0)) {
        ADD_FAILURE() << "cannot make pipes: " << GetLastError();
        return result;
    }
    // The program inherits only the write ends; the reads stay here.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (output == Stdout::Refusing) {
        CloseHandle(outRead); // nobody reads: every write fails
        outRead = nullptr;
    }
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const std::wstring folder = workDir.wstring();
    const BOOL started = CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr,
                                        nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                                        folder.c_str(), &startup, &process);
    const DWORD startError = GetLastError();
    // Only the program holds the write ends now, so the reads end when it does.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(input);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program << ": error " << startError;
        if (outRead)
            CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    // Both pipes are read at once, so a program that fills one never waits for the other.
    std::string out;
    std::thread outReader([&] {
        if (outRead)
            out = Drain(outRead);
    });
    const std::string err = Drain(errRead);
    outReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    result.exitCode = int(exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (outRead)
        CloseHandle(outRead);
    CloseHandle(errRead);
    result.out = TextLines(out);
    result.err = TextLines(err);
#else
    std::vector<std::string> envStrings = environment;
    std::vector<char *> envp;
    for (auto &entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const fs::path outPath =
        output == Stdout::Refusing ? fs::path("/dev/full") : workDir / ".cli-out";
    const fs::path errPath = workDir / ".cli-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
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
    if (output == Stdout::Captured) {
        result.out = ReadText(outPath);
        fs::remove(outPath);
    }
    result.err = ReadText(errPath);
    fs::remove(errPath);
#endif
    return result;
}

// A fresh, empty folder per test, and the program run inside it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) /
              ("quvira-cli-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(quvira::testing::ProcessId()));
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

// An AVI file as a reader other than the program's own writer sees it: on Linux ffprobe and
// ffmpeg; on Windows, where those cannot run, a RIFF walk of this file's own that follows every
// segment ('AVI ' and 'AVIX') and takes the uncompressed frames from their 'movi' lists.
#ifdef _WIN32
struct AviReading {
    uint32_t width = 0, height = 0, rate = 0, scale = 0;
    std::vector<std::vector<uint8_t>> frames; // as stored: bottom row first, rows padded to 4
    std::string problem;
};

inline uint32_t RiffValue(const std::vector<uint8_t> &bytes, size_t at) {
    return at + 4 <= bytes.size()
               ? uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                     uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24
               : 0;
}

// The chunks between `at` and `end`; lists ('RIFF', 'LIST') are entered.
inline void WalkRiff(const std::vector<uint8_t> &bytes, size_t at, size_t end, AviReading *avi) {
    while (at + 8 <= end && avi->problem.empty()) {
        const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
        const size_t size = RiffValue(bytes, at + 4);
        const size_t data = at + 8;
        if (size > end - data) {
            avi->problem = "chunk '" + id + "' at " + std::to_string(at) + " runs past its list";
            return;
        }
        if (id == "RIFF" || id == "LIST") {
            WalkRiff(bytes, data + 4, data + size, avi);
        } else if (id == "strh" && size >= 28) {
            avi->scale = RiffValue(bytes, data + 20);
            avi->rate = RiffValue(bytes, data + 24);
        } else if (id == "strf" && size >= 16) {
            avi->width = RiffValue(bytes, data + 4);
            avi->height = RiffValue(bytes, data + 8);
            if (RiffValue(bytes, data + 12) >> 16 != 24)
                avi->problem = "frames are not 24-bit";
        } else if (id == "00db" || id == "00dc") {
            avi->frames.emplace_back(bytes.begin() + data, bytes.begin() + data + size);
        }
        at = data + size + (size & 1);
    }
}

inline AviReading ReadAvi(const fs::path &path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    AviReading avi;
    WalkRiff(bytes, 0, bytes.size(), &avi);
    const size_t frameBytes = ((size_t(avi.width) * 3 + 3) & ~size_t(3)) * avi.height;
    for (const auto &frame : avi.frames)
        if (avi.problem.empty() && frame.size() != frameBytes)
            avi.problem = "a frame of " + std::to_string(frame.size()) + " bytes";
    return avi;
}
#else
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
#endif

// The frame size and the count of frames read from an AVI file, as "WxHxN" and a newline, or
// what stopped the reading.
inline std::string ProbeAvi(const fs::path &path) {
#ifdef _WIN32
    const AviReading avi = ReadAvi(path);
    if (!avi.problem.empty())
        return avi.problem;
    return std::to_string(avi.width) + "x" + std::to_string(avi.height) + "x" +
           std::to_string(avi.frames.size()) + "\n";
#else
    return Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                 "stream=width,height,nb_read_frames -of csv=p=0:s=x '" +
                 path.string() + "' 2>&1");
#endif
}

// The frame rate of an AVI file as a reduced fraction ("5/1").
inline std::string AviFrameRate(const fs::path &path) {
#ifdef _WIN32
    const AviReading avi = ReadAvi(path);
    uint32_t a = avi.rate, b = avi.scale;
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a ? std::to_string(avi.rate / a) + "/" + std::to_string(avi.scale / a) : "none";
#else
    return Shell("ffprobe -v error -show_entries stream=r_frame_rate -of csv=p=0 '" +
                 path.string() + "'");
#endif
}

// Every frame of an AVI file, top row first, 3 x width bytes a row, one after the other (as
// ffmpeg writes raw bgr24); `scratch` is a file the decoding may use.
inline std::vector<uint8_t> DecodedAviFrames(const fs::path &path, const fs::path &scratch) {
#ifdef _WIN32
    (void)scratch;
    const AviReading avi = ReadAvi(path);
    std::vector<uint8_t> frames;
    if (!avi.problem.empty())
        return frames;
    const size_t row = size_t(avi.width) * 3, stride = (row + 3) & ~size_t(3);
    for (const auto &frame : avi.frames)
        for (size_t y = avi.height; y-- > 0;)
            frames.insert(frames.end(), frame.begin() + y * stride,
                          frame.begin() + y * stride + row);
    return frames;
#else
    Shell("ffmpeg -v error -y -i '" + path.string() + "' -f rawvideo -pix_fmt bgr24 '" +
          scratch.string() + "' 2>&1");
    return ReadBytes(scratch);
#endif
}

// `path` with the system's folder separator, as the program's messages name it.
inline std::string Native(const std::string &path) {
    return fs::path(path).make_preferred().string();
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
