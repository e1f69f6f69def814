// SPDX-License-Identifier: MIT
// Writes AVI files of uncompressed 24-bit frames.
//
// Layout: RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf } }, LIST 'movi' { '00db'
// chunks }, idx1 }. Each frame is a DIB with a positive height, so its rows run bottom first,
// exactly as the camera library writes its pictures. Sizes and counts that are known only at the
// end are written as 0 first and filled in by Finish.
#include "tools/avi_writer.h"
#include "tools/little_endian.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quvira::tools {

namespace {

// Offsets of the fields that Finish fills in.
constexpr long kRiffSizeOffset = 4;
constexpr long kTotalFramesOffset = 48;   // avih dwTotalFrames
constexpr long kStreamLengthOffset = 140; // strh dwLength
constexpr long kMoviSizeOffset = 216;     // size of LIST 'movi'
constexpr long kMoviStart = 220;          // the 'movi' fourcc: index offsets count from here
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;

void PutFourCc(std::vector<uint8_t> &out, const char *code) { out.insert(out.end(), code, code + 4); }

} // namespace

AviWriter::~AviWriter() { Abandon(); }

bool AviWriter::Open(const std::string &target, uint32_t frameWidth, uint32_t frameHeight,
                     uint32_t framesPerSecond, std::string *error) {
    Abandon();
    path = target;
    partPath = target + ".part";
    width = frameWidth;
    height = frameHeight;
    const uint32_t stride = (width * 3 + 3u) & ~3u;
    frameBytes = stride * height;
    paddedFrame.assign(frameBytes, 0);
    chunkSizes.clear();
    file = std::fopen(partPath.c_str(), "wb");
    if (!file) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }

    std::vector<uint8_t> h;
    PutFourCc(h, "RIFF");
    Put32(h, 0); // filled in by Finish
    PutFourCc(h, "AVI ");
    PutFourCc(h, "LIST");
    Put32(h, 192); // hdrl: 4 + avih (8 + 56) + strl list (8 + 116)
    PutFourCc(h, "hdrl");
    PutFourCc(h, "avih");
    Put32(h, 56);
    Put32(h, 1000000u / framesPerSecond); // microseconds per frame
    Put32(h, frameBytes * framesPerSecond);
    Put32(h, 0);
    Put32(h, kAvifHasIndex);
    Put32(h, 0); // total frames, filled in by Finish
    Put32(h, 0);
    Put32(h, 1); // streams
    Put32(h, frameBytes + 8);
    Put32(h, width);
    Put32(h, height);
    for (int i = 0; i < 4; ++i)
        Put32(h, 0);
    PutFourCc(h, "LIST");
    Put32(h, 116); // strl: 4 + strh (8 + 56) + strf (8 + 40)
    PutFourCc(h, "strl");
    PutFourCc(h, "strh");
    Put32(h, 56);
    PutFourCc(h, "vids");
    PutFourCc(h, "DIB ");
    Put32(h, 0);               // flags
    Put16(h, 0);               // priority
    Put16(h, 0);               // language
    Put32(h, 0);               // initial frames
    Put32(h, 1);               // scale
    Put32(h, framesPerSecond); // rate: rate / scale frames per second
    Put32(h, 0);               // start
    Put32(h, 0);               // length in frames, filled in by Finish
    Put32(h, frameBytes);
    Put32(h, 0xFFFFFFFF); // quality: default
    Put32(h, 0);          // sample size: 0, frames vary as far as the container knows
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, width);
    Put16(h, height);
    PutFourCc(h, "strf");
    Put32(h, 40);
    Put32(h, 40); // BITMAPINFOHEADER
    Put32(h, width);
    Put32(h, height); // positive: bottom row first
    Put16(h, 1);
    Put16(h, 24);
    Put32(h, 0); // BI_RGB
    Put32(h, frameBytes);
    for (int i = 0; i < 4; ++i)
        Put32(h, 0);
    PutFourCc(h, "LIST");
    Put32(h, 0); // movi size, filled in by Finish
    PutFourCc(h, "movi");
    static_assert(kMoviStart == 220);
    if (h.size() != size_t(kMoviStart) + 4) {
        *error = "internal error: AVI header of " + std::to_string(h.size()) + " bytes";
        Abandon();
        return false;
    }
    return Write(h.data(), h.size(), error);
}

bool AviWriter::AddFrame(const uint8_t *bgr, std::string *error) {
    const uint32_t rowBytes = width * 3;
    const uint32_t stride = (rowBytes + 3u) & ~3u;
    const uint8_t *data = bgr;
    if (stride != rowBytes) {
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(paddedFrame.data() + size_t(y) * stride, bgr + size_t(y) * rowBytes,
                        rowBytes);
        data = paddedFrame.data();
    }
    std::vector<uint8_t> chunk;
    PutFourCc(chunk, "00db");
    Put32(chunk, frameBytes);
    if (!Write(chunk.data(), chunk.size(), error) || !Write(data, frameBytes, error))
        return false;
    // Chunks are padded to an even size; frameBytes is a multiple of 4 already.
    chunkSizes.push_back(frameBytes);
    return true;
}

bool AviWriter::Finish(std::string *error) {
    if (!file) {
        *error = "internal error: AVI file not open";
        return false;
    }
    const uint32_t moviSize = 4 + static_cast<uint32_t>(chunkSizes.size()) * (8 + frameBytes);
    std::vector<uint8_t> index;
    PutFourCc(index, "idx1");
    Put32(index, static_cast<uint32_t>(chunkSizes.size()) * 16);
    uint32_t offset = 4; // the first chunk follows the 'movi' fourcc
    for (uint32_t size : chunkSizes) {
        PutFourCc(index, "00db");
        Put32(index, kAviifKeyframe);
        Put32(index, offset);
        Put32(index, size);
        offset += 8 + size;
    }
    if (!Write(index.data(), index.size(), error))
        return false;
    const uint32_t riffSize =
        static_cast<uint32_t>(kMoviStart) + moviSize + static_cast<uint32_t>(index.size()) - 8;
    const uint32_t frames = static_cast<uint32_t>(chunkSizes.size());
    if (!Patch(kRiffSizeOffset, riffSize, error) || !Patch(kTotalFramesOffset, frames, error) ||
        !Patch(kStreamLengthOffset, frames, error) || !Patch(kMoviSizeOffset, moviSize, error))
        return false;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    std::error_code ec;
    if (!closed) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        std::filesystem::remove(partPath, ec);
        return false;
    }
    std::filesystem::rename(partPath, path, ec);
    if (ec) {
        *error = "cannot write '" + path + "': " + ec.message();
        std::filesystem::remove(partPath, ec);
        return false;
    }
    return true;
}

void AviWriter::Abandon() {
    if (!file)
        return;
    std::fclose(file);
    file = nullptr;
    std::error_code ec;
    std::filesystem::remove(partPath, ec);
}

bool AviWriter::Write(const void *data, size_t size, std::string *error) {
    if (std::fwrite(data, 1, size, file) != size) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        Abandon();
        return false;
    }
    return true;
}

bool AviWriter::Patch(long offset, uint32_t value, std::string *error) {
    std::vector<uint8_t> bytes;
    Put32(bytes, value);
    if (std::fseek(file, offset, SEEK_SET) != 0 || std::fwrite(bytes.data(), 1, 4, file) != 4 ||
        std::fseek(file, 0, SEEK_END) != 0) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        Abandon();
        return false;
    }
    return true;
}

} // namespace quvira::tools
