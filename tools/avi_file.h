// SPDX-License-Identifier: MIT
// AviFile: an AVI file of the quvira command (formats/avi_writer.h) written as a new file under a
// temporary name (tools/output_file.h) and given its name once finished.
#pragma once

#include "tools/output_file.h"

#include "formats/avi_writer.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace quvira::tools {

using formats::AviCodec;

// The output of an AviFile: unbuffered writes to the temporary file, its name given on
// completion, another name asked for while the name is taken (when told so).
class AviFileOutput : public formats::AviOutput {
public:
    bool Open(const std::string &path, std::string *error);
    std::string Name() const override { return file.Path(); }
    bool Append(const void *data, size_t size, std::string *why) override;
    bool Overwrite(uint64_t offset, const void *data, size_t size, std::string *why) override;
    bool CutBackTo(uint64_t size) override;
    bool Complete(std::string *error) override;
    void Discard() override;

    bool replaceExisting = false;
    std::function<std::string()> nameWhenTaken;
    OutputFile file;

private:
    std::FILE *stream = nullptr; // file's stream while it is open
};

class AviFile : public formats::AviWriter {
public:
    AviFile() = default;
    ~AviFile() override { Abandon(); }

    // Whether Finish may replace a file that has the name already (--force); without, a name
    // taken meanwhile by another file fails Finish and the other file is kept.
    void SetReplaceExisting(bool replace) { output.replaceExisting = replace; }
    // Without replacing: when another file took the name meanwhile, Finish gives the file the
    // name `nextName` returns instead (asked again while that one is taken too), and Path()
    // becomes it. For a capture that cannot be made again, which must not be lost to a name.
    void SetNameWhenTaken(std::function<std::string()> nextName) {
        output.nameWhenTaken = std::move(nextName);
    }

    // Starts `path` (written under a temporary name until Finish, tools/output_file.h) for frames
    // of `width` x `height` at `framesPerSecond`. False with a one-line `error`.
    bool Open(const std::string &path, uint32_t width, uint32_t height, uint32_t framesPerSecond,
              std::string *error);
    bool Open(const std::string &path, uint32_t width, uint32_t height, uint32_t framesPerSecond,
              AviCodec codec, std::string *error);

    // Makes the open file the command's recording (tools/interrupt.h): a second interruption
    // leaves the stop to the command, and a forced end keeps the file once it holds a frame.
    void MarkAsRecording() { output.file.MarkAsRecording(); }

    // The file's name: after Finish, the one it got.
    const std::string &Path() const { return output.file.Path(); }

private:
    AviFileOutput output;
};

} // namespace quvira::tools
