// SPDX-License-Identifier: MIT
// Short pictures: stored stills and clip frames whose data ends before the picture's last row.
// The library still makes a picture of such data (the rows without data hold what its working
// buffer held, or copies of the rows above when the picture's flags ask for that); the command
// finds them from the stored bytes, to say so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::tools {

struct ShortFrame {
    uint32_t frame = 0;          // 0 for a still, else the clip frame's number from 1
    uint32_t missingSamples = 0; // of width x height
    uint32_t width = 0, height = 0;
    bool completed = false; // the flags ask the pipeline to repeat the rows above
};

// The frames of the stored picture `bytes` of kind byte `kind` that the library delivers and
// whose data ends early, found by decoding each payload as the library does (clips cut as the
// library cuts them). Empty for a picture of another size code.
std::vector<ShortFrame> FindShortFrames(uint8_t kind, const std::vector<uint8_t> &bytes);

// "ends 40 rows early (25,600 of 307,200 samples missing)" and what the rows hold.
std::string DescribeShortFrame(const ShortFrame &frame);

// Whether the stored picture's payload is compressed, from its (first) frame's information
// bytes: "compressed", "raw", or "" when it holds no complete frame.
std::string StoredEncoding(uint8_t kind, const std::vector<uint8_t> &bytes);

} // namespace quvira::tools
