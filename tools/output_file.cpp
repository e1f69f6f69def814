// SPDX-License-Identifier: MIT
// New files of the quvira command: exclusive temporary files, named without replacing.
#include "tools/output_file.h"

#include "text/names.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quvira::tools {

namespace {

namespace fs = std::filesystem;

// Temporary names taken by this process so far; a name found taken is skipped, so a few
// hundred attempts are more than any folder needs.
std::atomic<unsigned long> nextTemporary{0};
constexpr int kAttempts = 200;

std::string TemporaryName(const std::string &path, unsigned long sequence) {
    const fs::path folder = fs::path(path).parent_path();
    const std::string name =
        ".quvira-" + std::to_string(ProcessNumber()) + "-" + std::to_string(sequence) + ".tmp";
    return (folder.empty() ? fs::path(name) : folder / name).string();
}

std::string Cannot(const std::string &path, const std::string &why) {
    return "cannot write " + text::QuotedName(path) + ": " + why;
}

std::string TakenMessage(const std::string &path) {
    return text::QuotedName(path) +
           " exists: another file took that name while this one was written; it is kept";
}

// Names `from` `to` where the file system can do so in one step neither by a hard link nor by a
// rename that refuses to replace. Looking at the name first and renaming after would let two
// writers replace each other between the look and the rename; instead the final name is made
// first, exclusively and empty, so that only one writer can have it, and the complete file then
// replaces that reservation. A forced end meanwhile waits until the file has its name or the
// reservation is gone (FileOpening), so no empty file is left under the final name; should it
// wait no longer, it removes the reservation, marked as being written.
Naming RenameOverReservation(const std::string &from, const std::string &to, std::string *why) {
    const InterruptsHeld held;
    const FileOpening making;
    if (!making.Allowed()) {
        *why = "the command is being stopped";
        return Naming::Failed;
    }
    bool exists = false;
    std::FILE *reservation = CreateNewFile(to, &exists, why);
    if (!reservation)
        return exists ? Naming::Taken : Naming::Failed;
    const FileBeingWritten reserved(to);
    const bool closed = std::fclose(reservation) == 0;
    if (!closed)
        *why = std::strerror(errno);
    if (closed && RenameReplacing(from, to, why))
        return Naming::Done;
    RemoveFile(to);
    return Naming::Failed;
}

} // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string &target, std::string *error) {
    Discard();
    path = target;
    nameTaken = false;
    std::string why = "no free temporary name";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = TemporaryName(path, nextTemporary.fetch_add(1));
        bool exists = false;
        // The interruption cleanup learns of the file at once, and only of a file this process
        // made: never of a name that turned out to be someone else's.
        const InterruptsHeld held;
        const FileOpening making;
        if (!making.Allowed()) {
            why = "the command is being stopped";
            break;
        }
        std::FILE *file = CreateNewFile(name, &exists, &why);
        if (file) {
            stream = file;
            closed = false;
            temporary = name;
            writing = std::make_unique<FileBeingWritten>(temporary);
            return true;
        }
        if (!exists)
            break;
    }
    *error = Cannot(path, why);
    return false;
}

bool OutputFile::CloseStream(std::string *error) {
    if (closed)
        return true;
    if (!stream) {
        *error = Cannot(path, "the file is not open");
        return false;
    }
    errno = 0;
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const int flushError = errno;
    const bool ok = std::fclose(stream) == 0 && flushed;
    const int closeError = flushError ? flushError : errno;
    stream = nullptr;
    closed = true;
    if (!ok) {
        *error = Cannot(path, closeError ? std::strerror(closeError) : "write error");
        return false;
    }
    return true;
}

bool OutputFile::Commit(bool replace, std::string *error, bool keepOnTaken) {
    nameTaken = false;
    if (!CloseStream(error)) {
        Discard();
        return false;
    }
    std::string why;
    Naming naming = Naming::Failed;
    if (replace) {
        naming = RenameReplacing(temporary, path, &why) ? Naming::Done : Naming::Failed;
    } else {
        naming = RenameWithoutReplacing(temporary, path, &why);
        if (naming == Naming::Unsupported)
            naming = RenameOverReservation(temporary, path, &why);
    }
    const bool moved = naming == Naming::Done;
    nameTaken = naming == Naming::Taken;
    if (moved) {
        writing.reset();
        temporary.clear();
        closed = false;
        return true;
    }
    *error = nameTaken ? TakenMessage(path) : Cannot(path, why);
    if (!(nameTaken && keepOnTaken))
        Discard();
    return false;
}

void OutputFile::Discard() {
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
        closed = true;
    }
    if (closed && !temporary.empty())
        RemoveFile(temporary);
    writing.reset();
    temporary.clear();
    closed = false;
}

bool WriteFileExclusively(const std::string &path, const void *bytes, size_t size, bool replace,
                          std::string *error) {
    OutputFile out;
    if (!out.Open(path, error))
        return false;
    if (size && std::fwrite(bytes, 1, size, out.Stream()) != size) {
        *error = "cannot write " + text::QuotedName(path) + ": " + std::strerror(errno);
        return false;
    }
    return out.Commit(replace, error);
}

} // namespace quvira::tools
