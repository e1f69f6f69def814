// SPDX-License-Identifier: MIT
// The test scene and the stored-picture layouts of the simulated camera.
#include "sim/picture_builder.h"

#include "decode/frame_encoder.h"
#include "decode/stored_format.h"
#include "driver/device_codes.h"

#include <algorithm>

namespace quvira::sim {

namespace {

// The members stand in the order RenderTestScene writes them out, so the initialisers below read
// blue first: {0, 255, 255} is yellow.
struct Bgr {
    uint8_t b, g, r;
};

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr Bgr kBars[8] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                          {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
constexpr Bgr kDisc = {0, 140, 255}; // orange
constexpr Bgr kRim = {40, 40, 40};

} // namespace

std::vector<uint8_t> RenderTestScene(uint32_t width, uint32_t height, uint32_t frameNumber) {
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    // The buffer is already empty here; leaving now keeps the divisions and the modulo by width
    // below from dividing by zero.
    if (width == 0 || height == 0)
        return bgr;
    uint32_t barsHeight = height * 2 / 3;
    // The disc: centred in the bars, moving right by width / 32 per frame.
    int64_t radius = std::max<int64_t>(2, std::min(width, height) / 8);
    // Widths below 32 would give a step of 0 and a disc that stands still, so it moves at least
    // one pixel.
    int64_t step = std::max<uint32_t>(1, width / 32);
    // The modulo keeps the centre inside the picture: at width 640 the step is 20, so frame 0 is
    // centred at 160 and frame 24 (480 + 160 = 640) at column 0.
    int64_t cx = (int64_t(frameNumber) * step + width / 4) % width;
    int64_t cy = barsHeight / 2;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            Bgr pixel;
            if (y < barsHeight) {
                // As x stays below width, the index runs from 0 to 7: at width 640 each bar is 80
                // pixels wide and x = 639 gives 7.
                pixel = kBars[uint64_t(x) * 8 / width];
            } else {
                // Dividing by width - 1 lets the last column reach 255; a picture one pixel wide
                // would divide by zero and gets level 0 instead.
                auto level = static_cast<uint8_t>(width > 1 ? uint64_t(x) * 255 / (width - 1) : 0);
                pixel = {level, level, level};
            }
            // Distance to the disc centre, also through the wrap-round at the right edge.
            int64_t dx = std::abs(int64_t(x) - cx);
            dx = std::min<int64_t>(dx, width - dx);
            int64_t dy = int64_t(y) - cy;
            int64_t d2 = dx * dx + dy * dy;
            // Squared distances avoid a square root. At 640 x 480 the radius is 60, so the rim
            // covers 58 to 60; at the smallest radius, 2, the inner limit is 0 and the whole disc
            // is rim.
            if (d2 <= radius * radius)
                pixel = d2 >= (radius - 2) * (radius - 2) ? kRim : kDisc;
            uint8_t *out = &bgr[(size_t(y) * width + x) * 3];
            out[0] = pixel.b;
            out[1] = pixel.g;
            out[2] = pixel.r;
        }
    }
    return bgr;
}

std::vector<uint8_t> MosaicBayer(const uint8_t *bgr, uint32_t width, uint32_t height) {
    std::vector<uint8_t> samples(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Channel in B, G, R order: blue = 0 at (even, even), red = 2 at (odd, odd).
            int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            // One of the pixel's three bytes is kept and the other two are dropped, so each 2 x 2
            // block holds one blue, two green and one red sample.
            samples[size_t(y) * width + x] = bgr[(size_t(y) * width + x) * 3 + channel];
        }
    }
    return samples;
}

