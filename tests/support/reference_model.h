// SPDX-License-Identifier: MIT
// A plain per-pixel model of the picture rules (decoding, white balance, tone tables, both
// interpolations, the frame sequence), written for the tests on its own, so that the library's
// finished pictures, and each of its steps, can be checked against an independent computation.
// It is the tests' one statement of these rules: the interpolation tests, the pipeline tests and
// the end-to-end tests all compare against it.
//
// Everything here favours clarity over speed: separate buffers, one function per rule, loops over
// pixels. Pictures are row-major arrays of width x height samples without a border; the border
// that the rules read is produced on the fly by the mirror rule.
#pragma once

#include "pipeline/tuning_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quvira::reference {

// The processor's settings that shape a picture (construction defaults).
struct ProcessorSettings {
    double gamma = 0.65;
    double saturation = 1.3;
    double hueDegrees = 0.0;
    int16_t sharpenCoring = 10;
    double statAngleDegrees = 30.0;
    double statScale = 1.0;
    int16_t chromaAMax = 120, chromaAMin = -60, chromaBMax = 10, chromaBMin = -80;
    int16_t lumaHigh = 230;
    double brightFraction = 0.08;
    double gainRedMax = 1.3, gainRedMin = 0.7, gainBlueMax = 3.0, gainBlueMin = 1.0;
    uint8_t flipVertical = 0;
    uint8_t mirrorHorizontal = 0;
};

// The pipeline's settings: the processor's, the sharpen gain of each variant, and the variant
// chosen at construction or by the tuning record.
struct PipelineSettings {
    ProcessorSettings processor;
    double variantParam1 = 0.2;
    double variantParam0 = 0.5;
    uint8_t variant = 1;
};

// A freshly constructed pipeline given `tuning` (what LoadTuning and ApplyTuning make of it).
PipelineSettings SettingsFromTuning(const TuningRecord &tuning);

// Fixed-point copies: times 16384 rounded half away from zero; times 32768 plus 0.5, truncated.
int16_t RoundQ14(double value);
int16_t RoundQ15(double value);

struct ToneTables {
    std::array<uint8_t, 256> red{}, green{}, blue{};
};
ToneTables BuildToneTables(double gamma, double gainRed, double gainBlue);

// The largest integer not above a / b (b > 0), written out rather than as a shift.
int FloorDiv(int a, int b);

enum class Site { Blue, Green, Red };
// Blue at even row and even column, red at odd row and odd column, green elsewhere; border
// positions (negative or past the edge) by their own parity.
Site SiteOf(int r, int c);

// The raw picture extended by three samples on every side with the mirror rule: rows and columns
// mirrored about the picture edge, the corners mirrored across their diagonal.
class MirroredPicture {
public:
    MirroredPicture(const std::vector<uint8_t> &samples, int width, int height)
        : samples(samples), width(width), height(height) {}
    // The picture sample that position (r, c), up to three outside the picture, reads.
    int Raw(int r, int c) const;

private:
    const std::vector<uint8_t> &samples;
    int width;
    int height;
};

// Everything an interpolation reads besides the picture: its size, the three tone tables, and
// the fixed-point values of the direction test, the sharpening and the colour rotation, and the
// output orientation.
struct InterpolationSettings {
    int width = 0;
    int height = 0;
    std::array<uint8_t, 256> red{};
    std::array<uint8_t, 256> green{};
    std::array<uint8_t, 256> blue{};
    int threshold = 10;
    int coring = 10;
    int gainQ15 = 6554;
    int cosQ14 = 16384;
    int sinQ14 = 0;
    bool flip = false;
    bool mirror = false;
};

// The tone-table entry of `value` at a site of kind `site`.
int ToneOf(const InterpolationSettings &settings, Site site, int value);

// Compressed payload, walked code word by code word. Writes the samples it decodes into
// `picture` (width x height, row-major) and leaves the others alone; returns how many samples
// lie wholly inside the payload.
uint32_t DecodeCompressed(const uint8_t *payload, size_t length, int width, int height,
                          std::vector<uint8_t> &picture);
