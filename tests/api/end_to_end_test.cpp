// SPDX-License-Identifier: MIT
// Stored stills and clips of every size, raw and compressed, put into the simulated camera and
// read through the exported functions; every finished picture must equal, byte for byte, the
// picture that the plain reference model computes from the same stored bytes.
//
// The library keeps one camera state per loading and cannot be started twice, so each test
// needs its own process (ctest runs each one alone).
#include "decode/frame_encoder.h"
#include "decode/stored_format.h"
#include "quvira.h"
#include "tests/support/fakes.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quvira {
namespace {

namespace ref = reference;
using testing::FakePlatform;

struct Size {
    int width;
    int height;
};

Size SizeOfCode(uint8_t sizeCode) {
    switch (sizeCode) {
    case 2:
        return {640, 480};
    case 3:
        return {320, 240};
    default:
        return {160, 120};
    }
}

enum class Payload { Raw, Compressed, TruncatedComplete };

// A sensor picture with gradients, an edge-bounded block, a colour cast and noise; `seed` moves
// the pattern so that successive frames differ.
std::vector<uint8_t> MakeScene(int W, int H, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-4, 4);
    std::vector<uint8_t> p(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            bool blue = y % 2 == 0 && x % 2 == 0, red = y % 2 == 1 && x % 2 == 1;
            double v = 40 + 150.0 * (x + seed * 17 % W) / (2 * W) + 40 * std::cos(y * 0.05 + seed);
            if (x > W / 4 && x < W / 2 && y > H / 3 && y < 2 * H / 3)
                v += 80;
            v *= blue ? 0.6 : (red ? 1.15 : 1.0);
            v += noise(rng);
            p[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return p;
}

// One stored picture as the camera sends it: payload, frame marker, six information bytes.
std::vector<uint8_t> MakeStored(Size size, Payload kind, uint32_t seed) {
    std::vector<uint8_t> scene = MakeScene(size.width, size.height, seed);
    std::vector<uint8_t> bytes;
    if (kind == Payload::Raw) {
        bytes = scene;
    } else {
        bytes = EncodeFrame(scene.data(), static_cast<uint16_t>(size.width),
                            static_cast<uint16_t>(size.height));
        if (kind == Payload::TruncatedComplete)
            bytes.resize(bytes.size() * 2 / 3);
    }
    // The payload must not hold the marker, or a clip would be cut in the wrong place.
    EXPECT_TRUE(std::search(bytes.begin(), bytes.end(), std::begin(kFrameMarker),
                            std::end(kFrameMarker)) == bytes.end());
    bytes.insert(bytes.end(), std::begin(kFrameMarker), std::end(kFrameMarker));
    uint8_t flags = (kind == Payload::Raw ? 0x00 : 0x01) |
                    (kind == Payload::TruncatedComplete ? 0x08 : 0x00) | 0x60;
    const uint8_t info[6] = {static_cast<uint8_t>(seed), flags, 0x34, 0x12, 0x78, 0x56};
    bytes.insert(bytes.end(), info, info + 6);
    return bytes;
}

// A stored picture for the camera, and the stored pictures (one, or a clip's frames) that
// reading it must deliver.
struct Entry {
    uint8_t kind;
    std::vector<std::vector<uint8_t>> frames;
};

Entry Still(uint8_t sizeCode, Payload payload, uint32_t seed) {
    return {sizeCode, {MakeStored(SizeOfCode(sizeCode), payload, seed)}};
}

Entry Clip(uint8_t sizeCode, std::initializer_list<Payload> payloads, uint32_t seed) {
    Entry entry{static_cast<uint8_t>(sizeCode | kKindClipBit), {}};
    for (Payload payload : payloads)
        entry.frames.push_back(MakeStored(SizeOfCode(sizeCode), payload, seed++));
    return entry;
}

// Frames end to end, each at a multiple of 64, then a block of 64 zero bytes.
std::vector<uint8_t> ClipBytes(const Entry &entry) {
    std::vector<uint8_t> bytes;
    for (const auto &frame : entry.frames) {
        bytes.resize((bytes.size() + 63) / 64 * 64, 0);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    bytes.resize((bytes.size() + 63) / 64 * 64 + 64, 0);
    return bytes;
}

std::string Difference(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &actual,
                       int W) {
    size_t count = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i] && count++ == 0)
            first = i;
    if (count == 0)
        return {};
    std::ostringstream s;
    s << count << " bytes differ; first at output row " << first / 3 / W << ", column "
      << first / 3 % W << ", byte " << first % 3 << ": model " << int(expected[first])
      << ", library " << int(actual[first]);
    return s.str();
}

class EndToEnd : public ::testing::Test {
protected:
    void TearDown() override { Quvira_Close(); }

