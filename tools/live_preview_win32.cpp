// SPDX-License-Identifier: MIT
// The preview window on Windows: a plain Win32 window into which the library's buffer is drawn
// with SetDIBitsToDevice. The buffer's bottom-up rows of blue, green, red bytes are a 24-bit DIB
// as they stand (640, 320 and 160 pixels make rows of a multiple of 4 bytes), so nothing is
// converted or copied.
#include "tools/live_preview.h"

#include <windows.h>

namespace quvira::tools {

namespace {

const wchar_t *kWindowClass = L"QuviraLivePreview";

std::wstring Wide(const std::string &text) {
    if (text.empty())
        return {};
    std::wstring wide(
        size_t(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
    return wide;
}

// A window of the process's own desktop can be seen only from an interactive window station; a
// service's has no display.
bool DesktopVisible() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    return !station ||
           !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

class Win32Window final : public PreviewWindow {
public:
    Win32Window(uint32_t pictureWidth, uint32_t pictureHeight)
        : width(pictureWidth), height(pictureHeight) {
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = LONG(width);
        info.bmiHeader.biHeight = LONG(height); // positive: the rows run bottom to top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
    }
    ~Win32Window() override {
        if (window)
            DestroyWindow(window);
    }
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    bool Open(const std::string &title, std::string *error) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Win32Window::Procedure;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        windowClass.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            *error = "no display to show the preview window on (RegisterClassEx: error " +
                     std::to_string(GetLastError()) + ")";
            return false;
        }
        // The client area is the picture's size; the frame and caption come on top.
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        RECT frame{0, 0, LONG(width), LONG(height)};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        window = CreateWindowExW(0, kWindowClass, Wide(title).c_str(), style, CW_USEDEFAULT,
                                 CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                 nullptr, nullptr, instance, this);
        if (!window) {
            *error = "no display to show the preview window on (CreateWindowEx: error " +
                     std::to_string(GetLastError()) + ")";
            return false;
        }
        ShowWindow(window, SW_SHOWNORMAL);
        return true;
    }

    void Show(const uint8_t *bgr) override {
        shown = bgr;
        if (HDC dc = GetDC(window)) {
            Draw(dc);
            ReleaseDC(window, dc);
        }
    }

    void SetTitle(const std::string &title) override {
        SetWindowTextW(window, Wide(title).c_str());
    }

    PreviewInput Poll() override {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const PreviewInput input = pending;
        pending = {};
        return input;
    }

private:
    void Draw(HDC dc) {
        if (shown)
            SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), shown,
                              &info, DIB_RGB_COLORS);
    }

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(create->lpCreateParams));
        }
        auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self)
            return DefWindowProcW(hwnd, message, wParam, lParam);
        switch (message) {
        case WM_CLOSE: // the window goes when the preview ends, not before
            self->pending.close = true;
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE)
                self->pending.close = true;
            else if ((wParam == VK_SPACE || wParam == 'S') && !(lParam & (1L << 30)))
                self->pending.save = true; // bit 30: a key held down repeating
            return 0;
        case WM_LBUTTONDOWN:
            self->pending.save = true;
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            if (HDC dc = BeginPaint(hwnd, &paint)) {
                self->Draw(dc);
                EndPaint(hwnd, &paint);
            }
            return 0;
        }
        case WM_DESTROY:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

    uint32_t width, height;
    BITMAPINFO info{};
    HWND window = nullptr;
    const uint8_t *shown = nullptr; // the picture last shown, drawn again when Windows asks
    PreviewInput pending;
};

} // namespace

std::unique_ptr<PreviewWindow> OpenPreviewWindow(uint32_t width, uint32_t height,
                                                 const std::string &title, std::string *error) {
    if (!DesktopVisible()) {
        *error = "no display to show the preview window on (this session has no visible desktop)";
        return nullptr;
    }
    auto window = std::make_unique<Win32Window>(width, height);
    if (!window->Open(title, error))
        return nullptr;
    return window;
}

} // namespace quvira::tools
