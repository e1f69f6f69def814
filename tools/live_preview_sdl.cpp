// SPDX-License-Identifier: MIT
// The preview window through SDL2 (X11 or Wayland): the picture is converted row by row into the
// window's own surface, so it is shown 1:1 without a renderer or a graphics driver.
#include "tools/live_preview.h"

#include <SDL.h>

#include <algorithm>
#include <utility>
#include <cstdlib>

namespace quvira::tools {

namespace {

// SDL's last error as one line.
std::string SdlError() {
    std::string text = SDL_GetError();
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text.empty() ? "unknown error" : text;
}

bool Set(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}

class SdlWindow final : public PreviewWindow {
public:
    SdlWindow(SDL_Window *opened, uint32_t pictureWidth, uint32_t pictureHeight)
        : window(opened), width(pictureWidth), height(pictureHeight) {}
    ~SdlWindow() override {
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    SdlWindow(const SdlWindow &) = delete;
    SdlWindow &operator=(const SdlWindow &) = delete;

    void Show(const uint8_t *bgr) override {
        // The surface follows the window's size; SDL makes it again when that changed.
        SDL_Surface *surface = SDL_GetWindowSurface(window);
        if (!surface)
            return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)
            return;
        // The library's rows run bottom to top, the window's top to bottom. A window that the
        // window manager made smaller shows the picture's top left part.
        const int rowBytes = int(width) * 3;
        const int columns = std::min(int(width), surface->w);
        const int rows = std::min(int(height), surface->h);
        auto *pixels = static_cast<uint8_t *>(surface->pixels);
        for (int y = 0; y < rows; ++y)
            SDL_ConvertPixels(columns, 1, SDL_PIXELFORMAT_BGR24,
                              bgr + size_t(height - 1 - uint32_t(y)) * size_t(rowBytes), rowBytes,
                              surface->format->format, pixels + size_t(y) * size_t(surface->pitch),
                              surface->pitch);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(window);
    }

    void SetTitle(const std::string &title) override { SDL_SetWindowTitle(window, title.c_str()); }

    PreviewInput Poll() override {
        PreviewInput input;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT:
                input.close = true;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                    input.close = true;
                break;
            case SDL_KEYDOWN:
                if (event.key.keysym.sym == SDLK_ESCAPE)
                    input.close = true;
                else if (!event.key.repeat &&
                         (event.key.keysym.sym == SDLK_SPACE || event.key.keysym.sym == SDLK_s))
                    input.save = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button == SDL_BUTTON_LEFT)
                    input.save = true;
                break;
            default:
                break;
            }
        }
        return input;
    }

private:
    SDL_Window *window;
    uint32_t width, height;
};

} // namespace

std::unique_ptr<PreviewWindow> OpenPreviewWindow(uint32_t width, uint32_t height,
                                                 const std::string &title, std::string *error) {
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        *error = "no display to show the preview window on (neither DISPLAY nor WAYLAND_DISPLAY "
                 "is set)";
        return nullptr;
    }
    // Ctrl-C stays the command's own (tools/interrupt.h); the picture goes into the window's
    // own surface, not through a renderer that would need a graphics driver.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only the window systems named by the environment: SDL would otherwise go on to drivers
    // without a display (the console's, an invisible one) and show the picture nowhere.
    std::string why;
    bool started = false;
    for (const auto &[variable, driver] :
         {std::pair{"WAYLAND_DISPLAY", "wayland"}, std::pair{"DISPLAY", "x11"}}) {
        if (started || !Set(variable))
            continue;
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
        started = SDL_Init(SDL_INIT_VIDEO) == 0;
        if (!started) {
            why += (why.empty() ? "" : "; ") + std::string("cannot open ") + variable + "=" +
                   std::getenv(variable) + " (" + SdlError() + ")";
            SDL_Quit();
        }
    }
    if (!started) {
        *error = "no display to show the preview window on: " + why;
        return nullptr;
    }
    SDL_Window *window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, int(width), int(height), 0);
    if (!window) {
        *error = "cannot open the preview window: " + SdlError();
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<SdlWindow>(window, width, height);
}

} // namespace quvira::tools