    // Fills the camera, opens it in stored-picture mode, reads every picture and compares each
    // delivered frame with the model.
    void ReadAllAndCompare(const std::vector<Entry> &entries,
                           const std::optional<TuningRecord> &tuning, uint8_t sensorVersion) {
        fake.camera.ClearPictures();
        for (const Entry &entry : entries) {
            sim::StoredPicture picture;
            picture.kind = entry.kind;
            picture.bytes = (entry.kind & kKindClipBit) ? ClipBytes(entry) : entry.frames.front();
            fake.camera.AddPicture(picture);
        }
        if (tuning)
            WriteTuning(*tuning);
        if (sensorVersion)
            fake.registry.SetDwordValue(testing::kMainKey, "HYNIX_HV7131D_Ver", sensorVersion);

        ASSERT_EQ(Quvira_Init(), 1);
        ASSERT_EQ(Quvira_Open(0), 1);
        int status = 0, level = 0;
        ASSERT_EQ(Quvira_DualMode(1, &status, &level), 1);

        ref::PipelineSettings settings =
            tuning ? ref::SettingsFromTuning(*tuning) : ref::PipelineSettings{};
        settings.processor.flipVertical = 1;
        settings.processor.mirrorHorizontal = sensorVersion != 0;
        ref::PipelineState state = ref::StartPipeline(settings);

        int count = -1;
        ASSERT_EQ(Quvira_DSC_GetPicNum(&count), 1);
        ASSERT_EQ(count, static_cast<int>(entries.size()));
        std::mt19937 rng(99);
        for (int index = 0; index < count; ++index) {
            const Entry &entry = entries[index];
            const Size size = SizeOfCode(entry.kind & kKindSizeCodeMask);
            const bool clip = (entry.kind & kKindClipBit) != 0;
            int bytes = 0, isClip = -1;
            ASSERT_EQ(Quvira_DSC_GetPicInfo(index, &bytes, &isClip), 1);
            ASSERT_EQ(bytes, size.width * size.height * 3);
            ASSERT_EQ(isClip, clip ? 1 : 0);

            for (size_t f = 0; f <= entry.frames.size(); ++f) {
                SCOPED_TRACE(::testing::Message() << "picture " << index << ", frame " << f);
                // Fresh caller contents each time: the ring keeps them unless it is repainted.
                std::vector<uint8_t> actual(bytes);
                std::generate(actual.begin(), actual.end(),
                              [&] { return static_cast<uint8_t>(rng()); });
                std::vector<uint8_t> expected = actual;
                int ready = 7;
                ASSERT_EQ(Quvira_DSC_ReadImage(index, actual.data(), &ready), 1);
                if (f == entry.frames.size()) {
                    // A clip ends with a call that delivers nothing; a still is read once.
                    if (clip) {
                        EXPECT_EQ(ready, 0);
                    }
                    break;
                }
                if (clip) {
                    ASSERT_EQ(ready, 1);
                }
                const std::vector<uint8_t> &stored = entry.frames[f];
                ref::ReadStoredPicture(stored.data(), stored.size(), entry.kind & kKindSizeCodeMask,
                                       settings, state, expected.data());
                std::string difference = Difference(expected, actual, size.width);
                EXPECT_TRUE(difference.empty()) << difference;
                if (!clip)
                    break;
            }
        }
    }

