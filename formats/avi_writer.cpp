// SPDX-License-Identifier: MIT
// Writes AVI files of uncompressed 24-bit frames or of JPEG frames.
//
// Layout:
//   RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf, indx }, LIST 'odml' { dmlh } },
//                 LIST 'movi' { '00db' chunks, ix00 }, idx1 }
//   RIFF 'AVIX' { LIST 'movi' { '00db' chunks, ix00 } }   (as many as needed)
// An uncompressed frame is a DIB with a positive height, so its rows run bottom first, exactly
// as the camera library writes its pictures. Motion-JPEG files hold '00dc' chunks instead, each
// a whole JPEG file, and name the MJPG codec in strh and strf. A reader of AVI 1.0 sees the first
// segment with its idx1 index; a reader of OpenDML follows the super index (indx) to the standard
// index (ix00) of every segment. avih counts the frames of the first segment, strh and dmlh those
// of the whole file. Sizes, counts and the super index are known only at the end: they are written
// as 0 first and filled in when a segment closes or by Finish.
#include "formats/avi_writer.h"
#include "formats/little_endian.h"

#include "text/names.h"

#include <algorithm>
#include <cstring>

namespace quvira::formats {

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint8_t kIndexOfIndexes = 0x00;
constexpr uint8_t kIndexOfChunks = 0x01;
constexpr uint32_t kSuperIndexHead = 24; // indx fields before its entries
constexpr uint32_t kStdIndexHead = 24;   // ix00 fields before its entries
constexpr uint32_t kDmlhSize = 248;

// Byte by byte: a range insert of the four characters makes GCC 12 for Windows warn falsely
// (-Wstringop-overflow) where it inlines it.
void PutFourCc(std::vector<uint8_t> &out, const char *code) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(code[i]));
}

void Put64(std::vector<uint8_t> &out, uint64_t value) {
    Put32(out, uint32_t(value));
    Put32(out, uint32_t(value >> 32));
}

uint32_t Padded(size_t size) { return uint32_t(size + (size & 1)); }

} // namespace

bool AviInMemory::Append(const void *data, size_t size, std::string *) {
    const auto *from = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), from, from + size);
    return true;
}

bool AviInMemory::Overwrite(uint64_t offset, const void *data, size_t size, std::string *why) {
    if (offset > bytes.size() || bytes.size() - offset < size) {
        *why = "a header field past the end";
        return false;
    }
    std::memcpy(bytes.data() + offset, data, size);
    return true;
}

bool AviInMemory::CutBackTo(uint64_t size) {
    if (size > bytes.size())
        return false;
    bytes.resize(size_t(size));
    return true;
}

AviWriter::~AviWriter() { Abandon(); }

std::string AviWriter::Failure(const std::string &why) const {
    return "cannot write " + text::QuotedName(name) + ": " + why;
}

uint64_t AviWriter::UncompressedFileBytes(uint32_t frameWidth, uint32_t frameHeight,
                                          uint64_t frames) {
    const uint64_t frameBytes = uint64_t((frameWidth * 3 + 3u) & ~3u) * frameHeight;
    const uint64_t header = 12 + 8 +
                            (4 + 64 + 8 + 4 + 64 + 48 + 8 + kSuperIndexHead + 16 * kMostSegments +
                             8 + 4 + 8 + kDmlhSize) +
                            12;
    // Each frame: its chunk, its standard index entry, and in the first segment its idx1 entry.
    const uint64_t perFrame = 8 + frameBytes + 8 + 16;
    const uint64_t segments = frames * perFrame / (kDefaultSegmentLimit - 4096) + 1;
    return header + frames * perFrame + segments * (12 + 12 + 8 + kStdIndexHead);
}

