// SPDX-License-Identifier: MIT
// Whether existing picture and AVI files hold the pictures the camera holds now.
#include "tools/existing_file.h"

#include "formats/jpeg_encoder.h"
#include "formats/little_endian.h"
#include "tools/system.h"

#include <cstring>
#include <memory>
#include <vector>

namespace quvira::tools {

using formats::Get16;
using formats::Get32;

namespace {

// Lets FileHandle close the stream on every return path of ComparePictureFile. unique_ptr does not
// call its deleter on null, so a failed open needs no special case. AviFrames keeps a raw pointer
// instead and closes it in its destructor.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// PNG stores its integers high byte first, unlike BMP and AVI, which go through Get16 and Get32:
// bytes 00 00 02 80 give 640. Each byte is widened before its shift, because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
uint32_t Big32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string Size(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Fills `why` and returns Differs, so that a caller can report a size mismatch in one statement.
// The file's size comes first, the wanted one is taken from `picture`.
Comparison SizeDiffers(uint32_t width, uint32_t height, const Picture &picture, std::string *why) {
    *why = "it is " + Size(width, height) + ", not " + Size(picture.width, picture.height);
    return Comparison::Differs;
}

// Reads the whole file, which holds `size` bytes, into `bytes`.
bool ReadAll(std::FILE *file, uint64_t size, std::vector<uint8_t> *bytes, std::string *why) {
    // The buffer is allocated from `size` before anything is read, so callers must bound it first:
    // CompareBmp does so from the stride, CompareJpeg by requiring the length of its own encoding.
    bytes->resize(size_t(size));
    // The caller has already read the head from this stream, hence the seek back to the start. A
    // short read without a stream error means that the file shrank after its size was taken.
    if (SeekTo(file, 0) != 0 || std::fread(bytes->data(), 1, bytes->size(), file) != size) {
        *why = std::ferror(file) ? std::strerror(errno) : "it changed while it was read";
        return false;
    }
    return true;
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Room for a picture's headers and chunks beyond its samples: a file larger than its samples
// plus this cannot be one the command wrote, whatever it claims.
constexpr uint64_t kHeaderRoom = 1 << 16;

// Goes from cheap to costly: header size, file length, then a full decode. `head` must hold at
// least 24 bytes, which ComparePictureFile checks. For 640x480 the length limit is 921600 + 480 +
// 900 + 65536 = 988516 bytes.
Comparison ComparePng(std::FILE *file, uint64_t size, const uint8_t *head, const Picture &picture,
                      std::string *why) {
    // The signature, then IHDR: its length, its name, width and height.
    if (std::memcmp(head + 12, "IHDR", 4) != 0) {
        *why = "its PNG header is damaged";
        return Comparison::Unreadable;
    }
    // The 8-byte signature, the 4-byte length and the 4-byte name put the width at byte 16 and the
    // height at byte 20.
    const uint32_t width = Big32(head + 16), height = Big32(head + 20);
    if (width != picture.width || height != picture.height)
        return SizeDiffers(width, height, picture, why);
    // Deflate never grows the data by more than a few bytes in 16 KiB, and each row has its
    // filter byte.
    if (size > picture.bgr.size() + picture.height + picture.bgr.size() / 1024 + kHeaderRoom) {
        *why = "it holds " + std::to_string(size) + " bytes, more than a PNG of " +
               Size(width, height) + " can";
        return Comparison::Differs;
    }
    Picture existing;
    // ReadPngFrom reads from where the stream stands and needs the signature, which was consumed
    // with the head.
    if (SeekTo(file, 0) != 0 || !ReadPngFrom(file, &existing, why))
        return Comparison::Unreadable;
    // The decoder reads the header anew, and the file may have changed since `head` was read.
    // Without this check a 2x3 and a 3x2 picture could pass as equal, since their sample vectors
    // have the same length.
    if (existing.width != picture.width || existing.height != picture.height)
        return SizeDiffers(existing.width, existing.height, picture, why);
    if (existing.bgr != picture.bgr) {
        *why = "its pixels differ";
        return Comparison::Differs;
    }
    return Comparison::Same;
}

// Needs the full 54 bytes of `head`. The size, depth and length are judged here; the rest, such as
// compression, is left to DecodeBmp, whose refusal becomes Unreadable.
Comparison CompareBmp(std::FILE *file, uint64_t size, const uint8_t *head, const Picture &picture,
                      std::string *why) {
    const int32_t width = static_cast<int32_t>(Get32(head + 18));
    const int32_t height = static_cast<int32_t>(Get32(head + 22));
    const uint32_t bits = Get16(head + 28);
    // Widened before it is negated, because the lowest 32-bit value has no positive counterpart in
    // 32 bits. A height of -480 gives 480 rows.
    const uint64_t rows = height < 0 ? -int64_t(height) : height;
    if (width < 0 || uint64_t(width) != picture.width || rows != picture.height)
        return SizeDiffers(uint32_t(width), uint32_t(rows), picture, why);
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16,
    // and 5 pixels of 32 bits take 20.
    const uint64_t stride = (uint64_t(width) * (bits / 8) + 3) & ~uint64_t(3);
    if ((bits != 24 && bits != 32) || size > stride * rows + kHeaderRoom) {
        *why = bits != 24 && bits != 32
                   ? "it holds " + std::to_string(bits) + "-bit pixels"
                   : "it holds " + std::to_string(size) + " bytes, more than a BMP of " +
                         Size(uint32_t(width), uint32_t(rows)) + " can";
        return Comparison::Differs;
    }
    std::vector<uint8_t> bytes;
    Picture existing;
    // DecodeBmp brings every accepted form to 24 bits, bottom row first, so a 32-bit or top-down
    // file with the same colours also compares as Same.
    if (!ReadAll(file, size, &bytes, why) || !DecodeBmp(bytes, &existing, why))
        return Comparison::Unreadable;
    if (existing.bgr != picture.bgr) {
        *why = "its pixels differ";
        return Comparison::Differs;
    }
    return Comparison::Same;
}

// Encodes the picture and compares bytes instead of decoding the file. A JPEG made at another
// quality, or carrying other metadata, therefore Differs even if it looks the same.
Comparison CompareJpeg(std::FILE *file, uint64_t size, const Picture &picture,
                       const EncodeOptions &options, std::string *why) {
    std::vector<uint8_t> made;
    if (!EncodeJpeg(picture, options.jpegQuality, &made, why))
        return Comparison::Unreadable;
    // Settles most mismatches without reading the file again, and bounds the buffer that ReadAll
    // allocates.
    if (size != made.size()) {
        *why = "it is not this picture's JPEG at quality " + std::to_string(options.jpegQuality);
        return Comparison::Differs;
    }
    std::vector<uint8_t> bytes;
    if (!ReadAll(file, size, &bytes, why))
        return Comparison::Unreadable;
    if (bytes != made) {
        *why = "it is not this picture's JPEG at quality " + std::to_string(options.jpegQuality);
        return Comparison::Differs;
    }
    return Comparison::Same;
}

} // namespace

// Picks the comparison by the file's first bytes, not by its extension. The open stream is handed
// on, so the checks and the decoding work on the same file even if the name is given to another
// one meanwhile.
Comparison ComparePictureFile(const std::string &path, const Picture &picture,
                              const EncodeOptions &options, std::string *why) {
    uint64_t size = 0;
    FileHandle file(OpenRegularFile(path, &size, why));
    if (!file)
        return Comparison::Unreadable;
    // 54 bytes cover both BMP headers (14 + 40), the longest head needed here. A shorter file is
    // no error: `got` tells each branch below whether the bytes it looks at were really read.
    uint8_t head[54] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get())) {
        *why = std::strerror(errno);
        return Comparison::Unreadable;
    }
    if (got >= 24 && std::memcmp(head, kPngSignature, 8) == 0)
        return ComparePng(file.get(), size, head, picture, why);
    if (got >= 54 && head[0] == 'B' && head[1] == 'M')
        return CompareBmp(file.get(), size, head, picture, why);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return CompareJpeg(file.get(), size, picture, options, why);
    *why = "it is not a PNG, BMP or JPEG file";
    // Differs and not Unreadable: the file could be read, it just holds no picture of a known
    // kind.
    return Comparison::Differs;
}

AviFrames::~AviFrames() {
    if (file)
        std::fclose(file);
}

namespace {

// A chunk's name: four printable characters. Anything else is no chunk of a RIFF file.
bool IsChunkName(const uint8_t *name) {
    // The space, 0x20, has to pass, since names shorter than four letters are padded with it. Zero
    // bytes fail, so a run of zeros is not walked as a row of empty chunks.
    for (int i = 0; i < 4; ++i)
        if (name[i] < 0x20 || name[i] > 0x7E)
            return false;
    return true;
}

// Chunks between two frames that are not frames (indexes, padding): the command writes a few;
// a file with more is not worth walking.
constexpr uint32_t kMostOtherChunks = 4096;
// The header list: avih, strl (strh, strf, indx), odml; a list larger than this is not a header.
constexpr uint32_t kMostHeaderBytes = 1 << 20;

} // namespace

// On Same the stream stands just behind the header list, which is where NextFrameChunk takes up
// the walk. Call it once per object, as the stream is stored without closing an earlier one.
Comparison AviFrames::Open(const std::string &path, uint32_t clipWidth, uint32_t clipHeight,
                           std::string *why) {
    width = clipWidth;
    height = clipHeight;
    file = OpenRegularFile(path, &fileSize, why);
    if (!file)
        return Comparison::Unreadable;
    uint8_t head[24];
    if (std::fread(head, 1, 24, file) != 24 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "AVI ", 4) != 0) {
        *why = "it is not an AVI file";
        return Comparison::Differs;
    }
    // The list's size counts its 4-byte type "hdrl", which is already in `head`. The body starts
    // at byte 20, and hdrlSize - 4 bytes of it are still to be read.
    const uint32_t hdrlSize = Get32(head + 16);
    if (std::memcmp(head + 12, "LIST", 4) != 0 || std::memcmp(head + 20, "hdrl", 4) != 0 ||
        hdrlSize < 4 || hdrlSize > kMostHeaderBytes || 20 + uint64_t(hdrlSize) > fileSize) {
        *why = "its AVI header is damaged";
        return Comparison::Unreadable;
    }
    std::vector<uint8_t> header(hdrlSize - 4);
    if (std::fread(header.data(), 1, header.size(), file) != header.size()) {
        *why = "its AVI header is damaged";
        return Comparison::Unreadable;
    }
    // The video stream's format: strf's BITMAPINFOHEADER, found by its name in the header list.
    const uint8_t *strf = nullptr;
    // Steps byte by byte instead of following the nested lists. The loop bound keeps the name, the
    // size and the 40 header bytes inside the buffer, so the fixed offsets read below stay in
    // range.
    for (size_t at = 0; at + 8 + 40 <= header.size(); ++at)
        if (std::memcmp(header.data() + at, "strf", 4) == 0 &&
            Get32(header.data() + at + 4) >= 40) {
            strf = header.data() + at + 8;
            break;
        }
    if (!strf) {
        *why = "its AVI header names no picture format";
        return Comparison::Unreadable;
    }
    const int32_t frameWidth = static_cast<int32_t>(Get32(strf + 4));
    const int32_t frameHeight = static_cast<int32_t>(Get32(strf + 8));
    const uint32_t bits = Get16(strf + 14), compression = Get32(strf + 16);
    if (compression != 0) {
        *why = "its frames are compressed, so they cannot be compared to the picture";
        return Comparison::Differs;
    }
    if (bits != 24) {
        *why = "its frames hold " + std::to_string(bits) + "-bit pixels";
        return Comparison::Differs;
    }
    // The size is compared without the sign, so a top-down file of the right size gets the more
    // exact message about its row order further down.
    const uint32_t rows = uint32_t(frameHeight < 0 ? -int64_t(frameHeight) : frameHeight);
    if (frameWidth < 0 || uint32_t(frameWidth) != width || rows != height) {
        *why =
            "its frames are " + Size(uint32_t(frameWidth), rows) + ", not " + Size(width, height);
        return Comparison::Differs;
    }
    // NextFrameIs compares rows in stored order with a picture that has its bottom row first, so a
    // top-down file could not match row for row.
    if (frameHeight < 0) {
        *why = "its frames hold the top row first";
        return Comparison::Differs;
    }
    return Comparison::Same;
}

