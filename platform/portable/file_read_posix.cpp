// SPDX-License-Identifier: MIT
// Reading a small regular file on POSIX systems.
#include "platform/file_read.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quvira::platform {

namespace {

std::string WhatItIs(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a folder";
    if (S_ISFIFO(mode))
        return "is a FIFO (named pipe)";
    if (S_ISSOCK(mode))
        return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    return "is not a regular file";
}

std::string Reason(int error) {
    if (error == ENOENT)
        return "does not exist";
    return std::string("cannot be read: ") + std::strerror(error);
}

} // namespace

FileRead ReadSmallFile(const std::string &path, uint64_t limit, std::string *content,
                       uint64_t *size, std::string *why) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that may never come. It does
    // not change how a regular file reads.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = Reason(errno);
        return FileRead::Refused;
    }
    struct stat status;
    const bool stated = fstat(fd, &status) == 0;
    if (!stated || !S_ISREG(status.st_mode)) {
        *why = stated ? WhatItIs(status.st_mode) : Reason(errno);
        close(fd);
        return FileRead::Refused;
    }
    *size = uint64_t(status.st_size);
    if (*size > limit) {
        close(fd);
        return FileRead::TooLarge;
    }
    content->clear();
    content->reserve(size_t(*size));
    // One byte beyond the limit is asked for, to see a file that grew meanwhile.
    char buffer[16384];
    for (;;) {
        const uint64_t room = limit + 1 - content->size();
        const ssize_t got = read(fd, buffer, room < sizeof buffer ? size_t(room) : sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *why = Reason(errno);
            close(fd);
            content->clear();
            return FileRead::Refused;
        }
        if (got == 0)
            break;
        content->append(buffer, size_t(got));
        if (content->size() > limit) {
            *size = content->size();
            close(fd);
            content->clear();
            content->shrink_to_fit();
            return FileRead::TooLarge;
        }
    }
    close(fd);
    *size = content->size();
    return FileRead::Done;
}

} // namespace quvira::platform
