// SPDX-License-Identifier: MIT
// The terminal progress line of long quvira commands.
#include "tools/progress.h"
#include "tools/system.h"

#include <cstdio>

namespace quvira::tools {

// The terminal check is made once, here. When it fails, Update and ShowNote return before they set
// their flags, so Clear, EraseNote and the destructor print nothing either.
Progress::Progress(std::string text) : label(std::move(text)), enabled(StandardErrorIsTerminal()) {}

Progress::~Progress() { Clear(); }

void Progress::Update(uint32_t done, uint32_t total, const std::string &what) {
    if (!enabled)
        return;
    if (total)
        std::fprintf(stderr, "\r\033[K%s: %u/%u %s", label.c_str(), done, total, what.c_str());
    else
        std::fprintf(stderr, "\r\033[K%s: %u %s", label.c_str(), done, what.c_str());
    std::fflush(stderr);
    shown = true;
}

void Progress::ShowNote(const std::string &text) {
    if (!enabled)
        return;
    Clear();
    std::fprintf(stderr, "%s: %s\n", label.c_str(), text.c_str());
    std::fflush(stderr);
    noted = true;
}

// Goes up exactly one line, so the cursor must still be on the line just below the note; after
// another printed line, that line would be erased instead. Clearing `noted` makes a second call
// harmless.
void Progress::EraseNote() {
    if (!noted)
        return;
    // Up one line, then clear it.
    std::fprintf(stderr, "\033[1A\r\033[K");
    std::fflush(stderr);
    noted = false;
}

void Progress::Clear() {
    if (!shown)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown = false;
}

} // namespace quvira::tools
