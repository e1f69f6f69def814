// SPDX-License-Identifier: MIT
// What the command needs of the operating system's files that the standard library does not
// give: one interface here, its POSIX form in system_file_posix.cpp and its Windows form in
// system_file_windows.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quvira::tools {

// Opens `path` for reading only when it is a regular file, as judged on the opened file itself
// and not on its name beforehand: a FIFO, a device or a symbolic link to one put at that name is
// never waited on. Null with `why` ("it is a FIFO (named pipe)", the system's reason...); the
// regular file's size in `size`.
std::FILE *OpenRegularFile(const std::string &path, uint64_t *size, std::string *why);

} // namespace quvira::tools
