// SPDX-License-Identifier: MIT
// Fuzz target: one repacked frame through ImagePipeline::ProcessFrame, at every picture size,
// with both decoder modes, both interpolation methods and a fuzzed tuning record.
//
// Input: one control byte, then (when its bit 6 is set) thirty 24-bit tuning values, then the
// repacked frame. Control byte: bits 0-1 the resolution mode (3 is taken as 0), bit 2 compressed
// payload, bits 3-4 the variant selection value, bit 5 mirrored output, bit 6 tuning follows,
// bit 7 the same frame is processed twice.
#include "fuzz/fuzz_support.h"
#include "quvira.h"
#include "isp/interpolation.h"
#include "pipeline/image_pipeline.h"
#include "sim/picture_builder.h"

#include <cstring>
#include <memory>

namespace {

using namespace quvira;
using namespace quvira::fuzz;

constexpr uint8_t kRingGrey = QUVIRA_BORDER_GREY;
static_assert(sizeof(TuningRecord) == 30 * sizeof(int32_t));

uint8_t Control(uint32_t mode, bool compressed, uint32_t variantValue, bool mirror, bool tuning,
                bool twice) {
    return static_cast<uint8_t>(mode | (compressed ? 4 : 0) | variantValue << 3 |
                                (mirror ? 0x20 : 0) | (tuning ? 0x40 : 0) | (twice ? 0x80 : 0));
}

std::vector<std::vector<uint8_t>> Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    auto add = [&seeds](uint8_t control, const std::vector<uint8_t> &frame, int32_t tuningValue) {
        std::vector<uint8_t> input{control};
        if (control & 0x40)
            for (int i = 0; i < 30; ++i)
                PutU24(input, static_cast<uint32_t>(tuningValue + i));
        PutBytes(input, frame);
        seeds.push_back(std::move(input));
    };
    for (bool compressed : {true, false}) {
        for (uint32_t mode = 1; mode < 3; ++mode) {
            if (!compressed && mode == 1)
                continue; // a raw 320 x 240 frame adds size, not paths
            auto still = sim::SceneStill(kCameraSizes[mode].width, kCameraSizes[mode].height, mode,
                                         compressed);
            if (!still)
                continue;
            const auto frame = RepackStored(still->bytes);
            add(Control(mode, compressed, 0, false, false, false), frame, 0);
            add(Control(mode, compressed, 2, true, true, true), frame, 1000);
        }
    }
    // A small compressed frame handed to the largest picture: it decodes short, and its
    // information bytes ask for the rest to be completed from the rows above.
    if (auto still = sim::SceneStill(160, 120, 7, true)) {
        auto frame = RepackStored(still->bytes);
        frame[1] |= 0x08;
        frame[frame.size() - 7] |= 0x08;
        add(Control(0, true, 3, false, true, false), frame, 500);
    }
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    WriteSeedsIfAsked(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ByteReader input(data, size);
    const uint8_t control = input.U8();
    const uint32_t mode = (control & 3) == 3 ? 0 : control & 3;
    const bool compressed = control & 4;
    const uint8_t variantValue = (control >> 3) & 3;
    const bool mirror = control & 0x20;
    const bool tuned = control & 0x40;
    const bool twice = control & 0x80;

    TuningRecord tuning;
    if (tuned) {
        int32_t fields[30];
        for (int32_t &field : fields)
            field = static_cast<int32_t>(input.U24());
        std::memcpy(&tuning, fields, sizeof fields);
    }
    const std::vector<uint8_t> frameBytes = input.Rest();

    const uint32_t width = kCameraSizes[mode].width;
    const uint32_t height = kCameraSizes[mode].height;
    const size_t pixels = static_cast<size_t>(width) * height;

    ImagePipeline pipeline;
    if (tuned && pipeline.ApplyTuning(tuning) != 1)
        Finding("ApplyTuning did not return 1");
    pipeline.SetOutputOrientation(1, mirror ? 1 : 0);
    if (pipeline.SetResolutionMode(static_cast<uint16_t>(mode)) != 1)
        Finding("a camera resolution mode was refused");
    pipeline.SelectVariant(variantValue);
    if (!pipeline.SetDecoderMode(compressed ? 9 : 0))
        return 0; // the decoder's tables could not be allocated

    // Every buffer is its own allocation of exactly the size its contract names (the frame
    // exactly its length, raw or compressed), so that the address sanitizer sees any access
    // beyond it.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frameBytes.empty() ? 1 : frameBytes.size()]);
    if (!frameBytes.empty())
        std::memcpy(frame.get(), frameBytes.data(), frameBytes.size());
    std::vector<uint8_t> bayer((width + 6) * (height + 6), 0x5A);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[kWorkBytesPerPixel * pixels]);
    std::unique_ptr<int16_t[]> stats(new int16_t[3 * pixels / 4]);
    std::vector<uint8_t> output(3 * pixels, 0x37);

    FrameDescriptor descriptor;
    descriptor.length = static_cast<int32_t>(frameBytes.size());
    descriptor.data = frame.get();
    descriptor.bayer = bayer.data();
    descriptor.scratch = scratch.get();
    descriptor.stats = stats.get();
    for (int pass = 0; pass < (twice ? 2 : 1); ++pass) {
        if (pipeline.ProcessFrame(descriptor, output.data()) != 1)
            return 0; // too short to be a frame: refused before anything is touched
        // The first frame paints the outer ring grey and the interpolation writes only inside
        // it, so the ring stays grey whatever the frame held.
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t y : {0u, height - 1})
                for (int c = 0; c < 3; ++c)
                    if (output[(static_cast<size_t>(y) * width + x) * 3 + c] != kRingGrey)
                        Finding("the outer ring of the picture is not grey");
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x : {0u, width - 1})
                for (int c = 0; c < 3; ++c)
                    if (output[(static_cast<size_t>(y) * width + x) * 3 + c] != kRingGrey)
                        Finding("the outer ring of the picture is not grey");
    }
    return 0;
}