// Raw payload: copies min(length, width x height) samples; returns `length`.
uint32_t DecodeRaw(const uint8_t *payload, size_t length, int width, int height,
                   std::vector<uint8_t> &picture);
// Fills samples `decoded` ... width x height - 1 in row-major order from the sample two rows
// above; samples of rows 0 and 1 become 0. Does nothing when the frame is complete.
void CompleteShortFrame(std::vector<uint8_t> &picture, int width, int height, uint32_t decoded);

// The white balance of one frame. `lumaLow` is the lower bound carried from frame to frame.
struct WhiteBalance {
    double gainRed = 1.0;
    double gainBlue = 1.0;
};
WhiteBalance MeasureWhiteBalance(const std::vector<uint8_t> &picture, int width, int height,
                                 const ProcessorSettings &settings, int16_t &lumaLow);

// What the interpolations read in a frame of width x height made with these settings, tables and
// detail gain.
InterpolationSettings InterpolationSettingsOf(const ProcessorSettings &settings,
                                              const ToneTables &tables, double sharpenGain,
                                              int width, int height);

// The two interpolations of the picture (settings.width x settings.height samples, no border).
// Write rows 1 ... height - 2, columns 1 ... width - 2 of `output` (width x height x 3 bytes,
// blue, green, red, in the settings' orientation) and nothing else.
void InterpolateEdgeDirected(const std::vector<uint8_t> &picture,
                             const InterpolationSettings &settings, uint8_t *output);
void InterpolateBilinear(const std::vector<uint8_t> &picture, const InterpolationSettings &settings,
                         uint8_t *output);
// The edge-directed luminance of every picture pixel (row-major), before any detail, and the
// Laplacian of it at an interior pixel, from which the detail is made.
std::vector<int> EdgeDirectedLuma(const std::vector<uint8_t> &picture,
                                  const InterpolationSettings &settings);
int Laplacian(const std::vector<int> &luma, int width, int r, int c);

// Sets every byte of the one-pixel outer ring of the output to 100.
void PaintRing(uint8_t *output, int width, int height);

// What the pipeline carries from frame to frame.
struct PipelineState {
    uint8_t resolutionMode = 3;
    uint8_t variant = 1;
    uint8_t lastVariant = 1;
    bool borderPending = true;
    int16_t lumaLow = 50;
    int width = 352;
    int height = 288;
};
PipelineState StartPipeline(const PipelineSettings &settings);
// Mode 0, 1, 2 = 640 x 480, 320 x 240, 160 x 120.
void SetResolutionMode(PipelineState &state, uint8_t mode);
// 0, 1 or 3 chooses variant 1, any other value variant 0.
void SelectVariant(PipelineState &state, uint8_t value);

// One repacked frame (6 information bytes, payload, the information bytes again, 03 EF) through
// the frame sequence, at the state's size and variant. `bayer` holds the picture samples before
// decoding (samples not decoded keep them) and afterwards the decoded, completed picture.
// `output` holds the caller's buffer before the call.
void ProcessFrame(const std::vector<uint8_t> &repacked, bool compressed,
                  const PipelineSettings &settings, PipelineState &state,
                  std::vector<uint8_t> &bayer, uint8_t *output);

// The repacked frame of a stored picture (payload, marker, 6 information bytes).
std::vector<uint8_t> Repack(const uint8_t *stored, size_t length);
// The repacked frame of the stored picture that `payload` and the six information bytes `info`
// make.
std::vector<uint8_t> RepackPayload(const std::vector<uint8_t> &payload, const uint8_t *info);

// One stored picture of size code 2, 3 or 5 as the picture reader turns it into a finished
// picture: resolution mode and variant 1 set, decoder mode from the compression bit, then the
// frame sequence. `output` holds the caller's buffer before the call. A frame that decodes
// short must ask for completion: samples that are neither decoded nor completed are not defined.
void ReadStoredPicture(const uint8_t *stored, size_t length, uint8_t sizeCode,
                       const PipelineSettings &settings, PipelineState &state, uint8_t *output);

} // namespace quvira::reference
