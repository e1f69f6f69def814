// SPDX-License-Identifier: MIT
// ImageProcessor construction, derived geometry and settings with their fixed-point copies.
#include "isp/image_processor.h"

#include "isp/fixed_point.h"

#include <cmath>

namespace quvira {

ImageProcessor::ImageProcessor() {
    // Field initialisers hold every default; what is derived from them is computed here.
    UpdateGeometry();
    SetRowsPerPass(static_cast<uint16_t>(height));
    BuildColourToneTable(toneTableRed, gainRed, gainBlue);
    BuildGreenToneTable();
    BuildColourToneTable(toneTableBlue, gainBlue, gainRed);
}

void ImageProcessor::UpdateGeometry() {
    geometry.stride = static_cast<int32_t>(width + 6);
    geometry.diagonal = static_cast<int32_t>(width + 7);
    geometry.groupsPerRow = static_cast<int32_t>(width / 8);
    geometry.rowPairs = static_cast<int32_t>(height / 2);
    geometry.cellTotal = static_cast<int32_t>(width * height / 4);
    geometry.rowPairStep = static_cast<int32_t>(width + 12);
    geometry.recordsPerRowPair = static_cast<int32_t>(3 * (width / 2));
}

void ImageProcessor::UpdateChromaCoefficients() {
    const double a = hueDegrees * kRadiansPerDegree;
    chromaCosQ14 = RoundQ14(saturation * std::cos(a));
    chromaSinQ14 = RoundQ14(saturation * std::sin(a));
}

void ImageProcessor::SetResolution(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    UpdateGeometry();
}

void ImageProcessor::SetGamma(double g) {
    gamma = g;
    BuildColourToneTable(toneTableRed, gainRed, gainBlue);
    BuildGreenToneTable();
    BuildColourToneTable(toneTableBlue, gainBlue, gainRed);
}

void ImageProcessor::SetWhiteBalanceGains(double red, double blue) {
    gainRed = red;
    gainBlue = blue;
    BuildColourToneTable(toneTableRed, gainRed, gainBlue);
    BuildColourToneTable(toneTableBlue, gainBlue, gainRed);
}

void ImageProcessor::SetSharpenCoring(int16_t v) {
    sharpenCoring = v;
    // -(-32768) does not fit; hold it at the largest positive value.
    sharpenCoringNegative = v == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-v);
}

void ImageProcessor::SetSharpenGain(double w) {
    sharpenGain = w;
    sharpenGainQ15 = PlusHalfQ15(w);
}

void ImageProcessor::SetHue(double degrees) {
    hueDegrees = degrees;
    UpdateChromaCoefficients();
}

void ImageProcessor::SetSaturation(double s) {
    if (s > 1.9999) {
        s = 1.9999;
    }
    if (s < 0.0) {
        s = 0.0;
    }
    saturation = s;
    UpdateChromaCoefficients();
}

void ImageProcessor::SetStatisticsRotation(double degrees, double scale) {
    statAngleDegrees = degrees;
    statScale = scale;
    const double a = degrees * kRadiansPerDegree;
    const double c = std::cos(a);
    const double s = std::sin(a);
    statRotationQ14[0] = RoundQ14(c);
    statRotationQ14[1] = RoundQ14(-s);
    statRotationQ14[2] = RoundQ14(s);
    statRotationQ14[3] = RoundQ14(c);
    statScaleQ14 = PlusHalfQ14(scale);
}

void ImageProcessor::SetLumaHigh(int16_t v) { lumaHigh = v; }

void ImageProcessor::SetBrightFraction(double f) { brightFraction = f; }

void ImageProcessor::SetGainLimits(double redMax, double redMin, double blueMax, double blueMin) {
    gainRedMax = redMax;
    gainRedMin = redMin;
    gainBlueMax = blueMax;
    gainBlueMin = blueMin;
}

void ImageProcessor::SetChromaWindow(int16_t aMax, int16_t aMin, int16_t bMax, int16_t bMin) {
    chromaAMax = aMax;
    chromaAMin = aMin;
    chromaBMax = bMax;
    chromaBMin = bMin;
}

void ImageProcessor::SetRowsPerPass(uint16_t h) {
    uint32_t pairs = h > 1 ? h / 2u : 1u;
    const uint32_t rowPairs = static_cast<uint32_t>(geometry.rowPairs);
    if (pairs > rowPairs) {
        pairs = rowPairs;
    }
    rowsPerPass = static_cast<uint16_t>(pairs);
}

void ImageProcessor::SetRowCursor(uint32_t n) { rowPairCursor = n; }

void ImageProcessor::SetOutputOrientation(uint8_t flip, uint8_t mirror) {
    flipVertical = flip;
    mirrorHorizontal = mirror;
}

} // namespace quvira