std::vector<uint8_t> BuildStill(const uint8_t *samples, uint32_t width, uint32_t height,
                                bool compressed) {
    std::vector<uint8_t> bytes;
    if (compressed) {
        // The limits apply to the compressed form alone; a raw still of any size is built, though
        // its size fields below hold only the low 16 bits.
        if (width < 10 || width > 0xFFFF || height == 0 || height > 0xFFFF)
            return {};
        bytes = EncodeFrame(samples, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    } else {
        bytes.assign(samples, samples + size_t(width) * height);
    }
    // The marker goes in before the information bytes, which puts it 12 bytes from the end, where
    // FrameIsCuttable looks for it.
    bytes.insert(bytes.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
    uint8_t flags = 0x08 | (compressed ? 0x01 : 0x00);
    uint8_t info[6] = {0,
                       flags,
                       static_cast<uint8_t>(width),
                       static_cast<uint8_t>(width >> 8),
                       static_cast<uint8_t>(height),
                       static_cast<uint8_t>(height >> 8)};
    bytes.insert(bytes.end(), std::begin(info), std::end(info));
    return bytes;
}

bool FrameIsCuttable(const std::vector<uint8_t> &frame) {
    if (frame.size() < 12)
        return false;
    auto first =
        std::search(frame.begin(), frame.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
    // The search yields the first marker, so this one comparison rejects both an earlier marker
    // and a missing one, for which the search returns the end.
    return first == frame.end() - 12;
}

// `clip` is assigned only on success and stays untouched when a frame is refused; `error` may be
// null.
bool BuildClip(const std::vector<std::vector<uint8_t>> &frames, std::vector<uint8_t> *clip,
               std::string *error) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!FrameIsCuttable(frames[i])) {
            if (error)
                *error = "clip frame " + std::to_string(i) +
                         " does not end in the frame marker and its six information bytes, or "
                         "holds the marker earlier";
            return false;
        }
        // Padding comes before each frame, not after it: a first frame of 100 bytes starts at 0,
        // then 28 zero bytes bring the second to 128.
        out.resize(RoundUpTo64(out.size()), 0);
        out.insert(out.end(), frames[i].begin(), frames[i].end());
    }
    // A single frame of 100 bytes ends up as 128 + 64 = 192 bytes; an empty list of frames still
    // gives 64 zero bytes.
    out.resize(RoundUpTo64(out.size()) + 64, 0);
    *clip = std::move(out);
    return true;
}

std::optional<uint8_t> SizeCodeFor(uint32_t width, uint32_t height) {
    if (const std::optional<uint16_t> mode = ResolutionModeOfSize(width, height))
        return kCameraSizes[*mode].sizeCode;
    return std::nullopt;
}

std::optional<uint8_t> KindByte(uint32_t width, uint32_t height, bool clip) {
    auto code = SizeCodeFor(width, height);
    if (!code)
        return std::nullopt;
    // A 640 x 480 clip gets size code 2 with bit 3 added, 0x0A; the still stays 0x02.
    return static_cast<uint8_t>(*code | (clip ? kKindClipBit : 0));
}

namespace {

std::vector<uint8_t> SceneFrame(uint32_t width, uint32_t height, uint32_t frameNumber,
                                bool compressed) {
    std::vector<uint8_t> bgr = RenderTestScene(width, height, frameNumber);
    std::vector<uint8_t> samples = MosaicBayer(bgr.data(), width, height);
    return BuildStill(samples.data(), width, height, compressed);
}

// Unlike KindByte, this falls back to size code 0, so scenes of other sizes can still be stored.
uint8_t SceneKind(uint32_t width, uint32_t height, bool clip) {
    return static_cast<uint8_t>(SizeCodeFor(width, height).value_or(0) | (clip ? kKindClipBit : 0));
}

} // namespace

std::optional<StoredPicture> SceneStill(uint32_t width, uint32_t height, uint32_t frameNumber,
                                        bool compressed) {
    std::vector<uint8_t> bytes = SceneFrame(width, height, frameNumber, compressed);
    // Only a compressed still of a refused size is empty, since a raw one holds at least its 12
    // closing bytes.
    if (bytes.empty())
        return std::nullopt;
    return StoredPicture{SceneKind(width, height, false), std::move(bytes)};
}

std::optional<StoredPicture> SceneClip(uint32_t width, uint32_t height, uint32_t firstFrame,
                                       uint32_t frameCount, bool compressed) {
    StoredPicture clip{SceneKind(width, height, true), {}};
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < frameCount; ++i) {
        frames.push_back(SceneFrame(width, height, firstFrame + i, compressed));
        if (frames.back().empty())
            return std::nullopt;
    }
    // A compressed payload may happen to contain the marker, and then the whole clip is given up;
    // the reason is dropped because the caller gets only an empty result.
    if (!BuildClip(frames, &clip.bytes, nullptr))
        return std::nullopt;
    return clip;
}

} // namespace quvira::sim
