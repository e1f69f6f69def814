// SPDX-License-Identifier: MIT
// quvira serve: the command that runs the server (the quvira program hands it its arguments).
#pragma once

#include <string>
#include <vector>

namespace quvira::serve {

// Runs `quvira serve` with the arguments after "serve"; returns the exit code (0 after Ctrl+C,
// 1 when the camera or the address fails, 2 for a command line that cannot run).
int RunServe(const std::vector<std::string> &args);

} // namespace quvira::serve