// On true the stream stands at the first byte of the frame's data, and the caller must read
// exactly that frame before the next call. A plain end of the file returns false without setting
// `damaged`.
bool AviFrames::NextFrameChunk(uint32_t *size, std::string *why) {
    // Chunks one after the other; RIFF and LIST chunks are entered (their 4-byte type skipped),
    // so that the frames of every segment's movi list come in order, and other chunks skipped.
    uint8_t head[8];
    for (uint32_t others = 0; others < kMostOtherChunks; ++others) {
        const uint64_t at = Tell(file);
        if (std::fread(head, 1, 8, file) != 8)
            break;
        const uint32_t chunkSize = Get32(head + 4);
        // The sum is made in 64 bits, so a claimed size near 4 GiB cannot wrap round and pass.
        if (!IsChunkName(head) || at + 8 + uint64_t(chunkSize) > fileSize + 1) {
            damaged = true;
            *why = "its chunks are damaged at byte " + std::to_string(at);
            return false;
        }
        // Only the type is read, so the next round finds the first chunk inside the list. Entered
        // lists count towards kMostOtherChunks too.
        if (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "LIST", 4) == 0) {
            uint8_t type[4];
            if (std::fread(type, 1, 4, file) != 4)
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
        // Chunks start at even offsets: one at byte 100 with 5 bytes of data is followed by the
        // next at 100 + 8 + 5 + 1 = 114.
        if (SeekTo(file, at + 8 + chunkSize + (chunkSize & 1u)) != 0)
            break;
    }
    if (std::ferror(file)) {
        damaged = true;
        *why = std::strerror(errno);
        return false;
    }
    // Neither an error nor the end of the file stopped the walk, so bytes remain that were not
    // looked at. That must not pass for a file that simply has no more frames.
    if (!std::feof(file) && Tell(file) < fileSize) {
        damaged = true;
        *why = "it holds more than " + std::to_string(kMostOtherChunks) +
               " chunks that are not frames after frame " + std::to_string(compared);
        return false;
    }
    *why = "it holds " + std::to_string(compared) + " frames, fewer than the clip";
    return false;
}

