// SPDX-License-Identifier: MIT
// DevelopStill: turns the stored bytes of one still into a finished picture with a fresh image
// pipeline, through the library's own path from stored picture to picture
// (pipeline/stored_picture.h).
#pragma once

#include "tools/image_file.h"

#include "pipeline/image_pipeline.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::tools {

// `stored`: a still as the camera stores it (payload, frame marker, six information bytes).
// `width` x `height` must be a camera size (640 x 480, 320 x 240, 160 x 120). The tuning comes
// from the COLOR subkey of `registry` and the orientation from its sensor version, as when the
// library starts.
// False with a one-line `error` for a still that is too short or too long for the working
// block, or whose decoder mode the pipeline refuses.
bool DevelopStill(const std::vector<uint8_t> &stored, uint32_t width, uint32_t height,
                  Interpolation interpolation, platform::Registry &registry, Picture *picture,
                  std::string *error);

} // namespace quvira::tools
