// SPDX-License-Identifier: MIT
// Existing files are hostile input: each file below stands where pull --skip-existing would
// compare a picture or a clip. None may hang the command, cost more than a second or 50 MB, or be
// taken for the picture; one that cannot be read is named as unreadable.
#include "tools/avi_file.h"
#include "tools/existing_file.h"
#include "tools/image_file.h"

#include "tests/tools/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace quvira::tools {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 160, kHeight = 120;

Picture Scene() {
    Picture picture{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 3)};
    for (size_t i = 0; i < picture.bgr.size(); ++i)
        picture.bgr[i] = uint8_t(i * 7 + i / 480);
    return picture;
}

std::vector<uint8_t> Bytes(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void Write(const fs::path &path, const std::vector<uint8_t> &bytes, uint64_t size = 0) {
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Larger than its bytes: the rest a hole of zeros, taking no disk space.
    if (size > bytes.size())
        fs::resize_file(path, size);
}

void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value, bool bigEndian = false) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// A PNG signature and an IHDR chunk claiming `width` x `height` (its CRC not right: the claim
// alone must be refused).
std::vector<uint8_t> PngHead(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,
                                13,   'I', 'H', 'D', 'R',  0,    0,    0,    0, 0, 0,
                                0,    0,   8,   2,   0,    0,    0,    0,    0, 0, 0};
    Put32(png, 16, width, true);
    Put32(png, 20, height, true);
    png.resize(54, 0);
    return png;
}

// A BMP header of 24-bit pixels claiming `width` x `height`.
std::vector<uint8_t> BmpHead(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 10, 54);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, width);
    Put32(bmp, 22, height);
    bmp[26] = 1;
    bmp[28] = 24;
    return bmp;
}

class ExistingFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) / ("quvira-existing-" + std::string(info->name()) +
                                                "-" + std::to_string(testing::ProcessId()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string error;
        AviFile writer;
        ASSERT_TRUE(writer.Open((dir / "clip.avi").string(), kWidth, kHeight, 15, &error)) << error;
        ASSERT_TRUE(writer.AddFrame(picture.bgr.data(), &error)) << error;
        ASSERT_TRUE(writer.Finish(&error)) << error;
        clip = Bytes(dir / "clip.avi");
        const auto strf = std::search(clip.begin(), clip.end(), kStrf, kStrf + 4);
        ASSERT_NE(strf, clip.end());
        strfAt = size_t(strf - clip.begin()) + 8;
        ASSERT_TRUE(WritePictureFile((dir / "same.png").string(), picture, PictureFormat::Png,
                                     false, &error))
            << error;
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(dir);
    }

    static constexpr char kStrf[4] = {'s', 't', 'r', 'f'};
    fs::path dir;
    Picture picture = Scene();
    std::vector<uint8_t> clip; // the AVI file of one frame, `picture`
    size_t strfAt = 0;         // where its BITMAPINFOHEADER starts
};

