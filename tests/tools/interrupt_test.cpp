// SPDX-License-Identifier: MIT
// An interrupted command (Ctrl-C, SIGTERM or SIGHUP; on Windows Ctrl+C or Ctrl+Break) leaves
// no temporary file behind, finishes an AVI capture with every frame captured before, says in one
// last line what it kept, and ends as the interruption asks.
#include "tests/tools/cli_runner.h"
#include "sim/picture_builder.h"
#include "tools/interrupt.h"
#include "formats/little_endian.h"
#include "tools/output_file.h"
#include "tools/system.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace quvira::tools::testing {

using formats::Get32;
namespace {

using Interrupt = CliTest;

std::vector<std::string> PartFiles(const fs::path &folder) {
    std::vector<std::string> parts;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part")
            parts.push_back(it->path().filename().string());
    return parts;
}

// Waits until `file` appears: the writing is under way. The library waits two seconds for the
// camera before the first picture.
bool AppearsWithin30Seconds(const fs::path &file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file);
}

// A temporary file of the command in `folder`, or empty.
std::string TemporaryFile(const fs::path &folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".tmp")
            return it->path().filename().string();
    return "";
}

// Whether the temporary AVI file in `folder` holds a whole frame: a frame chunk after the 'movi'
// list's fourcc with all its bytes. The file and its headers exist before the first frame comes,
// and a run stopped before any frame keeps no file.
bool AviHoldsAFrame(const fs::path &folder) {
    const std::string name = TemporaryFile(folder);
    if (name.empty())
        return false;
    // The headers and the first chunk's header lie in the file's first bytes; the file itself
    // grows by thousands of frames a second.
    std::ifstream file(folder / name, std::ios::binary);
    std::string bytes(size_t{1} << 16, '\0');
    file.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    std::error_code ec;
    const uintmax_t fileSize = fs::file_size(folder / name, ec);
    if (ec)
        return false;
    const size_t movi = bytes.find("movi");
    if (movi == std::string::npos)
        return false;
    for (const char *id : {"00db", "00dc"}) {
        const size_t chunk = bytes.find(id, movi + 4);
        if (chunk == std::string::npos || chunk + 8 > bytes.size())
            continue;
        const uint32_t size = Get32(reinterpret_cast<const uint8_t *>(bytes.data()) + chunk + 4);
        if (chunk + 8 + size <= fileSize)
            return true;
    }
    return false;
}

// Waits until the writing is under way: `file` has appeared, or with none the temporary AVI file
// holds its first frame.
bool WritingStarted(const fs::path &folder, const char *file) {
    if (*file)
        return AppearsWithin30Seconds(folder / file);
    for (int i = 0; i < 1500 && !AviHoldsAFrame(folder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return AviHoldsAFrame(folder);
}

#ifdef _WIN32
// The command runs in a console of its own; this test joins that console just to send Ctrl+C,
// which goes to every program of the console (this one ignores it). Ctrl+Break takes the same
// path in the command, but Wine cannot send it (GenerateConsoleCtrlEvent fails with
// ERROR_INVALID_HANDLE), so it is not a case here.
TEST_F(Interrupt, RemovesTheFileBeingWrittenAndEndsAsByControlC) {
    struct Case {
        const char *format;
        DWORD event;
        const char *waitFor;
    };
    const Case cases[] = {
        {"avi", CTRL_C_EVENT, ""},
        {"png", CTRL_C_EVENT, "live-0002.png"},
    };
    for (const Case &c : cases) {
        const std::string label = std::string(c.format) + " event " + std::to_string(c.event);
        const fs::path out = dir / (std::string(c.format) + std::to_string(c.event));
        std::wstring commandLine = QuotedArgument(Widen(QUVIRA_CLI_PATH));
        for (const char *arg : {"live", "--size", "160x120", "--count", "100000", "--format"})
            commandLine += L" " + Widen(arg);
        commandLine += L" " + Widen(c.format) + L" --out " + QuotedArgument(out.wstring());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(Widen(QUVIRA_CLI_PATH).c_str(), commandLine.data(), nullptr,
                                   nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                   dir.wstring().c_str(), &startup, &process))
            << GetLastError();
        EXPECT_TRUE(WritingStarted(out, c.waitFor)) << label;
        FreeConsole();
        EXPECT_TRUE(AttachConsole(process.dwProcessId)) << label << ": " << GetLastError();
        SetConsoleCtrlHandler(nullptr, TRUE);
        EXPECT_TRUE(GenerateConsoleCtrlEvent(c.event, 0)) << label << ": " << GetLastError();
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0) << label;
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        EXPECT_EQ(exitCode, DWORD(STATUS_CONTROL_C_EXIT)) << label;
        if (exitCode == STILL_ACTIVE)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(PartFiles(out), std::vector<std::string>{}) << label;
        EXPECT_EQ(TemporaryFile(out), "") << label;
    }
}
#else

