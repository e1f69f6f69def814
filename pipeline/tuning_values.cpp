// SPDX-License-Identifier: MIT
// The table of the thirty colour tuning values and the conversion it describes.
#include "pipeline/tuning_values.h"

#include <cmath>
#include <cstring>

namespace quvira {

namespace {

// Registry values carry 24 bits (bytes 0 to 2 of the data, unsigned).
constexpr int32_t kAnyValue = 0xFFFFFF;

// Turns a stored whole number into a fraction and back: 1300 × 0.001 gives 1.3 when a value is
// applied, and 1.3 / 0.001 gives 1300 when a built-in choice is converted back.
constexpr double kThousandths = 0.001;
// Lets angles in whole degrees go through the same Scaled conversion as the thousandths, with no
// case of their own.
constexpr double kWhole = 1.0;
// Colour-difference bounds are stored plus 128, so that the usual ones fit a byte.
constexpr int32_t kChromaOffset = 128;

// Fixed-point copies of the processor's settings stop growing where 16 bits end: a Q14 statistics
// scale from 2.0 on, a Q15 sharpening gain from 1.0 on (isp/fixed_point.h).
constexpr int32_t kBelowQ14Two = 1999;
// 999 gives 0.999, which in Q15 is about 32735 and still fits a signed 16-bit number; 1000 would
// give 32768, one more than it can hold.
constexpr int32_t kBelowQ15One = 999;
// The processor holds the saturation within 0 ... 1.9999 (isp/image_processor.cpp).
constexpr int32_t kSaturationHeld = 1999;
// A 16-bit level: anything above wraps round to a negative one.
constexpr int32_t kLevelTop = 32767;
// Coring outside 0 ... 50 is ignored and the coring stays what it was.
constexpr int32_t kCoringTop = 50;

using Real = double &(*)(ProcessorTuning &);
using Level = int16_t &(*)(ProcessorTuning &);

// Entry for a value that is stored but drives nothing. It still names a record field, so a walk
// over the table covers that field too. The null accessors and the zero scale are never touched,
// because both switches below leave on Unused before reaching them.
TuningDescriptor Unused(const char *key, int32_t TuningRecord::*field) {
    return {key, field,     TuningConversion::Unused,          0.0, 0, nullptr, nullptr,
            0,   kAnyValue, "read but not used by the library"};
}

// Entry for a real-valued choice. `real` returns a reference, so one accessor serves both
// directions: BuiltInValue reads through it and ApplyTuningValue writes through it. `scale` must
// not be zero, since BuiltInValue divides by it.
TuningDescriptor Scaled(const char *key, int32_t TuningRecord::*field, double scale, Real real,
                        int32_t high, const char *meaning) {
    return {key, field, TuningConversion::Scaled, scale, 0, real, nullptr, 0, high, meaning};
}

// Entry for a 16-bit choice. `high` is counted in stored units, before the offset is taken off, so
// an entry with an offset must add it to its limit: 32767 + 128 = 32895 is the last stored value
// that still lands on level 32767.
TuningDescriptor Leveled(const char *key, int32_t TuningRecord::*field, int32_t offset, Level level,
                         int32_t high, const char *meaning) {
    return {key, field, TuningConversion::Level, 0.0, offset, nullptr, level, 0, high, meaning};
}

// The initialisers are positional and must follow the member order of TuningDescriptor. Rows stand
// in reading order, which differs from the field order of TuningRecord (E004 comes first there),
// so a row is tied to its field only by the member pointer. The lambdas capture nothing, which is
// what lets them convert to plain function pointers. V001 and C019 are written out because no
// helper builds their conversions.
const TuningDescriptor kDescriptors[] = {
    {"V001", &TuningRecord::interpolationVariant, TuningConversion::Variant, 0.0, 0, nullptr,
     nullptr, 0, 255,
     "interpolation variant: 0, 1 or 3 = edge-directed, any other = bilinear; "
     "stills and clip frames of the camera's three sizes always use edge-directed"},
    Unused("E001", &TuningRecord::unusedE001),
    Unused("E002", &TuningRecord::unusedE002),
    Unused("E003", &TuningRecord::unusedE003),
    Unused("E004", &TuningRecord::unusedE004),
    Unused("E005", &TuningRecord::unusedE005),
    Unused("E006", &TuningRecord::unusedE006),
    Scaled(
        "C001", &TuningRecord::statisticsScale, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.statisticsScale; }, kBelowQ14Two,
        "white-balance statistics: scale of the colour differences, thousandths "
        "(1000 = 1.0)"),
    Scaled(
        "C002", &TuningRecord::statisticsAngle, kWhole,
        [](ProcessorTuning &t) -> double & { return t.statisticsAngleDegrees; }, kAnyValue,
        "white-balance statistics: rotation of the colour-difference plane, "
        "degrees"),
    Leveled(
        "C003", &TuningRecord::chromaAMax, kChromaOffset,
        [](ProcessorTuning &t) -> int16_t & { return t.chromaAMax; }, kLevelTop + kChromaOffset,
        "white balance: upper bound of colour difference A, plus 128 (248 = 120)"),
    Leveled(
        "C004", &TuningRecord::chromaAMin, kChromaOffset,
        [](ProcessorTuning &t) -> int16_t & { return t.chromaAMin; }, kLevelTop + kChromaOffset,
        "white balance: lower bound of colour difference A, plus 128 (68 = -60)"),
    Leveled(
        "C005", &TuningRecord::chromaBMax, kChromaOffset,
        [](ProcessorTuning &t) -> int16_t & { return t.chromaBMax; }, kLevelTop + kChromaOffset,
        "white balance: upper bound of colour difference B, plus 128 (138 = 10)"),
    Leveled(
        "C006", &TuningRecord::chromaBMin, kChromaOffset,
        [](ProcessorTuning &t) -> int16_t & { return t.chromaBMin; }, kLevelTop + kChromaOffset,
        "white balance: lower bound of colour difference B, plus 128 (48 = -80)"),
    Scaled(
        "C007", &TuningRecord::brightFraction, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.brightFraction; }, kAnyValue,
        "white balance: fraction of the picture taken as its brightest part, "
        "thousandths (80 = 8 %)"),
    Leveled(
        "C008", &TuningRecord::lumaHigh, 0,
        [](ProcessorTuning &t) -> int16_t & { return t.lumaHigh; }, kLevelTop,
        "white balance: highest green level of a cell taken as white, 0 to 255"),
    Scaled(
        "C009", &TuningRecord::redGainMax, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.gainLimits.redMax; }, kAnyValue,
        "white balance: upper limit of the red gain, thousandths (1300 = 1.3)"),
    Scaled(
        "C010", &TuningRecord::redGainMin, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.gainLimits.redMin; }, kAnyValue,
        "white balance: lower limit of the red gain, thousandths (700 = 0.7)"),
    Scaled(
        "C011", &TuningRecord::blueGainMax, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.gainLimits.blueMax; }, kAnyValue,
        "white balance: upper limit of the blue gain, thousandths (3000 = 3.0)"),
    Scaled(
        "C012", &TuningRecord::blueGainMin, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.gainLimits.blueMin; }, kAnyValue,
        "white balance: lower limit of the blue gain, thousandths (1000 = 1.0)"),
    Unused("C013", &TuningRecord::unusedC013),
    Unused("C014", &TuningRecord::unusedC014),
    Scaled(
        "C015", &TuningRecord::saturation, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.saturation; }, kSaturationHeld,
        "saturation, thousandths (1300 = 1.3; held within 0 to 1999)"),
    Scaled(
        "C016", &TuningRecord::hue, kWhole,
        [](ProcessorTuning &t) -> double & { return t.hueDegrees; }, kAnyValue,
        "hue rotation, degrees (0 to 359; negative numbers do not arrive as such)"),
    Unused("C017", &TuningRecord::unusedC017),
    Unused("C018", &TuningRecord::unusedC018),
    {"C019", &TuningRecord::sharpenCoring, TuningConversion::LevelIfHeld, 0.0, 0, nullptr,
     [](ProcessorTuning &t) -> int16_t & { return t.sharpenCoring; }, 0, kCoringTop,
     "sharpening coring: detail below this level is dropped, 0 to 50 (other "
     "values leave the built-in 10)"},
    Scaled(
        "C020", &TuningRecord::sharpenGainEdgeDirected, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.sharpenGainEdgeDirected; }, kBelowQ15One,
        "sharpening gain of the edge-directed interpolation, thousandths "
        "(200 = 0.2)"),
    Scaled(
        "C021", &TuningRecord::sharpenGainBilinear, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.sharpenGainBilinear; }, kBelowQ15One,
        "sharpening gain of the bilinear interpolation, thousandths (500 = 0.5)"),
    Scaled(
        "C022", &TuningRecord::gamma, kThousandths,
        [](ProcessorTuning &t) -> double & { return t.gamma; }, kAnyValue,
        "gamma of the tone curves, thousandths (650 = 0.65)"),
    Unused("C023", &TuningRecord::unusedC023),
};

} // namespace

