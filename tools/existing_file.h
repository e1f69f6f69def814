// SPDX-License-Identifier: MIT
// Checks of files that already exist where the command would write (pull --skip-existing): does
// a picture file, or an AVI file, hold the very picture the camera holds now?
//
// An existing file is hostile input like any other: it is opened only if it is a regular file,
// judged by its headers first (kind, size, orientation, codec), and decoded only when they
// match, reading no more than a picture of that size can take; memory and work stay bounded by
// one picture whatever the file claims.
#pragma once

#include "tools/image_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace quvira::tools {

// What an existing file holds, compared with a picture.
enum class Comparison {
    Same,       // exactly the picture
    Differs,    // another picture (or no picture of this kind at all)
    Unreadable, // it cannot be read: not a regular file, a read error, damaged data
};

// Compares the PNG, BMP or JPEG file `path` with `picture` (same size, same pixels). A JPEG file
// holds the picture when its bytes are those the command's encoder makes of it with `options`:
// the encoder is deterministic, so the same picture at the same quality gives the same bytes.
// `why` says how it differs ("its pixels differ", "it is 320x240, not 640x480") or why it
// cannot be read.
Comparison ComparePictureFile(const std::string &path, const Picture &picture,
                              const EncodeOptions &options, std::string *why);

// The frames of an existing AVI file of uncompressed 24-bit frames, one at a time in order,
// read as they are needed (a file of any length costs one frame of memory).
class AviFrames {
public:
    AviFrames() = default;
    ~AviFrames();
    AviFrames(const AviFrames &) = delete;
    AviFrames &operator=(const AviFrames &) = delete;

    // Opens the file and checks its headers against a clip of `width` x `height`: a RIFF AVI
    // file whose video stream holds uncompressed 24-bit frames of that size, bottom row first.
    // Differs or Unreadable with `why` otherwise.
    Comparison Open(const std::string &path, uint32_t width, uint32_t height, std::string *why);
    // Compares the file's next frame with `bgr` (the library's layout). False with `why` when it
    // differs, there is none, or the file cannot be read on (then Unreadable() is true).
    bool NextFrameIs(const uint8_t *bgr, std::string *why);
    // True when the file holds no frame after the ones compared.
    bool AtEnd();
    // The file's chunks were found damaged, or a read failed, after Open.
    bool Unreadable() const { return damaged; }

private:
    // Moves to the next frame chunk; its size in `size`. False at the end or on an error.
    bool NextFrameChunk(uint32_t *size, std::string *why);

    std::FILE *file = nullptr;
    uint64_t fileSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t compared = 0;
    bool damaged = false;
};

} // namespace quvira::tools
