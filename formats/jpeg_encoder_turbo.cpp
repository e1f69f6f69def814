// SPDX-License-Identifier: MIT
// JPEG files through libjpeg-turbo's TurboJPEG interface.
#include "formats/jpeg_encoder.h"

#include <turbojpeg.h>

namespace quvira::formats {

namespace {

// One compressor per thread, kept for the thread's life: making one costs more than encoding a
// small picture's header.
struct Compressor {
    // Null when the library cannot make a compressor; the destructor then has nothing to destroy
    // and EncodeJpeg reports the failure.
    tjhandle handle = tjInitCompress();
    ~Compressor() {
        if (handle)
            tjDestroy(handle);
    }
};

} // namespace

bool EncodeJpeg(const Picture &picture, int quality, std::vector<uint8_t> *bytes,
                std::string *error) {
    // Made at the thread's first call and reused by its later ones; no two threads share a handle,
    // so no lock is needed.
    thread_local Compressor compressor;
    if (!compressor.handle) {
        *error = "the JPEG encoder cannot start";
        return false;
    }
    // tjCompress2 gets a bare pointer and the dimensions, so a buffer with fewer than three bytes
    // per pixel would be read past its end.
    if (quality < 1 || quality > 100 || picture.width == 0 || picture.height == 0 ||
        picture.bgr.size() < size_t(picture.width) * picture.height * 3) {
        *error = "no picture a JPEG file can hold";
        return false;
    }
    // Quality 90 gives 4:4:4, 89 gives 4:2:0. tjBufSize and tjCompress2 must get the same value,
    // or the buffer may not fit the output.
    const int subsampling = quality >= EncodeOptions::kFullColourQuality ? TJSAMP_444 : TJSAMP_420;
    unsigned long size = tjBufSize(int(picture.width), int(picture.height), subsampling);
    bytes->resize(size);
    unsigned char *out = bytes->data();
    // TJFLAG_NOREALLOC: the buffer is large enough for any picture of this size. The library's
    // buffer holds the bottom row first.
    if (tjCompress2(compressor.handle, picture.bgr.data(), int(picture.width),
                    int(picture.width) * 3, int(picture.height), TJPF_BGR, &out, &size, subsampling,
                    quality, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT) != 0) {
        *error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor.handle);
        return false;
    }
    // `size` went in as the capacity and came back as the length written; without this cut, unused
    // bytes would trail the file.
    bytes->resize(size);
    return true;
}

bool DecodeJpeg(const std::vector<uint8_t> &bytes, uint32_t largestSide, Picture *picture,
                std::string *error) {
    // Lives for this one call, so each return below releases the handle.
    struct Decompressor {
        tjhandle handle = tjInitDecompress();
        ~Decompressor() {
            if (handle)
                tjDestroy(handle);
        }
    } decompressor;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!decompressor.handle ||
        tjDecompressHeader3(decompressor.handle, bytes.data(),
                            static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                            &colourspace) != 0) {
        *error = std::string("JPEG file damaged: ") + tjGetErrorStr2(decompressor.handle);
        return false;
    }
    // Tested before the pixel buffer is allocated, so a small file whose header claims huge
    // dimensions cannot make it large.
    if (width <= 0 || height <= 0 || uint32_t(width) > largestSide ||
        uint32_t(height) > largestSide) {
        *error = "JPEG size " + std::to_string(width) + "x" + std::to_string(height) +
                 " is not supported";
        return false;
    }
    picture->width = uint32_t(width);
    picture->height = uint32_t(height);
    // Zero-filled, so pixels the decoder does not reach stay black. A 640 x 480 picture takes
    // 921600 bytes.
    picture->bgr.assign(size_t(width) * size_t(height) * 3, 0);
    // The library's layout holds the bottom row first.
    if (tjDecompress2(decompressor.handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                      picture->bgr.data(), width, width * 3, height, TJPF_BGR,
                      TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(decompressor.handle) == TJERR_FATAL) {
        *error = std::string("JPEG file damaged: ") + tjGetErrorStr2(decompressor.handle);
        return false;
    }
    // Also reached when decoding ended in a warning rather than a fatal error: the picture then
    // holds what could be decoded.
    return true;
}

} // namespace quvira::formats
