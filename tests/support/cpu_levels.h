// SPDX-License-Identifier: MIT
// What the tests that hold each vector level against the scalar one share: the levels this
// processor runs, a scope that restores the active level, and the random seed of the run, which
// QUVIRA_TEST_SEED sets so that a failure can be reproduced.
#pragma once

#include "cpu/cpu_level.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace quvira {

inline uint32_t TestSeed() {
    static const uint32_t seed = [] {
        if (const char *text = std::getenv("QUVIRA_TEST_SEED"))
            return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
        return std::random_device{}();
    }();
    return seed;
}

inline std::vector<CpuLevel> LevelsHere() {
    std::vector<CpuLevel> levels;
    for (CpuLevel level : kCpuLevels) {
        if (CpuLevelAvailable(level))
            levels.push_back(level);
    }
    return levels;
}

// Restores the level the process started with.
class LevelScope {
public:
    LevelScope() : saved_(ActiveCpuLevel()) {}
    ~LevelScope() { SetActiveCpuLevel(saved_); }

private:
    CpuLevel saved_;
};

} // namespace quvira
