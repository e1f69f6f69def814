// SPDX-License-Identifier: MIT
// The table of tuning values: one descriptor per record field in reading order, built-in values
// that give back the processor's construction choices exactly, and ranges that end where the
// library stops taking a value as it is.
#include "pipeline/image_pipeline.h"
#include "pipeline/tuning_values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace quvira {
namespace {

TEST(TuningValues, OneDescriptorPerFieldInReadingOrder) {
    std::vector<std::string> order = {"V001"};
    char key[8];
    for (int i = 1; i <= 6; ++i) {
        std::snprintf(key, sizeof key, "E%03d", i);
        order.push_back(key);
    }
    for (int i = 1; i <= 23; ++i) {
        std::snprintf(key, sizeof key, "C%03d", i);
        order.push_back(key);
    }
    std::vector<std::string> keys;
    std::set<const int32_t *> fields;
    TuningRecord record;
    for (const TuningDescriptor &d : TuningDescriptors()) {
        keys.push_back(d.key);
        EXPECT_TRUE(fields.insert(&(record.*d.field)).second) << d.key << " shares its field";
        EXPECT_EQ(FindTuningDescriptor(d.key), &d);
    }
    EXPECT_EQ(keys, order);
    EXPECT_EQ(fields.size() * sizeof(int32_t), sizeof(TuningRecord));
    EXPECT_EQ(FindTuningDescriptor("C024"), nullptr);
}

// The built-in record is what `quvira tuning` writes: applied over any choices it must give back
// the processor's construction choices (a scaled value to within rounding: 700 x 0.001 is one
// step above 0.7) and the pipeline's first interpolation.
TEST(TuningValues, BuiltInRecordGivesTheConstructionChoices) {
    ProcessorTuning other;
    other.gamma = 0.9;
    other.saturation = 0.5;
    other.sharpenCoring = 3;
    other.chromaAMin = 7;
    other.lumaHigh = 1;
    other.gainLimits.blueMax = 9.0;
    other.statisticsAngleDegrees = 11.0;
    ProcessorTuning tuned = TunedChoices(BuiltInTuningRecord(), other);
    ProcessorTuning built;
    for (const TuningDescriptor &d : TuningDescriptors()) {
        SCOPED_TRACE(d.key);
        if (d.real) {
            EXPECT_DOUBLE_EQ(d.real(tuned), d.real(built));
        }
        if (d.level) {
            EXPECT_EQ(d.level(tuned), d.level(built));
        }
    }
    const TuningRecord builtIn = BuiltInTuningRecord();
    EXPECT_EQ(builtIn.gamma, 650);
    EXPECT_EQ(builtIn.chromaAMin, 68);
    EXPECT_EQ(builtIn.sharpenCoring, 10);
    EXPECT_EQ(builtIn.unusedE001, 0);
    ImagePipeline fresh, pipeline;
    pipeline.SelectVariant(2);
    pipeline.ApplyTuning(builtIn);
    EXPECT_EQ(pipeline.ChosenInterpolation(), fresh.ChosenInterpolation());
}

// At `high` a value is taken as it is; from high + 1 on the library holds it (the settings stop
// changing), wraps it (a 16-bit level turns negative) or ignores it (the choice stays).
TEST(TuningValues, RangesEndWhereTheLibraryStopsTakingTheValue) {
    using Observe = std::function<double(const ProcessorSettings &)>;
    const std::map<std::string, Observe> held = {
        {"C001", [](const ProcessorSettings &s) { return s.Statistics().coefficients.scale; }},
        {"C015", [](const ProcessorSettings &s) { return s.Tuning().saturation; }},
        {"C020", [](const ProcessorSettings &s) { return s.Coefficients().gainQ15EdgeDirected; }},
        {"C021", [](const ProcessorSettings &s) { return s.Coefficients().gainQ15Bilinear; }},
    };
    int bounded = 0;
    for (const TuningDescriptor &d : TuningDescriptors()) {
        SCOPED_TRACE(d.key);
        EXPECT_EQ(d.low, 0);
        EXPECT_TRUE(InHeldRange(d, d.high));
        EXPECT_FALSE(InHeldRange(d, d.high + 1));
        auto at = [&](int32_t value) {
            ProcessorTuning tuning;
            ApplyTuningValue(d, value, tuning);
            return tuning;
        };
        switch (d.conversion) {
        case TuningConversion::Scaled:
            if (d.high == 0xFFFFFF)
                break;
            ASSERT_TRUE(held.count(d.key)) << "a bounded value with nothing that holds it";
            EXPECT_NE(held.at(d.key)(ProcessorSettings(at(d.high))),
                      held.at(d.key)(ProcessorSettings(at(d.high + 1))));
            EXPECT_EQ(held.at(d.key)(ProcessorSettings(at(d.high + 1))),
                      held.at(d.key)(ProcessorSettings(at(d.high + 1000))));
            ++bounded;
            break;
        case TuningConversion::Level: {
            ProcessorTuning top = at(d.high), past = at(d.high + 1);
            EXPECT_EQ(d.level(top), d.high - d.offset);
            EXPECT_LT(d.level(past), 0);
            break;
        }
        case TuningConversion::LevelIfHeld: {
            ProcessorTuning top = at(d.high), past = at(d.high + 1), fresh;
            EXPECT_EQ(d.level(top), d.high);
            EXPECT_EQ(d.level(past), d.level(fresh));
            break;
        }
        case TuningConversion::Variant: {
            ImagePipeline low, past;
            low.SelectVariant(static_cast<uint8_t>(0));
            TuningRecord record;
            record.interpolationVariant = d.high + 1;
            past.ApplyTuning(record);
            EXPECT_EQ(past.ChosenInterpolation(), low.ChosenInterpolation()) << "low byte only";
            break;
        }
        case TuningConversion::Unused:
            EXPECT_EQ(d.high, 0xFFFFFF);
            EXPECT_EQ(at(d.high), ProcessorTuning{});
            break;
        }
    }
    EXPECT_EQ(bounded, static_cast<int>(held.size()));
}

} // namespace
} // namespace quvira
