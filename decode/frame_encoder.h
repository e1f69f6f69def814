// SPDX-License-Identifier: MIT
// Encoder for the camera's compressed difference code: makes the payload that the decoder's
// compressed mode reads back, from raw Bayer samples.
#pragma once

#include <cstdint>
#include <vector>

namespace quvira {

// Encodes `width` x `height` samples (row-major, one byte each, no border) into a payload that
// decodes to exactly width x height samples. Each sample takes the code word whose reconstruction
// lies nearest to the true sample (an absolute level when no difference comes close), so the
// decoded picture is close to the source but not always equal to it. Low bits of the last byte are
// zero. Requires width >= 10 and height >= 1.
std::vector<uint8_t> EncodeFrame(const uint8_t *samples, uint16_t width, uint16_t height);

} // namespace quvira
