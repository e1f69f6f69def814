// SPDX-License-Identifier: MIT
// BMP, PNG and JPEG files of 24-bit pictures in the camera library's layout.
#include "tools/image_file.h"
#include "tools/jpeg_encoder.h"
#include "tools/little_endian.h"
#include "tools/output_file.h"
#include "tools/system.h"

#include "text/names.h"

#include <png.h>
#ifdef PNG_LIBPNG_VER_STRING
#include <zlib.h> // the deflate strategy libpng is given
#endif

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace quvira::tools {

namespace {

constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;
// Pictures larger than this on either side are refused when read: a guard against headers that
// would make us allocate gigabytes.
constexpr uint32_t kLargestSide = 16384;

uint32_t PaddedRow(uint32_t bytes) { return (bytes + 3u) & ~3u; }

std::string SystemError() { return std::strerror(errno); }

} // namespace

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

const char *FormatExtension(PictureFormat format) {
    switch (format) {
    case PictureFormat::Png:
        return "png";
    case PictureFormat::Bmp:
        return "bmp";
    case PictureFormat::Jpeg:
        break;
    }
    return "jpg";
}

std::vector<uint8_t> EncodeBmp(const Picture &picture) {
    const uint32_t rowBytes = picture.width * 3;
    const uint32_t stride = PaddedRow(rowBytes);
    const uint32_t imageSize = stride * picture.height;
    std::vector<uint8_t> out;
    out.reserve(kBmpFileHeaderSize + kBmpInfoHeaderSize + imageSize);
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    Put32(out, kBmpFileHeaderSize + kBmpInfoHeaderSize + imageSize);
    Put32(out, 0);
    Put32(out, kBmpFileHeaderSize + kBmpInfoHeaderSize);
    // BITMAPINFOHEADER: a positive height means bottom row first, as the library writes it.
    Put32(out, kBmpInfoHeaderSize);
    Put32(out, picture.width);
    Put32(out, picture.height);
    Put16(out, 1);  // planes
    Put16(out, 24); // bits per pixel
    Put32(out, 0);  // BI_RGB, uncompressed
    Put32(out, imageSize);
    Put32(out, 2835); // 72 dots per inch, in dots per metre
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t *row = picture.bgr.data() + size_t(y) * rowBytes;
        out.insert(out.end(), row, row + rowBytes);
        out.insert(out.end(), stride - rowBytes, 0);
    }
    return out;
}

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
    if (width <= 0 || absHeight == 0 || width > int32_t(kLargestSide) || absHeight > kLargestSide) {
        *error = "BMP size " + std::to_string(width) + "x" + std::to_string(height) +
                 " is not supported";
        return false;
    }
    const uint32_t bytesPerPixel = bits / 8;
    const uint64_t stride = PaddedRow(uint32_t(width) * bytesPerPixel);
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
        const uint8_t *src = bytes.data() + pixelOffset + stride * fileRow;
        uint8_t *dst = picture->bgr.data() + size_t(y) * picture->width * 3;
        for (uint32_t x = 0; x < picture->width; ++x)
            std::memcpy(dst + x * 3, src + x * bytesPerPixel, 3);
    }
    return true;
}