// Starts `args` in `workDir` with default signal handling, its standard error into `errors`,
// and returns its process id.
pid_t Start(const std::vector<std::string> &args, const fs::path &workDir, const fs::path &errors) {
    std::vector<std::string> argvStrings{QUVIRA_CLI_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

TEST_F(Interrupt, RemovesTheFileBeingWrittenSaysWhatWasKeptAndEndsByTheSignal) {
    struct Case {
        const char *format;
        int signalNumber;
        const char *waitFor; // a file whose appearance shows the writing is under way
        const char *kept;    // the start of what the last line says was kept
        const char *codec;   // of the AVI file kept; nullptr: picture files
        const char *count;   // 0: until stopped
    };
    const Case cases[] = {
        {"avi", SIGINT, "", "live.avi' keeps the ", "rawvideo", "100000"},
        {"avi", SIGTERM, "", "live.avi' keeps the ", "rawvideo", "0"},
        {"mjpeg", SIGHUP, "", "live.avi' keeps the ", "mjpeg", "0"},
        {"png", SIGINT, "live-0002.png", "kept ", nullptr, "0"},
        {"bmp", SIGHUP, "live-0002.bmp", "kept ", nullptr, "100000"},
    };
    for (const Case &c : cases) {
        const std::string label = std::string(c.format) + " " + std::to_string(c.signalNumber);
        const fs::path out = dir / (std::string(c.format) + std::to_string(c.signalNumber));
        const fs::path errors = dir / (label + ".err");
        const pid_t pid = Start({"live", "--size", "160x120", "--count", c.count, "--format",
                                 c.format, "--out", out.string()},
                                dir, errors);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WritingStarted(out, c.waitFor)) << label;
        kill(pid, c.signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber)
            << label << ": status " << status;
        EXPECT_EQ(PartFiles(out), std::vector<std::string>{}) << label;
        EXPECT_EQ(TemporaryFile(out), "") << label;
        // One last line: what stopped the command and what it kept.
        const std::string said = ReadText(errors);
        EXPECT_NE(said.find("quvira live: stopped by "), std::string::npos)
            << label << ": " << said;
        const size_t kept = said.find(c.kept);
        EXPECT_NE(kept, std::string::npos) << label << ": " << said;
        if (!c.codec || kept == std::string::npos)
            continue;
        // The AVI file holds every frame captured before the signal, as many as the line says.
        const unsigned long frames = std::stoul(said.substr(kept + std::strlen(c.kept)));
        EXPECT_GT(frames, 0u) << label;
        EXPECT_EQ(ProbeAvi(out / "live.avi"), "160x120x" + std::to_string(frames) + "\n") << label;
        EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                        (out / "live.avi").string() + "'"),
                  std::string(c.codec) + "\n")
            << label;
    }
}

