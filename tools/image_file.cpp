// SPDX-License-Identifier: MIT
// The quvira command's picture files: BMP and PNG files read, new PNG, BMP and JPEG files
// written.
#include "tools/image_file.h"
#include "tools/output_file.h"
#include "tools/system.h"

#include "formats/jpeg_encoder.h"
#include "formats/little_endian.h"
#include "text/names.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quvira::tools {

namespace {

using formats::Get16;
using formats::Get32;

constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;
// Pictures larger than this on either side are refused when read: a guard against headers that
// would make us allocate gigabytes.
constexpr uint32_t kLargestSide = 16384;

// Rounds up to a multiple of 4: 15 becomes 16, and 16 stays 16. The side limit keeps the argument
// at 65536 or less, far from overflow.
uint32_t PaddedRow(uint32_t bytes) { return (bytes + 3u) & ~3u; }

// Reads errno, so call it before any other library call that may change it.
std::string SystemError() { return std::strerror(errno); }

} // namespace

// Matches the exact lower-case words, so "PNG" and "jpg" are refused. `format` is left untouched
// on failure.
bool ParsePictureFormat(const std::string &text, PictureFormat *format) {
    if (text == "png")
        *format = PictureFormat::Png;
    else if (text == "bmp")
        *format = PictureFormat::Bmp;
    else if (text == "jpeg")
        *format = PictureFormat::Jpeg;
    else
        return false;
    return true;
}

// Checks every header field before the picture is touched, so a refused file leaves `picture` as
// it was.
bool DecodeBmp(const std::vector<uint8_t> &bytes, Picture *picture, std::string *error) {
    if (bytes.size() < kBmpFileHeaderSize + kBmpInfoHeaderSize || bytes[0] != 'B' ||
        bytes[1] != 'M') {
        *error = "not a BMP file";
        return false;
    }
    const uint8_t *info = bytes.data() + kBmpFileHeaderSize;
    const uint32_t pixelOffset = Get32(bytes.data() + 10);
    const uint32_t headerSize = Get32(info);
    const int32_t width = static_cast<int32_t>(Get32(info + 4));
    const int32_t height = static_cast<int32_t>(Get32(info + 8));
    const uint32_t bits = Get16(info + 14);
    const uint32_t compression = Get32(info + 16);
    // Longer headers are accepted, because their first 40 bytes hold the same fields and the
    // pixels are found through `pixelOffset`, not by the header's length.
    if (headerSize < kBmpInfoHeaderSize) {
        *error = "BMP header of " + std::to_string(headerSize) + " bytes is not supported";
        return false;
    }
    if (bits != 24 && bits != 32) {
        *error = "BMP of " + std::to_string(bits) + " bits per pixel is not supported (24 or 32)";
        return false;
    }
    if (compression != 0) {
        *error = "compressed BMP is not supported";
        return false;
    }
    const int64_t absHeight = height < 0 ? -int64_t(height) : height;
    // Comes before the stride and the allocation, which rely on it: 16384 x 16384 x 3 is about 805
    // million bytes at most.
    if (width <= 0 || absHeight == 0 || width > int32_t(kLargestSide) || absHeight > kLargestSide) {
        *error = "BMP size " + std::to_string(width) + "x" + std::to_string(height) +
                 " is not supported";
        return false;
    }
    const uint32_t bytesPerPixel = bits / 8;
    const uint64_t stride = PaddedRow(uint32_t(width) * bytesPerPixel);
    // The offset is tested first so that the subtraction cannot wrap below zero. The last row must
    // be there with its padding.
    if (pixelOffset > bytes.size() || bytes.size() - pixelOffset < stride * uint64_t(absHeight)) {
        *error = "BMP pixel array is truncated";
        return false;
    }
    picture->width = uint32_t(width);
    picture->height = uint32_t(absHeight);
    picture->bgr.assign(size_t(width) * size_t(absHeight) * 3, 0);
    for (uint32_t y = 0; y < picture->height; ++y) {
        // Our layout is bottom row first; a negative height stores the top row first.
        const uint32_t fileRow = height < 0 ? picture->height - 1 - y : y;
        // Source rows are `stride` bytes apart, destination rows are packed without padding. With
        // a height of -4, y = 0 takes file row 3, the bottom one.
        const uint8_t *src = bytes.data() + pixelOffset + stride * fileRow;
        uint8_t *dst = picture->bgr.data() + size_t(y) * picture->width * 3;
        // Copies blue, green and red; the fourth byte of a 32-bit pixel is skipped.
        for (uint32_t x = 0; x < picture->width; ++x)
            std::memcpy(dst + x * 3, src + x * bytesPerPixel, 3);
    }
    return true;
}

// Owns the stream and closes it whether or not decoding succeeds; ReadPngFrom leaves it open for
// its caller.
bool ReadPng(const std::string &path, Picture *picture, std::string *error) {
    uint64_t size = 0;
    std::FILE *file = OpenRegularFile(path, &size, error);
    if (!file)
        return false;
    const bool read = ReadPngFrom(file, picture, error);
    std::fclose(file);
    return read;
}

