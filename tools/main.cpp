// SPDX-License-Identifier: MIT
// The quvira program: reads, erases and captures the pictures of the camera through the
// library's exported functions, and develops and stores stills with the pipeline directly.
#include "tools/cli.h"
#include "tools/interrupt.h"

#include "quvira.h"

#include "serve/serve_command.h"
#include "text/names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace quvira::tools {

// Returns the code it was given, so a caller can print its last line and leave in one statement,
// as in return Fail("live", ...). The line goes to standard error, which keeps it out of output
// piped from standard output.
int Fail(const std::string &command, const std::string &message, int code) {
    std::fprintf(stderr, "quvira %s: %s\n", command.c_str(), message.c_str());
    return code;
}

// Unlike Fail, this returns nothing: a note or a warning leaves the exit code alone and the
// command goes on.
void Note(const std::string &command, const std::string &message) {
    std::fprintf(stderr, "quvira %s: note: %s\n", command.c_str(), message.c_str());
}

void Warn(const std::string &command, const std::string &message) {
    std::fprintf(stderr, "quvira %s: warning: %s\n", command.c_str(), message.c_str());
}

// Call this only once InterruptSignal() is nonzero, because the line names that signal. The
// returned kExitInterrupted also tells main that the last line is already printed, so main doesn't
// add a second one.
int Stopped(const std::string &command, const std::string &message) {
    std::fprintf(stderr, "quvira %s: stopped by %s: %s\n", command.c_str(),
                 InterruptName(InterruptSignal()).c_str(), message.c_str());
    return kExitInterrupted;
}

bool MakeFolder(const std::string &option, const std::string &folder, std::string *error,
                bool *made) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Must be asked before the folder is created. symlink_status doesn't follow links, so a
    // dangling link counts as already there. The answer covers the last folder of the path only,
    // not parents created along with it, and it is set even when creation then fails.
    if (made)
        *made = !fs::exists(fs::symlink_status(folder, ec));
    fs::create_directories(folder, ec);
    // A folder that already exists is a success too. When creation failed, the && stops before
    // is_directory, so ec keeps the system's reason for the message below.
    if (!ec && fs::is_directory(folder, ec))
        return true;
    // The nearest of the folder and the folders above it that exists says what is in the way.
    std::error_code look;
    fs::path there = folder;
    // Climbs with its own error code so that ec survives. For a/b/c where a is a file, c and b are
    // not found and the climb stops at a. A relative path with nothing there ends empty;
    // has_relative_path stops at the root, whose parent is itself and would loop forever.
    while (!there.empty() && there.has_relative_path() &&
           !fs::exists(fs::symlink_status(there, look)))
        there = there.parent_path();
    std::string why;
    // Here no parent is to blame: nothing on the path exists, the folder's own name is taken, or
    // the nearest parent is a proper folder. The system's message then explains the failure,
    // unless a file holds the name.
    if (there.empty() || there == fs::path(folder) || fs::is_directory(there, look)) {
        const std::string notRegular = text::WhyNotRegularFile(folder);
        why = notRegular.empty() ? "a file of that name is in the way"
              : ec               ? ec.message()
                                 : "it " + notRegular;
    } else {
        const std::string notRegular = text::WhyNotRegularFile(there.string());
        why = text::QuotedName(there.string()) +
              (notRegular.empty() ? " is a file, in the way" : " " + notRegular + ", in the way");
    }
    *error = (option.empty() ? "" : option + ": ") + "cannot make folder " +
             text::QuotedName(folder) + ": " + why;
    return false;
}

// Removes the folder only if this run made it and it is still empty. The error_code overloads keep
// a file system error from being thrown out of the destructor.
FolderMadeForFiles::~FolderMadeForFiles() {
    std::error_code ec;
    if (made && std::filesystem::is_empty(folder, ec) && !ec)
        std::filesystem::remove(folder, ec);
}

// remove() refuses a folder that has something in it, so other files survive, and the message
// mentions a removal only when one took place.
int StoppedBeforeFirstPicture(const std::string &command, const std::string &folder, bool made) {
    std::error_code ec;
    const bool removed = made && std::filesystem::remove(folder, ec);
    return Stopped(
        command, "stopped before the first picture" +
                     (removed ? "; the folder " + text::QuotedName(folder) + " it made was removed"
                              : std::string()));
}

int PrintUsage(const char *usage) {
    std::fputs(usage, stdout);
    return kExitOk;
}

} // namespace quvira::tools