// People press Ctrl+C twice. A second signal 0 to 300 ms after the first (SIGINT or SIGTERM)
// while a live AVI capture runs never costs the recording: the command finishes the file with
// every frame captured, its last line says how many, and it ends by the first signal. The cases
// run side by side, so that the camera's two-second start is paid once.
TEST_F(Interrupt, ASecondSignalDuringALiveAviKeepsTheRecording) {
    struct Case {
        const char *format;
        int first, second;
        int gapMs;
    };
    const Case cases[] = {
        // Two SIGINTs sent at once arrive as one: the pair at 0 ms is of two signals.
        {"avi", SIGINT, SIGTERM, 0},      {"mjpeg", SIGINT, SIGINT, 1},
        {"avi", SIGTERM, SIGTERM, 10},    {"mjpeg", SIGINT, SIGTERM, 50},
        {"mjpeg", SIGTERM, SIGTERM, 150}, {"avi", SIGINT, SIGINT, 300},
    };
    std::vector<pid_t> pids;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const fs::path out = dir / ("run" + std::to_string(i));
        pids.push_back(Start({"live", "--size", "160x120", "--count", i % 2 ? "0" : "100000",
                              "--format", cases[i].format, "--out", out.string()},
                             dir, dir / ("run" + std::to_string(i) + ".err")));
        ASSERT_GT(pids.back(), 0);
    }
    std::vector<std::thread> signalling;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(WritingStarted(dir / ("run" + std::to_string(i)), "")) << i;
        signalling.emplace_back([&cases, &pids, i] {
            kill(pids[i], cases[i].first);
            if (cases[i].gapMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(cases[i].gapMs));
            kill(pids[i], cases[i].second);
        });
    }
    for (std::thread &thread : signalling)
        thread.join();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const std::string label = std::string(c.format) + " " + std::to_string(c.first) + "+" +
                                  std::to_string(c.second) + " " + std::to_string(c.gapMs) + " ms";
        const fs::path out = dir / ("run" + std::to_string(i));
        int status = 0;
        ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
        // Two signals sent at once may reach two threads in either order.
        EXPECT_TRUE(WIFSIGNALED(status) &&
                    (WTERMSIG(status) == c.first || (c.gapMs == 0 && WTERMSIG(status) == c.second)))
            << label << ": status " << status;
        EXPECT_EQ(TemporaryFile(out), "") << label;
        std::string said = ReadText(dir / ("run" + std::to_string(i) + ".err"));
        const size_t lastLine = said.rfind('\n', said.size() - 2);
        said = said.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        const std::string kept = "live.avi' keeps the ";
        const size_t at = said.find(kept);
        if (at == std::string::npos) {
            ADD_FAILURE() << label << ": " << said;
            continue;
        }
        EXPECT_EQ(said.rfind("quvira live: stopped by ", 0), 0u) << label << ": " << said;
        const unsigned long frames = std::stoul(said.substr(at + kept.size()));
        EXPECT_GT(frames, 0u) << label;
        EXPECT_EQ(ProbeAvi(out / "live.avi"), "160x120x" + std::to_string(frames) + "\n") << label;
    }
}

// A pull stopped inside its first picture, a clip, pulled no picture before it, and says so: the
// clip's AVI file keeps the frames read before the stop.
TEST_F(Interrupt, AClipPullStoppedInsideTheClipSaysWhatItKept) {
    fs::create_directories(dir / "cam");
    // Long enough to stop inside: 200 frames, each also a PNG file made on the reading thread.
    const auto clip = sim::SceneClip(640, 480, 0, 200, true);
    ASSERT_TRUE(clip.has_value());
    WriteBytes(dir / "cam" / "pic-0001.k0a", clip->bytes);
    const fs::path out = dir / "out";
    const pid_t pid = Start({"pull", "--device", "sim:" + (dir / "cam").string(), "--out",
                             out.string(), "--frames", "--threads", "1"},
                            dir, dir / "err.txt");
    ASSERT_GT(pid, 0);
    // Frame files appear one by one as the clip is read: the third shows the reading under way.
    EXPECT_TRUE(WritingStarted(out, "pic-0001-0003.png"));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    const std::string said = ReadText(dir / "err.txt");
    const std::string expected = "quvira pull: stopped by Ctrl-C (SIGINT): no picture was pulled "
                                 "before picture 1; '" +
                                 (out / "pic-0001.avi").string() + "' keeps the ";
    const size_t at = said.find(expected);
    ASSERT_NE(at, std::string::npos) << said;
    const unsigned long frames = std::stoul(said.substr(at + expected.size()));
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, 200u);
    EXPECT_EQ(ProbeAvi(out / "pic-0001.avi"), "640x480x" + std::to_string(frames) + "\n");
}

