// SPDX-License-Identifier: MIT
// AviWriter: an AVI file of uncompressed 24-bit frames (bottom-up BGR rows, the camera library's
// own layout), written frame by frame and finished with its index.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quvira::tools {

class AviWriter {
public:
    AviWriter() = default;
    ~AviWriter();
    AviWriter(const AviWriter &) = delete;
    AviWriter &operator=(const AviWriter &) = delete;

    // Starts `path` (written as `path`.part until Finish) for frames of `width` x `height` at
    // `framesPerSecond`. False with a one-line `error`.
    bool Open(const std::string &path, uint32_t width, uint32_t height, uint32_t framesPerSecond,
              std::string *error);
    // Appends one frame of width x height x 3 bytes in the library's layout.
    bool AddFrame(const uint8_t *bgr, std::string *error);
    // Writes the index, fills in the sizes and frame count, and moves the file into place.
    bool Finish(std::string *error);
    // Drops an unfinished file.
    void Abandon();

    uint32_t Frames() const { return static_cast<uint32_t>(chunkSizes.size()); }

private:
    bool Write(const void *data, size_t size, std::string *error);
    bool Patch(long offset, uint32_t value, std::string *error);

    std::FILE *file = nullptr;
    std::string path;
    std::string partPath;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameBytes = 0; // one frame with its rows padded to 4 bytes
    std::vector<uint32_t> chunkSizes;
    std::vector<uint8_t> paddedFrame;
};

} // namespace quvira::tools
