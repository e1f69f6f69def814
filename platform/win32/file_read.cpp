// SPDX-License-Identifier: MIT
// Reading a small regular file on Windows.
#include "platform/file_read.h"

#include <windows.h>

#include <filesystem>

namespace quvira::platform {

namespace {

std::string Reason(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return "does not exist";
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string reason =
        length && text ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return "cannot be read: " + reason;
}

} // namespace

FileRead ReadSmallFile(const std::string &path, uint64_t limit, std::string *content,
                       uint64_t *size, std::string *why) {
    const std::wstring name = std::filesystem::path(path).wstring();
    // A folder opens only with backup semantics, and a device name (NUL, COM1) or a pipe opens
    // as what it is: both are told apart on the opened handle.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *why = Reason(GetLastError());
        return FileRead::Refused;
    }
    BY_HANDLE_FILE_INFORMATION information;
    LARGE_INTEGER length;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        *why = "is a device";
    } else if (!GetFileInformationByHandle(handle, &information) ||
               !GetFileSizeEx(handle, &length)) {
        *why = Reason(GetLastError());
    } else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = "is a folder";
    } else {
        why->clear();
    }
    if (!why->empty()) {
        CloseHandle(handle);
        return FileRead::Refused;
    }
    *size = uint64_t(length.QuadPart);
    if (*size > limit) {
        CloseHandle(handle);
        return FileRead::TooLarge;
    }
    content->clear();
    content->reserve(size_t(*size));
    char buffer[16384];
    for (;;) {
        const uint64_t room = limit + 1 - content->size();
        DWORD got = 0;
        if (!ReadFile(handle, buffer, room < sizeof buffer ? DWORD(room) : DWORD(sizeof buffer),
                      &got, nullptr)) {
            *why = Reason(GetLastError());
            CloseHandle(handle);
            content->clear();
            return FileRead::Refused;
        }
        if (got == 0)
            break;
        content->append(buffer, got);
        if (content->size() > limit) {
            *size = content->size();
            CloseHandle(handle);
            content->clear();
            content->shrink_to_fit();
            return FileRead::TooLarge;
        }
    }
    CloseHandle(handle);
    *size = content->size();
    return FileRead::Done;
}

} // namespace quvira::platform