bool AviWriter::Open(AviOutput *output, uint32_t frameWidth, uint32_t frameHeight,
                     uint32_t framesPerSecond, AviCodec frameCodec, std::string *error) {
    Abandon();
    out = output;
    name = out->Name();
    codec = frameCodec;
    width = frameWidth;
    height = frameHeight;
    const uint32_t stride = (width * 3 + 3u) & ~3u;
    frameBytes = stride * height;
    paddedFrame.assign(codec == AviCodec::Dib ? frameBytes : 0, 0);
    segmentChunks.clear();
    superIndex.clear();
    firstSegmentFrames = 0;
    totalFrames = 0;
    keptFrames = 0;
    position = 0;
    open = true;
    const bool jpeg = codec == AviCodec::Mjpeg;
    const char *chunkId = jpeg ? "00dc" : "00db";

    const uint32_t indxSize = kSuperIndexHead + 16 * kMostSegments;
    const uint32_t strlSize = 4 + (8 + 56) + (8 + 40) + (8 + indxSize);
    const uint32_t odmlSize = 4 + (8 + kDmlhSize);
    const uint32_t hdrlSize = 4 + (8 + 56) + (8 + strlSize) + (8 + odmlSize);
    // Motion-JPEG frames vary; a tenth of the uncompressed size is a fair guess for the rate.
    const uint64_t bytesPerSecond = std::min<uint64_t>(
        uint64_t(jpeg ? frameBytes / 10 : frameBytes + 8) * framesPerSecond, 0xFFFFFFFFu);

    std::vector<uint8_t> h;
    PutFourCc(h, "RIFF");
    Put32(h, 0); // filled in when the segment closes
    PutFourCc(h, "AVI ");
    PutFourCc(h, "LIST");
    Put32(h, hdrlSize);
    PutFourCc(h, "hdrl");
    PutFourCc(h, "avih");
    Put32(h, 56);
    Put32(h, 1000000u / framesPerSecond); // microseconds per frame
    Put32(h, uint32_t(bytesPerSecond));
    Put32(h, 0);
    Put32(h, kAvifHasIndex);
    avihTotalFramesAt = h.size();
    Put32(h, 0); // frames of the first segment, filled in by Finish
    Put32(h, 0);
    Put32(h, 1); // streams
    Put32(h, frameBytes + 8);
    Put32(h, width);
    Put32(h, height);
    for (int i = 0; i < 4; ++i)
        Put32(h, 0);
    PutFourCc(h, "LIST");
    Put32(h, strlSize);
    PutFourCc(h, "strl");
    PutFourCc(h, "strh");
    Put32(h, 56);
    PutFourCc(h, "vids");
    PutFourCc(h, jpeg ? "MJPG" : "DIB ");
    Put32(h, 0);               // flags
    Put16(h, 0);               // priority
    Put16(h, 0);               // language
    Put32(h, 0);               // initial frames
    Put32(h, 1);               // scale
    Put32(h, framesPerSecond); // rate: rate / scale frames per second
    Put32(h, 0);               // start
    strhLengthAt = h.size();
    Put32(h, 0); // length in frames of the whole file, filled in by Finish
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
    Put32(h, height); // positive: bottom row first (JPEG frames hold the top row first)
    Put16(h, 1);
    Put16(h, 24);
    if (jpeg)
        PutFourCc(h, "MJPG");
    else
        Put32(h, 0); // BI_RGB
    Put32(h, frameBytes);
    for (int i = 0; i < 4; ++i)
        Put32(h, 0);
    // The super index: its entries are filled in by Finish.
    indxAt = h.size();
    PutFourCc(h, "indx");
    Put32(h, indxSize);
    Put16(h, 4); // longs per entry
    h.push_back(0);
    h.push_back(kIndexOfIndexes);
    Put32(h, 0); // entries in use
    PutFourCc(h, chunkId);
    for (int i = 0; i < 3; ++i)
        Put32(h, 0);
    h.insert(h.end(), 16 * size_t(kMostSegments), 0);
    PutFourCc(h, "LIST");
    Put32(h, odmlSize);
    PutFourCc(h, "odml");
    PutFourCc(h, "dmlh");
    Put32(h, kDmlhSize);
    dmlhAt = h.size();
    h.insert(h.end(), kDmlhSize, 0); // total frames first, filled in by Finish
    moviList = h.size();
    PutFourCc(h, "LIST");
    Put32(h, 0); // filled in when the segment closes
    PutFourCc(h, "movi");
    if (h.size() != 12 + 8 + hdrlSize + 12) {
        *error = "internal error: AVI header of " + std::to_string(h.size()) + " bytes";
        Abandon();
        return false;
    }
    riffStart = 0;
    if (!Write(h.data(), h.size(), error)) {
        Abandon();
        return false;
    }
    framesEnd = position;
    return true;
}

