// SPDX-License-Identifier: MIT
// AviWriter: the bytes of an AVI file of uncompressed 24-bit frames (bottom-up BGR rows, the camera
// library's own layout) or of JPEG frames (Motion-JPEG), written frame by frame and finished with
// its indexes. Files of any length stay valid: the first RIFF 'AVI ' segment is an AVI 1.0 file
// with its idx1 index, and when it reaches the segment limit the file goes on in RIFF 'AVIX'
// segments (OpenDML, AVI 2.0), each with its own standard index, all listed by the super index in
// the stream header. The bytes go to an AviOutput: a new file (the quvira command's,
// tools/avi_file.h) or memory (AviInMemory). A write that fails (a full disk) does not lose the
// file: it is cut back to its last whole frame and finished there, dropping frames from the end
// only as far as the indexes need room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quvira::formats {

// Where an AVI file's bytes go while it is written: appended at the end, a few header fields
// written again in place, the end cut back after a failed write, and the whole completed or
// dropped. A `why` is the one-line reason a write failed, without the name.
class AviOutput {
public:
    virtual ~AviOutput() = default;
    // The file's name in messages (quoted by the writer).
    virtual std::string Name() const = 0;
    virtual bool Append(const void *data, size_t size, std::string *why) = 0;
    virtual bool Overwrite(uint64_t offset, const void *data, size_t size, std::string *why) = 0;
    // Cuts the bytes back to the first `size`; false when it cannot.
    virtual bool CutBackTo(uint64_t size) = 0;
    // Every byte is written: the file is given its place. False with a whole message in `error`;
    // the output is then dropped.
    virtual bool Complete(std::string *error) = 0;
    virtual void Discard() = 0;
};

// An AVI file in memory: its bytes, whole once the writer finished it.
class AviInMemory : public AviOutput {
public:
    explicit AviInMemory(std::string name = "AVI file") : name(std::move(name)) {}
    std::string Name() const override { return name; }
    bool Append(const void *data, size_t size, std::string *why) override;
    bool Overwrite(uint64_t offset, const void *data, size_t size, std::string *why) override;
    bool CutBackTo(uint64_t size) override;
    bool Complete(std::string *) override { return true; }
    void Discard() override { bytes.clear(); }

    std::vector<uint8_t> bytes;

private:
    std::string name;
};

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
    virtual ~AviWriter();
    AviWriter(const AviWriter &) = delete;
    AviWriter &operator=(const AviWriter &) = delete;

    // The segment size limit; tests lower it so that a small file has several segments. Set it
    // before Open.
    void SetSegmentLimit(uint64_t bytes) { segmentLimit = bytes; }
    // Starts an AVI file into `output` (empty, and kept by the caller until Finish or Abandon)
    // for frames of `width` x `height` at `framesPerSecond`. False with a one-line `error`.
    bool Open(AviOutput *output, uint32_t width, uint32_t height, uint32_t framesPerSecond,
              AviCodec codec, std::string *error);
    // Appends one uncompressed frame of width x height x 3 bytes in the library's layout.
    bool AddFrame(const uint8_t *bgr, std::string *error);
    // Appends one JPEG frame (Motion-JPEG files).
    bool AddCompressedFrame(const uint8_t *data, size_t size, std::string *error);
    // Writes the indexes, fills in the sizes and frame counts, and completes the output (a file
    // moves into place).
    // When a write fails, the file is still finished with as many whole frames as fit: then the
    // result is false, `error` says why and how many frames the file keeps (KeptFrames), and the
    // file is in place when KeptFrames() > 0.
    bool Finish(std::string *error);
    // The same after AddFrame failed: finishes the file with the frames written before (none
    // kept: nothing stays). False when no frame could be kept.
    bool Salvage(std::string *error);
    // Drops an unfinished file (the output is discarded).
    void Abandon();

    bool IsOpen() const { return open; }
    uint32_t Frames() const { return totalFrames; }
    // Frames in the finished file after Finish or Salvage.
    uint32_t KeptFrames() const { return keptFrames; }
    uint32_t Segments() const { return uint32_t(superIndex.size()) + (open ? 1 : 0); }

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

    AviOutput *out = nullptr;
    bool open = false; // bytes are being written to `out`
    std::string name;  // out's name, for messages
    AviCodec codec = AviCodec::Dib;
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

} // namespace quvira::formats
