// SPDX-License-Identifier: MIT
// Finding stored pictures whose data ends before the picture's last row.
#include "tools/short_picture.h"

#include "decode/frame_decoder.h"

#include <algorithm>
#include <iterator>

namespace quvira::tools {

namespace {

constexpr uint8_t kFrameMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
// A stored frame ends in the frame marker and six information bytes.
constexpr size_t kTail = 12;

bool SizeOf(uint8_t kind, uint32_t *width, uint32_t *height) {
    switch (kind & 0x07) {
    case 2:
        *width = 640;
        *height = 480;
        return true;
    case 3:
        *width = 320;
        *height = 240;
        return true;
    case 5:
        *width = 160;
        *height = 120;
        return true;
    }
    return false;
}

struct Frame {
    size_t start, length;
};

// The frames the library delivers from a stored picture: a still's whole bytes, or a clip cut
// as the library cuts it (each frame from a multiple of 64 up to its marker plus 12 bytes; a
// frame that ends within the clip's last 64 bytes is not delivered).
std::vector<Frame> Frames(uint8_t kind, const std::vector<uint8_t> &bytes) {
    if (!(kind & 0x08))
        return bytes.size() >= kTail ? std::vector<Frame>{{0, bytes.size()}} : std::vector<Frame>{};
    std::vector<Frame> frames;
    const size_t total = (bytes.size() + 63) / 64 * 64; // sent zero-padded to a multiple of 64
    size_t cursor = 0;
    while (cursor + 6 <= bytes.size()) {
        const auto found = std::search(bytes.begin() + long(cursor), bytes.end(),
                                       std::begin(kFrameMarker), std::end(kFrameMarker));
        if (found == bytes.end())
            break;
        const size_t length = size_t(found - bytes.begin()) - cursor + kTail;
        const size_t next = cursor + (length + 63) / 64 * 64;
        if (next + 64 > total || cursor + length > bytes.size())
            break;
        frames.push_back({cursor, length});
        cursor = next;
    }
    return frames;
}

} // namespace

std::vector<ShortFrame> FindShortFrames(uint8_t kind, const std::vector<uint8_t> &bytes) {
    uint32_t width = 0, height = 0;
    std::vector<ShortFrame> found;
    if (!SizeOf(kind, &width, &height))
        return found;
    const std::vector<Frame> frames = Frames(kind, bytes);
    if (frames.empty())
        return found;
    FrameDecoder decoder;
    decoder.SetGeometry(uint16_t(width), uint16_t(height));
    // The decoder writes the picture area of a bordered buffer, and up to seven bytes past a row.
    std::vector<uint8_t> bayer(size_t(width + 6) * (height + 6) + 16);
    const uint32_t samples = width * height;
    for (size_t f = 0; f < frames.size(); ++f) {
        const uint8_t *stored = bytes.data() + frames[f].start;
        const size_t length = frames[f].length;
        const uint8_t flags = stored[length - 5];
        const uint32_t payload = uint32_t(length - kTail);
        uint32_t produced;
        if (flags & 1u) {
            if (!decoder.SetMode(9))
                return found;
            produced = decoder.Decode(stored, bayer.data(), payload).samples;
        } else {
            produced = std::min(payload, samples); // a raw payload: one byte a sample
        }
        if (produced < samples)
            found.push_back({kind & 0x08 ? uint32_t(f + 1) : 0, samples - produced, width, height,
                             (flags & 0x08) != 0});
    }
    return found;
}

std::string DescribeShortFrame(const ShortFrame &frame) {
    const uint32_t samples = frame.width * frame.height;
    const uint32_t rows = (frame.missingSamples + frame.width - 1) / frame.width;
    return "its data ends " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " early (" +
           std::to_string(frame.missingSamples) + " of " + std::to_string(samples) +
           " samples missing; " +
           (frame.completed ? "the library repeats the rows above there, as the picture asks)"
                            : "the library leaves what its buffer held there)");
}

std::string StoredEncoding(uint8_t kind, const std::vector<uint8_t> &bytes) {
    const std::vector<Frame> frames = Frames(kind, bytes);
    if (frames.empty())
        return "";
    const Frame &first = frames.front();
    return (bytes[first.start + first.length - 5] & 1u) ? "compressed" : "raw";
}

} // namespace quvira::tools