    void WriteTuning(const TuningRecord &t) {
        const std::pair<const char *, int32_t> values[] = {
            {"V001", t.interpolationVariant},
            {"C001", t.statisticsScale},
            {"C002", t.statisticsAngle},
            {"C003", t.chromaAMax},
            {"C004", t.chromaAMin},
            {"C005", t.chromaBMax},
            {"C006", t.chromaBMin},
            {"C007", t.brightFraction},
            {"C008", t.lumaHigh},
            {"C009", t.redGainMax},
            {"C010", t.redGainMin},
            {"C011", t.blueGainMax},
            {"C012", t.blueGainMin},
            {"C015", t.saturation},
            {"C016", t.hue},
            {"C019", t.sharpenCoring},
            {"C020", t.sharpenGainEdgeDirected},
            {"C021", t.sharpenGainBilinear},
            {"C022", t.gamma},
        };
        for (const auto &[name, value] : values)
            if (value != 0)
                fake.registry.SetDwordValue(testing::kColorKey, name, static_cast<uint32_t>(value));
    }

    FakePlatform fake;
};

// Stills of every size, raw and compressed, in an order where the size sometimes stays (the
// ring is then not repainted) and sometimes changes; clips of every size with raw, compressed
// and short-but-completed frames.
std::vector<Entry> EverySizeAndKind() {
    return {
        Still(2, Payload::Raw, 1),
        Still(2, Payload::Compressed, 2),
        Still(3, Payload::Compressed, 3),
        Still(3, Payload::Raw, 4),
        Still(5, Payload::Raw, 5),
        Still(5, Payload::Compressed, 6),
        Still(5, Payload::TruncatedComplete, 7),
        Clip(3, {Payload::Compressed, Payload::Raw, Payload::TruncatedComplete}, 10),
        Clip(5, {Payload::Compressed, Payload::Compressed, Payload::Raw}, 20),
        Clip(2, {Payload::Raw, Payload::Compressed}, 30),
        Still(2, Payload::TruncatedComplete, 40),
    };
}

TEST_F(EndToEnd, EveryPictureWithTheConstructionSettings) {
    ReadAllAndCompare(EverySizeAndKind(), std::nullopt, 0);
}

TEST_F(EndToEnd, EveryPictureWithColourTuningAndMirroredSensor) {
    TuningRecord t;
    t.interpolationVariant = 2; // the bilinear variant, overruled by every picture of these sizes
    t.statisticsScale = 1100;
    t.statisticsAngle = 20;
    t.chromaAMax = 228;
    t.chromaAMin = 48;
    t.chromaBMax = 158;
    t.chromaBMin = 38;
    t.brightFraction = 60;
    t.lumaHigh = 220;
    t.redGainMax = 1500;
    t.redGainMin = 500;
    t.blueGainMax = 2500;
    t.blueGainMin = 600;
    t.saturation = 1600;
    t.hue = 25;
    t.sharpenCoring = 4;
    t.sharpenGainEdgeDirected = 350; // the sharpen gain in use
    t.sharpenGainBilinear = 700;
    t.gamma = 800;
    ReadAllAndCompare(EverySizeAndKind(), t, 1);
}

TEST_F(EndToEnd, TuningWithOnlyTheVariantValue) {
    // The subkey exists, so every absent value is applied as 0 (gamma 0 paints the picture
    // white, whatever the scene); the coring value 0 passes its range test.
    TuningRecord t;
    t.interpolationVariant = 2;
    ReadAllAndCompare({Still(3, Payload::Compressed, 50), Clip(5, {Payload::Raw}, 51)}, t, 0);
}

} // namespace
} // namespace quvira