// A capture cannot be made again: an AVI file whose name another file takes while it is being
// written takes the next free live-NNNN.avi, leaves the other file alone and says so.
TEST_F(Interrupt, AnAviFileWhoseNameIsTakenMeanwhileTakesTheNextFreeOne) {
    struct Case {
        std::vector<std::string> taken; // names the other files take during the capture
        const char *got;
    };
    const Case cases[] = {
        {{"live.avi"}, "live-0002.avi"},
        {{"live.avi", "live-0002.avi"}, "live-0003.avi"},
    };
    for (const Case &c : cases) {
        const std::string label = c.got;
        const fs::path out = dir / ("taken-" + label);
        fs::create_directories(out);
        const fs::path errors = dir / (label + ".err");
        const pid_t pid = Start({"live", "--size", "160x120", "--count", "100000", "--format",
                                 "avi", "--out", out.string()},
                                dir, errors);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WritingStarted(out, "")) << label;
        const std::vector<uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
        for (const std::string &name : c.taken)
            WriteBytes(out / name, theirs);
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << label;
        for (const std::string &name : c.taken)
            EXPECT_EQ(ReadBytes(out / name), theirs) << label << ": " << name;
        EXPECT_EQ(TemporaryFile(out), "") << label;
        const std::string said = ReadText(errors);
        const std::string kept = std::string(c.got) + "' ('" + (out / "live.avi").string() +
                                 "' was taken by another file meanwhile) keeps the ";
        const size_t at = said.find(kept);
        if (at == std::string::npos) {
            ADD_FAILURE() << label << ": " << said;
            continue;
        }
        const unsigned long frames = std::stoul(said.substr(at + kept.size()));
        EXPECT_GT(frames, 0u) << label;
        EXPECT_EQ(ProbeAvi(out / c.got), "160x120x" + std::to_string(frames) + "\n") << label;
    }
}

// Ctrl+C while the camera starts ends the command before its first picture, and the --out folder
// it made for the pictures goes again.
TEST_F(Interrupt, DuringTheCameraStartNothingIsLeft) {
    for (const char *command : {"pull", "live"}) {
        const fs::path out = dir / (std::string(command) + "-new");
        const fs::path errors = dir / (std::string(command) + ".err");
        const pid_t pid = Start({command, "--device", "sim", "--out", out.string()}, dir, errors);
        ASSERT_GT(pid, 0);
        // The folder is made before the camera's two-second start.
        ASSERT_TRUE(AppearsWithin30Seconds(out)) << command;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << command;
        const std::string said = ReadText(errors);
        EXPECT_NE(said.find("stopped before the first picture; the folder '"), std::string::npos)
            << said;
        EXPECT_FALSE(fs::exists(out)) << command;
    }
}

