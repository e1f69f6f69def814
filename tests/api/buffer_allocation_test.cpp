// SPDX-License-Identifier: MIT
// Quvira_DualMode when a working buffer cannot be allocated: nothing is kept, nothing is sent,
// and the next call tries again.
#include "tests/api/camera_fixture.h"

#include <atomic>
#include <new>

namespace {

// Size in bytes of the one nothrow array allocation that fails; 0: none fails.
std::atomic<std::size_t> failingSize{0};

} // namespace

// The library allocates its working buffers with nothrow new[]; this program's replacement
// refuses one chosen size and hands every other request to the ordinary allocator, so that
// the memory is released through the matching delete[].
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    if (size == failingSize.load())
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace quvira::testing {
namespace {

TEST_F(CameraTest, FailedBufferAllocationKeepsNothingAndTheNextCallRetries) {
    ASSERT_EQ(Quvira_Init(), 1);
    ASSERT_EQ(Quvira_Open(0), 1);
    CameraState &state = State();
    for (std::size_t size : {std::size_t{kWorkBlockSize}, std::size_t{kStatisticsBufferSize},
                             std::size_t{kClipBufferSize}}) {
        failingSize = size;
        fake.devices.Clear();
        EXPECT_EQ(Quvira_DualMode(0, nullptr, nullptr), 0) << size;
        EXPECT_EQ(state.pipelineCreated, 0) << size;
        EXPECT_EQ(state.pipeline, nullptr) << size;
        EXPECT_EQ(state.workBlock, nullptr) << size;
        EXPECT_EQ(state.workBase, nullptr) << size;
        EXPECT_EQ(state.frameArea, nullptr) << size;
        EXPECT_EQ(state.statsBuffer, nullptr) << size;
        EXPECT_EQ(state.clipBuffer, nullptr) << size;
        EXPECT_EQ(state.clipCapacity, 0u) << size;
        EXPECT_TRUE(fake.devices.Calls().empty()) << size << ": no mode request";
    }
    failingSize = 0;
    EXPECT_EQ(Quvira_DualMode(0, nullptr, nullptr), 1);
    EXPECT_EQ(state.pipelineCreated, 1);
    EXPECT_NE(state.clipBuffer, nullptr);
    EXPECT_EQ(state.connected, 1);
    EXPECT_TRUE(fake.messages.All().empty());
    EXPECT_EQ(Quvira_Close(), 1);
}

} // namespace
} // namespace quvira::testing
