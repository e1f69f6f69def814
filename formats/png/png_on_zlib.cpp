// SPDX-License-Identifier: MIT
// PNG files on zlib behind the libpng interface of png.h.
#include "png.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Writes 8-bit BGR pictures as RGB PNG files and reads PNG files back as BGR, with zlib doing the
// packing and checksums. The three write functions share one encoder that builds the whole file in
// memory before any of it is handed out. Reading takes two calls: the begin step parses the chunks
// into a png_control hung on image->opaque, and the finish step inflates, unfilters and converts
// the pixels, then frees it. Between the two the caller sets image->format to PNG_FORMAT_BGR, and
// a caller that stops early or gets a failure from the finish step releases the control with
// png_image_free.
struct png_control {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    std::vector<uint8_t> palette;      // RGB triples
    std::vector<uint8_t> paletteAlpha; // tRNS of a palette picture
    std::vector<uint8_t> data;         // the concatenated IDAT chunks
};

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Returns 0, the failure value of the interface, so that a caller can report and leave in one
// statement. Text longer than the message field is cut to fit, with its terminator kept.
int Fail(png_imagep image, const char *message) {
    std::snprintf(image->message, sizeof image->message, "%s", message);
    image->warning_or_error = 2;
    return 0;
}

// Most significant byte first, as PNG stores its integers: 640 (0x280) becomes 00 00 02 80. The
// shift has to be signed, since the loop ends when it reaches -8.
void Put32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The length field counts the body alone while the CRC covers type and body, so start is taken
// after the length has been written. A chunk is thus 12 bytes longer than its body, and an empty
// body is valid.
void PutChunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &body) {
    Put32(out, static_cast<uint32_t>(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Samples per pixel. The 0 for an unknown colour type is what makes the begin step refuse the
// file, so the finish step can treat its default case as the palette type.
int Channels(int colorType) {
    switch (colorType) {
    case 0:
        return 1;
    case 2:
        return 3;
    case 3:
        return 1;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. With 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then b,
// or the decoded bytes differ from what the encoder meant.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

} // namespace

namespace {

// The PNG file of an 8-bit BGR picture: unfiltered rows deflated at level 6.
int EncodeBgr(png_imagep image, const void *buffer, png_int_32 row_stride, const char *caller,
              std::vector<uint8_t> *out) {
    if (!image || !buffer || image->format != PNG_FORMAT_BGR || image->width == 0 ||
        image->height == 0)
        return Fail(image, (std::string(caller) + ": unsupported picture").c_str());
    const uint32_t width = image->width, height = image->height;
    // The stride counts bytes, and 0 means rows packed without padding: 96 bytes for a width of
    // 32.
    const long stride = row_stride == 0 ? long(width) * 3 : long(row_stride);
    const uint8_t *pixels = static_cast<const uint8_t *>(buffer);
    // A negative stride: the buffer holds the bottom row first.
    const uint8_t *top = stride < 0 ? pixels + size_t(-stride) * (height - 1) : pixels;
    // Each row takes one filter byte and three bytes per pixel, so a 32 x 24 picture gives 24 * 97
    // = 2328 bytes.
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (width * 3 + 1));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = top + stride * long(y);
        raw.push_back(0); // no filter
        for (uint32_t x = 0; x < width; ++x) {
            // The source holds blue, green, red and PNG wants red first, hence the offsets 2, 1,
            // 0.
            raw.push_back(row[3 * x + 2]);
            raw.push_back(row[3 * x + 1]);
            raw.push_back(row[3 * x]);
        }
    }
    // compressBound gives the worst case, so incompressible pixels still fit. compress2 then
    // replaces packedSize with the real length, to which the vector is cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK)
        return Fail(image, (std::string(caller) + ": compression failed").c_str());
    packed.resize(packedSize);

    out->assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    Put32(header, width);
    Put32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, not interlaced
    PutChunk(*out, "IHDR", header);
    PutChunk(*out, "IDAT", packed);
    PutChunk(*out, "IEND", {});
    return 1;
}

} // namespace

// Leaves the stream open, since it belongs to the caller. A refused picture writes no bytes,
// because encoding finishes before the first fwrite.
extern "C" int png_image_write_to_stdio(png_imagep image, FILE *file, int, const void *buffer,
                                        png_int_32 row_stride, const void *) {
    std::vector<uint8_t> out;
    if (!file)
        return Fail(image, "png_image_write_to_stdio: unsupported picture");
    if (!EncodeBgr(image, buffer, row_stride, "png_image_write_to_stdio", &out))
        return 0;
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size())
        return Fail(image, "png_image_write_to_stdio: write failed");
    return 1;
}

// A buffer that is too small still returns 1 with nothing copied, so the caller must compare the
// returned size with its capacity. Asking for the size alone costs a full encoding.
extern "C" int png_image_write_to_memory(png_imagep image, void *memory,
                                         png_alloc_size_t *memory_bytes, int, const void *buffer,
                                         png_int_32 row_stride, const void *) {
    std::vector<uint8_t> out;
    if (!memory_bytes)
        return Fail(image, "png_image_write_to_memory: no size");
    if (!EncodeBgr(image, buffer, row_stride, "png_image_write_to_memory", &out))
        return 0;
    if (memory && out.size() <= *memory_bytes)
        std::memcpy(memory, out.data(), out.size());
    *memory_bytes = out.size();
    return 1;
}

extern "C" int png_image_write_to_file(png_imagep image, const char *file, int convert_to_8bit,
                                       const void *buffer, png_int_32 row_stride,
                                       const void *colormap) {
    if (!image || !file)
        return Fail(image, "png_image_write_to_file: no file");
    FILE *f = std::fopen(file, "wb");
    if (!f)
        return Fail(image, "png_image_write_to_file: open failed");
    const int written =
        png_image_write_to_stdio(image, f, convert_to_8bit, buffer, row_stride, colormap);
    // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
    // The close runs in either case, and an earlier failure keeps its own message.
    if (std::fclose(f) != 0 && written)
        return Fail(image, "png_image_write_to_file: write failed");
    return written;
}

extern "C" int png_image_begin_read_from_file(png_imagep image, const char *file_name) {
    if (!image || !file_name)
        return 0;
    FILE *f = std::fopen(file_name, "rb");
    if (!f)
        return Fail(image, "png_image_begin_read_from_file: open failed");
    // The file can be closed straight after this call, as everything needed later is copied into
    // the control.
    const int begun = png_image_begin_read_from_stdio(image, f);
    std::fclose(f);
    return begun;
}

extern "C" int png_image_begin_read_from_stdio(png_imagep image, FILE *f) {
    if (!image || !f)
        return 0;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return Fail(image, "Not a PNG file");

    // Until it is attached to the image the control belongs to this function, so each refusal
    // below has to delete it first.
    auto control = new png_control;
    bool sawHeader = false, sawEnd = false;
    size_t at = 8;
    // Twelve bytes are the smallest chunk: length, type and CRC. This condition also keeps the
    // subtraction in the length check from wrapping below zero. Bytes after IEND are not looked
    // at.
    while (at + 12 <= bytes.size() && !sawEnd) {
        const uint32_t length = Get32(&bytes[at]);
        if (length > bytes.size() - at - 12) {
            delete control;
            return Fail(image, "PNG chunk runs past the end of the file");
        }
        const char *type = reinterpret_cast<const char *>(&bytes[at + 4]);
        const uint8_t *body = &bytes[at + 8];
        // The length check above guarantees that the four CRC bytes after the body lie inside the
        // file.
        if (crc32(0, &bytes[at + 4], length + 4) != Get32(body + length)) {
            delete control;
            return Fail(image, "PNG chunk CRC error");
        }
        // An IHDR of another length matches no branch and is passed over like an unknown chunk;
        // sawHeader then stays false and the file is refused after the loop.
        if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
            control->width = Get32(body);
            control->height = Get32(body + 4);
            control->bitDepth = body[8];
            control->colorType = body[9];
            if (body[10] != 0 || body[11] != 0) {
                delete control;
                return Fail(image, "PNG compression or filter method unknown");
            }
            if (body[12] != 0) {
                delete control;
                return Fail(image, "interlaced PNG files are not supported");
            }
            sawHeader = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            control->palette.assign(body, body + length);
        } else if (std::memcmp(type, "tRNS", 4) == 0 && control->colorType == 3) {
            control->paletteAlpha.assign(body, body + length);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // One zlib stream may be split over several IDAT chunks at any byte, so the bodies are
            // joined before inflating.
            control->data.insert(control->data.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            sawEnd = true;
        }
        at += 12 + length;
    }
    const int bits = control->bitDepth;
    const int channels = Channels(control->colorType);
    // Depths below 8 are accepted only for one-sample pixels. The bit arithmetic in the finish
    // step relies on this, as it finds a sample from x alone.
    const bool depthOk = bits == 8 || bits == 16 ||
                         ((control->colorType == 0 || control->colorType == 3) &&
                          (bits == 1 || bits == 2 || bits == 4));
    if (!sawHeader || !sawEnd || channels == 0 || !depthOk || control->width == 0 ||
        control->height == 0 || (control->colorType == 3 && control->palette.size() < 3)) {
        delete control;
        return Fail(image, "PNG file damaged or of an unsupported kind");
    }
    image->opaque = control;
    image->width = control->width;
    image->height = control->height;
    // Describes what the file holds and never equals PNG_FORMAT_BGR, so the caller must set the
    // format it wants before finishing the read.
    image->format = control->colorType == 0 || control->colorType == 4 ? 0 : PNG_FORMAT_FLAG_COLOR;
    if (control->colorType == 4 || control->colorType == 6 || !control->paletteAlpha.empty())
        image->format |= PNG_FORMAT_FLAG_ALPHA;
    return 1;
}

extern "C" int png_image_finish_read(png_imagep image, const png_color *background, void *buffer,
                                     png_int_32 row_stride, void *) {
    if (!image || !image->opaque || !buffer || image->format != PNG_FORMAT_BGR)
        return Fail(image, "png_image_finish_read: unsupported output");
    png_control &c = *image->opaque;
    const int channels = Channels(c.colorType);
    const size_t bitsPerPixel = size_t(channels) * c.bitDepth;
    // The filters work on whole bytes, so pixels smaller than a byte count as one. At 1 bit and a
    // width of 10, bytesPerPixel is 1 and rowBytes is 2; 16-bit RGB gives 6 bytes per pixel.
    const size_t bytesPerPixel = (bitsPerPixel + 7) / 8;
    const size_t rowBytes = (size_t(c.width) * bitsPerPixel + 7) / 8;
    std::vector<uint8_t> raw((rowBytes + 1) * c.height);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return Fail(image, "png_image_finish_read: zlib failed");
    stream.next_in = c.data.data();
    stream.avail_in = uInt(c.data.size());
    stream.next_out = raw.data();
    stream.avail_out = uInt(raw.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    // The stream must end exactly when the buffer is full, so both too little and too much picture
    // data are refused.
    if (result != Z_STREAM_END || stream.avail_out != 0)
        return Fail(image, "PNG picture data damaged");

    // Undo the row filters in place.
    std::vector<uint8_t> zero(rowBytes, 0);
    // Rows go top down because each filter refers to the already restored bytes of the row above;
    // the first row uses a row of zeros instead. The filter byte sits just before the row, at
    // row[-1].
    for (uint32_t y = 0; y < c.height; ++y) {
        uint8_t *row = &raw[y * (rowBytes + 1) + 1];
        const uint8_t *above = y == 0 ? zero.data() : &raw[(y - 1) * (rowBytes + 1) + 1];
        const int filter = row[-1];
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
            const int b = above[i];
            const int d = i >= bytesPerPixel ? above[i - bytesPerPixel] : 0;
            int add;
            switch (filter) {
            case 0:
                add = 0;
                break;
            case 1:
                add = a;
                break;
            case 2:
                add = b;
                break;
            case 3:
                add = (a + b) / 2;
                break;
            case 4:
                add = Paeth(a, b, d);
                break;
            default:
                return Fail(image, "PNG row filter unknown");
            }
            // The sum wraps modulo 256 as the filters require: 250 + 10 is stored as 4.
            row[i] = static_cast<uint8_t>(row[i] + add);
        }
    }

    const png_color black = {0, 0, 0};
    const png_color &bg = background ? *background : black;
    const long stride = row_stride == 0 ? long(c.width) * 3 : long(row_stride);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    // With a negative stride the top row is the last in the buffer: for -96 and 24 rows it starts
    // at byte 96 * 23 = 2208, and each later row lies 96 bytes lower.
    uint8_t *top = stride < 0 ? out + size_t(-stride) * (c.height - 1) : out;
    const int maxSample = (1 << (c.bitDepth > 8 ? 8 : c.bitDepth)) - 1;
    for (uint32_t y = 0; y < c.height; ++y) {
        const uint8_t *row = &raw[y * (rowBytes + 1) + 1];
        uint8_t *dst = top + stride * long(y);
        for (uint32_t x = 0; x < c.width; ++x) {
            // Sample s of this pixel scaled to 8 bits (16-bit samples keep their high byte).
            auto sample = [&](int s) -> int {
                if (c.bitDepth == 16)
                    return row[(size_t(x) * channels + s) * 2];
                if (c.bitDepth == 8)
                    return row[size_t(x) * channels + s];
                // Samples are packed from the high bits down. At depth 2, pixel 5 starts at bit
                // 10, which is byte 1 shifted right by 8 - 2 - 2 = 4.
                const size_t bit = size_t(x) * c.bitDepth;
                const int value = (row[bit / 8] >> (8 - c.bitDepth - bit % 8)) & maxSample;
                // Palette indexes stay as they are, while grey is stretched to the full range: 1
                // of 3 becomes 85.
                return c.colorType == 3 ? value : value * 255 / maxSample;
            };
            int r, g, b, alpha = 255;
            switch (c.colorType) {
            case 0:
                r = g = b = sample(0);
                break;
            case 4:
                r = g = b = sample(0);
                alpha = sample(1);
                break;
            case 2:
                r = sample(0);
                g = sample(1);
                b = sample(2);
                break;
            case 6:
                r = sample(0);
                g = sample(1);
                b = sample(2);
                alpha = sample(3);
                break;
            default: {
                const size_t index = size_t(sample(0));
                // A palette may have fewer entries than the bit depth can address, so each index
                // is checked. Rows converted before a bad index are already in the caller's
                // buffer.
                if (3 * index + 2 >= c.palette.size())
                    return Fail(image, "PNG palette index out of range");
                r = c.palette[3 * index];
                g = c.palette[3 * index + 1];
                b = c.palette[3 * index + 2];
                // The alpha table may be shorter than the palette; entries beyond it stay opaque.
                if (index < c.paletteAlpha.size())
                    alpha = c.paletteAlpha[index];
            }
            }
            // Adding 127 rounds to nearest: 201 at alpha 128 over 0 gives 25855 / 255 = 101, where
            // plain division would give 100. Alpha 255 returns the value unchanged.
            auto over = [&](int value, int under) {
                return (value * alpha + under * (255 - alpha) + 127) / 255;
            };
            dst[3 * x] = static_cast<uint8_t>(over(b, bg.blue));
            dst[3 * x + 1] = static_cast<uint8_t>(over(g, bg.green));
            dst[3 * x + 2] = static_cast<uint8_t>(over(r, bg.red));
        }
    }
    // A completed read uses up the control, so reading the picture again needs a new begin call.
    png_image_free(image);
    return 1;
}

extern "C" void png_image_free(png_imagep image) {
    if (!image)
        return;
    delete image->opaque;
    // Clearing the pointer lets a later call, such as one after a successful read, delete null,
    // which does nothing.
    image->opaque = nullptr;
}
