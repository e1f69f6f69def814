// SPDX-License-Identifier: MIT
// JPEG output: pull's .jpg stills and frames and its Motion-JPEG AVI files read back by
// libjpeg-turbo and ffmpeg at the library's picture size, close to the library's pictures, with
// every frame; and the baseline encoder of builds without libjpeg-turbo, read back by
// libjpeg-turbo as close as libjpeg-turbo's own files.
#include "tests/tools/cli_runner.h"
#include "tests/tools/library_exports.h"
#include "formats/jpeg_encoder.h"

#if __has_include(<turbojpeg.h>)
#include <turbojpeg.h>

#include <cmath>

namespace quvira::tools::testing {
namespace {

using JpegOutput = CliTest;

struct Decoded {
    bool ok = false;
    int width = 0, height = 0, subsampling = -1;
    std::vector<uint8_t> bgr; // bottom row first, as the library delivers pictures
};

Decoded DecodeJpeg(const std::vector<uint8_t> &bytes) {
    Decoded decoded;
    tjhandle handle = tjInitDecompress();
    int colours = 0;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &decoded.width, &decoded.height,
                            &decoded.subsampling, &colours) == 0) {
        decoded.bgr.resize(size_t(decoded.width) * decoded.height * 3);
        decoded.ok =
            tjDecompress2(handle, bytes.data(), bytes.size(), decoded.bgr.data(), decoded.width,
                          decoded.width * 3, decoded.height, TJPF_BGR, TJFLAG_BOTTOMUP) == 0;
    }
    tjDestroy(handle);
    return decoded;
}

// Peak signal to noise ratio of `b` against `a`, in dB, leaving out the outer one-pixel ring
// (the pipeline's grey frame, a hard edge that no JPEG keeps exactly).
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int width, int height) {
    if (a.size() != b.size() || a.size() != size_t(width) * height * 3)
        return 0;
    double squares = 0;
    size_t count = 0;
    for (int y = 1; y + 1 < height; ++y)
        for (size_t i = size_t(y) * width * 3 + 3; i < size_t(y + 1) * width * 3 - 3; ++i) {
            const double d = double(a[i]) - double(b[i]);
            squares += d * d;
            ++count;
        }
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

TEST_F(JpegOutput, StillsFramesAndMotionJpegClipsReadBackAtTheLibrarysPictures) {
    LibraryExports library;
    ASSERT_TRUE(library.Load("sim")) << library.loadError;
    const auto delivered = library.ReadAllStored();
    ASSERT_EQ(delivered.size(), 12u); // six stills and a clip of six frames
    struct Case {
        const char *quality; // nullptr: the default
        int subsampling;
        double leastPsnr; // over every picture, in dB
    };
    const Case cases[] = {
        {nullptr, TJSAMP_444, 33},
        {"60", TJSAMP_420, 22},
    };
    for (const Case &c : cases) {
        const std::string label = c.quality ? std::string("quality ") + c.quality : "default";
        const fs::path out = dir / (c.quality ? c.quality : "default");
        std::vector<std::string> args = {"pull",     "--out", out.string(),
                                         "--format", "jpeg",  "--frames"};
        if (c.quality) {
            args.push_back("--quality");
            args.push_back(c.quality);
        }
        const CliResult result = Quvira(args);
        ASSERT_EQ(result.exitCode, 0) << label << ": " << result.err;
        int frame = 0;
        for (const auto &picture : delivered) {
            frame = picture.clip ? frame + 1 : 0;
            char name[64];
            if (frame)
                std::snprintf(name, sizeof name, "pic-%04d-%04d.jpg", picture.number, frame);
            else
                std::snprintf(name, sizeof name, "pic-%04d.jpg", picture.number);
            const Decoded jpeg = DecodeJpeg(ReadBytes(out / name));
            ASSERT_TRUE(jpeg.ok) << label << ": " << name;
            EXPECT_EQ(size_t(jpeg.width) * jpeg.height * 3, picture.bgr.size()) << name;
            EXPECT_EQ(jpeg.subsampling, c.subsampling) << label << ": " << name;
            EXPECT_GE(Psnr(picture.bgr, jpeg.bgr, jpeg.width, jpeg.height), c.leastPsnr)
                << label << ": " << name;
        }
        // The clip as a Motion-JPEG AVI file: ffprobe counts all six frames, and each frame that
        // ffmpeg takes out of it is the frame file's JPEG to the byte.
        const fs::path avi = out / "pic-0007.avi";
        EXPECT_EQ(ProbeAvi(avi), "160x120x6\n") << label;
        EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                        avi.string() + "'"),
                  "mjpeg\n")
            << label;
        Shell("ffmpeg -v error -i '" + avi.string() + "' -c:v copy -f image2 '" +
              (out / "avi-%04d.jpg").string() + "'");
        for (int n = 1; n <= 6; ++n) {
            char name[64], frameFile[64];
            std::snprintf(name, sizeof name, "avi-%04d.jpg", n);
            std::snprintf(frameFile, sizeof frameFile, "pic-0007-%04d.jpg", n);
            EXPECT_TRUE(ReadBytes(out / name) == ReadBytes(out / frameFile)) << label << ": " << n;
        }
    }
}