// Each file compared with the picture (a still's file) or with the one-frame clip (an AVI file):
// what it is found to be, and a word of the reason.
TEST_F(ExistingFile, HostileFilesAreJudgedByTheirHeadersWithinBoundedWorkAndMemory) {
    struct Case {
        const char *name;
        bool avi; // compared as the clip's AVI file, else as the still's picture file
        std::function<void(const fs::path &path)> make;
        Comparison expected;
        const char *reason;
    };
    // The RIFF head and the header list: the rest holds the frames.
    const uint32_t hdrlSize = uint32_t(clip[16]) | uint32_t(clip[17]) << 8 |
                              uint32_t(clip[18]) << 16 | uint32_t(clip[19]) << 24;
    const std::vector<uint8_t> header(clip.begin(), clip.begin() + 20 + hdrlSize);
    std::vector<Case> cases = {
        {"a folder", true, [](const fs::path &path) { fs::create_directories(path); },
         Comparison::Unreadable, "folder"},
        {"a sparse 100 MB AVI of zeros after its header", true,
         [&](const fs::path &path) { Write(path, header, 100u << 20); }, Comparison::Unreadable,
         "damaged"},
        {"a 100 MB AVI of zeros", true, [](const fs::path &path) { Write(path, {}, 100u << 20); },
         Comparison::Differs, "not an AVI"},
        {"an AVI whose strf swaps width and height", true,
         [&](const fs::path &path) {
             std::vector<uint8_t> avi = clip;
             Put32(avi, strfAt + 4, kHeight);
             Put32(avi, strfAt + 8, kWidth);
             Write(path, avi);
         },
         Comparison::Differs, "120x160"},
        {"an AVI whose rows are turned over", true,
         [&](const fs::path &path) {
             std::vector<uint8_t> avi = clip;
             Put32(avi, strfAt + 8, uint32_t(-int32_t(kHeight)));
             Write(path, avi);
         },
         Comparison::Differs, "top row first"},
        {"a 54-byte PNG claiming 16384 x 16384", false,
         [](const fs::path &path) { Write(path, PngHead(16384, 16384)); }, Comparison::Differs,
         "16384x16384"},
        {"a sparse 100 MB PNG claiming the picture's size", false,
         [](const fs::path &path) { Write(path, PngHead(kWidth, kHeight), 100u << 20); },
         Comparison::Differs, "more than a PNG"},
        {"a sparse 1.5 GB BMP claiming the picture's size", false,
         [](const fs::path &path) { Write(path, BmpHead(kWidth, kHeight), 1536ull << 20); },
         Comparison::Differs, "more than a BMP"},
        {"a sparse 1.5 GB BMP claiming 16384 x 16384", false,
         [](const fs::path &path) { Write(path, BmpHead(16384, 16384), 1536ull << 20); },
         Comparison::Differs, "16384x16384"},
        {"a damaged PNG of the picture's size", false,
         [&](const fs::path &path) {
             std::vector<uint8_t> png = Bytes(dir / "same.png");
             std::fill(png.begin() + 50, png.end() - 12, 0x5A);
             Write(path, png);
         },
         Comparison::Unreadable, ""},
#ifndef _WIN32
        {"a FIFO", true, [](const fs::path &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         Comparison::Unreadable, "FIFO"},
        {"a symbolic link to a FIFO", false,
         [](const fs::path &path) {
             ASSERT_EQ(mkfifo((path.string() + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(path.filename().string() + ".fifo", path);
         },
         Comparison::Unreadable, "FIFO"},
#endif
    };
#ifndef _WIN32
    // The process's peak memory before the cases: each may add at most 50 MB to it (measured as
    // growth, so that a sanitizer's own memory does not count).
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
#endif
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / ("case-" + std::to_string(++number) + (c.avi ? ".avi" : ""));
        c.make(path);
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        Comparison found;
        if (c.avi) {
            AviFrames frames;
            found = frames.Open(path.string(), kWidth, kHeight, &why);
            // Headers that match: the frames are walked and compared.
            if (found == Comparison::Same && !frames.NextFrameIs(picture.bgr.data(), &why))
                found = frames.Unreadable() ? Comparison::Unreadable : Comparison::Differs;
        } else {
            found = ComparePictureFile(path.string(), picture, EncodeOptions{}, &why);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(int(found), int(c.expected)) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_LT(seconds, 1.0);
#ifndef _WIN32
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss - before.ru_maxrss, 50 * 1024) << "kilobytes more at most";
#endif
        fs::remove(path);
    }
}

// The files the command wrote are recognised as the picture: PNG and BMP by their pixels, a JPEG
// file by its bytes (the encoder makes the same bytes of the same picture at the same quality),
// and the AVI file frame by frame.
TEST_F(ExistingFile, TheCommandsOwnFilesHoldThePicture) {
    std::string error;
    for (PictureFormat format : {PictureFormat::Bmp, PictureFormat::Jpeg}) {
        const fs::path path = dir / (std::string("same.") + FormatExtension(format));
        ASSERT_TRUE(WritePictureFile(path.string(), picture, format, false, &error)) << error;
    }
    for (const char *name : {"same.png", "same.bmp", "same.jpg"}) {
        std::string why;
        EXPECT_EQ(int(ComparePictureFile((dir / name).string(), picture, EncodeOptions{}, &why)),
                  int(Comparison::Same))
            << name << ": " << why;
    }
    // The same JPEG at another quality, or another picture, is not this one.
    EncodeOptions other;
    other.jpegQuality = 80;
    std::string why;
    EXPECT_EQ(int(ComparePictureFile((dir / "same.jpg").string(), picture, other, &why)),
              int(Comparison::Differs));
    Picture changed = picture;
    changed.bgr[100] ^= 1;
    EXPECT_EQ(int(ComparePictureFile((dir / "same.png").string(), changed, EncodeOptions{}, &why)),
              int(Comparison::Differs));
    EXPECT_EQ(why, "its pixels differ");

    AviFrames frames;
    ASSERT_EQ(int(frames.Open((dir / "clip.avi").string(), kWidth, kHeight, &why)),
              int(Comparison::Same))
        << why;
    EXPECT_TRUE(frames.NextFrameIs(picture.bgr.data(), &why)) << why;
    EXPECT_TRUE(frames.AtEnd());
    EXPECT_FALSE(frames.Unreadable());
}

} // namespace
} // namespace quvira::tools
