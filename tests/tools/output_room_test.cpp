// SPDX-License-Identifier: MIT
// An AVI file that cannot fit the free space is refused before anything is written, with a
// message that says how much it needs: a 16 MB clip of tiny frames would become a 241 GB file.
// The command runs with a cap on the size of the files it writes, so that a broken refusal fails
// the test at once instead of filling the disk.
#include "tests/tools/cli_runner.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif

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
#ifndef _WIN32
        // The command may write no file larger than 64 MiB: should the refusal break, the
        // system stops the write (SIGXFSZ) instead of the disk filling up.
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit capped = before;
        capped.rlim_cur = std::min<rlim_t>(before.rlim_cur, rlim_t(64) << 20);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
        const CliResult result = Quvira(c.args);
        setrlimit(RLIMIT_FSIZE, &before);
#else
        const CliResult result = Quvira(c.args);
#endif
        EXPECT_EQ(result.exitCode, 1) << label;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << label << ": " << result.err;
        EXPECT_NE(result.err.find("are free in"), std::string::npos) << result.err;
        const fs::path out = dir / (label == "pull" ? "pulled" : "live");
        EXPECT_TRUE(fs::is_empty(out, ec)) << label;
    }
}

} // namespace
} // namespace quvira::tools::testing