TEST_F(JpegOutput, QualityOutsideOneToHundredOrWithoutJpegIsRefused) {
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"pull", "--format", "jpeg", "--quality", "0"}, "--quality"},
        {{"pull", "--format", "jpeg", "--quality", "101"}, "--quality"},
        {{"pull", "--quality", "90"}, "only JPEG files have a quality"},
        {{"live", "--format", "avi", "--quality", "90"}, "only JPEG files have a quality"},
    };
    for (const auto &c : cases) {
        const CliResult result = Quvira(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.args[3];
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_empty(dir)) << c.args[3];
    }
}

// A picture with smooth gradients, edges and fine texture, bottom row first.
Picture TestPicture(uint32_t width, uint32_t height) {
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *pixel = picture.bgr.data() + (size_t(y) * width + x) * 3;
            const bool square = (x / 24 + y / 24) % 2 == 0;
            pixel[0] = uint8_t(x * 255 / width);
            pixel[1] = uint8_t(square ? 200 : 40 + (x * y) % 37);
            pixel[2] = uint8_t(y * 255 / height ^ (x & 8 ? 16 : 0));
        }
    return picture;
}

TEST(BaselineJpeg, LibjpegTurboReadsItAsCloseAsItsOwnFiles) {
    struct Case {
        uint32_t width, height;
        int quality, subsampling;
    };
    // Camera sizes and an odd one whose blocks run past the edges.
    const Case cases[] = {
        {640, 480, 92, TJSAMP_444}, {160, 120, 92, TJSAMP_444}, {160, 120, 50, TJSAMP_420},
        {37, 21, 75, TJSAMP_420},   {37, 21, 100, TJSAMP_444},
    };
    tjhandle compressor = tjInitCompress();
    for (const Case &c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  " quality " + std::to_string(c.quality);
        const Picture picture = TestPicture(c.width, c.height);
        std::vector<uint8_t> ours;
        std::string error;
        ASSERT_TRUE(EncodeBaselineJpeg(picture, c.quality, &ours, &error)) << error;
        const Decoded decoded = DecodeJpeg(ours);
        ASSERT_TRUE(decoded.ok) << label;
        EXPECT_EQ(decoded.width, int(c.width)) << label;
        EXPECT_EQ(decoded.height, int(c.height)) << label;
        EXPECT_EQ(decoded.subsampling, c.subsampling) << label;

        unsigned char *theirs = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(compressor, picture.bgr.data(), int(c.width), int(c.width) * 3,
                              int(c.height), TJPF_BGR, &theirs, &size, c.subsampling, c.quality,
                              TJFLAG_BOTTOMUP),
                  0);
        const Decoded reference = DecodeJpeg(std::vector<uint8_t>(theirs, theirs + size));
        tjFree(theirs);
        const double ourPsnr = Psnr(picture.bgr, decoded.bgr, int(c.width), int(c.height));
        const double theirPsnr = Psnr(picture.bgr, reference.bgr, int(c.width), int(c.height));
        EXPECT_GT(ourPsnr, theirPsnr - 1.0) << label;
        EXPECT_LT(double(ours.size()), double(size) * 1.1) << label;
    }
    tjDestroy(compressor);
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(EncodeBaselineJpeg(Picture{0, 0, {}}, 92, &bytes, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace quvira::tools::testing
#endif
