// SPDX-License-Identifier: MIT
// Checks of files that already exist where the command would write (pull --skip-existing): does
// a picture file, or an AVI file, hold the very picture the camera holds now?
#pragma once

#include "tools/image_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace quvira::tools {

// True when the PNG or BMP file `path` holds exactly `picture` (same size, same pixels). False
// with `why` ("its pixels differ", "it is 320x240, not 640x480", "not a PNG or BMP file"...).
bool FileHoldsPicture(const std::string &path, const Picture &picture, std::string *why);

// The frames of an existing AVI file of uncompressed 24-bit frames, one at a time in order,
// read as they are needed (a file of any length costs one frame of memory).
class AviFrames {
public:
    AviFrames() = default;
    ~AviFrames();
    AviFrames(const AviFrames &) = delete;
    AviFrames &operator=(const AviFrames &) = delete;

    // False with `why` when the file cannot be opened or is no RIFF AVI file.
    bool Open(const std::string &path, std::string *why);
    // Compares the file's next frame with `bgr` (width x height x 3 bytes, the library's layout).
    // False with `why` when it differs or there is none.
    bool NextFrameIs(const uint8_t *bgr, uint32_t width, uint32_t height, std::string *why);
    // True when the file holds no frame after the ones compared.
    bool AtEnd();

private:
    // Moves to the next frame chunk; its size in `size`. False at the end or on an error.
    bool NextFrameChunk(uint32_t *size, std::string *why);

    std::FILE *file = nullptr;
    uint64_t fileSize = 0;
    uint32_t compared = 0;
};

} // namespace quvira::tools
