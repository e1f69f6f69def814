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

// Reads the stored pictures of `folder` in ascending byte order of their file names. False with a
// one-line `error` naming the folder or file when the folder or a picture file cannot be read, a
// name is malformed, or a file is larger than the camera's 24-bit size field can report.
bool ReadCameraFolder(const std::string &folder, std::vector<StoredPicture> *pictures,
                      std::string *error);

} // namespace quvira::sim
