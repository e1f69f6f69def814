// SPDX-License-Identifier: MIT
// Progress: a one-line progress display on standard error, shown only when standard error is a
// terminal, so that scripts and logs see only the final messages.
#pragma once

#include <cstdint>
#include <string>

namespace quvira::tools {

class Progress {
public:
    explicit Progress(std::string label);
    ~Progress();
    // Shows "label: done/total what" on the current line; with `total` 0 (no end known),
    // "label: done what".
    void Update(uint32_t done, uint32_t total, const std::string &what);
    // Clears the line.
    void Clear();
    // Shows "label: text" as a line of its own, for a wait before any progress (the camera's
    // start): the note stays above any message printed meanwhile, and Erase takes it away when
    // nothing was printed after it.
    void ShowNote(const std::string &text);
    void EraseNote();

private:
    std::string label;
    bool enabled;
    bool shown = false;
    bool noted = false;
};

} // namespace quvira::tools
