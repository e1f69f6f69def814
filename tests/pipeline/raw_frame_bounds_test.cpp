// SPDX-License-Identifier: MIT
// A raw frame shorter than its picture: ProcessFrame reads only the frame's own bytes (the frame
// sits in a heap block of exactly its length, so AddressSanitizer sees any read beyond it), the
// samples the payload lacks keep their earlier content or are completed from two rows above.
#include "decode/stored_format.h"
#include "isp/interpolation.h"
#include "pipeline/frame_descriptor.h"
#include "pipeline/image_pipeline.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quvira {
namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;
constexpr uint16_t kMode160 = 2;
constexpr uint8_t kPrefill = 0xA5;
constexpr uint8_t kCompleteFlag = kInfoCompleteShortBit;

TEST(ProcessFrameRawBounds, ReadsNoFurtherThanTheFrameAndKeepsOrCompletesTheRest) {
    struct Case {
        uint32_t payloadBytes;
        bool complete;
    };
    const Case cases[] = {
        {6, false},
        {6, true}, // a 20-byte frame
        {200, false},
        {200, true}, // one row and part of the next
        {kWidth * kHeight - 1, false},
        {kWidth * kHeight - 1, true}, // one sample short
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("payload " + std::to_string(c.payloadBytes) +
                     (c.complete ? ", completed" : ", left short"));
        const uint8_t info[kInfoSize] = {
            0x5C, static_cast<uint8_t>(c.complete ? kCompleteFlag : 0), 0, 0, 0, 0};
        std::vector<uint8_t> payload(c.payloadBytes);
        for (uint32_t i = 0; i < c.payloadBytes; ++i)
            payload[i] = static_cast<uint8_t>(1 + i % 200);
        const std::vector<uint8_t> repacked = reference::RepackPayload(payload, info);
        const auto length = static_cast<uint32_t>(repacked.size());
        // Exactly `length` bytes on the heap: one byte more read is an overflow.
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length]);
        std::memcpy(frame.get(), repacked.data(), length);

        std::vector<uint8_t> bayer(static_cast<size_t>(kWidth + 6) * (kHeight + 6), kPrefill);
        std::vector<uint8_t> scratch(size_t{kWorkBytesPerPixel} * kWidth * kHeight);
        std::vector<int16_t> stats(static_cast<size_t>(3) * kWidth * kHeight / 4);
        std::vector<uint8_t> output(static_cast<size_t>(3) * kWidth * kHeight);

        ImagePipeline pipeline;
        ASSERT_EQ(pipeline.SetResolutionMode(kMode160), 1);
        ASSERT_EQ(pipeline.SetDecoderMode(0), 1);
        FrameDescriptor d;
        d.length = static_cast<int32_t>(length);
        d.data = frame.get();
        d.bayer = bayer.data();
        d.scratch = scratch.data();
        d.stats = stats.data();
        ASSERT_EQ(pipeline.ProcessFrame(d, output.data()), 1);

        // The interpolation fills the border, so only the picture samples are compared.
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
            const uint32_t y = i / kWidth, x = i % kWidth;
            uint8_t want;
            if (i < c.payloadBytes) {
                want = static_cast<uint8_t>(1 + i % 200);
            } else if (!c.complete) {
                want = kPrefill;
            } else {
                want = y < 2 ? 0 : bayer[(y + 1) * (kWidth + 6) + x + 3]; // two rows above
            }
            wrong += bayer[(y + 3) * (kWidth + 6) + x + 3] != want;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

} // namespace
} // namespace quvira