bool AviWriter::AddFrame(const uint8_t *bgr, std::string *error) {
    if (open && codec != AviCodec::Dib) {
        *error = Failure("an uncompressed frame in a Motion-JPEG file");
        return false;
    }
    const uint32_t rowBytes = width * 3;
    const uint32_t stride = (rowBytes + 3u) & ~3u;
    const uint8_t *data = bgr;
    if (open && stride != rowBytes) {
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(paddedFrame.data() + size_t(y) * stride, bgr + size_t(y) * rowBytes,
                        rowBytes);
        data = paddedFrame.data();
    }
    return AddChunk(data, frameBytes, error);
}

bool AviWriter::AddCompressedFrame(const uint8_t *data, size_t size, std::string *error) {
    if (open && codec != AviCodec::Mjpeg) {
        *error = Failure("a JPEG frame in an uncompressed AVI file");
        return false;
    }
    if (size > 0x7FFFFFF0u) {
        *error = Failure("a frame of " + std::to_string(size) + " bytes");
        return false;
    }
    return AddChunk(data, size, error);
}

bool AviWriter::AddChunk(const uint8_t *data, size_t size, std::string *error) {
    if (!open) {
        *error = Failure("the file is not open");
        return false;
    }
    // The segment after this frame: its chunks, its standard index and, in the first segment,
    // the idx1 index, all within the limit. A segment holds at least one frame.
    const uint64_t frames = segmentChunks.size() + 1;
    uint64_t after = position - riffStart + 8 + Padded(size) + 8 + kStdIndexHead + 8 * frames;
    if (superIndex.empty())
        after += 8 + 16 * frames;
    if (!segmentChunks.empty() && (after > segmentLimit || after > 0xFFFFFFF0u))
        if (!CloseSegment(error) || !StartSegment(error))
            return Salvage(error) && false;

    std::vector<uint8_t> chunk;
    PutFourCc(chunk, codec == AviCodec::Mjpeg ? "00dc" : "00db");
    Put32(chunk, uint32_t(size));
    const uint64_t at = position;
    const uint8_t pad = 0;
    // Chunks are padded to an even size.
    if (!Write(chunk.data(), chunk.size(), error) || !Write(data, size, error) ||
        ((size & 1) && !Write(&pad, 1, error)))
        return Salvage(error) && false;
    segmentChunks.push_back({at, uint32_t(size)});
    framesEnd = position;
    if (superIndex.empty())
        ++firstSegmentFrames;
    ++totalFrames;
    return true;
}

bool AviWriter::CloseSegment(std::string *error) {
    const uint32_t frames = uint32_t(segmentChunks.size());
    const char *chunkId = codec == AviCodec::Mjpeg ? "00dc" : "00db";
    if (superIndex.size() >= kMostSegments) {
        *error = Failure("the AVI file would have more than " + std::to_string(kMostSegments) +
                         " segments");
        return false;
    }
    // Standard index: entry offsets count from the movi list's 'LIST' to each chunk's data.
    std::vector<uint8_t> ix;
    PutFourCc(ix, "ix00");
    Put32(ix, kStdIndexHead + 8 * frames);
    Put16(ix, 2); // longs per entry
    ix.push_back(0);
    ix.push_back(kIndexOfChunks);
    Put32(ix, frames);
    PutFourCc(ix, chunkId);
    Put64(ix, moviList);
    Put32(ix, 0);
    for (const Chunk &chunk : segmentChunks) {
        Put32(ix, uint32_t(chunk.offset + 8 - moviList));
        Put32(ix, chunk.size); // bit 31 clear: a key frame
    }
    const uint64_t ixAt = position;
    if (!Write(ix.data(), ix.size(), error))
        return false;
    if (!Patch32(moviList + 4, uint32_t(position - moviList - 8), error))
        return false;
    if (superIndex.empty()) {
        // idx1 of the first segment: offsets count from the 'movi' fourcc to each chunk.
        std::vector<uint8_t> index;
        PutFourCc(index, "idx1");
        Put32(index, frames * 16);
        for (const Chunk &chunk : segmentChunks) {
            PutFourCc(index, chunkId);
            Put32(index, kAviifKeyframe);
            Put32(index, uint32_t(chunk.offset - (moviList + 8)));
            Put32(index, chunk.size);
        }
        if (!Write(index.data(), index.size(), error))
            return false;
    }
    if (!Patch32(riffStart + 4, uint32_t(position - riffStart - 8), error))
        return false;
    superIndex.push_back({ixAt, uint32_t(ix.size()), frames});
    segmentChunks.clear();
    framesEnd = position;
    return true;
}

