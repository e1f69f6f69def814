// SPDX-License-Identifier: MIT
// The in-process server's own state: its module handle, the filter's class identifier and
// names, and the count of live objects that keeps the DLL loaded.
#pragma once

#include <windows.h>

namespace quvira::directshow {

// {06B1EF81-B6B3-4D0D-8BBD-34C88F687449}
inline constexpr CLSID kCaptureFilterClsid = {
    0x06b1ef81, 0xb6b3, 0x4d0d, {0x8b, 0xbd, 0x34, 0xc8, 0x8f, 0x68, 0x74, 0x49}};
// The property set of the camera's ten property values, on the filter's IKsPropertySet:
// property i (0 to 9) is value i of the library's PropertyBlock, one LONG.
// {7FD93C4F-F901-4416-A4B0-DDB3AD4989C5}
inline constexpr GUID kCameraPropertySet = {
    0x7fd93c4f, 0xf901, 0x4416, {0xa4, 0xb0, 0xdd, 0xb3, 0xad, 0x49, 0x89, 0xc5}};

// The name applications list the camera under.
inline constexpr wchar_t kFriendlyName[] = L"quvira camera";
inline constexpr wchar_t kPinName[] = L"Capture";

HMODULE ModuleHandle();
// Every COM object of the DLL counts itself while it lives.
void ObjectCreated();
void ObjectDestroyed();

} // namespace quvira::directshow
