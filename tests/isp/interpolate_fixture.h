// SPDX-License-Identifier: MIT
// Shared fixtures of the interpolation tests: test pictures, the bordered Bayer buffer built from
// them, the model's pictures (tests/support/reference_model.h) and the library's settings record
// made from the model's settings.
#pragma once

#include "isp/image_processor.h"
#include "isp/interpolation.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

namespace quvira::testing {

using ReferenceSettings = reference::InterpolationSettings;
using reference::MirroredPicture;
using reference::Site;
using reference::SiteOf;
using reference::ToneOf;

// The work area of a picture of `pixels` pixels, and where in it the part the kernels leave
// alone starts (the pipeline keeps the Bayer picture there).
constexpr size_t WorkBytes(size_t pixels) { return size_t{kWorkBytesPerPixel} * pixels; }
constexpr size_t UntouchedStart(size_t pixels) {
    return size_t{kWorkBytesPerPixel - kWorkUntouchedBytesPerPixel} * pixels;
}

inline std::array<uint8_t, 256> IdentityTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        t[i] = static_cast<uint8_t>(i);
    }
    return t;
}

inline std::array<uint8_t, 256> RandomTable(std::mt19937 &rng) {
    std::array<uint8_t, 256> t{};
    for (auto &v : t) {
        v = static_cast<uint8_t>(rng() & 0xFF);
    }
    return t;
}

enum class Method { EdgeDirected, Bilinear };

// The model's whole output picture: `fill` in the outer ring, every interior pixel in its placed
// position.
inline std::vector<uint8_t> RenderModel(Method method, const std::vector<uint8_t> &picture,
                                        const ReferenceSettings &s, uint8_t fill) {
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 3, fill);
    if (method == Method::EdgeDirected)
        reference::InterpolateEdgeDirected(picture, s, out.data());
    else
        reference::InterpolateBilinear(picture, s, out.data());
    return out;
}

enum class PictureKind {
    Noise, // every sample independent: large differences, clamping, both direction branches
    Scene, // smooth shading with a few hard edges and light noise: coring and edge directions
};

inline std::vector<uint8_t> MakePicture(PictureKind kind, int width, int height,
                                        std::mt19937 &rng) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height);
    std::uniform_int_distribution<int> any(0, 255), jitter(-6, 6);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            int v = any(rng);
            if (kind == PictureKind::Scene) {
                v = 40 + (120 * c) / width + (60 * r) / height;
                if (c > width / 3 && r < (2 * height) / 3) {
                    v += 70; // a bright block with a vertical and a horizontal edge
                }
                if (r + c > (width + height) / 2) {
                    v -= 50; // a diagonal edge
                }
                v += jitter(rng);
                v = v < 0 ? 0 : v > 255 ? 255 : v;
            }
            picture[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(v);
        }
    }
    return picture;
}

// The bordered Bayer buffer holding `picture`; the border starts as noise, since its contents
// before the call must not matter.
inline std::vector<uint8_t> MakeBayer(const std::vector<uint8_t> &picture, int width, int height,
                                      std::mt19937 &rng) {
    const int stride = width + 6;
    std::vector<uint8_t> bayer(static_cast<size_t>(stride) * (height + 6));
    for (auto &b : bayer) {
        b = static_cast<uint8_t>(rng() & 0xFF);
    }
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            bayer[static_cast<size_t>(r + 3) * stride + c + 3] =
                picture[static_cast<size_t>(r) * width + c];
        }
    }
    return bayer;
}

inline InterpolationSettings ToLibrary(const ReferenceSettings &s) {
    InterpolationSettings out;
    out.width = s.width;
    out.height = s.height;
    out.toneRed = s.red.data();
    out.toneGreen = s.green.data();
    out.toneBlue = s.blue.data();
    out.directionThreshold = s.threshold;
    out.coring = s.coring;
    out.gainQ15 = s.gainQ15;
    out.cosQ14 = s.cosQ14;
    out.sinQ14 = s.sinQ14;
    out.flipVertical = s.flip;
    out.mirrorHorizontal = s.mirror;
    return out;
}

// The reference settings of what a configured processor hands the interpolation `method`: its
// size, tone tables, sharpening, colour coefficients and orientation.
inline ReferenceSettings SettingsOf(const ImageProcessor &processor, Interpolation method) {
    const InterpolationSettings in = processor.InterpolationSettingsFor(method);
    ReferenceSettings s;
    s.width = in.width;
    s.height = in.height;
    std::memcpy(s.red.data(), in.toneRed, 256);
    std::memcpy(s.green.data(), in.toneGreen, 256);
    std::memcpy(s.blue.data(), in.toneBlue, 256);
    s.threshold = in.directionThreshold;
    s.coring = in.coring;
    s.gainQ15 = in.gainQ15;
    s.cosQ14 = in.cosQ14;
    s.sinQ14 = in.sinQ14;
    s.flip = in.flipVertical;
    s.mirror = in.mirrorHorizontal;
    return s;
}

