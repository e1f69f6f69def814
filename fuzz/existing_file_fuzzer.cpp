// SPDX-License-Identifier: MIT
// Fuzz target: a file already where pull would write, judged as --skip-existing judges it: a
// PNG, BMP or JPEG file compared with a picture (its headers first, then its pixels or bytes),
// or an AVI file's headers checked against a clip and its frames compared one by one.
//
// Input: one byte that chooses what is judged (bit 0: an AVI file, else a picture file; bits 1-7:
// the JPEG quality the picture is compared at), then the file's bytes.
#include "fuzz/fuzz_support.h"
#include "formats/avi_writer.h"
#include "formats/jpeg_encoder.h"
#include "formats/picture.h"
#include "tools/existing_file.h"

namespace {

using namespace quvira;
using namespace quvira::fuzz;

// Small, so that a file that passes its header checks costs little to decode.
constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 24;
constexpr uint32_t kFrames = 3;

// Frame `n` of a clip of kWidth x kHeight pictures: a gradient that moves with n.
formats::Picture Frame(uint32_t n) {
    formats::Picture picture{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 3)};
    for (size_t i = 0; i < picture.bgr.size(); ++i)
        picture.bgr[i] = static_cast<uint8_t>(i * 7 + n * 31);
    return picture;
}

std::vector<uint8_t> Avi(formats::AviCodec codec, uint32_t frames) {
    formats::AviInMemory memory;
    formats::AviWriter writer;
    std::string error;
    if (!writer.Open(&memory, kWidth, kHeight, 15, codec, &error))
        return {};
    for (uint32_t n = 0; n < frames; ++n) {
        const formats::Picture frame = Frame(n);
        std::vector<uint8_t> jpeg;
        if (codec == formats::AviCodec::Dib)
            writer.AddFrame(frame.bgr.data(), &error);
        else if (formats::EncodeJpeg(frame, 92, &jpeg, &error))
            writer.AddCompressedFrame(jpeg.data(), jpeg.size(), &error);
    }
    if (frames == 0)
        return memory.bytes; // the headers alone, as a file stopped before its first frame
    writer.Finish(&error);
    return memory.bytes;
}

std::vector<std::vector<uint8_t>> Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    auto add = [&seeds](uint8_t selector, const std::vector<uint8_t> &file) {
        std::vector<uint8_t> seed{selector};
        PutBytes(seed, file);
        seeds.push_back(std::move(seed));
    };
    const formats::Picture picture = Frame(0);
    std::vector<uint8_t> png, jpeg;
    std::string error;
    formats::EncodePng(picture, &png, &error);
    formats::EncodeJpeg(picture, 92, &jpeg, &error);
    const uint8_t quality92 = 92 << 1;
    add(0, png);
    add(0, formats::EncodeBmp(picture));
    add(quality92, jpeg);
    // Hostile: a PNG cut short, a BMP of another size, a JPEG of another quality.
    add(0, std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)));
    add(0, formats::EncodeBmp(formats::Picture{kHeight, kWidth, picture.bgr}));
    add(50 << 1, jpeg);
    const std::vector<uint8_t> avi = Avi(formats::AviCodec::Dib, kFrames);
    add(1, avi);
    add(1, Avi(formats::AviCodec::Mjpeg, 2));
    // An AVI file of headers and no frame, one cut inside a frame, zeros, random bytes.
    add(1, Avi(formats::AviCodec::Dib, 0));
    add(1, std::vector<uint8_t>(avi.begin(), avi.begin() + long(avi.size() * 2 / 3)));
    add(1, std::vector<uint8_t>(1024, 0));
    std::vector<uint8_t> random(2048);
    uint32_t state = 12345;
    for (uint8_t &byte : random)
        byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
    add(0, random);
    add(1, random);
    return seeds;
}

// The file the input becomes, one per process.
const InputFile &Input() {
    static const InputFile file("quvira-existing-file-fuzzer", "");
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    WriteSeedsIfAsked(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    Input().Write(data + 1, size - 1);
    std::string why;
    if (data[0] & 1) {
        tools::AviFrames frames;
        const tools::Comparison opened = frames.Open(Input().path, kWidth, kHeight, &why);
        if (opened != tools::Comparison::Same) {
            if (why.empty())
                Finding("an AVI file refused without a reason");
            return 0;
        }
        for (uint32_t n = 0; n < kFrames + 1; ++n) {
            const formats::Picture frame = Frame(n);
            if (!frames.NextFrameIs(frame.bgr.data(), &why)) {
                if (why.empty())
                    Finding("an AVI frame refused without a reason");
                return 0;
            }
        }
        (void)frames.AtEnd();
        return 0;
    }
    formats::EncodeOptions options;
    options.jpegQuality = 1 + (data[0] >> 1) % 100;
    const tools::Comparison held = tools::ComparePictureFile(Input().path, Frame(0), options, &why);
    if (held != tools::Comparison::Same && why.empty())
        Finding("a picture file judged different without a reason");
    return 0;
}
