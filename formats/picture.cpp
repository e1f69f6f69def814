// SPDX-License-Identifier: MIT
// BMP, PNG and JPEG bytes of 24-bit pictures in the camera library's layout.
#include "formats/picture.h"
#include "formats/jpeg_encoder.h"
#include "formats/little_endian.h"

#include <png.h>
#ifdef PNG_LIBPNG_VER_STRING
#include <zlib.h> // the deflate strategy libpng is given
#endif

#include <csetjmp>
#include <cstring>

namespace quvira::formats {

namespace {

constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;

uint32_t PaddedRow(uint32_t bytes) { return (bytes + 3u) & ~3u; }

} // namespace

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

} // namespace

bool EncodePng(const Picture &picture, std::vector<uint8_t> *bytes, std::string *error) {
    if (!EncodePngWith(picture, kFastPng, bytes, error))
        return false;
    if (bytes->size() >= picture.bgr.size() / kSecondPassFraction)
        return true;
    return EncodePngWith(picture, kSmallPng, bytes, error);
}
#else
// libpng's simplified interface alone (formats/png/png_on_zlib.cpp in the Windows build): into a
// buffer large enough for a picture that does not compress at all.
bool EncodePng(const Picture &picture, std::vector<uint8_t> *bytes, std::string *error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_BGR;
    const size_t raw = size_t(picture.height) * (size_t(picture.width) * 3 + 1);
    bytes->resize(raw + raw / 256 + 4096);
    png_alloc_size_t size = bytes->size();
    // A negative row stride tells libpng that the buffer holds the bottom row first.
    const png_int_32 stride = -static_cast<png_int_32>(picture.width * 3);
    if (!png_image_write_to_memory(&image, bytes->data(), &size, 0, picture.bgr.data(), stride,
                                   nullptr) ||
        size > bytes->size()) {
        *error = image.message[0] ? image.message : "PNG encoding failed";
        bytes->clear();
        return false;
    }
    bytes->resize(size);
    return true;
}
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
    return EncodePng(picture, bytes, error);
}

} // namespace quvira::formats
