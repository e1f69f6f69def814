// SPDX-License-Identifier: MIT
// TrailerReader: takes the per-frame flags out of a frame's information bytes.
#include "pipeline/image_pipeline.h"

#include "decode/stored_format.h"

namespace quvira {

void TrailerReader::Read(const uint8_t *info) {
    completeShortFrame = (info[kInfoFlagsIndex] & kInfoCompleteShortBit) != 0 ? 1 : 0;
}

} // namespace quvira