#ifdef PNG_LIBPNG_VER_STRING
namespace {

// libpng's write callbacks into a byte vector, and its error callback out of the encoder.
struct PngSink {
    std::vector<uint8_t> *bytes;
    std::string why;
};

void PngWriteBytes(png_structp png, png_bytep data, png_size_t size) {
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    sink->bytes->insert(sink->bytes->end(), data, data + size);
}

void PngFlush(png_structp) {}

void PngError(png_structp png, png_const_charp message) {
    static_cast<PngSink *>(png_get_error_ptr(png))->why = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// How libpng filters and deflates a picture.
struct PngSettings {
    int filter;
    int level;
    int strategy;
};

// Measured on 640 x 480 stills the camera made of photographs: libpng's defaults (level 6, every
// filter tried on every row) take about nine times as long as the Average filter on every row
// with level 1 deflate restricted to runs (Z_RLE), whose files are about 2 % larger. Such
// pictures carry the sensor's fine noise, which long-distance matches hardly find; the Average
// predictor leaves small residuals that Huffman codes pack well, and runs still catch flat areas.
constexpr PngSettings kFastPng = {PNG_FILTER_AVG, 1, Z_RLE};
// Pictures that compress to less than an eighth (flat, drawn or synthetic scenes, like the demo
// camera's) are encoded again with full matching and the Paeth filter: their files would
// otherwise be several times larger, and they are quick to compress.
constexpr PngSettings kSmallPng = {PNG_FILTER_PAETH, 6, Z_DEFAULT_STRATEGY};
constexpr size_t kSecondPassFraction = 8;

// libpng's own interface, for the compression settings its simplified one does not offer.
bool EncodePngWith(const Picture &picture, const PngSettings &settings, std::vector<uint8_t> *bytes,
                   std::string *error) {
    PngSink sink{bytes, ""};
    bytes->clear();
    // Room for a picture that hardly compresses, so that the buffer is not copied as it grows.
    bytes->reserve(picture.bgr.size() + picture.bgr.size() / 64 + 4096);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory for the PNG encoder";
        return false;
    }
    // Locals that live across setjmp are not changed after it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = sink.why.empty() ? "PNG encoding failed" : sink.why;
        return false;
    }
    png_set_write_fn(png, &sink, PngWriteBytes, PngFlush);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filter);
    png_set_compression_level(png, settings.level);
    png_set_compression_strategy(png, settings.strategy);
    png_write_info(png, info);
    png_set_bgr(png);
    // The library's buffer holds the bottom row first; PNG stores the top row first.
    const size_t rowBytes = size_t(picture.width) * 3;
    for (uint32_t y = picture.height; y-- > 0;)
        png_write_row(png, const_cast<png_bytep>(picture.bgr.data() + y * rowBytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool EncodePngBytes(const Picture &picture, std::vector<uint8_t> *bytes, std::string *error) {
    if (!EncodePngWith(picture, kFastPng, bytes, error))
        return false;
    if (bytes->size() >= picture.bgr.size() / kSecondPassFraction)
        return true;
    return EncodePngWith(picture, kSmallPng, bytes, error);
}

} // namespace
#endif

bool EncodePicture(const Picture &picture, PictureFormat format, const EncodeOptions &options,
                   std::vector<uint8_t> *bytes, std::string *error) {
    switch (format) {
    case PictureFormat::Bmp:
        *bytes = EncodeBmp(picture);
        return true;
    case PictureFormat::Jpeg:
        return EncodeJpeg(picture, options.jpegQuality, bytes, error);
    case PictureFormat::Png:
        break;
    }
#ifdef PNG_LIBPNG_VER_STRING
    return EncodePngBytes(picture, bytes, error);
#else
    (void)bytes;
    *error = "PNG encoding into memory is not available in this build";
    return false;
#endif
}

bool WritePng(std::FILE *file, const Picture &picture, std::string *error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_BGR;
    // A negative row stride tells libpng that the buffer holds the bottom row first.
    const png_int_32 stride = -static_cast<png_int_32>(picture.width * 3);
    errno = 0;
    if (png_image_write_to_stdio(&image, file, 0, picture.bgr.data(), stride, nullptr) != 0)
        return true;
    // libpng names its own failures; a failed write of the stream leaves errno.
    *error = errno ? std::strerror(errno) : image.message;
    return false;
}

bool ReadPng(const std::string &path, Picture *picture, std::string *error) {
    uint64_t size = 0;
    std::FILE *file = OpenRegularFile(path, &size, error);
    if (!file)
        return false;
    const bool read = ReadPngFrom(file, picture, error);
    std::fclose(file);
    return read;
}

bool ReadPngFrom(std::FILE *file, Picture *picture, std::string *error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file)) {
        *error = image.message;
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > kLargestSide ||
        image.height > kLargestSide) {
        png_image_free(&image);
        *error = "PNG size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 " is not supported";
        return false;
    }
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // Transparent pictures are laid over black.
    png_color black = {0, 0, 0};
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

bool ReadPictureFile(const std::string &path, Picture *picture, std::string *error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error))
        return false;
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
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

bool WritePictureFile(const std::string &path, const Picture &picture, PictureFormat format,
                      bool replace, std::string *error, bool *nameTaken) {
    return WritePictureFile(path, picture, format, EncodeOptions{}, replace, error, nameTaken);
}

bool WritePictureFile(const std::string &path, const Picture &picture, PictureFormat format,
                      const EncodeOptions &options, bool replace, std::string *error,
                      bool *nameTaken) {
    if (nameTaken)
        *nameTaken = false;
    // Encoded before the file is made, so that a picture that cannot be encoded leaves nothing.
    // The buffer stays with the thread: a pull's worker encodes picture after picture into the
    // same memory instead of asking the system for fresh pages each time.
    thread_local std::vector<uint8_t> bytes;
    bytes.clear();
    std::string why;
#ifndef PNG_LIBPNG_VER_STRING
    // libpng's simplified interface alone (the Windows build) writes PNG files to the stream.
    const bool toStream = format == PictureFormat::Png;
#else
    const bool toStream = false;
#endif
    if (!toStream && !EncodePicture(picture, format, options, &bytes, &why)) {
        *error = "cannot write " + text::QuotedName(path) + ": " + why;
        return false;
    }
    OutputFile out;
    if (!out.Open(path, error))
        return false;
    bool written;
    if (toStream) {
        written = WritePng(out.Stream(), picture, &why);
    } else {
        written = std::fwrite(bytes.data(), 1, bytes.size(), out.Stream()) == bytes.size();
        if (!written)
            why = SystemError();
    }
    if (!written) {
        *error = "cannot write " + text::QuotedName(path) + ": " + why;
        return false;
    }
    if (out.Commit(replace, error))
        return true;
    if (nameTaken)
        *nameTaken = out.NameTaken();
    return false;
}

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
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    const std::string readError = failed ? SystemError() : "";
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + text::QuotedName(path) + ": " + readError;
        return false;
    }
    return true;
}

} // namespace quvira::tools
