// SPDX-License-Identifier: MIT
// Reading a whole small file that the library is pointed at (a .reg file), judged on the opened
// file itself: a FIFO is never waited on, a device or a folder is never read, and a file larger
// than its reader expects is refused before a byte of it is read. POSIX form in
// portable/file_read_posix.cpp, Windows form in win32/file_read.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace quvira::platform {

enum class FileRead {
    Done,     // `content` holds the whole file
    TooLarge, // the file holds more than `limit` bytes (its size in `size`); nothing was read
    Refused,  // not a regular file, or the system could not read it: `why`
};

// Reads the file `path` into `content` when it is a regular file of at most `limit` bytes. A
// refusal's `why` completes "the file ...": "does not exist", "is a FIFO (named pipe)", "is a
// folder", "is a device", or "cannot be read: " and the system's reason. A file that grows past
// `limit` while it is read is TooLarge too, so memory never exceeds `limit` bytes.
FileRead ReadSmallFile(const std::string &path, uint64_t limit, std::string *content,
                       uint64_t *size, std::string *why);

} // namespace quvira::platform
