// SPDX-License-Identifier: MIT
// New files of the quvira command: exclusive temporary files, named without replacing.
#include "tools/output_file.h"

#include "text/names.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quvira::tools {

namespace {

namespace fs = std::filesystem;

// Temporary names taken by this process so far; a name found taken is skipped, so a few
// hundred attempts are more than any folder needs.
std::atomic<unsigned long> nextTemporary{0};
constexpr int kAttempts = 200;

unsigned long ProcessNumber() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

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

#ifdef _WIN32
std::wstring Wide(const std::string &path) { return fs::path(path).wstring(); }

std::string WindowsReason(DWORD error) { return std::strerror(ErrnoOfWindowsError(error)); }

// Creates `name` only if nothing has that name. Null with `*exists` or `*why`.
std::FILE *CreateExclusive(const std::string &name, bool *exists, std::string *why) {
    // FILE_SHARE_DELETE: an interruption removes the file while it is still open.
    HANDLE handle =
        CreateFileW(Wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        *why = WindowsReason(error);
        return nullptr;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        DeleteFileW(Wide(name).c_str());
        *why = std::strerror(EMFILE);
        return nullptr;
    }
    std::FILE *file = _fdopen(descriptor, "wb");
    if (!file) {
        *why = std::strerror(errno);
        _close(descriptor);
        DeleteFileW(Wide(name).c_str());
    }
    return file;
}

void RemoveFile(const std::string &name) { DeleteFileW(Wide(name).c_str()); }
#else
std::FILE *CreateExclusive(const std::string &name, bool *exists, std::string *why) {
    // O_EXCL fails on any existing name, a symbolic link included (it is not followed).
    const int descriptor =
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
        *exists = errno == EEXIST;
        *why = std::strerror(errno);
        return nullptr;
    }
    std::FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        *why = std::strerror(errno);
        close(descriptor);
        unlink(name.c_str());
    }
    return file;
}

void RemoveFile(const std::string &name) { unlink(name.c_str()); }

// Link errors of file systems without hard links (FAT, some network and FUSE file systems).
bool NoHardLinks(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
           error == EMLINK || error == EXDEV;
}

// Gives `from` the name `to` unless `to` exists. 0, EEXIST, or another errno.
int MoveWithoutReplacing(const std::string &from, const std::string &to) {
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    const int linkError = errno;
    if (!NoHardLinks(linkError))
        return linkError;
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif
    // Neither: look, then rename. Another run could take the name in between; this is the one
    // way left on such a file system.
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0)
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
#endif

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
        std::FILE *file = CreateExclusive(name, &exists, &why);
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
#ifdef _WIN32
    const BOOL moved = MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(),
                                   replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const DWORD moveError = moved ? 0 : GetLastError();
    nameTaken = !moved && (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS);
    const std::string why = moved ? "" : WindowsReason(moveError);
#else
    int moveError = 0;
    if (replace)
        moveError = std::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    else
        moveError = MoveWithoutReplacing(temporary, path);
    const bool moved = moveError == 0;
    nameTaken = moveError == EEXIST && !replace;
    const std::string why = moved ? "" : std::strerror(moveError);
#endif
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
