// SPDX-License-Identifier: MIT
// The command's operating-system calls on Windows.
#include "tools/system.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace quvira::tools {

namespace {

std::wstring Wide(const std::string &path) { return std::filesystem::path(path).wstring(); }

// The errno value closest to a Windows error code, for messages through strerror.
int ErrnoOfWindowsError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

std::string WindowsReason(DWORD error) { return std::strerror(ErrnoOfWindowsError(error)); }

bool NameExists(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

std::atomic<bool> pretendNoRenameWithoutReplacing{false};

// The longest path a handler removes, in characters with its end.
constexpr size_t kLongestHandlerPath = 4096;
static_assert(kLongestHandlerPath * sizeof(wchar_t) <= sizeof(HandlerPath::bytes));

InterruptionCalls interruptionCalls{};
DWORD graceMilliseconds = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // The handler has a thread of its own: the command ends the process itself at its safe
    // point, unless the grace time ends first or a second event comes.
    if (interruptionCalls.first(int(event) + 1)) {
        Sleep(graceMilliseconds);
        interruptionCalls.atOnce(true);
    } else {
        interruptionCalls.atOnce(false); // returns when the command is finishing a recording
    }
    return TRUE;
}

} // namespace

std::FILE *OpenRegularFile(const std::string &path, uint64_t *size, std::string *why) {
    // A named pipe is no file of a folder on Windows; a device name (NUL, COM1) or a folder is
    // told apart on the opened handle.
    HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        std::error_code ec;
        *why = error == ERROR_ACCESS_DENIED && std::filesystem::is_directory(path, ec)
                   ? "it is a folder"
                   : WindowsReason(error);
        return nullptr;
    }
    LARGE_INTEGER length;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) {
        *why = "it is a device";
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        *why = std::strerror(errno);
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "rb");
    if (!file) {
        *why = std::strerror(errno);
        _close(fd);
        return nullptr;
    }
    *size = uint64_t(length.QuadPart);
    return file;
}

std::FILE *CreateNewFile(const std::string &path, bool *exists, std::string *why) {
    *exists = false;
    // FILE_SHARE_DELETE: an interruption removes the file while it is still open.
    HANDLE handle =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *exists = NameExists(error);
        *why = WindowsReason(error);
        return nullptr;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        DeleteFileW(Wide(path).c_str());
        *why = std::strerror(EMFILE);
        return nullptr;
    }
    std::FILE *file = _fdopen(descriptor, "wb");
    if (!file) {
        *why = std::strerror(errno);
        _close(descriptor);
        DeleteFileW(Wide(path).c_str());
    }
    return file;
}

void RemoveFile(const std::string &path) { DeleteFileW(Wide(path).c_str()); }

bool RenameReplacing(const std::string &from, const std::string &to, std::string *why) {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    *why = WindowsReason(GetLastError());
    return false;
}

Naming RenameWithoutReplacing(const std::string &from, const std::string &to, std::string *why) {
    if (pretendNoRenameWithoutReplacing.load())
        return Naming::Unsupported;
    // Without MOVEFILE_REPLACE_EXISTING, MoveFileEx never replaces a file, on every file system.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0))
        return Naming::Done;
    const DWORD error = GetLastError();
    if (NameExists(error))
        return Naming::Taken;
    *why = WindowsReason(error);
    return Naming::Failed;
}

void PretendNoRenameWithoutReplacing(bool pretend) { pretendNoRenameWithoutReplacing = pretend; }

int SeekTo(std::FILE *file, uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
}

int SeekToEnd(std::FILE *file) { return _fseeki64(file, 0, SEEK_END); }

uint64_t Tell(std::FILE *file) { return uint64_t(_ftelli64(file)); }

int CutFile(std::FILE *file, uint64_t size) {
    return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0 ? 0 : -1;
}

void CatchInterruptions(const InterruptionCalls &calls, unsigned graceSeconds) {
    interruptionCalls = calls;
    graceMilliseconds = DWORD(graceSeconds) * 1000;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::string InterruptionName(int interruption) {
    switch (interruption - 1) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
        return "the console window closing";
    }
    return "signal " + std::to_string(interruption);
}

void EndProcessByInterruption(int) { ExitProcess(STATUS_CONTROL_C_EXIT); }

// The files are open, but were opened for removal too: DeleteFileW marked each, and it goes when
// the process ends.
void EndProcessAtOnce(int, const char *) { ExitProcess(STATUS_CONTROL_C_EXIT); }

void SleepOneMillisecond() { Sleep(1); }

bool ToHandlerPath(const std::string &path, HandlerPath *handlerPath) {
    const std::wstring name = Wide(path);
    if (name.size() >= kLongestHandlerPath)
        return false;
    std::memcpy(handlerPath->bytes, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return true;
}

void RemoveFileInHandler(const HandlerPath &handlerPath) {
    DeleteFileW(reinterpret_cast<const wchar_t *>(handlerPath.bytes));
}

bool NameFileInHandler(const HandlerPath &from, const HandlerPath &to) {
    // Without MOVEFILE_REPLACE_EXISTING: a file of that name is never replaced.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(from.bytes),
                       reinterpret_cast<const wchar_t *>(to.bytes), 0) != 0;
}

InterruptsHeld::InterruptsHeld() : saved{} {}

InterruptsHeld::~InterruptsHeld() = default;

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

unsigned long ProcessNumber() { return GetCurrentProcessId(); }

} // namespace quvira::tools
