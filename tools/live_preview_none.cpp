// SPDX-License-Identifier: MIT
// The preview window of a build without one (configured without SDL2 on Linux).
#include "tools/live_preview.h"

namespace quvira::tools {

std::unique_ptr<PreviewWindow> OpenPreviewWindow(uint32_t, uint32_t, const std::string &,
                                                 std::string *error) {
    *error = "this build of quvira has no preview window (it was built without SDL2)";
    return nullptr;
}

} // namespace quvira::tools
