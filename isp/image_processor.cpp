// SPDX-License-Identifier: MIT
// The processor's settings built from its choices, and the frame's steps in order.
#include "isp/image_processor.h"

#include "isp/fixed_point.h"
#include "isp/kernel_table.h"

#include <algorithm>
#include <cmath>

namespace quvira {

// The integer divisions drop remainders, so an incomplete group or cell is not counted. The
// default 352 x 288 gives a stride of 358, 44 groups, 144 row pairs, 25344 cells and 528 values
// per row pair.
ProcessorGeometry ProcessorGeometry::Of(uint32_t width, uint32_t height) {
    ProcessorGeometry g;
    g.stride = static_cast<int32_t>(width + 6);
    g.groupsPerRow = static_cast<int32_t>(width / 8);
    g.rowPairs = static_cast<int32_t>(height / 2);
    g.cellTotal = static_cast<int32_t>(width * height / 4);
    g.recordsPerRowPair = static_cast<int32_t>(kRecordsPerCell * (width / 2));
    return g;
}

ProcessorSettings::ProcessorSettings(const ProcessorTuning &tuning) : tuning_(tuning) {
    // Held in the copy only, so code below must read tuning_.saturation, not tuning.saturation.
    // The upper bound keeps the Q14 products within 16 bits: 1.9999 x 16384 rounds to 32766, while
    // 2.0 would need 32768.
    tuning_.saturation = std::clamp(tuning.saturation, 0.0, 1.9999);

    statistics_.geometry = ProcessorGeometry::Of(tuning.width, tuning.height);
    const double angle = tuning.statisticsAngleDegrees * kRadiansPerDegree;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Rotation matrix row by row, then the scale. RoundQ14 rounds both signs alike, so the two
    // sine entries stay exact opposites: 30 degrees gives 14189, -8192, 8192, 14189.
    statistics_.coefficients = {RoundQ14(c), RoundQ14(-s), RoundQ14(s), RoundQ14(c),
                                PlusHalfQ14(tuning.statisticsScale)};
    statistics_.lumaHigh = tuning.lumaHigh;
    statistics_.brightFraction = tuning.brightFraction;
    statistics_.chromaAMin = tuning.chromaAMin;
    statistics_.chromaAMax = tuning.chromaAMax;
    statistics_.chromaBMin = tuning.chromaBMin;
    statistics_.chromaBMax = tuning.chromaBMax;

    coefficients_.coring = tuning.sharpenCoring;
    coefficients_.gainQ15EdgeDirected = PlusHalfQ15(tuning.sharpenGainEdgeDirected);
    coefficients_.gainQ15Bilinear = PlusHalfQ15(tuning.sharpenGainBilinear);
    const double hue = tuning.hueDegrees * kRadiansPerDegree;
    // Saturation and hue share one pair of factors: the default 1.3 at 0 degrees gives 21299 and
    // 0.
    coefficients_.cosQ14 = RoundQ14(tuning_.saturation * std::cos(hue));
    coefficients_.sinQ14 = RoundQ14(tuning_.saturation * std::sin(hue));
}

// Tables are built here from the initial gains of 1.0, so Interpolate has valid tables before the
// first ApplyGains.
ImageProcessor::ImageProcessor(const ProcessorTuning &tuning) : settings_(tuning) {
    tones_.Build(settings_.Gamma(), state_.gains);
}

void ImageProcessor::Configure(const ProcessorTuning &tuning) {
    settings_ = ProcessorSettings(tuning);
    // Gamma may have changed, so the tables are rebuilt with the gains last applied.
    tones_.Build(settings_.Gamma(), state_.gains);
}

WhiteBalanceStatistics ImageProcessor::Measure(const uint8_t *bayer, int16_t *records) {
    return MeasureAt(ActiveCpuLevel(), bayer, records);
}

WhiteBalanceStatistics ImageProcessor::MeasureAt(CpuLevel level, const uint8_t *bayer,
                                                 int16_t *records) {
    const WhiteBalanceStatistics statistics = MeasureWhiteBalance(
        PictureKernelsAt(level), settings_.Statistics(), bayer, records, state_.lumaLow);
    // The next call receives this bound as its fallback, so frames must be measured in their
    // order.
    state_.lumaLow = statistics.lumaLow;
    return statistics;
}

// Changes no state; the result takes effect only through ApplyGains.
WhiteBalanceGains ImageProcessor::Decide(const WhiteBalanceStatistics &statistics) const {
    return DecideGains(statistics, settings_.Geometry().cellTotal, settings_.Limits());
}

void ImageProcessor::ApplyGains(const WhiteBalanceGains &gains) {
    // Kept so that a later Configure rebuilds the tables with these gains.
    state_.gains = gains;
    tones_.Build(settings_.Gamma(), gains);
}

InterpolationSettings ImageProcessor::InterpolationSettingsFor(Interpolation method) const {
    const ProcessorTuning &tuning = settings_.Tuning();
    const InterpolationCoefficients &k = settings_.Coefficients();
    InterpolationSettings s;
    s.width = static_cast<int32_t>(tuning.width);
    s.height = static_cast<int32_t>(tuning.height);
    // These pointers lead into tones_, so the result must not outlive this processor, and a later
    // Build can change what they show.
    s.toneRed = tones_.Red();
    s.toneGreen = tones_.Green();
    s.toneBlue = tones_.Blue();
    s.directionThreshold = k.directionThreshold;
    s.coring = k.coring;
    s.gainQ15 = method == Interpolation::EdgeDirected ? k.gainQ15EdgeDirected : k.gainQ15Bilinear;
    s.cosQ14 = k.cosQ14;
    s.sinQ14 = k.sinQ14;
    s.flipVertical = tuning.flipVertical;
    s.mirrorHorizontal = tuning.mirrorHorizontal;
    return s;
}

// Although const, this writes to the caller's `bayer`, so Measure must read the picture first.
void ImageProcessor::Interpolate(Interpolation method, uint8_t *bayer, uint8_t *output,
                                 uint8_t *work) const {
    const PictureKernels &kernels = ActivePictureKernels();
    const InterpolationSettings settings = InterpolationSettingsFor(method);
    if (method == Interpolation::EdgeDirected)
        kernels.interpolateEdgeDirected(bayer, output, work, settings);
    else
        kernels.interpolateBilinear(bayer, output, work, settings);
}

} // namespace quvira
