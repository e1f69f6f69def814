// SPDX-License-Identifier: MIT
// The fixed texts the library shows to the user.
#pragma once

namespace quvira {

inline constexpr const char *kMessageOpenFailed = "Failed to open camera !";
inline constexpr const char *kMessageNoSuchPicture = "DSC has no such picture";
inline constexpr const char *kMessageClipTooLarge = "AVI size too large";
// A stored still or clip frame that the working block cannot hold, or that is too short to
// carry its 12-byte tail.
inline constexpr const char *kMessagePictureTooLarge = "DSC picture too large";
inline constexpr const char *kMessagePictureDamaged = "DSC picture damaged";
// A stored picture whose size code is none of 640 x 480, 320 x 240, 160 x 120.
inline constexpr const char *kMessagePictureSizeUnknown = "DSC picture size not supported";
inline constexpr const char *kMessageIoError =
    "I/O error! Device may be disconnected, please close AP !";
inline constexpr const char *kMessageIoErrorCaption = "Tavrel PixaLinks Duo Q2";

} // namespace quvira
