// SPDX-License-Identifier: MIT
// Fixed-point copies of the processor's float settings (Q14, Q15) and the degree-to-radian factor.
#pragma once

#include <cmath>
#include <cstdint>

namespace quvira {

// Degrees to radians with pi taken as 3.1415926 (slightly below the exact factor). Every rotation
// and saturation coefficient of the processor uses this factor.
inline constexpr double kRadiansPerDegree = 0.017453292222222222;

// A truncated value that does not fit a signed 16-bit integer is held at -32768 or 32767, so
// that a setting out of range never wraps round to the opposite sign. NaN (which no finite
// setting produces) gives 0 rather than an undefined conversion.
inline int16_t SaturateToInt16(double truncated) {
    if (std::isnan(truncated)) {
        return 0;
    }
    if (truncated >= 32767.0) {
        return 32767;
    }
    if (truncated <= -32768.0) {
        return -32768;
    }
    return static_cast<int16_t>(truncated);
}

// Q14: times 16384, rounded half away from zero, truncated towards zero.
inline int16_t RoundQ14(double v) {
    double p = v * 16384.0;
    if (p > 0.0) {
        p += 0.5;
    } else if (p < 0.0) {
        p -= 0.5;
    }
    return SaturateToInt16(std::trunc(p));
}

// Q14 with only 0.5 added (the statistics scale is never negative in use).
inline int16_t PlusHalfQ14(double v) { return SaturateToInt16(std::trunc(v * 16384.0 + 0.5)); }

// Q15: times 32768 plus 0.5, truncated towards zero. 0.5 gives 16384, 0.2 gives 6554; 1.0 and
// above saturate to 32767.
inline int16_t PlusHalfQ15(double v) { return SaturateToInt16(std::trunc(v * 32768.0 + 0.5)); }

// floor(x * k / 16384), taken as the high 16 bits of the 32-bit product of 4x and k, the way a
// 16-bit lane multiply does it.
inline int16_t MulQ14(int16_t x, int16_t k) {
    const int16_t x4 = static_cast<int16_t>(static_cast<uint16_t>(x) << 2);
    return static_cast<int16_t>((static_cast<int32_t>(x4) * k) >> 16);
}

// Sum of two 16-bit values held within -32768 ... 32767.
inline int16_t AddSaturate16(int16_t a, int16_t b) {
    const int32_t s = static_cast<int32_t>(a) + b;
    if (s > 32767) {
        return 32767;
    }
    if (s < -32768) {
        return -32768;
    }
    return static_cast<int16_t>(s);
}

} // namespace quvira