bool AviWriter::StartSegment(std::string *error) {
    riffStart = position;
    moviList = position + 12;
    std::vector<uint8_t> h;
    PutFourCc(h, "RIFF");
    Put32(h, 0); // filled in when the segment closes
    PutFourCc(h, "AVIX");
    PutFourCc(h, "LIST");
    Put32(h, 0);
    PutFourCc(h, "movi");
    if (!Write(h.data(), h.size(), error))
        return false;
    framesEnd = position;
    return true;
}

bool AviWriter::Finish(std::string *error) {
    if (!open) {
        *error = Failure("the file is not open");
        return false;
    }
    if (FinishOnce(error))
        return true;
    if (!open)
        return false; // closed and gone: nothing left to salvage
    return Salvage(error);
}

bool AviWriter::FinishOnce(std::string *error) {
    // What a failed try undoes, so that the next one starts from the same frames.
    const std::vector<Chunk> chunks = segmentChunks;
    const size_t segments = superIndex.size();
    const uint64_t end = framesEnd;
    if (!CloseSegment(error) || !WriteIndexesAndClose(error)) {
        if (open) {
            segmentChunks = chunks;
            superIndex.resize(segments);
            framesEnd = end;
        }
        return false;
    }
    return true;
}

bool AviWriter::WriteIndexesAndClose(std::string *error) {
    std::vector<uint8_t> indx;
    Put32(indx, uint32_t(superIndex.size()));
    PutFourCc(indx, codec == AviCodec::Mjpeg ? "00dc" : "00db");
    for (int i = 0; i < 3; ++i)
        Put32(indx, 0);
    for (const SuperEntry &entry : superIndex) {
        Put64(indx, entry.offset);
        Put32(indx, entry.size);
        Put32(indx, entry.duration);
    }
    if (!Patch32(avihTotalFramesAt, firstSegmentFrames, error) ||
        !Patch32(strhLengthAt, totalFrames, error) || !Patch32(dmlhAt, totalFrames, error) ||
        !Patch(indxAt + 12, indx, error))
        return false;
    // The file is complete: whatever completing it finds (a full disk at closing, a name
    // taken), it is not tried again with fewer frames.
    open = false;
    AviOutput *output = std::exchange(out, nullptr);
    if (!output->Complete(error)) {
        output->Discard();
        return false;
    }
    keptFrames = totalFrames;
    return true;
}

bool AviWriter::Salvage(std::string *error) {
    if (!open)
        return false;
    const std::string why = *error;
    const uint32_t written = totalFrames;
    // The file ends at its last whole frame; each try that finds no room for the indexes drops
    // one more frame from the end (a frame is far larger than its index entries).
    for (;;) {
        if (totalFrames == 0 || !CutBackTo(framesEnd))
            break;
        std::string again;
        if (FinishOnce(&again)) {
            *error = why + "; the file keeps " +
                     (keptFrames == written
                          ? "all " + std::to_string(written)
                          : std::to_string(keptFrames) + " of " + std::to_string(written)) +
                     " frame" + (written == 1 ? "" : "s") + " written";
            return true;
        }
        if (!open)
            break;
        if (segmentChunks.empty())
            break;
        framesEnd = segmentChunks.back().offset;
        segmentChunks.pop_back();
        --totalFrames;
        if (superIndex.empty())
            --firstSegmentFrames;
    }
    Abandon();
    keptFrames = 0;
    return false;
}

bool AviWriter::CutBackTo(uint64_t end) {
    if (!out->CutBackTo(end))
        return false;
    position = end;
    return true;
}

void AviWriter::Abandon() {
    open = false;
    if (AviOutput *output = std::exchange(out, nullptr))
        output->Discard();
}

bool AviWriter::Write(const void *data, size_t size, std::string *error) {
    std::string why;
    if (!out->Append(data, size, &why)) {
        *error = Failure(why);
        return false;
    }
    position += size;
    return true;
}

bool AviWriter::Patch(uint64_t offset, const std::vector<uint8_t> &bytes, std::string *error) {
    std::string why;
    if (!out->Overwrite(offset, bytes.data(), bytes.size(), &why)) {
        *error = Failure(why);
        return false;
    }
    return true;
}

bool AviWriter::Patch32(uint64_t offset, uint32_t value, std::string *error) {
    std::vector<uint8_t> bytes;
    Put32(bytes, value);
    return Patch(offset, bytes, error);
}

} // namespace quvira::formats
