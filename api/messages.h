// SPDX-License-Identifier: MIT
// The fixed texts the library shows to the user.
#pragma once

namespace quvira {

inline constexpr const char *kMessageOpenFailed = "Failed to open camera !";
inline constexpr const char *kMessageNoSuchPicture = "DSC has no such picture";
inline constexpr const char *kMessageClipTooLarge = "AVI size too large";
inline constexpr const char *kMessageIoError = "I/O error! Device may be disconnected, please close AP !";
inline constexpr const char *kMessageIoErrorCaption = "Tavrel PixaLinks Duo Q2";

} // namespace quvira
