// SPDX-License-Identifier: MIT
// The three 256-entry tone tables: white-balance gain, highlight knee and gamma in one lookup.
#include "isp/image_processor.h"

#include <cmath>
#include <cstring>
#include <tuple>

namespace quvira {

namespace {

constexpr double kInverse255 = 0.00392156862745098; // 1 / 255
constexpr double kKneeStart = 180.0;                // sample value where the knee begins
constexpr double kKneeSlopeLimit = 1.75;            // steepest slope above the knee

// Gamma curve of a (gained) sample value v: (v / 255)^gamma x 255, held at 255, rounded half up.
// A negative v (only a negative gain limit in the tuning can produce one) is taken as black, so
// that the power neither turns it positive nor yields NaN; a NaN left over (a NaN gain) gives 0
// rather than an undefined conversion.
uint8_t ShapeSample(double v, double gamma) {
    if (v < 0.0) {
        v = 0.0;
    }
    double y = std::pow(v * kInverse255, gamma) * 255.0;
    if (y > 255.0) {
        y = 255.0;
    }
    if (!(y >= 0.0)) {
        return 0;
    }
    return static_cast<uint8_t>(std::trunc(y + 0.5));
}

// Inputs compared bit for bit, so that a NaN or a signed zero counts as what it is.
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// Green: the gamma curve alone. Red and blue: own gain, highlight knee steered by the other
// site's gain, then the gamma curve. A site whose own gain is below 1.0 would never reach full
// scale on its own; from the knee on it rises with the other site's gain instead (limited to
// 1.75), joining the lower part without a step at 180.
void ToneTables::Build(double gamma, const WhiteBalanceGains &gains) {
    if (!green_.valid || !Same(green_.gamma, gamma)) {
        for (int i = 0; i < 256; ++i) {
            green_.table[i] = ShapeSample(static_cast<double>(i), gamma);
        }
        green_.valid = true;
        green_.gamma = gamma;
    }
    for (auto [table, ownGain, otherGain] :
         {std::tuple{&red_, gains.red, gains.blue}, std::tuple{&blue_, gains.blue, gains.red}}) {
        if (table->valid && Same(table->ownGain, ownGain) && Same(table->otherGain, otherGain) &&
            Same(table->gamma, gamma)) {
            continue;
        }
        const double kneeSlope = otherGain > kKneeSlopeLimit ? kKneeSlopeLimit : otherGain;
        for (int i = 0; i < 256; ++i) {
            double v;
            if (ownGain < 1.0 && i >= 180) {
                v = (i - kKneeStart) * kneeSlope + kKneeStart * ownGain;
            } else {
                v = i * ownGain;
            }
            table->table[i] = ShapeSample(v, gamma);
        }
        table->valid = true;
        table->ownGain = ownGain;
        table->otherGain = otherGain;
        table->gamma = gamma;
    }
}

} // namespace quvira
