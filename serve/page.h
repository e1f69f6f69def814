// SPDX-License-Identifier: MIT
// The page the server sends for GET /.
#pragma once

#include <string>

namespace quvira::serve {

// The page, given the erase token its erase button sends (a hex string) and whether erasing is
// on.
std::string PageHtml(const std::string &eraseToken, bool allowErase);

} // namespace quvira::serve