namespace {

const char *kUsage =
    "usage: quvira COMMAND [OPTIONS]\n"
    "       quvira --version\n"
    "\n"
    "Commands:\n"
    "  info      show the camera's status and its stored pictures\n"
    "  pull      read stored stills into PNG, BMP or JPEG files, clips into AVI files\n"
    "  erase     erase every stored picture\n"
    "  live      capture live pictures in PC-camera mode, or show them in a window\n"
    "  develop   turn one stored still file into a picture, as the camera library does\n"
    "  store     add a picture made from PNG, BMP or JPEG files to a camera memory folder\n"
    "  tuning    print a .reg file with the library's built-in settings and tuning values\n"
    "  serve     serve the live picture and the stored pictures over HTTP, to a browser\n"
    "\n"
    "The camera commands use the built-in demo camera unless --device or QUVIRA_DEVICE names a\n"
    "camera memory folder (sim:FOLDER). On Linux there is no driver for the camera, so these two\n"
    "are all the library reaches; a real camera needs the library built for Windows (the DLL)\n"
    "and the camera's driver. Erasing the demo camera lasts only for that run.\n"
    "\n"
    "Environment: QUVIRA_DEVICE and QUVIRA_REGISTRY stand for --device and --registry;\n"
    "QUVIRA_MESSAGES=off silences the library's own messages; QUVIRA_CPU=scalar|sse2|avx2|avx512\n"
    "caps the processor level of the picture kernels.\n"
    "\n"
    "Run quvira COMMAND --help for the options of a command. Exit codes: 0 done, 1 a failure\n"
    "while working, 2 a command line that cannot run.\n";

// A failed write to standard output (a full disk, a closed pipe) is a failure of the command:
// what it printed is lost.
int CheckStandardOutput(const std::string &command, int code) {
    // Cleared so that the value read after the flush belongs to the flush. If an earlier write
    // failed and this flush succeeds, only ferror shows it, and the text falls back to "write
    // error".
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (flushed && !std::ferror(stdout))
        return code;
    const std::string why = flushError ? std::strerror(flushError) : "write error";
    std::fprintf(stderr, "quvira%s%s: cannot write to standard output: %s\n",
                 command.empty() ? "" : " ", command.c_str(), why.c_str());
    // A lost output turns success into failure, but a command that had already failed keeps its
    // own code.
    return code == quvira::tools::kExitOk ? quvira::tools::kExitFailure : code;
}

} // namespace

int main(int argc, char **argv) {
    using namespace quvira::tools;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // The web server reads its own command line (serve/).
    if (args.front() == "serve")
        return quvira::serve::RunServe(std::vector<std::string>(args.begin() + 1, args.end()));
    // serve has already returned, so the parsing, interrupt handlers and output check below apply
    // to the other commands only.
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, &parsed, &error)) {
        // If the first argument is a known command, the error carries its name; otherwise it is
        // reported for the program as a whole.
        if (CommandOptions(args.front()))
            return Fail(args.front(), error, kExitUsage);
        std::fprintf(stderr, "quvira: %s\n", error.c_str());
        return kExitUsage;
    }
    if (parsed.version) {
        std::printf("quvira %s\n", QUVIRA_VERSION_STRING);
        return CheckStandardOutput("", kExitOk);
    }
    // Arguments that parse without naming a command get the usage as a result, on standard output
    // with success; an empty command line gets it as an error.
    if (parsed.command.empty()) {
        std::fputs(kUsage, stdout);
        return CheckStandardOutput("", kExitOk);
    }
    // Files being written are removed when the user interrupts the command.
    InstallInterruptCleanup();
    struct Entry {
        const char *name;
        int (*run)(const CommandLine &);
    };
    // The names must match those ParseArguments accepts; one missing here ends at the "has no
    // handler" message. A new command also needs its line in kUsage.
    static const Entry kCommands[] = {
        {"info", RunInfo},       {"pull", RunPull},   {"erase", RunErase},  {"live", RunLive},
        {"develop", RunDevelop}, {"store", RunStore}, {"tuning", RunTuning}};
    for (const Entry &entry : kCommands) {
        if (parsed.command != entry.name)
            continue;
        int code = kExitFailure;
        try {
            code = entry.run(parsed.line);
        } catch (const std::bad_alloc &) {
            // Whatever was being written is removed with its temporary file.
            code = Fail(parsed.command, "out of memory: the system gave no more memory to the "
                                        "command; nothing more was written");
        }
        // The interruption may have come too late for the command to notice, or while it was
        // failing. Its code is then not kExitInterrupted, and the closing line is printed here
        // instead.
        if (InterruptSignal()) {
            if (code != kExitInterrupted)
                Stopped(parsed.command,
                        code == kExitOk ? "it had finished its work" : "see the messages above");
            // Flushes what the command printed, which ending by a signal would discard. The result
            // is unused because EndByInterrupt() decides how the process ends and doesn't return.
            CheckStandardOutput(parsed.command, code);
            EndByInterrupt();
        }
        return CheckStandardOutput(parsed.command, code);
    }
    std::fprintf(stderr, "quvira: command '%s' has no handler\n", parsed.command.c_str());
    return kExitFailure;
}
