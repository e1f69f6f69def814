// SPDX-License-Identifier: MIT
// The command's file calls on POSIX systems.
#include "tools/system_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quvira::tools {

namespace {

// Reached only after S_ISREG has failed, so the last return covers whatever type the tests above
// it do not name.
std::string WhatItIs(mode_t mode) {
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a FIFO (named pipe)";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    return "it is not a regular file";
}

} // namespace

// On success only `size` is written, on failure only `why`; the caller owns the returned stream,
// and its fclose closes the descriptor too.
std::FILE *OpenRegularFile(const std::string &path, uint64_t *size, std::string *why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    struct stat status;
    const bool stated = fstat(fd, &status) == 0;
    if (!stated || !S_ISREG(status.st_mode)) {
        *why = stated ? WhatItIs(status.st_mode) : std::strerror(errno);
        // The reason is taken from errno before this call, since close may change errno.
        close(fd);
        return nullptr;
    }
    // O_NONBLOCK was needed only for the open; the other status flags are read first so that
    // clearing it keeps them.
    const int flags = fcntl(fd, F_GETFL);
    std::FILE *file = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "rb");
    // Covers a failure of either fcntl call or of fdopen; the descriptor has no stream owning it
    // yet, so it is closed here.
    if (!file) {
        *why = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    *size = uint64_t(status.st_size);
    return file;
}

} // namespace quvira::tools
