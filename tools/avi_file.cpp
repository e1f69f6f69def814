// SPDX-License-Identifier: MIT
// The quvira command's AVI files as new files.
#include "tools/avi_file.h"
#include "tools/system.h"

#include <cerrno>
#include <cstring>

namespace quvira::tools {

namespace {

// Names tried when the file's name and the next ones are taken by other runs meanwhile.
constexpr int kNameAttempts = 1000;

} // namespace

bool AviFileOutput::Open(const std::string &path, std::string *error) {
    if (!file.Open(path, error))
        return false;
    stream = file.Stream();
    // Unbuffered: a frame is one or two large writes, and a failed write leaves nothing in a
    // buffer that a later flush could put in the wrong place after the file is cut back.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return true;
}

bool AviFileOutput::Append(const void *data, size_t size, std::string *why) {
    if (std::fwrite(data, 1, size, stream) != size) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool AviFileOutput::Overwrite(uint64_t offset, const void *data, size_t size, std::string *why) {
    if (SeekTo(stream, offset) != 0 || std::fwrite(data, 1, size, stream) != size ||
        SeekToEnd(stream) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool AviFileOutput::CutBackTo(uint64_t size) {
    std::fflush(stream);
    std::clearerr(stream);
    return CutFile(stream, size) == 0 && SeekTo(stream, size) == 0;
}

bool AviFileOutput::Complete(std::string *error) {
    stream = nullptr;
    const bool otherName = !replaceExisting && nameWhenTaken;
    for (int attempt = 0; !file.Commit(replaceExisting, error, otherName); ++attempt) {
        if (!otherName || !file.NameTaken() || attempt == kNameAttempts) {
            file.Discard();
            return false;
        }
        file.SetPath(nameWhenTaken());
    }
    return true;
}

void AviFileOutput::Discard() {
    stream = nullptr;
    file.Discard();
}

bool AviFile::Open(const std::string &path, uint32_t width, uint32_t height,
                   uint32_t framesPerSecond, std::string *error) {
    return Open(path, width, height, framesPerSecond, AviCodec::Dib, error);
}

bool AviFile::Open(const std::string &path, uint32_t width, uint32_t height,
                   uint32_t framesPerSecond, AviCodec codec, std::string *error) {
    Abandon();
    if (!output.Open(path, error))
        return false;
    return AviWriter::Open(&output, width, height, framesPerSecond, codec, error);
}

} // namespace quvira::tools
