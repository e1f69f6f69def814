// SPDX-License-Identifier: MIT
// Finding stored pictures whose data ends before the picture's last row.
#include "tools/short_picture.h"

#include "decode/frame_decoder.h"
#include "decode/stored_format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace quvira::tools {

namespace {

// Measures how many samples each stored frame really yields and reports those that fall short of
// width times height. Frames cuts the bytes into frames, FindShortFrames decodes or counts each
// one, and DescribeShortFrame words a finding. StoredEncoding shares the cut but reads only the
// first frame's information bytes.
struct Frame {
    size_t start, length;
};

// The frames the library delivers from a stored picture: a still's whole bytes, or a clip cut
// as the library cuts it.
std::vector<Frame> Frames(uint8_t kind, const std::vector<uint8_t> &bytes) {
    // A still must hold at least its tail, because FindShortFrames subtracts kStoredTailSize from
    // the length without a check of its own.
    if (!IsClipKind(kind))
        return bytes.size() >= kStoredTailSize ? std::vector<Frame>{{0, bytes.size()}}
                                               : std::vector<Frame>{};
    std::vector<Frame> frames;
    if (bytes.size() > UINT32_MAX)
        return frames;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    for (std::optional<ClipFrame> cut = NextClipFrame(bytes.data(), size, 0); cut;
         cut = NextClipFrame(bytes.data(), size, cut->next))
        frames.push_back({cut->start, cut->length});
    return frames;
}

} // namespace

std::vector<ShortFrame> FindShortFrames(uint8_t kind, const std::vector<uint8_t> &bytes) {
    std::vector<ShortFrame> found;
    const std::optional<CameraSize> size = CameraSizeOfKind(kind);
    if (!size)
        return found;
    const uint32_t width = size->width, height = size->height;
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
        const uint8_t *info = StoredInfo(stored, uint32_t(length));
        const uint32_t payload = uint32_t(length - kStoredTailSize);
        uint32_t produced;
        if (IsCompressedInfo(info)) {
            // A refused mode ends the search with the frames found so far.
            if (!decoder.SetMode(9))
                return found;
            produced = decoder.Decode(stored, bayer.data(), payload).samples;
        } else {
            // A raw 320 x 240 frame with 70,000 payload bytes yields 70,000 of 76,800 samples, so
            // 6,800 are missing. The cap keeps surplus bytes from making the subtraction below
            // wrap.
            produced = std::min(payload, samples); // a raw payload: one byte a sample
        }
        if (produced < samples)
            found.push_back({IsClipKind(kind) ? uint32_t(f + 1) : 0, samples - produced, width,
                             height, (info[kInfoFlagsIndex] & kInfoCompleteShortBit) != 0});
    }
    return found;
}

std::string DescribeShortFrame(const ShortFrame &frame) {
    const uint32_t samples = frame.width * frame.height;
    // Rounds up, so a partly filled row counts as missing: 6,800 samples at width 320 are 21.25
    // rows, reported as 22. The width must not be 0.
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
    return IsCompressedInfo(StoredInfo(bytes.data() + first.start, uint32_t(first.length)))
               ? "compressed"
               : "raw";
}

} // namespace quvira::tools
