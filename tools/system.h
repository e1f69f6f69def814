// SPDX-License-Identifier: MIT
// What the quvira command needs of the operating system beyond the standard library, in one
// place: files (opening an existing one, making a new one exclusively, naming it without
// replacing another, positions past 2 GiB, cutting), interruptions (signals on POSIX systems,
// console events on Windows), the terminal and the process. Its POSIX form is
// system_posix.cpp, its Windows form system_windows.cpp; CMake builds one of them. A reason a
// call gives in `why` is the system's own, in the words of strerror.
//
// The rest of tools/ holds what the command does with these: interrupt.cpp the order of a stop,
// output_file.cpp the writing of new files, avi_file.cpp and existing_file.cpp the AVI files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quvira::tools {

// ---- Files ----

// Opens `path` for reading only when it is a regular file, as judged on the opened file itself
// and not on its name beforehand: a FIFO, a device or a symbolic link to one put at that name is
// never waited on. Null with `why` ("it is a FIFO (named pipe)", the system's reason...); the
// regular file's size in `size`.
std::FILE *OpenRegularFile(const std::string &path, uint64_t *size, std::string *why);

// Makes the file `path` for writing only when nothing has that name: never through a symbolic
// link and never over a file that exists. An interruption may remove the file while it is open
// (RemoveFileInHandler). Null with `exists` true when the name is taken, else with `why`.
std::FILE *CreateNewFile(const std::string &path, bool *exists, std::string *why);

// Removes the file `path`, if there is one.
void RemoveFile(const std::string &path);

// Gives the file `from` the name `to`, replacing a file of that name. False with `why`.
bool RenameReplacing(const std::string &from, const std::string &to, std::string *why);

enum class Naming {
    Done,        // `from` is now named `to`
    Taken,       // a file has the name `to`; `from` is left as it was
    Unsupported, // the file system can do it neither way below; nothing was done
    Failed,      // the system's reason in `why`
};
// Gives the file `from` the name `to` only when no file has that name, in one step that another
// process cannot come between: a hard link and the removal of the old name, or a rename that
// refuses to replace. A file system with neither (FAT through FUSE, say) is Unsupported.
Naming RenameWithoutReplacing(const std::string &from, const std::string &to, std::string *why);

// For tests: while set, RenameWithoutReplacing finds neither a hard link nor a rename that
// refuses to replace, as on such a file system.
void PretendNoRenameWithoutReplacing(bool pretend);

// Positions in stdio streams of files past 2 GiB (`long`, which fseek and ftell take, has
// 32 bits on Windows). 0 when the stream now stands `offset` bytes from the start of its file,
// or at its end.
int SeekTo(std::FILE *file, uint64_t offset);
int SeekToEnd(std::FILE *file);
// Where the stream stands, in bytes from the start of its file.
uint64_t Tell(std::FILE *file);
// Cuts (or extends) the file of `file` to `size` bytes. 0 when done.
int CutFile(std::FILE *file, uint64_t size);

// ---- Interruptions ----

// Calls for an interruption, made from a signal handler (POSIX) or the console's handler thread
// (Windows): `first` takes the interruption's number (a signal number; on Windows the console
// event plus one, so that 0 stays "none") and is true for the first one, which the command is
// given `graceSeconds` to stop at a safe point after; a second interruption, or the end of the
// grace time (`graceOver`), calls `atOnce`, which must end the process (through
// EndProcessAtOnce) when the grace time is over and may return after a second interruption,
// which is then taken as handled. Both may do only what is safe in a signal handler.
// Interruptions the process was started to ignore (a shell's background job, nohup) stay ignored.
struct InterruptionCalls {
    bool (*first)(int interruption);
    void (*atOnce)(bool graceOver);
};
void CatchInterruptions(const InterruptionCalls &calls, unsigned graceSeconds);

// What stopped the command, for its last line: "Ctrl-C (SIGINT)", "SIGTERM", "Ctrl+C"...
std::string InterruptionName(int interruption);

// Ends the process as the interruption asks, when the command stopped by itself: by the same
// signal, as if there were no handler, so that a shell reports 130 for Ctrl-C (SIGINT when none
// came); on Windows with STATUS_CONTROL_C_EXIT, as a program without a handler does.
[[noreturn]] void EndProcessByInterruption(int interruption);
// The same from within an interruption's handler, after the files being written were removed;
// on POSIX systems it writes `line` (a whole line) on standard error first.
[[noreturn]] void EndProcessAtOnce(int interruption, const char *line);

// Waits a millisecond; safe in a signal handler.
void SleepOneMillisecond();

// A path as the system's calls take it (UTF-16 on Windows) in a fixed buffer, so that a signal
// handler can remove its file without allocating.
struct HandlerPath {
    alignas(8) unsigned char bytes[8192];
};
// False when `path` does not fit.
bool ToHandlerPath(const std::string &path, HandlerPath *handlerPath);
// Removes the file; safe in a signal handler. On Windows a file still open (made by
// CreateNewFile) goes when it is closed.
void RemoveFileInHandler(const HandlerPath &handlerPath);
// Gives the file `from` the name `to` when no file has that name; safe in a signal handler.
// False, leaving `from` as it is, when the name is taken or the system cannot.
bool NameFileInHandler(const HandlerPath &from, const HandlerPath &to);

// Holds interruptions back from this thread for as long as it lives (POSIX; nothing on
// Windows, whose console handler has a thread of its own).
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

private:
    unsigned long long saved[16];
};

// ---- The terminal and the process ----

// Whether standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();
// The process's number, for names unique to it.
unsigned long ProcessNumber();

} // namespace quvira::tools
