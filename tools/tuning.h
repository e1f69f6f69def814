// SPDX-License-Identifier: MIT
// The registry values of the camera library as a user edits them: the complete .reg file
// `quvira tuning` prints, and the values a COLOR key lacks (each of which the library then takes
// as 0). What each value is, its built-in value and its range: pipeline/tuning_values.h.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::tools {

// A complete .reg file (REGEDIT4) with the settings key and a COLOR key holding every tuning
// value at its built-in setting, each value under a comment with its meaning and unit. Loaded
// as it is, it gives exactly the pictures the library makes without a COLOR key.
std::string BuiltInRegFile();

// The names of the tuning values that the COLOR key of `registry` lacks, in reading order; empty
// when the key is absent (the library then keeps its built-in tuning) or complete.
std::vector<std::string> MissingTuningValues(platform::Registry &registry);

// The COLOR values of `registry` outside the range the library takes as it is, each as
// "C015 = 5000 is outside the 0 to 1999 the library holds (saturation, ...)"; empty when the key is
// absent or every value it holds is in range. Values the key lacks are MissingTuningValues'.
std::vector<std::string> TuningValuesOutsideHeldRange(platform::Registry &registry);

// Names as a short list with runs joined: "C001-C014, C016, V001".
std::string JoinNames(const std::vector<std::string> &names);

} // namespace quvira::tools
