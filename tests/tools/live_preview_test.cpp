// SPDX-License-Identifier: MIT
// quvira live --show on a virtual X display (Xvfb): the window shows the camera's live pictures
// pixel for pixel, its title gives the frame rate, each of Space, S and a click saves the
// picture shown as the next live picture file, and Escape ends the command with its summary.
// Without a display the command says so in one line and exits 1. The run below is the example
// of docs/command.md's live preview section.
#include "tests/tools/cli_runner.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <thread>

namespace quvira::tools::testing {
namespace {

using LivePreview = CliTest;

TEST_F(LivePreview, WithoutADisplayOneLineAndExit1) {
    struct Case {
        std::vector<std::string> env;
        std::string says;
    };
#ifdef QUVIRA_PREVIEW
    const Case cases[] = {
        {{"DISPLAY=", "WAYLAND_DISPLAY="}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // A display named but not there: the window system itself refuses.
        {{"DISPLAY=:59999", "WAYLAND_DISPLAY="}, "no display to show the preview window on: "},
    };
#else
    const Case cases[] = {
        {{"DISPLAY=:0"}, "this build of quvira has no preview window"},
    };
#endif
    for (const Case &c : cases) {
        const CliResult result = Quvira({"live", "--show", "--out", "shots"}, c.env);
        EXPECT_EQ(result.exitCode, 1) << c.says;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.rfind("quvira live: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(dir / "shots")) << "a run that shows nothing makes no folder";
    }
}

#ifdef QUVIRA_PREVIEW
// Xvfb on a display number it picks itself (-displayfd); stopped when the object goes.
class VirtualDisplay {
public:
    ~VirtualDisplay() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // ":N", or empty with `why` when Xvfb cannot start.
    std::string Start(std::string *why) {
        int fds[2];
        if (pipe(fds) != 0) {
            *why = "no pipe";
            return "";
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                      "-screen",   "0",          "800x600x24",
                                      "-nolisten", "tcp",        "-noreset"};
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid = 0;
            close(fds[0]);
            *why = "Xvfb is not installed (Debian's xvfb package)";
            return "";
        }
        // Xvfb writes its display number once it takes connections.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(fds[0]);
        if (number.empty())
            *why = "Xvfb did not start within 10 seconds";
        return number.empty() ? "" : ":" + number;
    }

private:
    pid_t pid = 0;
};

// A 24-bit window as xwd dumps it, turned into the library's layout (bottom row first, blue,
// green, red). Empty on anything else.
Picture FromXwd(const std::vector<uint8_t> &bytes) {
    auto field = [&](size_t index) -> uint32_t {
        const size_t at = index * 4; // the header's 32-bit fields are big-endian
        return at + 4 > bytes.size() ? 0
                                     : uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                           uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                   bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14),
                   greenMask = field(15), blueMask = field(16), colours = field(19);
    const size_t pixels = size_t(headerSize) + size_t(colours) * 12;
    if (field(1) != 7 || field(2) != 2 || bitsPerPixel != 32 || redMask != 0xFF0000 ||
        greenMask != 0xFF00 || blueMask != 0xFF ||
        pixels + size_t(bytesPerLine) * height > bytes.size())
        return {};
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = &bytes[pixels + size_t(y) * bytesPerLine + size_t(x) * 4];
            // byte order 0: least significant byte first
            const uint32_t value =
                byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                               : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            uint8_t *out = &picture.bgr[(size_t(height - 1 - y) * width + x) * 3];
            out[0] = uint8_t(value);
            out[1] = uint8_t(value >> 8);
            out[2] = uint8_t(value >> 16);
        }
    }
    return picture;
}

// Which of `frames` `picture` is (its index), or -1.
int WhichFrame(const Picture &picture, const std::vector<Picture> &frames) {
    for (size_t i = 0; i < frames.size(); ++i)
        if (picture.width == frames[i].width && picture.height == frames[i].height &&
            picture.bgr == frames[i].bgr)
            return int(i);
    return -1;
}

template <typename Done> bool Within(double seconds, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

TEST_F(LivePreview, ShowsTheLivePicturesAndSavesThePictureShown) {
    VirtualDisplay xvfb;
    std::string why;
    const std::string display = xvfb.Start(&why);
    if (display.empty())
        GTEST_SKIP() << "no virtual display: " << why;
    for (const char *tool : {"xdotool", "xwd"}) // installed with xvfb by scripts/setup-deps.sh
        ASSERT_NE(Shell(std::string("command -v ") + tool), "") << tool << " is not installed";
    const std::string x = "DISPLAY=" + display + " ";

    // What quvira live writes at this size: the demo camera's disc comes round every 32
    // pictures, so these are every picture it shows.
    CliResult result = Quvira(
        {"live", "--size", "320x240", "--count", "33", "--format", "bmp", "--out", "frames"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<Picture> frames;
    for (int n = 1; n <= 32; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "live-%04d.bmp", n);
        frames.push_back(LoadPicture(dir / "frames" / name));
    }
    ASSERT_EQ(LoadPicture(dir / "frames" / "live-0033.bmp").bgr, frames[0].bgr)
        << "the demo camera's pictures no longer repeat every 32";

    // A file already there keeps its name: the saves number on after it.
    fs::create_directories(dir / "shots");
    WriteBytes(dir / "shots" / "live-0001.png", {'k', 'e', 'p', 't'});
    const std::vector<std::string> environment = ChildEnvironment({"DISPLAY=" + display});
    std::vector<std::string> envStrings = environment;
    std::vector<char *> envp;
    for (std::string &entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{QUVIRA_CLI_PATH, "live",    "--device", "sim",  "--show",
                                  "--size",        "320x240", "--out",    "shots"};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    struct Running {
        pid_t pid = 0;
        ~Running() { // a failed check leaves no window behind
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } command;
    ASSERT_EQ(
        posix_spawn(&command.pid, QUVIRA_CLI_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    auto ended = [&] {
        if (waitpid(command.pid, &status, WNOHANG) != command.pid)
            return false;
        command.pid = 0;
        return true;
    };

    // The window appears at once; its title gives a rate once the camera runs for a second.
    const std::string window =
        Trimmed(Shell(x + "timeout 20 xdotool search --sync --onlyvisible --name '^quvira live'"));
    ASSERT_FALSE(window.empty()) << ReadText(dir / "err.txt");
    std::string title;
    EXPECT_TRUE(Within(20, [&] {
        title = Trimmed(Shell(x + "xdotool getwindowname " + window));
        return title.find(" fps") != std::string::npos;
    })) << title;
    EXPECT_EQ(title.rfind("quvira live 320x240 - ", 0), 0u) << title;

    // The window holds the picture and nothing else: one of the camera's, 1:1, the right way up.
    Shell(x + "xwd -silent -id " + window + " > '" + (dir / "window.xwd").string() + "'");
    const Picture screenshot = FromXwd(ReadBytes(dir / "window.xwd"));
    EXPECT_EQ(screenshot.width, 320u);
    EXPECT_EQ(screenshot.height, 240u);
    EXPECT_GE(WhichFrame(screenshot, frames), 0) << "the window shows no picture of the camera";

    // Each way of saving writes the picture shown as the next file.
    const std::string saves[] = {"key space", "key s",
                                 "mousemove --window " + window + " 10 10 click 1"};
    int n = 2;
    for (const std::string &save : saves) {
        Shell(x + "xdotool windowfocus --sync " + window + " " + save);
        char name[32];
        std::snprintf(name, sizeof name, "live-%04d.png", n++);
        ASSERT_TRUE(Within(10, [&] { return fs::exists(dir / "shots" / name); }))
            << save << " saved nothing: " << ReadText(dir / "err.txt");
        EXPECT_GE(WhichFrame(LoadPicture(dir / "shots" / name), frames), 0)
            << save << ": " << name << " is not a picture the camera delivered";
    }
    EXPECT_EQ(ReadBytes(dir / "shots" / "live-0001.png"),
              (std::vector<uint8_t>{'k', 'e', 'p', 't'}));

    Shell(x + "xdotool windowfocus --sync " + window + " key Escape");
    ASSERT_TRUE(Within(10, ended)) << "Escape did not end the command";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir / "err.txt");
    EXPECT_EQ(ReadText(dir / "err.txt"), "");
    const std::string out = ReadText(dir / "out.txt");
    const std::string shots = "'" + (fs::path("shots") / "live-000").string();
    EXPECT_EQ(out.rfind("saved " + shots + "2.png'\nsaved " + shots + "3.png'\nsaved " + shots +
                            "4.png'\nshowed ",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find(" live pictures of 320x240; kept 3 live pictures in 'shots' "
                       "(live-0002.png to live-0004.png)\n"),
              std::string::npos)
        << out;
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir / "shots"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"live-0001.png", "live-0002.png", "live-0003.png",
                                              "live-0004.png"}))
        << "no temporary file is left";

    // A preview that saved nothing leaves no folder it made for the pictures.
    args = {QUVIRA_CLI_PATH, "live",    "--device", "sim",   "--show",
            "--size",        "160x120", "--out",    "unused"};
    argv.clear();
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    ASSERT_EQ(
        posix_spawn(&command.pid, QUVIRA_CLI_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::string unused =
        Trimmed(Shell(x + "timeout 20 xdotool search --sync --onlyvisible --name '^quvira live'"));
    ASSERT_FALSE(unused.empty()) << ReadText(dir / "err.txt");
    // The folder is made before the camera starts; Escape once the window shows a picture.
    EXPECT_TRUE(Within(20, [&] {
        return Trimmed(Shell(x + "xdotool getwindowname " + unused)).find(" fps") !=
               std::string::npos;
    }));
    Shell(x + "xdotool windowfocus --sync " + unused + " key Escape");
    ASSERT_TRUE(Within(10, ended)) << "Escape did not end the command";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir / "err.txt");
    EXPECT_FALSE(fs::exists(dir / "unused")) << "the empty folder it made is left";
}
#endif

} // namespace
} // namespace quvira::tools::testing
