// SPDX-License-Identifier: MIT
// The command's file calls on Windows.
#include "tools/system_file.h"
#include "tools/interrupt.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace quvira::tools {

std::FILE *OpenRegularFile(const std::string &path, uint64_t *size, std::string *why) {
    // A named pipe is no file of a folder on Windows; a device name (NUL, COM1) or a folder is
    // told apart on the opened handle.
    HANDLE handle = CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        std::error_code ec;
        *why = error == ERROR_ACCESS_DENIED && std::filesystem::is_directory(path, ec)
                   ? "it is a folder"
                   : std::strerror(ErrnoOfWindowsError(error));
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

} // namespace quvira::tools
