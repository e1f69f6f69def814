// SPDX-License-Identifier: MIT
// An AVI file that cannot fit the free space is refused before anything is written, with a
// message that says how much it needs: a 16 MB clip of tiny frames would become a 241 GB file.
#include "tests/tools/cli_runner.h"

namespace quvira::tools::testing {
namespace {

using OutputRoom = CliTest;

// A 640 x 480 clip of frames of 64 bytes each (52 payload bytes, the frame marker and the
// information bytes), `bytes` long in all with the closing block of zeros.
std::vector<uint8_t> TinyFrameClip(size_t bytes) {
    static const uint8_t kTail[12] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96,
                                      0,    0,    0x80, 0x02, 0xE0, 0x01};
    std::vector<uint8_t> clip(bytes, 0);
    for (size_t at = 0; at + 128 <= bytes; at += 64)
        std::copy(std::begin(kTail), std::end(kTail), clip.begin() + at + 52);
    return clip;
}

TEST_F(OutputRoom, AnAviFileLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    const fs::path camera = dir / "camera";
    fs::create_directories(camera);
    WriteBytes(camera / "pic-0001.k0a", TinyFrameClip(16 * 1024 * 1024 - 64));
    struct Case {
        std::vector<std::string> args;
        uint64_t needs; // bytes, at least
        const char *says;
    };
    const Case cases[] = {
        {{"pull", "--device", "sim:" + camera.string(), "--out", "pulled"},
         uint64_t(262142) * 921600,
         "pic-0001.avi'): its AVI file of 262142 frames needs 241."},
        {{"live", "--count", "100000", "--format", "avi", "--out", "live"},
         uint64_t(100000) * 921600,
         "live.avi' of 100000 pictures needs 92."},
    };
    for (const Case &c : cases) {
        const std::string label = c.args[0];
        std::error_code ec;
        if (fs::space(dir, ec).available > c.needs) {
            std::printf("%s: SKIPPED: the disk has more free space than the file needs\n",
                        label.c_str());
            continue;
        }
        const CliResult result = Quvira(c.args);
        EXPECT_EQ(result.exitCode, 1) << label;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << label << ": " << result.err;
        EXPECT_NE(result.err.find("are free in"), std::string::npos) << result.err;
        const fs::path out = dir / (label == "pull" ? "pulled" : "live");
        EXPECT_TRUE(fs::is_empty(out, ec)) << label;
    }
}

} // namespace
} // namespace quvira::tools::testing
