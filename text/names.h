// SPDX-License-Identifier: MIT
// File names and file kinds as the messages of the simulated camera and the command show them.
#pragma once

#include <string>

namespace quvira::text {

// A file name or path as a message shows it: in single quotes, with every control character,
// quote, backslash and byte that is not printable ASCII written as \n, \t, \e, \', \\ or \xNN.
// A message then stays on one line and carries no terminal escapes. On Windows a backslash is
// the folder separator and is shown as it is.
std::string QuotedName(const std::string &name);

// Why `path` is not a regular file a picture can be read from, as the end of a sentence ("is a
// folder", "is a symbolic link loop", "is a dangling symbolic link to 'x'", "is a FIFO (named
// pipe)", ...); empty when it is a regular file, or a link to one.
std::string WhyNotRegularFile(const std::string &path);

} // namespace quvira::text
