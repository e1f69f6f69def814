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

// One picture file of a camera memory folder as it was listed: its name within the folder, its
// kind byte and size, and (when asked for) a fingerprint of its bytes that tells a changed file.
// A listing holds no picture bytes, so it costs the same for a folder of any size.
struct CameraFolderFile {
    std::string name;
    uint8_t kind = 0;
    uint32_t size = 0;
    uint64_t fingerprint = 0; // 0 when not asked for
};

// Lists the picture files of `folder` in ascending byte order of their names, reading none of
// them unless `fingerprints` is set (then each is read once, a piece at a time). False with a
// one-line `error` naming the folder or file when the folder or a picture file cannot be read
// (saying why: missing, not a regular file and what it is instead, the system's reason), a name
// is malformed, or a file is larger than the camera's 24-bit size field can report.
bool ListCameraFolder(const std::string &folder, std::vector<CameraFolderFile> *files,
                      std::string *error, bool fingerprints = false);

// Reads the picture file `file` of `folder` as it is now. False with a one-line `error` naming
// it when it cannot be read or is no longer a regular file.
bool ReadCameraFolderFile(const std::string &folder, const CameraFolderFile &file,
                          StoredPicture *picture, std::string *error);

// Every stored picture of a camera memory folder, with its bytes (ListCameraFolder, then each
// file read).
bool ReadCameraFolder(const std::string &folder, std::vector<StoredPicture> *pictures,
                      std::string *error);

// What EraseCameraFolderFiles did with the files the camera held.
struct FolderErase {
    size_t removed = 0;            // files removed
    size_t gone = 0;               // files removed already (another run erased them too)
    std::vector<std::string> kept; // names of files kept because they changed
};

// Removes from `folder` exactly the picture files in `held` (listed with fingerprints when the
// camera loaded the folder): a file is removed only while it holds the bytes that were listed,
// so a picture file replaced or changed since is kept, and a file that is gone already is
// counted as such. False with a one-line `error` when a file cannot be removed; the files
// removed before it stay removed and are counted.
bool EraseCameraFolderFiles(const std::string &folder, const std::vector<CameraFolderFile> &held,
                            FolderErase *result, std::string *error);

// The erase of a camera memory folder whose pictures the camera loaded as `loaded` (listed
// without fingerprints when it started). The folder is listed again now, with a fingerprint of
// each file: when it matches `loaded`, the camera holds those very files, and exactly they are
// removed (EraseCameraFolderFiles), each only while it still holds the bytes fingerprinted now.
// Files gone in between (another erase of the same folder) are counted as gone. A folder that
// changed otherwise is left alone, since which files the camera holds is then unknown: false
// with `error` and nothing erased. False with `error` too when a file cannot be removed; those
// removed before it stay removed.
bool EraseLoadedCameraFolder(const std::string &folder, const std::vector<CameraFolderFile> &loaded,
                             FolderErase *result, std::string *error);

} // namespace quvira::sim
