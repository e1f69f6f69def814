// SPDX-License-Identifier: MIT
// The thirty colour tuning values of the registry subkey COLOR, described once: the key each is
// read from, the record field it lands in, how it becomes the processor's choice, its built-in
// value, its meaning and the range the library takes as it is. Reading the registry, the
// pipeline's conversion, the command's `tuning` file and its checks all walk this one table.
#pragma once

#include "isp/image_processor.h"
#include "pipeline/tuning_record.h"

#include <cstdint>
#include <span>

namespace quvira {

// How a value becomes the processor's choice.
enum class TuningConversion : uint8_t {
    Unused,     // read into the record, used by nothing
    Variant,    // the interpolation variant: the low byte picks the method
    Scaled,     // a real number: the value times `scale`
    Level,      // a 16-bit level: the value minus `offset`
    LevelIfHeld // as Level, but a value outside low ... high leaves the choice as it was
};

struct TuningDescriptor {
    const char *key;              // the registry value name, as the registry spells it: "C015"
    int32_t TuningRecord::*field; // where the value is read to
    TuningConversion conversion;
    double scale;                         // Scaled: processor value = value x scale
    int32_t offset;                       // Level, LevelIfHeld: processor level = value - offset
    double &(*real)(ProcessorTuning &);   // Scaled: the choice it sets
    int16_t &(*level)(ProcessorTuning &); // Level, LevelIfHeld: the choice it sets
    int32_t low, high;                    // the values the library takes as they are (see `meaning`
                                          // for what becomes of the others)
    const char *meaning;                  // what it is and its unit, one line
};

// The thirty values in the order the library reads them: V001, E001 to E006, C001 to C023.
std::span<const TuningDescriptor> TuningDescriptors();

// The descriptor of registry value `key`, or nullptr when the COLOR key has no such value.
const TuningDescriptor *FindTuningDescriptor(const char *key);

// The variant number the pipeline starts with (edge-directed interpolation).
inline constexpr int32_t kBuiltInVariant = 1;

// The registry value that gives the library's built-in choice: the processor's construction
// choice (ProcessorTuning's initial value) converted back; 0 for the values nothing uses.
int32_t BuiltInValue(const TuningDescriptor &descriptor);

// A record holding every value at its built-in value.
TuningRecord BuiltInTuningRecord();

// Whether `value` lies in the range the library takes as it is.
inline bool InHeldRange(const TuningDescriptor &descriptor, int32_t value) {
    return value >= descriptor.low && value <= descriptor.high;
}

// Sets the choice of one value in `tuning` (nothing for the unused values and the variant).
void ApplyTuningValue(const TuningDescriptor &descriptor, int32_t value, ProcessorTuning &tuning);

// `tuning` with every value of `record` applied.
ProcessorTuning TunedChoices(const TuningRecord &record, ProcessorTuning tuning);

} // namespace quvira