// Whether process `pid` catches SIGINT: the command has installed its handlers.
bool CatchesInterruptWithin30Seconds(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Ctrl+C while store makes its pictures, before it stored the first: nothing is stored, no
// temporary file stays, a folder it made goes again, and it says so as pull and live do.
TEST_F(Interrupt, StoreStoppedBeforeItsFirstPictureStoresNothing) {
    // A large picture, given many times over: store makes every picture before it writes one,
    // which takes seconds, and the signal comes as soon as the handlers are in place.
    Picture large;
    large.width = 4000;
    large.height = 3000;
    large.bgr.resize(size_t(large.width) * large.height * 3);
    for (size_t i = 0; i < large.bgr.size(); ++i)
        large.bgr[i] = uint8_t(i / 3 % 4000 / 16);
    std::string error;
    ASSERT_TRUE(
        WritePictureFile((dir / "large.png").string(), large, PictureFormat::Png, false, &error))
        << error;
    struct Case {
        const char *folder;
        bool existing; // the folder holds a picture before
    };
    for (const Case &c : {Case{"new-card", false}, Case{"card", true}}) {
        const fs::path card = dir / c.folder;
        if (c.existing) {
            fs::create_directories(card);
            WriteBytes(card / "pic-0001.k05", {1, 2, 3});
        }
        std::vector<std::string> args{"store"};
        for (int i = 0; i < 20; ++i)
            args.push_back((dir / "large.png").string());
        for (const char *arg : {"--size", "640x480", "--to"})
            args.push_back(arg);
        args.push_back(card.string());
        const fs::path errors = dir / (std::string(c.folder) + ".err");
        const pid_t pid = Start(args, dir, errors);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(CatchesInterruptWithin30Seconds(pid)) << c.folder;
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << c.folder;
        const std::string said = ReadText(errors);
        EXPECT_EQ(said, "quvira store: stopped by Ctrl-C (SIGINT): stopped before the first "
                        "picture\n")
            << c.folder;
        std::error_code ec;
        EXPECT_EQ(fs::exists(card, ec), c.existing) << c.folder;
        if (c.existing) {
            std::vector<std::string> names;
            for (const auto &entry : fs::directory_iterator(card))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"pic-0001.k05"}) << c.folder;
        }
    }
}

// A second signal 1 to 5 ms after the first ends the command at once while 16 threads make,
// write and commit files: no temporary file may stay behind, whichever thread each signal
// reaches and wherever each thread stands between making its file and marking it. Each run is a
// child process of this test, so that a run costs milliseconds, not a camera start. The last runs
// name new files on a file system without a safe rename, where the final name is reserved as an
// empty file first: no such empty file may stay either.
TEST_F(Interrupt, ASecondSignalUnderSixteenWritingThreadsLeavesNoTemporaryFile) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's own thread makes every process multi-threaded, and it starts no thread
    // in a child forked from one; the address sanitizer's run of this test stands for it.
    GTEST_SKIP() << "threads in a forked child under ThreadSanitizer";
#endif
    std::mt19937 random(29);
    for (int run = 0; run < 70; ++run) {
        const bool reserving = run >= 60;
        const fs::path out = dir / ("run-" + std::to_string(run));
        fs::create_directories(out);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            InstallInterruptCleanup();
            PretendNoRenameWithoutReplacing(reserving);
            std::vector<std::thread> threads;
            for (int t = 0; t < 16; ++t)
                threads.emplace_back([&out, t, reserving] {
                    const std::string name = (out / ("file-" + std::to_string(t))).string();
                    for (int n = 0;; ++n) {
                        OutputFile file;
                        std::string error;
                        if (file.Open(reserving ? name + "-" + std::to_string(n) : name, &error)) {
                            std::fputs("picture", file.Stream());
                            file.Commit(!reserving, &error);
                        }
                    }
                });
            for (std::thread &thread : threads)
                thread.join();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + random() % 3000));
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 4000));
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "run " << run;
        EXPECT_EQ(TemporaryFile(out), "") << "run " << run;
        for (const auto &entry : fs::directory_iterator(out))
            EXPECT_NE(entry.file_size(), 0u) << "run " << run << ": " << entry.path();
        fs::remove_all(out);
    }
}
#endif

} // namespace
} // namespace quvira::tools::testing
