// SPDX-License-Identifier: MIT
// A stored still developed outside the camera, as the exported functions develop it: the one
// entry of api/ that the quvira command uses (its develop command).
#pragma once

#include "pipeline/stored_picture.h"
#include "platform/platform.h"

#include <cstdint>
#include <vector>

namespace quvira {

class ImagePipeline;

// Sets the pipeline's output orientation for the sensor version read from the registry: stored
// pictures are bottom row first, and sensors of a non-zero version see the scene mirrored.
void ApplySensorOrientation(int32_t sensorVersion, ImagePipeline &pipeline);

// Develops `stored` (a still as the camera stores it: payload, frame marker, information bytes)
// of kind byte `kind` into the picture at `output` (its width x height x 3 bytes), with a fresh
// pipeline tuned from `registry` as the library tunes its own when it starts: the COLOR tuning
// (LoadTuning) and the orientation of the sensor version. The working block is the library's,
// zeroed, so that the result never depends on what memory held before. The information bytes go
// to `info`. Refused, writing nothing, when the kind or length is one the library refuses.
DevelopOutcome DevelopStoredStill(platform::Registry &registry, const std::vector<uint8_t> &stored,
                                  uint8_t kind, Interpolation interpolation, uint8_t *output,
                                  uint8_t info[kInfoSize]);

} // namespace quvira
