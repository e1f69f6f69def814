// SPDX-License-Identifier: MIT
// Registry values of the settings key and the colour tuning record.
#include "api/registry_settings.h"

#include "pipeline/image_pipeline.h"
#include "pipeline/tuning_values.h"

#include <array>
#include <memory>

namespace quvira {

namespace {

// Every query gets a 4-byte buffer with its true capacity: a longer value fails the query and
// its field stays as it was. The buffer starts zeroed, so the bytes of a value shorter than four
// read as 0 instead of whatever the buffer held before.
using ValueBytes = std::array<uint8_t, 4>;

bool QueryValueBytes(platform::RegistryKey &key, const char *name, ValueBytes &bytes) {
    bytes.fill(0);
    uint32_t size = 0;
    return key.QueryValue(name, bytes.data(), static_cast<uint32_t>(bytes.size()), &size);
}

// Bytes 0 to 2 as an unsigned 24-bit little-endian number; byte 3 is ignored, so a stored -1
// arrives as 16,777,215.
int32_t TuningNumber(const ValueBytes &bytes) {
    return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16));
}

void QueryTuningValue(platform::RegistryKey &key, const char *name, int32_t &field) {
    ValueBytes bytes;
    if (QueryValueBytes(key, name, bytes))
        field = TuningNumber(bytes);
}

} // namespace

void WriteTwainStatus(platform::Registry &registry) {
    std::unique_ptr<platform::RegistryKey> key = registry.CreateKey(kSettingsKeyPath);
    if (key)
        (void)key->SetDword("TWAIN_Open_Status", kTwainOpenStatus);
}

void ReadSensorVersion(platform::Registry &registry, int32_t &sensorVersion) {
    std::unique_ptr<platform::RegistryKey> key = registry.OpenKey(kSettingsKeyPath);
    if (!key)
        return;
    ValueBytes bytes;
    if (QueryValueBytes(*key, "HYNIX_HV7131D_Ver", bytes))
        sensorVersion = bytes[0];
}

bool TakeRemovalReport(platform::Registry &registry) {
    std::unique_ptr<platform::RegistryKey> key = registry.OpenKey(kSettingsKeyPath);
    if (!key)
        return false;
    // Only the first data byte counts: the number 100, the number 356 (0x164) and the text "d"
    // all report a removal.
    ValueBytes bytes;
    if (!QueryValueBytes(*key, "USB_ConnectOk", bytes) || bytes[0] != kRemovalReport)
        return false;
    (void)key->SetDword("USB_ConnectOk", 0);
    return true;
}

bool ReadTuningRecord(platform::Registry &registry, TuningRecord &tuning) {
    std::unique_ptr<platform::RegistryKey> key = registry.OpenKey(kTuningKeyPath);
    if (!key)
        return false;
    for (const TuningDescriptor &value : TuningDescriptors())
        QueryTuningValue(*key, value.key, tuning.*value.field);
    return true;
}

bool LoadTuning(platform::Registry &registry, TuningRecord &tuning, ImagePipeline &pipeline) {
    if (!ReadTuningRecord(registry, tuning))
        return false;
    pipeline.ApplyTuning(tuning);
    return true;
}

} // namespace quvira
