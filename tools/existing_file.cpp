// SPDX-License-Identifier: MIT
// Whether existing picture and AVI files hold the pictures the camera holds now.
#include "tools/existing_file.h"

#include "tools/file_offset.h"
#include "tools/little_endian.h"

#include <cstring>
#include <vector>

namespace quvira::tools {

bool FileHoldsPicture(const std::string &path, const Picture &picture, std::string *why) {
    Picture existing;
    std::string error;
    if (!ReadPictureFile(path, &existing, &error)) {
        // The reason without the file name, which the caller names.
        const size_t colon = error.find("': ");
        *why = colon == std::string::npos ? error : error.substr(colon + 3);
        return false;
    }
    if (existing.width != picture.width || existing.height != picture.height) {
        *why = "it is " + std::to_string(existing.width) + "x" + std::to_string(existing.height) +
               ", not " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
        return false;
    }
    if (existing.bgr != picture.bgr) {
        *why = "its pixels differ";
        return false;
    }
    return true;
}

AviFrames::~AviFrames() {
    if (file)
        std::fclose(file);
}

bool AviFrames::Open(const std::string &path, std::string *why) {
    file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *why = std::strerror(errno);
        return false;
    }
    uint8_t head[12];
    if (std::fread(head, 1, 12, file) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "AVI ", 4) != 0) {
        *why = "it is not an AVI file";
        return false;
    }
    SeekToEnd(file);
    fileSize = Tell(file);
    SeekTo(file, 12);
    return true;
}

bool AviFrames::NextFrameChunk(uint32_t *size, std::string *why) {
    // Chunks one after the other; RIFF and LIST chunks are entered (their 4-byte type skipped),
    // so that the frames of every segment's movi list come in order, and other chunks skipped.
    uint8_t head[8];
    while (std::fread(head, 1, 8, file) == 8) {
        const uint32_t chunkSize = Get32(head + 4);
        if (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "LIST", 4) == 0) {
            uint8_t type[4];
            if (std::fread(type, 1, 4, file) != 4)
                break;
            // The header list holds no frames.
            if (std::memcmp(type, "hdrl", 4) == 0 && SeekTo(file, Tell(file) + chunkSize - 4) != 0)
                break;
            continue;
        }
        if (std::memcmp(head, "00dc", 4) == 0) {
            *why = "its frames are compressed, so they cannot be compared to the picture";
            return false;
        }
        if (std::memcmp(head, "00db", 4) == 0) {
            *size = chunkSize;
            return true;
        }
        const uint64_t next = Tell(file) + chunkSize + (chunkSize & 1u);
        if (next > fileSize || SeekTo(file, next) != 0)
            break;
    }
    *why = "it holds " + std::to_string(compared) + " frames, fewer than the clip";
    return false;
}

bool AviFrames::NextFrameIs(const uint8_t *bgr, uint32_t width, uint32_t height, std::string *why) {
    uint32_t size = 0;
    if (!file || !NextFrameChunk(&size, why))
        return false;
    const size_t row = size_t(width) * 3, stride = (row + 3) & ~size_t(3);
    if (size != stride * height) {
        *why = "its frame " + std::to_string(compared + 1) + " is not of " + std::to_string(width) +
               "x" + std::to_string(height);
        return false;
    }
    std::vector<uint8_t> frame(size);
    if (std::fread(frame.data(), 1, size, file) != size) {
        *why = "it ends within frame " + std::to_string(compared + 1);
        return false;
    }
    if (size & 1u)
        std::fgetc(file);
    for (uint32_t y = 0; y < height; ++y)
        if (std::memcmp(frame.data() + y * stride, bgr + y * row, row) != 0) {
            *why = "its frame " + std::to_string(compared + 1) + " differs";
            return false;
        }
    ++compared;
    return true;
}

bool AviFrames::AtEnd() {
    uint32_t size = 0;
    std::string ignored;
    return !file || !NextFrameChunk(&size, &ignored);
}

} // namespace quvira::tools
