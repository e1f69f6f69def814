// SPDX-License-Identifier: MIT
// The thirty colour tuning values read from the registry subkey COLOR.
#pragma once

#include <cstdint>

namespace quvira {

// Fields in their declared order, each named for what the value sets; the registry key each
// comes from, its unit and its built-in value are in pipeline/tuning_values.h. Each holds the
// value's data bytes 0 to 2 as an unsigned 24-bit little-endian number (a stored -1 arrives as
// 16,777,215), or 0 when the value was absent.
struct TuningRecord {
    int32_t interpolationVariant = 0;
    int32_t unusedE004 = 0, unusedE005 = 0, unusedE006 = 0;
    int32_t unusedE001 = 0, unusedE002 = 0, unusedE003 = 0;
    int32_t statisticsScale = 0, statisticsAngle = 0;
    int32_t chromaAMax = 0, chromaAMin = 0, chromaBMax = 0, chromaBMin = 0;
    int32_t brightFraction = 0, lumaHigh = 0;
    int32_t redGainMax = 0, redGainMin = 0, blueGainMax = 0, blueGainMin = 0;
    int32_t unusedC013 = 0, unusedC014 = 0;
    int32_t saturation = 0, hue = 0;
    int32_t unusedC017 = 0, unusedC018 = 0;
    int32_t sharpenCoring = 0, sharpenGainEdgeDirected = 0, sharpenGainBilinear = 0, gamma = 0;
    int32_t unusedC023 = 0;
};

} // namespace quvira
