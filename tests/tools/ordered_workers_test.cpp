// SPDX-License-Identifier: MIT
// OrderedWorkers: results come back in the order the tasks were given, whatever order the
// workers finish them in, and no more than twice the threads' tasks are held at a time.
#include "tools/ordered_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quvira::tools::testing {
namespace {

TEST(OrderedWorkers, ResultsComeInSubmissionOrderWithBoundedTasks) {
    for (const unsigned threads : {1u, 2u, 4u}) {
        std::vector<int> order;
        std::atomic<int> held{0}, mostHeld{0};
        {
            OrderedWorkers workers(threads);
            for (int task = 0; task < 40; ++task) {
                const int now = ++held;
                for (int most = mostHeld.load(); now > most;)
                    mostHeld.compare_exchange_weak(most, now);
                // Later tasks often finish first: every third one takes longest.
                workers.Submit(
                    [task] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(task % 3 ? 0 : 3));
                    },
                    [&order, &held, task] {
                        order.push_back(task);
                        --held;
                    });
            }
        } // the destructor waits for the rest
        std::vector<int> expected(40);
        for (int i = 0; i < 40; ++i)
            expected[size_t(i)] = i;
        EXPECT_EQ(order, expected) << threads << " threads";
        // The task being given counts too.
        EXPECT_LE(mostHeld.load(), int(threads == 1 ? 1 : 2 * threads + 1)) << threads;
    }
}

} // namespace
} // namespace quvira::tools::testing
