// SPDX-License-Identifier: MIT
// Makes stored pictures as the camera keeps them: a colourful test scene, its Bayer mosaic, the
// stored bytes of a still (raw or compressed payload, frame marker, information bytes) and of a
// clip (frames at multiples of 64 bytes, then a block of 64 zero bytes).
#pragma once

#include "sim/sim_camera.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quvira::sim {

// The test scene: colour bars over the upper two thirds, a grey ramp below them, and an orange
// disc with a dark rim that moves to the right by width / 32 pixels per frame (wrapping round).
// Returns width x height pixels of blue, green, red bytes, top row first.
std::vector<uint8_t> RenderTestScene(uint32_t width, uint32_t height, uint32_t frameNumber);

// The sensor's samples of a top-row-first BGR picture: one byte per pixel, rows top first; on
// even rows blue at even columns and green at odd, on odd rows green at even and red at odd.
std::vector<uint8_t> MosaicBayer(const uint8_t *bgr, uint32_t width, uint32_t height);

// The stored bytes of a still made from `width` x `height` Bayer samples: the payload (the
// samples themselves, or their compressed code when `compressed`), the frame marker
// FF FF 00 C4 C4 96 and six information bytes: 0, the flags (bit 0 compressed, bit 3 complete a
// frame that decodes short), width and height as 16-bit little-endian numbers.
// A compressed still needs 10 <= width <= 65,535 and 1 <= height <= 65,535; for another size
// the result is empty.
std::vector<uint8_t> BuildStill(const uint8_t *samples, uint32_t width, uint32_t height,
                                bool compressed);

// Whether `frame` can be cut out of a clip again: at least 12 bytes long, with the frame marker
// at its length - 12 and nowhere before.
bool FrameIsCuttable(const std::vector<uint8_t> &frame);

// The stored bytes of a clip: each frame starting at a multiple of 64 bytes, zero bytes in the
// gaps, then 64 zero bytes so that the last frame is delivered. False with `error` when a frame
// is not cuttable (a marker inside its payload would cut it short).
bool BuildClip(const std::vector<std::vector<uint8_t>> &frames, std::vector<uint8_t> *clip,
               std::string *error);

// Size code of a picture size: 2 for 640 x 480, 3 for 320 x 240, 5 for 160 x 120.
std::optional<uint8_t> SizeCodeFor(uint32_t width, uint32_t height);
// The kind byte of a picture of that size (bit 3 set for a clip); none for another size.
std::optional<uint8_t> KindByte(uint32_t width, uint32_t height, bool clip);

// A stored still of frame `frameNumber` of the test scene. Any size is drawn; one that has no
// size code gets size code 0 in its kind byte. None when BuildStill cannot make it.
std::optional<StoredPicture> SceneStill(uint32_t width, uint32_t height, uint32_t frameNumber,
                                        bool compressed);
// A stored clip of `frameCount` consecutive frames of the test scene from `firstFrame` on; none
// when a frame cannot be made or cut.
std::optional<StoredPicture> SceneClip(uint32_t width, uint32_t height, uint32_t firstFrame,
                                       uint32_t frameCount, bool compressed);

} // namespace quvira::sim
