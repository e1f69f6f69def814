// SPDX-License-Identifier: MIT
// The preview window of `quvira live --show`: the live picture shown 1:1 as the library delivers
// it, the frame rate in the window's title, Space, S or a click to save the picture shown, and
// Escape or closing the window to end.
//
// The window itself is the system's: SDL2 on Linux (live_preview_sdl.cpp), a Win32 window on
// Windows (live_preview_win32.cpp); a build without either says so (live_preview_none.cpp). The
// loop over the camera (RunLivePreview) is the same on every system and reads the pictures
// through the library's exported Quvira_PC_ReadImage, as `quvira live` does.
#pragma once

#include "tools/image_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quvira::tools {

// What the user did since the last look.
struct PreviewInput {
    bool save = false;  // Space, S or a left click: save the picture shown
    bool close = false; // Escape, or the window closed
};

// A window of exactly the picture's size.
class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    // Draws a picture in the library's layout (bottom row first; blue, green, red), one window
    // pixel per picture pixel, and keeps showing it until the next.
    virtual void Show(const uint8_t *bgr) = 0;
    virtual void SetTitle(const std::string &title) = 0;
    // Takes the keys, clicks and window events that came in, without waiting.
    virtual PreviewInput Poll() = 0;
};

// Opens a window of width x height pixels titled `title`. Null with a one-line `error` when
// there is no display (no DISPLAY or WAYLAND_DISPLAY, or the system cannot open a window there)
// or the build has no preview window.
std::unique_ptr<PreviewWindow> OpenPreviewWindow(uint32_t width, uint32_t height,
                                                 const std::string &title, std::string *error);

// How `quvira live` writes the pictures the user saves: the same files, names and rules as
// its captures.
struct LivePictureFiles {
    // Writes the picture given to RunLivePreview, which holds the picture shown, as the next
    // live picture file; false with a one-line error.
    std::function<bool(std::string *error)> writeNext;
    // The file writeNext wrote last.
    std::function<std::string()> lastWritten;
    // What a run that ends before its picture `n` keeps, for its last line.
    std::function<std::string(uint32_t n)> kept;
};

// `quvira live --show` once the camera runs: reads live pictures into `picture` (sized for the
// camera's live size) and shows each in `window`, until the window is closed, the camera fails
// or the command is interrupted. A save request writes the picture shown through `files` and
// says so on standard output and in the title, which also gives the frame rate over the last
// second. Ends with the command's last line and returns its exit code.
int RunLivePreview(PreviewWindow &window, Picture *picture, const LivePictureFiles &files);

} // namespace quvira::tools
