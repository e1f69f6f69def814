// SPDX-License-Identifier: MIT
// 16-bit lane arithmetic shared by the vector bodies of the interpolations. Written on plain
// values, these are the forms the compiler maps to vector instructions once a loop over them is
// vectorised; every body that keeps its pixels in 16-bit lanes uses these, and checks with
// InterpolationFits16 that the settings allow it.
#pragma once

#include "cpu/vector_target.h"
#include "isp/interpolation.h"

#include <cstdint>

namespace quvira {

// floor(a x b / 2^16) of two 16-bit values: a vector high-half multiply. floor(4d x q / 2^16) is
// floor(d x q / 2^14), which is how the Q14 products are taken in 16 bits.
QUVIRA_INLINE int16_t MulHigh(int16_t a, int16_t b) {
    return static_cast<int16_t>((static_cast<int32_t>(a) * static_cast<int32_t>(b)) >> 16);
}

QUVIRA_INLINE uint8_t ClampByte16(int16_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// a + b in 16 bits, for sums known to fit: saying so lets the vectoriser keep them, and the
// shifts after them, in 16-bit lanes instead of widening to 32.
QUVIRA_INLINE int16_t Add16(int16_t a, int16_t b) { return static_cast<int16_t>(a + b); }

QUVIRA_INLINE int16_t Abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// Whether every intermediate value of the 16-bit bodies fits in 16 bits for these settings: the
// coefficients and the direction threshold must be 16-bit values, and the coring small enough
// that the cored detail still fits after doubling (the high-pass values stay within +-5,104 for
// the edge-directed method and +-637 for the bilinear one). Other settings take the plain bodies.
inline bool InterpolationFits16(const InterpolationSettings &s) {
    auto in16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    return in16(s.cosQ14) && in16(s.sinQ14) && in16(s.gainQ15) && in16(s.directionThreshold) &&
           s.coring >= -4096 && s.coring <= 4096;
}

} // namespace quvira
