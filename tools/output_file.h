// SPDX-License-Identifier: MIT
// OutputFile: one new file of the quvira command, written under a short temporary name in its
// target folder and given its final name only once it is complete.
//
//   OutputFile out;
//   if (!out.Open(path, &error)) ...           // a new temporary file beside `path`
//   fwrite(..., out.Stream()) ...              // write through the stdio stream
//   if (!out.Commit(replace, &error)) ...      // closed and named `path`, or removed
//   (or out.Discard(); the destructor discards what was not committed)
//
// The temporary file is created exclusively (O_CREAT | O_EXCL, CREATE_NEW): never through a
// symbolic link and never over a file that exists, so a user's file or a link that happens to
// carry a temporary name is left alone and another name is taken. Its name is short and unique
// to the process (".quvira-PID-N.tmp"), so any final name the file system takes works. Without
// `replace`, Commit never replaces a file that appeared under the final name in the meantime
// (another run into the same folder): it links the new name and then removes the temporary one
// (MoveFileEx without MOVEFILE_REPLACE_EXISTING on Windows), or renames it so that a file of
// that name is not replaced; where the file system has neither (FAT through FUSE, say), it makes
// the final name first, exclusively, and renames the complete file over that reservation. A
// taken name is reported as such. While the file is open an interruption of the command removes
// it (tools/interrupt.h).
#pragma once

#include "tools/interrupt.h"

#include <cstdio>
#include <memory>
#include <string>

namespace quvira::tools {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates a new, empty temporary file in the folder of `path` for the file `path`. False
    // with a one-line `error` naming `path` and the system's reason (the folder is missing, not
    // writable, full, ...).
    bool Open(const std::string &path, std::string *error);

    // The stream to write to; null when nothing is open.
    std::FILE *Stream() const { return stream; }
    bool IsOpen() const { return stream != nullptr; }

    // The final name; the temporary file's path (empty when nothing is open).
    const std::string &Path() const { return path; }
    const std::string &TemporaryPath() const { return temporary; }
    // Another final name in the same folder, for a Commit that found its name taken (a new
    // stored picture that must sort last, say). Only while the file is open.
    void SetPath(const std::string &newPath) { path = newPath; }

    // Closes the stream and gives the file its final name. With `replace` a file of that name
    // is replaced; without, it is kept and the commit fails with NameTaken() true. On any failure
    // the temporary file is removed; `error` says what happened, naming the final path.
    // Keeps the temporary file open for another Commit only when the name was taken and
    // `keepOnTaken` is set.
    bool Commit(bool replace, std::string *error, bool keepOnTaken = false);
    // True when the last Commit failed because a file already had the final name.
    bool NameTaken() const { return nameTaken; }

    // Closes and removes the temporary file.
    void Discard();

    // Makes the open file the command's recording (tools/interrupt.h), to be named Path().
    void MarkAsRecording() {
        if (writing)
            writing->MarkAsRecording(path);
    }

private:
    bool CloseStream(std::string *error);

    std::FILE *stream = nullptr;
    bool closed = false; // the stream is closed, the temporary file still there
    std::string path;
    std::string temporary;
    std::unique_ptr<FileBeingWritten> writing;
    bool nameTaken = false;
};

// Writes `bytes` as the file `path` through an OutputFile. False with a one-line `error`; a
// name taken by another file (without `replace`) is such an error too.
bool WriteFileExclusively(const std::string &path, const void *bytes, size_t size, bool replace,
                          std::string *error);

} // namespace quvira::tools
