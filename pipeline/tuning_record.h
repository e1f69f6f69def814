// SPDX-License-Identifier: MIT
// The thirty colour tuning values read from the registry subkey COLOR.
#pragma once

#include <cstdint>

namespace quvira {

// Fields in their declared order. Each holds the value's data bytes 0 to 2 as an unsigned 24-bit
// little-endian number (a stored -1 arrives as 16,777,215), or 0 when the value was absent.
struct TuningRecord {
    int32_t V001 = 0;
    int32_t E004 = 0, E005 = 0, E006 = 0;
    int32_t E001 = 0, E002 = 0, E003 = 0;
    int32_t C001 = 0, C002 = 0, C003 = 0, C004 = 0, C005 = 0, C006 = 0, C007 = 0, C008 = 0;
    int32_t C009 = 0, C010 = 0, C011 = 0, C012 = 0, C013 = 0, C014 = 0, C015 = 0, C016 = 0;
    int32_t C017 = 0, C018 = 0, C019 = 0, C020 = 0, C021 = 0, C022 = 0, C023 = 0;
};

} // namespace quvira
