// SPDX-License-Identifier: MIT
// The picture fills that the level tests hold every vector level to: random ones, which each test
// makes for its kernel, and the extremes, which are the same for every kernel.
#pragma once

#include <cstdint>

namespace quvira::testing {

enum class Fill {
    Noise,            // independent samples
    Scene,            // shading, edges, light noise (the interpolations)
    Neutral,          // bright, nearly grey, a few clipped samples (the statistics)
    AllZero,          // clamps low after any negative detail
    AllFull,          // clamps high, every sample clipped
    Checker,          // 0/255 alternating along rows and columns: greens one value, the rest other
    AlternateColumns, // 0/255 alternating along rows only: largest column-to-column kernel
    Flat,             // one mid value everywhere
};

inline const char *FillName(Fill f) {
    switch (f) {
    case Fill::Noise:
        return "Noise";
    case Fill::Scene:
        return "Scene";
    case Fill::Neutral:
        return "Neutral";
    case Fill::AllZero:
        return "AllZero";
    case Fill::AllFull:
        return "AllFull";
    case Fill::Checker:
        return "Checker";
    case Fill::AlternateColumns:
        return "AlternateColumns";
    case Fill::Flat:
        return "Flat";
    }
    return "";
}

// The sample at picture row r, column c of an extreme fill; `flat` is the Flat fill's value. The
// random fills give 0 here: their tests make them.
inline uint8_t ExtremeSample(Fill fill, uint32_t r, uint32_t c, uint8_t flat) {
    switch (fill) {
    case Fill::AllFull:
        return 255;
    case Fill::Checker:
        return ((r + c) & 1) != 0 ? 255 : 0;
    case Fill::AlternateColumns:
        return (c & 1) != 0 ? 255 : 0;
    case Fill::Flat:
        return flat;
    default:
        return 0;
    }
}

} // namespace quvira::testing
