// SPDX-License-Identifier: MIT
// AviWriter: an AVI file of uncompressed 24-bit frames (bottom-up BGR rows, the camera library's
// own layout) or of JPEG frames (Motion-JPEG), written frame by frame and finished with its
// indexes. Files of any length stay valid: the first RIFF 'AVI ' segment is an AVI 1.0 file with
// its idx1 index, and when it reaches the segment limit the file goes on in RIFF 'AVIX' segments
// (OpenDML, AVI 2.0), each with its own standard index, all listed by the super index in the
// stream header. A write that fails (a full disk) does not lose the file: it is cut back to its
// last whole frame and finished there, dropping frames from the end only as far as the indexes
// need room.
#pragma once

#include "tools/output_file.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quvira::tools {

enum class AviCodec {
    Dib,   // uncompressed 24-bit frames
    Mjpeg, // each frame a JPEG file
};

class AviWriter {
public:
    // RIFF segments end before they reach this size: 1 GiB, where common writers end the first
    // segment so that AVI 1.0 readers keep reading it.
    static constexpr uint64_t kDefaultSegmentLimit = uint64_t(1) << 30;
    // Segments the super index has room for: 256 GiB of frames at the default limit.
    static constexpr uint32_t kMostSegments = 256;

    AviWriter() = default;
    ~AviWriter();
    AviWriter(const AviWriter &) = delete;
    AviWriter &operator=(const AviWriter &) = delete;

    // The segment size limit; tests lower it so that a small file has several segments. Set it
    // before Open.
    void SetSegmentLimit(uint64_t bytes) { segmentLimit = bytes; }
    // Whether Finish may replace a file that has the name already (--force); without, a name
    // taken meanwhile by another file fails Finish and the other file is kept.
    void SetReplaceExisting(bool replace) { replaceExisting = replace; }
    // Without replacing: when another file took the name meanwhile, Finish gives the file the
    // name `nextName` returns instead (asked again while that one is taken too), and Path()
    // becomes it. For a capture that cannot be made again, which must not be lost to a name.
    void SetNameWhenTaken(std::function<std::string()> nextName) {
        nameWhenTaken = std::move(nextName);
    }

    // Starts `path` (written under a temporary name until Finish, tools/output_file.h) for frames
    // of `width` x `height` at `framesPerSecond`. False with a one-line `error`.
    bool Open(const std::string &path, uint32_t width, uint32_t height, uint32_t framesPerSecond,
              std::string *error);
    bool Open(const std::string &path, uint32_t width, uint32_t height, uint32_t framesPerSecond,
              AviCodec codec, std::string *error);
    // Appends one uncompressed frame of width x height x 3 bytes in the library's layout.
    bool AddFrame(const uint8_t *bgr, std::string *error);
    // Appends one JPEG frame (Motion-JPEG files).
    bool AddCompressedFrame(const uint8_t *data, size_t size, std::string *error);
    // Writes the indexes, fills in the sizes and frame counts, and moves the file into place.
    // When a write fails, the file is still finished with as many whole frames as fit: then the
    // result is false, `error` says why and how many frames the file keeps (KeptFrames), and the
    // file is in place when KeptFrames() > 0.
    bool Finish(std::string *error);
    // The same after AddFrame failed: finishes the file with the frames written before (none
    // kept: nothing stays). False when no frame could be kept.
    bool Salvage(std::string *error);
    // Drops an unfinished file.
    void Abandon();

    bool IsOpen() const { return file != nullptr; }
    uint32_t Frames() const { return totalFrames; }
    // Frames in the finished file after Finish or Salvage.
    uint32_t KeptFrames() const { return keptFrames; }
    uint32_t Segments() const { return uint32_t(superIndex.size()) + (file ? 1 : 0); }
    // The file's name: after Finish, the one it got.
    const std::string &Path() const { return path; }

    // The size of an uncompressed AVI file of `frames` frames at the default segment limit:
    // what the disk must hold for it.
    static uint64_t UncompressedFileBytes(uint32_t width, uint32_t height, uint64_t frames);

private:
    struct SuperEntry {
        uint64_t offset;   // of the segment's ix00 chunk
        uint32_t size;     // of that chunk, header included
        uint32_t duration; // frames in the segment
    };

    // Appends one frame chunk of `size` bytes (padded to an even size).
    bool AddChunk(const uint8_t *data, size_t size, std::string *error);
    // Indexes, counts and the move into place, without salvage.
    bool FinishOnce(std::string *error);
    bool WriteIndexesAndClose(std::string *error);
    // Cuts the file back to `end`, forgetting everything written after it.
    bool CutBackTo(uint64_t end);
    bool Write(const void *data, size_t size, std::string *error);
    bool Patch(uint64_t offset, const std::vector<uint8_t> &bytes, std::string *error);
    bool Patch32(uint64_t offset, uint32_t value, std::string *error);
    // Ends the current segment: its standard index, for the first one the idx1 index, and the
    // sizes of its movi list and RIFF chunk.
    bool CloseSegment(std::string *error);
    // Starts a RIFF 'AVIX' segment with its movi list.
    bool StartSegment(std::string *error);
    std::string Failure(const std::string &why) const;

    struct Chunk {
        uint64_t offset; // of its '00db' or '00dc'
        uint32_t size;   // of its data, without padding
    };

    OutputFile out;
    std::FILE *file = nullptr; // out's stream while it is open
    AviCodec codec = AviCodec::Dib;
    std::string path;
    bool replaceExisting = false;
    std::function<std::string()> nameWhenTaken;
    uint64_t segmentLimit = kDefaultSegmentLimit;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameBytes = 0;          // one frame with its rows padded to 4 bytes
    uint64_t position = 0;            // bytes written so far: the end of the file
    uint64_t riffStart = 0;           // the current segment's 'RIFF'
    uint64_t moviList = 0;            // the current segment's 'LIST' of its movi list
    std::vector<Chunk> segmentChunks; // the current segment's frame chunks
    uint64_t framesEnd = 0;           // the end of the last whole frame chunk
    uint32_t keptFrames = 0;
    uint32_t firstSegmentFrames = 0;
    uint32_t totalFrames = 0;
    std::vector<SuperEntry> superIndex;
    // Offsets in the header of the fields that Finish fills in.
    uint64_t avihTotalFramesAt = 0, strhLengthAt = 0, indxAt = 0, dmlhAt = 0;
    std::vector<uint8_t> paddedFrame;
};

} // namespace quvira::tools
