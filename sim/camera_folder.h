// SPDX-License-Identifier: MIT
// Camera memory folders: one file per stored picture, named in ascending order, each ending in
// .kXX with XX the picture's kind byte in two lower-case hex digits.
#pragma once

#include "sim/sim_camera.h"

#include <optional>
#include <string>
#include <vector>

namespace quvira::sim {

// The kind byte a file name gives: none for a name that is not a stored picture's (ignored), and
// an `error` for one that looks like it but is malformed (".k" followed by one or two letters or
// digits other than two lower-case hex digits, such as .kZZ, .k0A or .k7).
std::optional<uint8_t> KindFromFileName(const std::string &name, std::string *error);

// A file name or path as a message shows it: in single quotes, with every control character,
// quote, backslash and byte that is not printable ASCII written as \n, \t, \e, \', \\ or \xNN.
// A message then stays on one line and carries no terminal escapes. On Windows a backslash is
// the folder separator and is shown as it is.
std::string QuotedName(const std::string &name);

// Why `path` is not a regular file a picture can be read from, as the end of a sentence ("is a
// folder", "is a symbolic link loop", "is a dangling symbolic link to 'x'", "is a FIFO (named
// pipe)", ...); empty when it is a regular file, or a link to one.
std::string WhyNotRegularFile(const std::string &path);

// One picture file of a camera memory folder as it was read.
struct CameraFolderFile {
    std::string name; // the file name within the folder
    StoredPicture picture;
};

// Reads the picture files of `folder` in ascending byte order of their names. False with a
// one-line `error` naming the folder or file when the folder or a picture file cannot be read
// (saying why: missing, not a regular file and what it is instead, the system's reason), a name
// is malformed, or a file is larger than the camera's 24-bit size field can report.
bool ReadCameraFolderFiles(const std::string &folder, std::vector<CameraFolderFile> *files,
                           std::string *error);

// The stored pictures of ReadCameraFolderFiles, without their names.
bool ReadCameraFolder(const std::string &folder, std::vector<StoredPicture> *pictures,
                      std::string *error);

// Removes from `folder` exactly the picture files in `held` (as ReadCameraFolderFiles read them
// when the camera loaded the folder): a file is removed only while it holds the bytes that were
// read, so a picture file added, replaced or changed since is kept, and a file that is gone
// already is not counted. `removed` counts the files removed; `kept` lists the names of held
// files that changed or vanished. False with a one-line `error` when a file cannot be removed;
// the files removed before it stay removed and are counted.
bool EraseCameraFolderFiles(const std::string &folder, const std::vector<CameraFolderFile> &held,
                            size_t *removed, std::vector<std::string> *kept, std::string *error);

} // namespace quvira::sim