inline ReferenceSettings IdentitySettings(int width, int height) {
    ReferenceSettings s;
    s.width = width;
    s.height = height;
    s.red = s.green = s.blue = IdentityTable();
    return s;
}

// Settings that pass the colours through unchanged: saturation 1, hue 0, no detail.
inline ReferenceSettings PlainSettings(int width, int height) {
    ReferenceSettings s = IdentitySettings(width, height);
    s.gainQ15 = 0;
    s.cosQ14 = 16384;
    s.sinQ14 = 0;
    return s;
}

// Bytes of output pixel (row, column) as stored, blue first.
inline std::array<uint8_t, 3> OutputPixel(const std::vector<uint8_t> &output, int width, int row,
                                          int column) {
    const size_t i = (static_cast<size_t>(row) * width + column) * 3;
    return {output[i], output[i + 1], output[i + 2]};
}

// What the output holds before a call; the outer ring must still hold it afterwards.
inline constexpr uint8_t kRingFill = 0x5A;

// The first differing byte, if any, as row, column and channel of the output.
inline ::testing::AssertionResult SamePicture(const std::vector<uint8_t> &actual,
                                              const std::vector<uint8_t> &expected, int width) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "sizes differ";
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            const size_t pixel = i / 3;
            return ::testing::AssertionFailure()
                   << "output row " << pixel / width << " column " << pixel % width << " channel "
                   << i % 3 << ": " << int(actual[i]) << " instead of " << int(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Tone tables of a test: the identity, the processor's gamma curve with the red and blue gains
// 1.2 and 0.8, three unrelated random tables, and three fixed tables unlike each other (red the
// identity, green falling, blue three quarters).
enum class Tables { Identity, Gamma, DistinctRandom, Spread };

inline void MakeTables(Tables tables, ReferenceSettings &s, std::mt19937 &rng) {
    switch (tables) {
    case Tables::Identity:
        s.red = s.green = s.blue = IdentityTable();
        break;
    case Tables::Gamma:
        for (int i = 0; i < 256; ++i) {
            s.green[i] = static_cast<uint8_t>(std::min(255.0, 255.0 * std::pow(i / 255.0, 0.65)));
            s.red[i] =
                static_cast<uint8_t>(std::min(255.0, 255.0 * std::pow(i * 1.2 / 255.0, 0.65)));
            s.blue[i] =
                static_cast<uint8_t>(std::min(255.0, 255.0 * std::pow(i * 0.8 / 255.0, 0.65)));
        }
        break;
    case Tables::DistinctRandom:
        s.red = RandomTable(rng);
        s.green = RandomTable(rng);
        s.blue = RandomTable(rng);
        break;
    case Tables::Spread:
        for (int i = 0; i < 256; ++i) {
            s.red[i] = static_cast<uint8_t>(i);
            s.green[i] = static_cast<uint8_t>(255 - i / 2);
            s.blue[i] = static_cast<uint8_t>((i * 3) / 4);
        }
        break;
    }
}

struct SettingsCase {
    const char *name;
    int width, height;
    Tables tables;
    int coring, gainQ15, cosQ14, sinQ14;
    bool flip, mirror;
    int threshold = 10;
};

// Coefficients are the Q14/Q15 copies the processor makes: saturation 1.3 gives 21299; hue 30 at
// saturation 1.3 gives 18446 and 10650; hue -120 at 1.9999 gives -16383 and -28376.
inline const SettingsCase kSettingsCases[] = {
    {"Defaults", 160, 120, Tables::Gamma, 10, 6554, 21299, 0, true, false},
    {"Hue30", 160, 120, Tables::Gamma, 10, 6554, 18446, 10650, true, true},
    {"HueMinus120FullSaturation", 160, 120, Tables::DistinctRandom, 10, 6554, -16383, -28376, false,
     false},
    {"SaturationZero", 160, 120, Tables::Gamma, 10, 16384, 0, 0, true, false},
    {"NoCoringStrongGain", 160, 120, Tables::Identity, 0, 32767, 16384, 0, true, true},
    {"WideCoringMirrorOnly", 160, 120, Tables::DistinctRandom, 50, 16384, 21299, 0, false, true},
    {"ThresholdZero", 160, 120, Tables::DistinctRandom, 10, 6554, 21299, 0, true, false, 0},
    {"Smallest8x4", 8, 4, Tables::DistinctRandom, 10, 16384, 18446, 10650, true, true},
    {"Small16x8", 16, 8, Tables::DistinctRandom, 3, 16384, 21299, -5000, false, false},
};

inline ReferenceSettings MakeSettings(const SettingsCase &c, std::mt19937 &rng) {
    ReferenceSettings s;
    s.width = c.width;
    s.height = c.height;
    MakeTables(c.tables, s, rng);
    s.coring = c.coring;
    s.gainQ15 = c.gainQ15;
    s.cosQ14 = c.cosQ14;
    s.sinQ14 = c.sinQ14;
    s.flip = c.flip;
    s.mirror = c.mirror;
    s.threshold = c.threshold;
    return s;
}

} // namespace quvira::testing
