// SPDX-License-Identifier: MIT
// TrailerReader: takes the per-frame flags out of a frame's information bytes.
#include "pipeline/image_pipeline.h"

namespace quvira {

void TrailerReader::Read(const uint8_t *info) {
    // Byte 1 carries the frame flags; bit 3 asks for a short frame to be completed.
    completeShortFrame = static_cast<uint8_t>((info[1] >> 3) & 1u);
}

} // namespace quvira