// A false result ends the comparison: the stream may then stand anywhere, and the frame is not
// counted.
bool AviFrames::NextFrameIs(const uint8_t *bgr, std::string *why) {
    uint32_t size = 0;
    if (!file || !NextFrameChunk(&size, why))
        return false;
    // Frames in the file have padded rows, `bgr` has none: at a width of 5, `row` is 15 and
    // `stride` 16. The size check that follows also bounds the buffer, and the padding bytes are
    // left out of the comparison.
    const size_t row = size_t(width) * 3, stride = (row + 3) & ~size_t(3);
    if (size != stride * height) {
        *why = "its frame " + std::to_string(compared + 1) + " is not of " + Size(width, height);
        return false;
    }
    std::vector<uint8_t> frame(size);
    if (std::fread(frame.data(), 1, size, file) != size) {
        damaged = std::ferror(file) != 0;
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
    // Counts matching frames only, so `compared` + 1 in the messages above is the number, from
    // one, of the frame at hand.
    ++compared;
    return true;
}

// Looks by moving on: if a frame is found, its chunk header has been consumed, so NextFrameIs must
// not be called afterwards. It is also true when the walk stops at damage, so ask Unreadable() as
// well.
bool AviFrames::AtEnd() {
    uint32_t size = 0;
    std::string ignored;
    return !file || !NextFrameChunk(&size, &ignored);
}

} // namespace quvira::tools
