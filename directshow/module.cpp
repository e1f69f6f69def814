// SPDX-License-Identifier: MIT
// The in-process server: the DLL's entry point, the class factory of the capture filter, and
// its registration in the video input device category through the system's filter mapper.
#include "directshow/module.h"

#include "directshow/capture_filter.h"

#include <dshow.h>

#include <new>

namespace quvira::directshow {

namespace {

// Serves one COM class from this DLL and writes or removes the registry entries that let
// applications find it. A client's request enters at DllGetClassObject, which hands out the static
// factory, and CreateInstance then makes a new filter per call. Two interlocked counts, live
// objects and server locks, decide in DllCanUnloadNow whether COM may drop the DLL. Registration
// has two layers, the class key and then the device category entry, and needs the module handle
// that DllMain stores at process attach.
HMODULE dllModule = nullptr;
LONG objects = 0;
LONG serverLocks = 0;

class FilterFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory: its references keep nothing alive but the server locks.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The filter cannot be part of an outer object, so an outer unknown is refused before
        // anything is allocated.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The nothrow form turns exhausted memory into an HRESULT, as no C++ exception may cross a
        // COM boundary.
        auto *filter = new (std::nothrow) CaptureFilter;
        if (!filter)
            return E_OUTOFMEMORY;
        const HRESULT hr = filter->QueryInterface(iid, object);
        // Gives up the factory's own reference. After a successful QueryInterface the caller's
        // reference keeps the filter alive; after a failed one nothing holds it.
        filter->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&serverLocks);
        else
            InterlockedDecrement(&serverLocks);
        return S_OK;
    }
};

FilterFactory factory;

// "{06B1EF81-...}" of the filter's class.
bool ClsidText(wchar_t (&text)[40]) { return StringFromGUID2(kCaptureFilterClsid, text, 40) > 0; }

LSTATUS SetText(HKEY key, const wchar_t *valueName, const wchar_t *text) {
    // REG_SZ data is sized in bytes with its terminator: the 13 characters of "quvira camera" give
    // (13 + 1) * 2 = 28.
    const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), bytes);
}

// HKEY_CLASSES_ROOT\CLSID\{class}: the name, and InprocServer32 naming this DLL.
HRESULT RegisterFilterClass() {
    wchar_t clsid[40], keyPath[64], path[MAX_PATH];
    if (!ClsidText(clsid))
        return E_UNEXPECTED;
    const DWORD length = GetModuleFileNameW(dllModule, path, MAX_PATH);
    // A full buffer means the path was cut off, and registering a truncated path would point COM
    // at a file that is not there.
    if (length == 0 || length >= MAX_PATH)
        return E_UNEXPECTED;
    // The prefix takes 6 characters and the braced identifier 38, so with the terminator 45 of the
    // 64 are used.
    swprintf(keyPath, 64, L"CLSID\\%ls", clsid);
    HKEY key, server;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr,
                                     &key, nullptr);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    status = SetText(key, nullptr, kFriendlyName);
    if (status == ERROR_SUCCESS)
        status = RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server,
                                 nullptr);
    // Closed before the status is looked at, so failure and success both release it; server is
    // open only if status is still ERROR_SUCCESS.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    status = SetText(server, nullptr, path);
    // "Both" lets COM create the filter directly in a single-threaded or multithreaded apartment,
    // without a proxy.
    if (status == ERROR_SUCCESS)
        status = SetText(server, L"ThreadingModel", L"Both");
    RegCloseKey(server);
    // ERROR_SUCCESS maps to S_OK, so this one line serves both outcomes.
    return HRESULT_FROM_WIN32(status);
}

HRESULT UnregisterFilterClass() {
    wchar_t clsid[40], keyPath[64];
    if (!ClsidText(clsid))
        return E_UNEXPECTED;
    swprintf(keyPath, 64, L"CLSID\\%ls", clsid);
    // Takes the InprocServer32 subkey along with the class key.
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath);
    // A missing key counts as done, so unregistering twice succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK
                                                                     : HRESULT_FROM_WIN32(status);
}

// The filter in the video input device category, where applications list cameras, or out of
// it.
HRESULT MapFilter(bool add) {
    // regsvr32 may or may not have started COM on this thread.
    const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IFilterMapper2 *mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, reinterpret_cast<void **>(&mapper));
    if (SUCCEEDED(hr)) {
        if (add) {
            REGPINTYPES type = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
            REGFILTERPINS2 pin{};
            pin.dwFlags = REG_PINFLAG_B_OUTPUT;
            pin.cInstances = 1;
            pin.nMediaTypes = 1;
            pin.lpMediaType = &type;
            pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
            REGFILTER2 filter{};
            // Version 2 selects the cPins2 and rgPins2 members of the structure's union.
            filter.dwVersion = 2;
            // Keeps automatic graph building from picking the camera by itself; applications
            // choose it from the category.
            filter.dwMerit = MERIT_DO_NOT_USE;
            filter.cPins2 = 1;
            filter.rgPins2 = &pin;
            hr = mapper->RegisterFilter(kCaptureFilterClsid, kFriendlyName, nullptr,
                                        &CLSID_VideoInputDeviceCategory, nullptr, &filter);
        } else {
            // Category and null instance must match those given to RegisterFilter, or the entry is
            // not found.
            hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr,
                                          kCaptureFilterClsid);
            // Not registered there: nothing to remove.
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                hr = S_OK;
        }
        mapper->Release();
    }
    // S_FALSE, COM already started here, also needs its CoUninitialize; a failure such as
    // RPC_E_CHANGED_MODE must not be balanced.
    if (SUCCEEDED(started))
        CoUninitialize();
    return hr;
}

} // namespace

HMODULE ModuleHandle() { return dllModule; }
void ObjectCreated() { InterlockedIncrement(&objects); }
void ObjectDestroyed() { InterlockedDecrement(&objects); }

} // namespace quvira::directshow

using namespace quvira::directshow;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        dllModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void **object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != kCaptureFilterClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return objects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    HRESULT hr = RegisterFilterClass();
    if (SUCCEEDED(hr))
        hr = MapFilter(true);
    // Undoes whatever part was written, while hr keeps the first error for the caller.
    if (FAILED(hr)) {
        (void)MapFilter(false);
        (void)UnregisterFilterClass();
    }
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    // Both removals run even if the first fails, and the mapper's error takes precedence in the
    // result.
    const HRESULT mapped = MapFilter(false);
    const HRESULT registered = UnregisterFilterClass();
    return FAILED(mapped) ? mapped : registered;
}
