// SPDX-License-Identifier: MIT
// The quvira program's help and its one-line errors for command lines it cannot run, and for a
// damaged camera memory folder or .reg file, before the camera library starts.
#include "tests/tools/cli_runner.h"

#include "tools/command_line.h"

#include "quvira.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quvira::tools::testing {
namespace {

using CliUsage = CliTest;

// Counts newline characters, not stretches of text: a message without a final newline gives 0. A
// result of 1 below therefore means that the whole of standard error held exactly one newline.
size_t Lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// rfind with position 0 can match only at the very start, so comparing its result with 0 is a
// starts-with test. Help counts as a result: it goes to standard output with exit code 0 and
// leaves standard error empty.
TEST_F(CliUsage, EveryCommandHasHelp) {
    for (const char *command : {"info", "pull", "erase", "live", "develop", "store", "tuning"}) {
        const CliResult result = Quvira({command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << command;
        EXPECT_EQ(result.out.rfind(std::string("usage: quvira ") + command, 0), 0u) << result.out;
        EXPECT_EQ(result.err, "") << command;
    }
    const CliResult overview = Quvira({"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    EXPECT_NE(overview.out.find("develop"), std::string::npos);
    const CliResult version = Quvira({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The macro is joined to its neighbours at compile time, so it has to be a string literal. The
    // whole output is compared, so one extra line or blank would fail.
    EXPECT_EQ(version.out, "quvira " QUVIRA_VERSION_STRING "\n");
}

// The command's own help, its manual page and its documentation name the same commands, picture
// formats and environment variables, and the manual page every option the command takes.
TEST_F(CliUsage, HelpManualPageAndDocumentationNameTheSameThings) {
    const fs::path source = QUVIRA_SOURCE_DIR;
    // The path is kept, not just the text, so that a failure below can name the file that was
    // searched.
    const fs::path docs = fs::exists(source / "docs" / "command.md")
                              ? source / "docs" / "command.md"
                              : source / "README.md";
    const std::string documentation = ReadText(docs);
    // The manual page without its font changes and with its "\-" as plain hyphens.
    std::string manual;
    const std::string page = ReadText(source / "tools" / "quvira.1");
    // An index loop, because a roff escape takes more than one character. The size checks come
    // before each look ahead, so a backslash at the very end of the page is copied like any other
    // character. "\-\-out" comes out as "--out", the form in which the option rules spell it.
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') {
            manual += '-';
            ++i;
        } else if (page[i] == '\\' && i + 2 < page.size() && page[i + 1] == 'f') {
            // Moves to the font letter, and the loop's own step then passes it: "\fBpull\fR"
            // becomes "pull". This relies on font names of one letter, since anything longer would
            // leave its rest in the text.
            i += 2;
        } else {
            manual += page[i];
        }
    }
    // Stops here on an empty text, which would otherwise show up as a separate failure for each
    // word searched below.
    ASSERT_FALSE(documentation.empty()) << docs;
    ASSERT_FALSE(manual.empty());
    // Collects the overview and then the help of each command. The fixed words further down may
    // stand in any of these, while an option has to be in the help of its own command.
    std::string help = Quvira({"--help"}).out;
    for (const std::string &command : CommandNames()) {
        const std::string own = Quvira({command, "--help"}).out;
        help += own;
        // Names and rules come from the tables in command_line.h, so a command or option added
        // there is checked without touching this test. The result is dereferenced directly, so
        // each name in CommandNames must have a rule list.
        for (const OptionRule &option : *CommandOptions(command)) {
            if (option.name == "--help")
                continue; // the overview says it once for all
            EXPECT_NE(own.find(option.name), std::string::npos) << command << " " << option.name;
            EXPECT_NE(manual.find(option.name), std::string::npos)
                << "the manual page lacks " << command << " " << option.name;
        }
    }
    // The search is case-sensitive, so "jpeg" and "JPEG" are two separate demands on each text.
    std::vector<std::string> words = CommandNames();
    for (const char *word : {"png", "bmp", "jpeg", "avi", "mjpeg", "JPEG", "QUVIRA_DEVICE",
                             "QUVIRA_REGISTRY", "QUVIRA_MESSAGES", "QUVIRA_CPU"})
        words.push_back(word);
    for (const std::string &word : words) {
        EXPECT_NE(help.find(word), std::string::npos) << "--help lacks " << word;
        EXPECT_NE(manual.find(word), std::string::npos) << "the manual page lacks " << word;
        EXPECT_NE(documentation.find(word), std::string::npos) << docs << " lacks " << word;
    }
}

// Runs the program once for each case and checks exit code, message and line count. Three store
// cases name "cam" as their target, so its absence at the end shows that they were refused before
// the folder was made.
TEST_F(CliUsage, BadCommandLinesGiveOneLineSayingWhatAndWhere) {
    struct Case {
        std::vector<std::string> args;
        // In this table 2 stands for a command line that cannot be run, including its device or
        // registry, and 1 for an input file that cannot be used. The develop cases on a.bin expect
        // 2 for their options although this test creates no a.bin.
        int exitCode;
        // May stand anywhere in the message. For a bad list it holds the failing entry alone:
        // "1,5-3" is reported as '5-3', and the gap in "2,,3" as ''.
        std::string says;
    };
    const Case cases[] = {
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"pull", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"pull", "--out"}, 2, "--out needs a value"},
        {{"pull", "--force", "--force"}, 2, "--force given twice"},
        {{"pull", "--frames=yes"}, 2, "--frames takes no value"},
        {{"pull", "--format", "jpg"}, 2, "--format: 'jpg'"},
        {{"pull", "--only", "0"}, 2, "--only: '0'"},
        {{"pull", "--only", "1,5-3"}, 2, "--only: '5-3'"},
        {{"pull", "--only", "2,,3"}, 2, "--only: ''"},
        {{"pull", "--fps", "0"}, 2, "--fps: '0'"},
        {{"live", "--fps", "10"}, 2, "--fps: only AVI files have a frame rate"},
        {{"pull", "extra"}, 2, "unexpected argument 'extra'"},
        {{"erase"}, 2, "needs --yes"},
        {{"live", "--size", "300x200"}, 2, "--size"},
        {{"live", "--size", "640by480"}, 2, "--size: '640by480'"},
        {{"live", "--count", "100001"}, 2, "--count: '100001'"},
        {{"live", "--format", "gif"}, 2, "--format: 'gif'"},
        {{"live", "--show", "--format", "avi"}, 2, "--show saves single pictures"},
        {{"live", "--show", "--until-stopped"}, 2, "--show saves single pictures"},
        {{"live", "--count", "3", "--until-stopped"}, 2, "exclude each other"},
        {{"pull", "--force", "--skip-existing"}, 2, "exclude each other"},
        {{"pull", "--name", "picture"}, 2, "--name: 'picture' must hold %n"},
        {{"pull", "--name", "a/%n"}, 2, "--name: 'a/%n' may not hold a folder separator"},
        {{"pull", "--name", "p%xn"}, 2, "--name: 'p%xn': '%' must start"},
        {{"develop"}, 2, "give one FILE"},
        {{"develop", "a.bin", "--size", "640x480", "-o", "a.gif"}, 2, "'a.gif' must end in"},
        {{"develop", "a.bin", "--size", "64x48", "-o", "a.png"}, 2, "not 64x48"},
        {{"develop", "a.bin", "--size", "640x480", "-o", "a.png", "--interpolation", "cubic"},
         2,
         "--interpolation: 'cubic'"},
        {{"develop", "a.bin", "-o", "a.png", "--out", "pictures"}, 2, "give one of them"},
        {{"develop", "a.bin", "--out", "a.png"}, 2, "--out names a folder"},
        {{"develop", "a.bin", "-o", "a.png", "--format", "bmp"}, 2, "--format bmp differs"},
        {{"develop", "a.bin", "--registry", "missing.reg"}, 2, "'missing.reg' does not exist"},
        {{"develop", "missing.bin", "--size", "640x480", "-o", "a.png"},
         1,
         "'missing.bin' does not exist"},
        // Spaces and quotes reach the program as they are (Windows: a quoted command line).
        {{"develop", "my \"odd\"  name.bin", "-o", "a.png"},
         1,
         "'my \"odd\"  name.bin' does not exist"},
        {{"develop", ".", "-o", "a.png"}, 1, "'.' is a folder, not a file that can be read"},
        {{"store", "--size", "640x480", "--to", "cam"}, 2, "at least one"},
        {{"store", "a.png", "--size", "100x100", "--to", "cam"}, 2, "not 100x100"},
        {{"store", "a.png", "--size", "640x480"}, 2, "--to FOLDER is required"},
        {{"store", "missing.png", "--size", "640x480", "--to", "cam"}, 1, "missing.png"},
        {{"tuning", "extra"}, 2, "unexpected argument 'extra'"},
        // A device or registry that cannot be used is a command line that cannot run.
        {{"info", "--device", "usb"}, 2, "--device: unknown device 'usb'"},
        {{"pull", "--device", "sim:nowhere"}, 2, "'nowhere' cannot be read: it does not exist"},
        {{"info", "--registry", "missing.reg"},
         2,
         "--registry: registry file 'missing.reg' does not exist"},
        {{"erase", "--yes", "--registry", "."}, 2, "--registry: registry file '.' is a folder"},
        {{"live", "--registry", ""}, 2, "--registry: give the path"},
    };
    for (const Case &c : cases) {
        // Only for the failure messages. The arguments are joined with blanks and not quoted, so a
        // file name with spaces looks like several arguments here, though the program gets it as
        // one.
        std::string line;
        for (const auto &arg : c.args)
            line += arg + " ";
        const CliResult result = Quvira(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << line << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << line << "\n" << result.err;
        EXPECT_EQ(Lines(result.err), 1u) << line << "\n" << result.err;
    }
    // Nothing was made on the way.
    EXPECT_FALSE(fs::exists(dir / "cam"));
}

// Each command runs twice: first with the damaged folder and a good .reg file, so that the
// registry cannot be the cause, then with the bad .reg file and no --device.
TEST_F(CliUsage, DamagedFolderOrRegFileStopsEveryCameraCommandBeforeTheLibrary) {
    fs::create_directories(dir / "cam");
    // The expected message names 0002.kZZ, not this file. This one is here to show at the end that
    // erase removed nothing.
    WriteBytes(dir / "cam" / "0001.k03", std::vector<uint8_t>(100, 0));
    WriteBytes(dir / "cam" / "0002.kZZ", std::vector<uint8_t>(100, 0));
    std::ofstream(dir / "bad.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
                                      "\"V001\"=dword:nothex\n";
    std::ofstream(dir / "good.reg") << "REGEDIT4\n";
    for (const char *command : {"info", "pull", "erase", "live"}) {
        std::vector<std::string> extra;
        // Without --yes, erase is refused with the same exit code 2, and the folder would not be
        // what stopped it.
        if (std::string(command) == "erase")
            extra = {"--yes"};
        // "cam" and "good.reg" are relative names, so the program has to run with dir as its
        // working directory.
        std::vector<std::string> args{command, "--device", "sim:cam", "--registry", "good.reg"};
        args.insert(args.end(), extra.begin(), extra.end());
        CliResult result = Quvira(args);
        EXPECT_EQ(result.exitCode, 2) << command;
        EXPECT_NE(result.err.find("0002.kZZ"), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1u) << result.err;

        args = {command, "--registry", "bad.reg"};
        args.insert(args.end(), extra.begin(), extra.end());
        result = Quvira(args);
        EXPECT_EQ(result.exitCode, 2) << command;
        EXPECT_NE(result.err.find("bad.reg"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("4"), std::string::npos) << "names the line: " << result.err;
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
    }
    // The same through the environment, which the library itself would read.
    const CliResult result = Quvira({"info"}, {"QUVIRA_REGISTRY=bad.reg"});
    EXPECT_EQ(result.exitCode, 2);
    // The message has to name the variable instead of --registry, so that the user sees where the
    // bad path came from.
    EXPECT_NE(result.err.find("QUVIRA_REGISTRY: "), std::string::npos) << result.err;
    // The erase did not run: the folder's pictures are all still there.
    EXPECT_TRUE(fs::exists(dir / "cam" / "0001.k03"));
    // The same goes for pull: no picture may have been saved before the damage was reported.
    EXPECT_FALSE(fs::exists(dir / "pic-0001.png"));
}

// A file name with a newline or a terminal escape keeps the error on one line and harmless; a
// FIFO or a dangling link named like a picture says what it is.
TEST_F(CliUsage, FileNamesAreEscapedAndOddFilesSayWhatTheyAre) {
#ifdef _WIN32
    // The rest of the test is left out by the preprocessor rather than just skipped at run time,
    // because mkfifo is a POSIX call.
    GTEST_SKIP() << "Windows file names cannot hold control characters, and FIFOs and symbolic "
                    "links to files are POSIX file-system features";
#else
    // A hex escape in a literal takes in every hex digit that follows. These two end correctly
    // only because ']' and '.' are not hex digits, so take care when changing the name.
    const std::string name = "evil\n\x1b]0;title\x07.bin";
    WriteBytes(dir / name, std::vector<uint8_t>(100, 0x5A));
    CliResult result = Quvira({"develop", name, "--size", "160x120"});
    EXPECT_EQ(result.exitCode, 1);
    // The doubled backslashes stand for visible ones in the message: the newline is shown as \n,
    // byte 0x1b as \e and byte 0x07 as \x07.
    EXPECT_NE(result.err.find("'evil\\n\\e]0;title\\x07.bin' is not a stored still"),
              std::string::npos)
        << result.err;
    // A newline copied raw from the name would make this 2.
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);

    fs::create_directories(dir / "cam");
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here. The program
    // therefore has to tell it by its file type, or the test would hang.
    ASSERT_EQ(mkfifo((dir / "cam" / "pipe.k02").c_str(), 0600), 0);
    result = Quvira({"info", "--device", "sim:cam"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("'cam/pipe.k02' is a FIFO (named pipe), not a picture file"),
              std::string::npos)
        << result.err;
    // The FIFO goes first, so that the link is the only odd entry left and the next message can
    // only be about it.
    fs::remove(dir / "cam" / "pipe.k02");
    // The target is stored as written and resolved from the link's own folder. Nothing called
    // "gone" exists in cam, so the link dangles, and the message quotes the stored text.
    fs::create_symlink("gone", dir / "cam" / "link.k02");
    result = Quvira({"info", "--device", "sim:cam"});
    EXPECT_NE(result.err.find("'cam/link.k02' is a dangling symbolic link to 'gone'"),
              std::string::npos)
        << result.err;
#endif
}

// What a command prints is its result: when standard output cannot take it, the command fails
// and says why.
TEST_F(CliUsage, AWriteErrorOnStandardOutputIsAFailure) {
    // The vector type is written out because a range loop cannot deduce a type from nested braces
    // alone.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"info"}, {"tuning"}, {"--version"}, {"pull", "--help"}}) {
        const CliResult result = RunProgram(QUVIRA_CLI_PATH, args, dir, {}, Stdout::Refusing);
        // The code is 1 and not 2, since the command line itself is in order and only the output
        // failed.
        EXPECT_EQ(result.exitCode, 1) << args[0];
#ifdef _WIN32
        const std::string says = "cannot write to standard output: "; // a pipe nobody reads
#else
        // The ending is the system's text for ENOSPC, so the refusing output must fail with that
        // very error. The Windows branch compares only the program's own words.
        const std::string says = "cannot write to standard output: No space left on device";
#endif
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace quvira::tools::testing