// A view of the static table, not a copy; callers own nothing and must not free it.
std::span<const TuningDescriptor> TuningDescriptors() { return kDescriptors; }

// The match is exact, case included: "C015" is found, "c015" is not. `key` must not be null, as
// strcmp reads it. The result points into the static table.
const TuningDescriptor *FindTuningDescriptor(const char *key) {
    for (const TuningDescriptor &d : kDescriptors)
        if (std::strcmp(d.key, key) == 0)
            return &d;
    return nullptr;
}

// The inverse of ApplyTuningValue, worked out from a freshly constructed ProcessorTuning. A
// changed construction default therefore shows up here without any edit to the table.
int32_t BuiltInValue(const TuningDescriptor &descriptor) {
    ProcessorTuning built;
    switch (descriptor.conversion) {
    case TuningConversion::Unused:
        return 0;
    case TuningConversion::Variant:
        return kBuiltInVariant;
    case TuningConversion::Scaled:
        // Rounds instead of truncating, because a quotient of binary fractions can fall just short
        // of the whole number, and a plain cast would then lose one.
        return static_cast<int32_t>(std::lround(descriptor.real(built) / descriptor.scale));
    case TuningConversion::Level:
    case TuningConversion::LevelIfHeld:
        // A built-in level of -60 with offset 128 gives 68. The sum is made in int, so a level
        // near 32767 does not wrap.
        return descriptor.level(built) + descriptor.offset;
    }
    return 0;
}

