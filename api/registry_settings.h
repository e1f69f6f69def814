// SPDX-License-Identifier: MIT
// The values the library exchanges with other camera components through the registry, and the
// colour tuning record read from the COLOR subkey.
#pragma once

#include "platform/platform.h"
#include "pipeline/tuning_record.h"

#include <cstdint>

namespace quvira {

class ImagePipeline;

// Key paths under the local-machine root.
inline constexpr const char *kSettingsKeyPath = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9";
inline constexpr const char *kTuningKeyPath = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9\\COLOR";

// What TWAIN_Open_Status always receives.
inline constexpr uint32_t kTwainOpenStatus = 58;
// First data byte of USB_ConnectOk that reports the camera removed (the character 'd').
inline constexpr uint8_t kRemovalReport = 100;

// Creates the settings key if absent and sets TWAIN_Open_Status to 58. Failures are silent.
void WriteTwainStatus(platform::Registry &registry);

// Stores the first data byte of HYNIX_HV7131D_Ver in `sensorVersion`; an absent key or value
// leaves it as it was.
void ReadSensorVersion(platform::Registry &registry, int32_t &sensorVersion);

// Reads USB_ConnectOk; when its first data byte reports a removal, writes the value back as the
// number 0 and returns true. An absent key or value returns false.
bool TakeRemovalReport(platform::Registry &registry);

// Reads the thirty tuning values of the COLOR subkey into `tuning` (each field the value's data
// bytes 0 to 2 as an unsigned 24-bit little-endian number; an absent value keeps its field).
// Returns false, changing nothing, when the subkey cannot be opened.
bool ReadTuningRecord(platform::Registry &registry, TuningRecord &tuning);

// ReadTuningRecord, then hands the whole record to `pipeline`'s ApplyTuning. When the subkey
// cannot be opened nothing is applied and the pipeline keeps its construction settings.
// Returns whether the record was applied.
bool LoadTuning(platform::Registry &registry, TuningRecord &tuning, ImagePipeline &pipeline);

} // namespace quvira