// Uses libpng's simplified interface: begin reads the header, finish the pixels. `picture` is
// assigned only once both have succeeded.
bool ReadPngFrom(std::FILE *file, Picture *picture, std::string *error) {
    png_image image;
    // libpng requires the structure to be zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file)) {
        *error = image.message;
        return false;
    }
    // Only the header has been read so far, so an oversized picture is refused before memory is
    // taken for its pixels.
    if (image.width == 0 || image.height == 0 || image.width > kLargestSide ||
        image.height > kLargestSide) {
        // Frees what libpng holds between begin and finish. The plain width and height fields
        // remain usable for the message.
        png_image_free(&image);
        *error = "PNG size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 " is not supported";
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it. The format
    // makes libpng convert palettes, grey and 16-bit samples to 8-bit BGR.
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // Transparent pictures are laid over black.
    png_color black = {0, 0, 0};
    // A negative stride makes libpng store the bottom row first, as Picture wants it. At 640
    // pixels it is -1920, and the top row lands at the end of the buffer. The cast comes before
    // the minus because the width is unsigned.
    const png_int_32 stride = -static_cast<png_int_32>(image.width * 3);
    if (!png_image_finish_read(&image, &black, pixels.data(), stride, nullptr)) {
        *error = image.message;
        png_image_free(&image);
        return false;
    }
    picture->width = image.width;
    picture->height = image.height;
    picture->bgr = std::move(pixels);
    return true;
}

// The kind is decided by the leading bytes, never by the name. BMP and JPEG are decoded from
// `bytes`; a PNG is opened again by its path and read through libpng.
bool ReadPictureFile(const std::string &path, Picture *picture, std::string *error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error))
        return false;
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The decoders' messages carry no file name, so they are gathered here and the name is put in
    // front once. ReadWholeFile names the file itself.
    std::string why;
    bool ok;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0)
        ok = ReadPng(path, picture, &why);
    else if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        ok = DecodeBmp(bytes, picture, &why);
    else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        ok = DecodeJpeg(bytes, kLargestSide, picture, &why);
    else {
        ok = false;
        why = "not a PNG, BMP or JPEG file";
    }
    if (!ok)
        *error = text::QuotedName(path) + ": " + why;
    return ok;
}

// The form without options encodes with the defaults of EncodeOptions.
bool WritePictureFile(const std::string &path, const Picture &picture, PictureFormat format,
                      bool replace, std::string *error, bool *nameTaken) {
    return WritePictureFile(path, picture, format, EncodeOptions{}, replace, error, nameTaken);
}

bool WritePictureFile(const std::string &path, const Picture &picture, PictureFormat format,
                      const EncodeOptions &options, bool replace, std::string *error,
                      bool *nameTaken) {
    // Cleared first, so that a failure to encode, open or write is not taken for a name that was
    // in use.
    if (nameTaken)
        *nameTaken = false;
    // Encoded before the file is made, so that a picture that cannot be encoded leaves nothing.
    // The buffer stays with the thread: a pull's worker encodes picture after picture into the
    // same memory instead of asking the system for fresh pages each time.
    thread_local std::vector<uint8_t> bytes;
    // Still holds this thread's previous picture. clear() drops the contents but keeps the memory
    // for the next one.
    bytes.clear();
    std::string why;
    if (!EncodePicture(picture, format, options, &bytes, &why)) {
        *error = "cannot write " + text::QuotedName(path) + ": " + why;
        return false;
    }
    OutputFile out;
    if (!out.Open(path, error))
        return false;
    // All bytes must be written before Commit, so a failed write returns without the file being
    // given its final name.
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.Stream()) != bytes.size()) {
        *error = "cannot write " + text::QuotedName(path) + ": " + SystemError();
        return false;
    }
    if (out.Commit(replace, error))
        return true;
    if (nameTaken)
        *nameTaken = out.NameTaken();
    return false;
}

// `bytes` is left alone if the file cannot be opened, but may hold part of the contents after a
// read error, so use it only on true.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
    // Say what stands there instead of a file; reading a FIFO would also wait forever.
    const std::string notRegular = text::WhyNotRegularFile(path);
    if (!notRegular.empty()) {
        *error = text::QuotedName(path) + " " + notRegular +
                 (notRegular == "does not exist" ? "" : ", not a file that can be read");
        return false;
    }
    // Judged again on the opened file: a FIFO put at the name meanwhile is not waited on.
    uint64_t size = 0;
    std::string why;
    std::FILE *file = OpenRegularFile(path, &size, &why);
    if (!file) {
        *error = "cannot read " + text::QuotedName(path) + ": " + why;
        return false;
    }
    bytes->clear();
    // Reads on to the actual end instead of relying on `size`, so a file that grows or shrinks
    // meanwhile is still taken as it is found.
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    // Kept before fclose, which may itself change errno.
    const std::string readError = failed ? SystemError() : "";
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + text::QuotedName(path) + ": " + readError;
        return false;
    }
    return true;
}

} // namespace quvira::tools
