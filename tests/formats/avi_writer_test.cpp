// SPDX-License-Identifier: MIT
// AVI files past the AVI 1.0 limit: with the segment limit lowered, a small file goes on in
// RIFF 'AVIX' segments with their indexes, and ffprobe and ffmpeg read back every frame.
#include "tests/tools/cli_runner.h"

#include "formats/avi_writer.h"
#include "formats/little_endian.h"

namespace quvira::tools::testing {
namespace {

using formats::AviInMemory;
using formats::AviWriter;
using formats::Get32;
using AviFile = CliTest;

// A frame of `width` x `height` whose every byte depends on the frame number and position.
std::vector<uint8_t> NumberedFrame(uint32_t width, uint32_t height, uint32_t number) {
    std::vector<uint8_t> frame(size_t(width) * height * 3);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + number * 31 + (i >> 9));
    return frame;
}

// The top-level RIFF chunks of `bytes`: their form types ("AVI ", "AVIX") in order, checking
// that the chunks cover the file exactly and that each is within `limit`.
std::vector<std::string> RiffForms(const std::vector<uint8_t> &bytes, uint64_t limit) {
    std::vector<std::string> forms;
    size_t at = 0;
    while (at + 12 <= bytes.size()) {
        EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "RIFF") << at;
        const uint64_t size = Get32(bytes.data() + at + 4);
        EXPECT_LE(8 + size, limit) << "segment " << forms.size();
        forms.emplace_back(bytes.begin() + at + 8, bytes.begin() + at + 12);
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(at, bytes.size()) << "the RIFF chunks cover the file exactly";
    return forms;
}

struct Written {
    std::vector<uint8_t> frames; // every frame, top row first, as ffmpeg writes raw bgr24
    uint32_t segments = 0;
};

Written WriteAvi(const fs::path &path, uint32_t width, uint32_t height, uint32_t count,
                 uint64_t segmentLimit) {
    Written written;
    AviInMemory bytes;
    AviWriter avi;
    avi.SetSegmentLimit(segmentLimit);
    std::string error;
    EXPECT_TRUE(avi.Open(&bytes, width, height, 10, formats::AviCodec::Dib, &error)) << error;
    const size_t row = size_t(width) * 3;
    for (uint32_t n = 0; n < count; ++n) {
        const std::vector<uint8_t> frame = NumberedFrame(width, height, n);
        EXPECT_TRUE(avi.AddFrame(frame.data(), &error)) << error;
        for (size_t y = height; y-- > 0;)
            written.frames.insert(written.frames.end(), frame.begin() + y * row,
                                  frame.begin() + (y + 1) * row);
    }
    written.segments = avi.Segments();
    EXPECT_TRUE(avi.Finish(&error)) << error;
    WriteBytes(path, bytes.bytes);
    return written;
}

TEST_F(AviFile, PastTheSegmentLimitEveryFrameReadsBack) {
    struct Case {
        uint32_t width, height, frames;
        uint64_t limit;
        std::vector<std::string> forms; // empty: more than five segments
        uint64_t largestSegment;        // at most the limit, unless one frame is larger
    };
    // 160 x 120 frames are 57,608 bytes as chunks: a 200,000-byte limit holds three frames and
    // their indexes in a segment, also in the first one after its 4,608-byte header. A limit
    // below one frame still puts one frame in each segment. 162 x 3 rows are padded to 488.
    const Case cases[] = {
        {160, 120, 1, AviWriter::kDefaultSegmentLimit, {"AVI "}, AviWriter::kDefaultSegmentLimit},
        {160, 120, 9, AviWriter::kDefaultSegmentLimit, {"AVI "}, AviWriter::kDefaultSegmentLimit},
        {160, 120, 9, 200000, {"AVI ", "AVIX", "AVIX"}, 200000},
        {160, 120, 2, 60000, {"AVI ", "AVIX"}, 62300},
        {162, 3, 50, 8000, {}, 8000},
    };
    for (const Case &c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                                  std::to_string(c.frames) + " limit " + std::to_string(c.limit);
        const fs::path avi = dir / "clip.avi";
        const Written written = WriteAvi(avi, c.width, c.height, c.frames, c.limit);
        const std::vector<uint8_t> bytes = ReadBytes(avi);
        const std::vector<std::string> forms = RiffForms(bytes, c.largestSegment);
        if (c.forms.empty()) {
            EXPECT_GT(forms.size(), 5u) << label;
        } else {
            EXPECT_EQ(forms, c.forms) << label;
        }
        EXPECT_EQ(forms.size(), written.segments) << label;
        EXPECT_EQ(ProbeAvi(avi), std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                     std::to_string(c.frames) + "\n")
            << label;
        EXPECT_TRUE(DecodedAviFrames(avi, dir / "frames.bgr") == written.frames) << label;
    }
}

// The frame counts: avih of the first segment, strh and dmlh of the whole file, as OpenDML
// readers and AVI 1.0 readers each expect them.
TEST_F(AviFile, HeadersCountTheFirstSegmentAndTheWholeFile) {
    const fs::path avi = dir / "clip.avi";
    WriteAvi(avi, 160, 120, 7, 200000);
    const std::vector<uint8_t> bytes = ReadBytes(avi);
    ASSERT_GT(bytes.size(), 4608u);
    auto find = [&bytes](const char *fourcc) {
        const auto at = std::search(bytes.begin(), bytes.end(), fourcc, fourcc + 4);
        return size_t(at - bytes.begin());
    };
    EXPECT_EQ(Get32(bytes.data() + find("avih") + 8 + 16), 3u) << "avih: first segment";
    EXPECT_EQ(Get32(bytes.data() + find("strh") + 8 + 32), 7u) << "strh: whole file";
    EXPECT_EQ(Get32(bytes.data() + find("dmlh") + 8), 7u) << "dmlh: whole file";
    const size_t indx = find("indx");
    EXPECT_EQ(Get32(bytes.data() + indx + 12), 3u) << "super index: one entry per segment";
    uint32_t frames = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t *entry = bytes.data() + indx + 32 + 16 * i;
        const uint64_t offset = Get32(entry) | uint64_t(Get32(entry + 4)) << 32;
        ASSERT_LT(offset + 8, bytes.size());
        EXPECT_EQ(std::string(bytes.begin() + offset, bytes.begin() + offset + 4), "ix00");
        EXPECT_EQ(Get32(entry + 8), Get32(bytes.data() + offset + 4) + 8) << "entry size";
        frames += Get32(entry + 12);
    }
    EXPECT_EQ(frames, 7u);
}

} // namespace
} // namespace quvira::tools::testing