TuningRecord BuiltInTuningRecord() {
    TuningRecord record;
    for (const TuningDescriptor &d : kDescriptors)
        record.*d.field = BuiltInValue(d);
    return record;
}

// Only LevelIfHeld checks the range; the other conversions write whatever the value gives, even
// beyond `high`.
void ApplyTuningValue(const TuningDescriptor &descriptor, int32_t value, ProcessorTuning &tuning) {
    switch (descriptor.conversion) {
    case TuningConversion::Unused:
    case TuningConversion::Variant:
        // The variant stays in the record; the processor's tuning is left as it was.
        return;
    case TuningConversion::Scaled:
        descriptor.real(tuning) = static_cast<double>(value) * descriptor.scale;
        return;
    case TuningConversion::LevelIfHeld:
        // A coring of 60 returns here and keeps whatever `tuning` already held, which is the
        // built-in 10 only if the caller started from that.
        if (!InHeldRange(descriptor, value))
            return;
        [[fallthrough]];
    case TuningConversion::Level:
        // The cast keeps the low 16 bits. With offset 128, 248 becomes 120, while a stored
        // 16,777,215 becomes -129.
        descriptor.level(tuning) = static_cast<int16_t>(value - descriptor.offset);
        return;
    }
}

ProcessorTuning TunedChoices(const TuningRecord &record, ProcessorTuning tuning) {
    for (const TuningDescriptor &d : kDescriptors)
        ApplyTuningValue(d, record.*d.field, tuning);
    return tuning;
}

} // namespace quvira
