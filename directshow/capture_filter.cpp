// SPDX-License-Identifier: MIT
// The capture source filter, its output pin and the pin's streaming thread.
#include "directshow/capture_filter.h"

#include "directshow/camera_owner.h"
#include "directshow/media_formats.h"
#include "directshow/module.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <new>

namespace quvira::directshow {

namespace {

// An IEnumPins over the filter's one pin.
class PinEnumerator final : public IEnumPins {
public:
    // The enumerator starts with one reference, owned by whoever created it, so neither EnumPins
    // nor Clone calls AddRef on it. The pin pointer needs no reference of its own: the pin shares
    // the filter's count, and the filter is held here.
    PinEnumerator(IBaseFilter *filter, IPin *pin, ULONG position)
        : filter(filter), pin(pin), position(position) {
        filter->AddRef();
        ObjectCreated();
    }
    ~PinEnumerator() {
        // May be the filter's last reference, in which case the filter is destroyed inside this
        // call. ObjectDestroyed pairs the constructor's ObjectCreated and comes after it.
        filter->Release();
        ObjectDestroyed();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumPins) {
            *object = static_cast<IEnumPins *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because no member may be read once the object has deleted
        // itself.
        const LONG left = InterlockedDecrement(&references);
        if (left == 0)
            delete this;
        return left;
    }

    STDMETHODIMP Next(ULONG wanted, IPin **pins, ULONG *fetched) override {
        // COM enumerator rule: the caller may leave `fetched` null only when it asks for exactly
        // one item, since the return code then tells it everything.
        if (!pins || (wanted != 1 && !fetched))
            return E_POINTER;
        ULONG given = 0;
        // `position` is 0 before the one pin and 1 after it. A first call for 2 pins delivers 1
        // and returns S_FALSE; a call for 0 delivers none, leaves the position alone and returns
        // S_OK.
        if (wanted > 0 && position == 0) {
            pins[0] = pin;
            pin->AddRef();
            given = 1;
            position = 1;
        }
        if (fetched)
            *fetched = given;
        return given == wanted ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        // From position 0, skipping 1 returns S_OK; skipping 2 also ends at position 1 but returns
        // S_FALSE, because only one pin was left to skip.
        const ULONG left = 1 - position;
        position = std::min<ULONG>(1, position + count);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins **clone) override {
        if (!clone)
            return E_POINTER;
        *clone = new (std::nothrow) PinEnumerator(filter, pin, position);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    LONG references = 1;
    IBaseFilter *filter;
    IPin *pin;
    ULONG position;
};

// Accepts a null pointer, so clean-up paths can call it whether or not the interface was ever
// obtained. Taking the pointer by reference lets it null the caller's variable, so that a second
// call does nothing.
template <typename T> void ReleaseAndClear(T *&pointer) {
    if (pointer)
        pointer->Release();
    pointer = nullptr;
}

// Sets `allocator` up for pictures of `pictureBytes` as the input pin asked, when it can.
HRESULT SetUpAllocator(IMemAllocator *allocator, ALLOCATOR_PROPERTIES wanted, LONG pictureBytes) {
    ALLOCATOR_PROPERTIES actual{};
    // An allocator may succeed and still settle on other values than those asked for, so the
    // decision below rests on what it reports in `actual`, not on the success code alone.
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer >= pictureBytes && actual.cBuffers >= 1 ? S_OK : VFW_E_SIZENOTSET;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The pin

CapturePin::CapturePin(CaptureFilter &filter)
    : filter(filter), chosenInterval(kDefaultFrameInterval) {}

// When the filter's destructor has already dropped the connection this finds `connected` null and
// does nothing. It still takes filter.lock, so that mutex must outlive the pin.
CapturePin::~CapturePin() { DropConnection(); }

STDMETHODIMP CapturePin::QueryInterface(REFIID iid, void **object) {
    if (!object)
        return E_POINTER;
    // Each base interface has its own vtable pointer, hence the explicit casts. IUnknown is
    // answered with the IPin pointer every time, as COM compares object identity by that pointer.
    if (iid == IID_IUnknown || iid == IID_IPin)
        *object = static_cast<IPin *>(this);
    else if (iid == IID_IAMStreamConfig)
        *object = static_cast<IAMStreamConfig *>(this);
    else if (iid == IID_IKsPropertySet)
        *object = static_cast<IKsPropertySet *>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The pin is a part of the filter and has no count of its own: a reference to the pin keeps the
// whole filter alive.
STDMETHODIMP_(ULONG) CapturePin::AddRef() { return filter.AddRef(); }
STDMETHODIMP_(ULONG) CapturePin::Release() { return filter.Release(); }

STDMETHODIMP CapturePin::Connect(IPin *receiver, const AM_MEDIA_TYPE *type) {
    if (!receiver)
        return E_POINTER;
    // Two mutexes are in play. `stateChange` serialises connecting, format changes and state
    // changes for their whole length; `lock` guards the fields shared with the streaming threads
    // and is held briefly. Where both are needed, `stateChange` is taken first.
    std::lock_guard change(filter.stateChange);
    if (connected)
        return VFW_E_ALREADY_CONNECTED;
    if (filter.state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    PIN_DIRECTION direction;
    if (FAILED(receiver->QueryDirection(&direction)) || direction != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    // The camera is taken before any type is offered, so that a pin never connects without it. The
    // filter's address serves as the holder's identity, and DropConnection passes the same one to
    // Release.
    HRESULT hr = CameraOwner::Instance().Acquire(&filter);
    if (FAILED(hr))
        return hr;

    if (type && type->formattype != GUID_NULL && type->pbFormat) {
        // A complete type: that one or nothing.
        REFERENCE_TIME interval;
        // The interval comes from the caller's type here, not from `chosenInterval`. A size set
        // through SetFormat still binds: any other size is refused even when the type itself is
        // valid.
        const int index = MatchMediaType(*type, &interval);
        hr = index < 0 || (chosenIndex >= 0 && index != chosenIndex)
                 ? VFW_E_TYPE_NOT_ACCEPTED
                 : TryConnect(receiver, index, interval);
    } else {
        // Starting from a failure code gets the loop going; it stops at the first size the
        // receiver accepts. If no candidate passes the filters below, this code is what the caller
        // sees.
        hr = VFW_E_NO_ACCEPTABLE_TYPES;
        for (int index = 0; index < kLiveSizeCount && FAILED(hr); ++index) {
            if (chosenIndex >= 0 && index != chosenIndex)
                continue;
            AM_MEDIA_TYPE candidate;
            if (!MakeMediaType(index, chosenInterval, &candidate))
                return E_OUTOFMEMORY;
            // `type` may be null or only partly filled here. The candidate serves just for this
            // comparison and is freed at once; TryConnect makes its own copy.
            const bool admitted = PartialTypeAdmits(type, candidate);
            FreeMediaType(candidate);
            if (admitted)
                hr = TryConnect(receiver, index, chosenInterval);
        }
    }
    // A refused connection gives the camera back, so that another filter of the process can
    // connect.
    if (FAILED(hr))
        CameraOwner::Instance().Release(&filter);
    return hr;
}

HRESULT CapturePin::TryConnect(IPin *receiver, int index, REFERENCE_TIME interval) {
    AM_MEDIA_TYPE type;
    if (!MakeMediaType(index, interval, &type))
        return E_OUTOFMEMORY;
    // Once this succeeds the receiver regards itself as connected, so every later failure has to
    // call its Disconnect as well as free the type.
    HRESULT hr = receiver->ReceiveConnection(this, &type);
    if (FAILED(hr)) {
        FreeMediaType(type);
        return hr;
    }
    IMemInputPin *memInput = nullptr;
    IMemAllocator *chosenAllocator = nullptr;
    hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&memInput));
    if (FAILED(hr))
        hr = VFW_E_NO_TRANSPORT;
    else
        hr = DecideAllocator(memInput, index, &chosenAllocator);
    if (FAILED(hr)) {
        ReleaseAndClear(memInput);
        receiver->Disconnect();
        FreeMediaType(type);
        return hr;
    }
    // The receiver's own methods are called before `lock` is taken; under it the finished
    // connection is only published. The pin now owns one reference each to receiver, input and
    // allocator, and the format block of `type`, which is therefore not freed here. DropConnection
    // gives all four back.
    receiver->AddRef();
    std::lock_guard guard(filter.lock);
    connected = receiver;
    input = memInput;
    allocator = chosenAllocator;
    connectedType = type;
    connectedIndex = index;
    connectedInterval = interval;
    return S_OK;
}

HRESULT CapturePin::DecideAllocator(IMemInputPin *memInput, int index, IMemAllocator **chosen) {
    const LONG pictureBytes = PictureBytes(kLiveSizes[index]);
    ALLOCATOR_PROPERTIES wanted{};
    (void)memInput->GetAllocatorRequirements(&wanted);
    // Three buffers: one being filled, one downstream, one spare.
    wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 3);
    // The receiver's wishes are only ever raised, never lowered: a larger buffer than one picture
    // stays as asked.
    wanted.cbBuffer = std::max(wanted.cbBuffer, pictureBytes);
    // `wanted` was zeroed, so a receiver that states no requirements leaves the alignment at 0; 1
    // stands for no particular alignment.
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);

    // The input pin's own allocator first, then the system's memory allocator.
    IMemAllocator *candidate = nullptr;
    if (SUCCEEDED(memInput->GetAllocator(&candidate))) {
        // Both steps must succeed: the allocator has to take the sizes and the receiver has to
        // agree to its use. FALSE tells the receiver that the samples are not read-only. On
        // success the reference in `candidate` passes to the caller.
        if (SUCCEEDED(SetUpAllocator(candidate, wanted, pictureBytes)) &&
            SUCCEEDED(memInput->NotifyAllocator(candidate, FALSE))) {
            *chosen = candidate;
            return S_OK;
        }
        // The receiver's allocator is let go and the variable nulled before it is reused for the
        // system's allocator.
        ReleaseAndClear(candidate);
    }
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, reinterpret_cast<void **>(&candidate));
    if (FAILED(hr))
        return hr;
    hr = SetUpAllocator(candidate, wanted, pictureBytes);
    if (SUCCEEDED(hr))
        hr = memInput->NotifyAllocator(candidate, FALSE);
    if (FAILED(hr)) {
        candidate->Release();
        return hr;
    }
    *chosen = candidate;
    return S_OK;
}

STDMETHODIMP CapturePin::ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) {
    // An output pin connects; it is never connected to.
    return E_UNEXPECTED;
}

STDMETHODIMP CapturePin::Disconnect() {
    std::lock_guard change(filter.stateChange);
    // The streaming threads use `connected`, `input` and `allocator` without a lock. That holds
    // only because a connection cannot be taken away before the filter has been stopped.
    if (filter.state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (!connected)
        return S_FALSE;
    DropConnection();
    return S_OK;
}

void CapturePin::DropConnection() {
    IPin *oldConnected;
    IMemInputPin *oldInput;
    IMemAllocator *oldAllocator;
    {
        // The pointers are moved to locals under the lock and released after it. Release runs code
        // of other filters, which may call back into methods that take `lock`, such as
        // QueryAccept. Clearing `connected` in the same step makes a repeated call return early.
        std::lock_guard guard(filter.lock);
        if (!connected)
            return;
        oldConnected = connected;
        oldInput = input;
        oldAllocator = allocator;
        connected = nullptr;
        input = nullptr;
        allocator = nullptr;
        FreeMediaType(connectedType);
        connectedIndex = -1;
    }
    ReleaseAndClear(oldAllocator);
    ReleaseAndClear(oldInput);
    ReleaseAndClear(oldConnected);
    // The camera is given up last, when nothing of this connection is left.
    CameraOwner::Instance().Release(&filter);
}

STDMETHODIMP CapturePin::ConnectedTo(IPin **pin) {
    if (!pin)
        return E_POINTER;
    std::lock_guard guard(filter.lock);
    *pin = connected;
    if (!connected)
        return VFW_E_NOT_CONNECTED;
    connected->AddRef();
    return S_OK;
}

STDMETHODIMP CapturePin::ConnectionMediaType(AM_MEDIA_TYPE *type) {
    if (!type)
        return E_POINTER;
    std::lock_guard guard(filter.lock);
    if (!connected) {
        // A caller that ignores the error and frees the type finds null pointers in it, not stray
        // ones.
        std::memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, connectedType);
}

STDMETHODIMP CapturePin::QueryPinInfo(PIN_INFO *info) {
    if (!info)
        return E_POINTER;
    info->pFilter = &filter;
    // The reference belongs to the caller, who must release info->pFilter.
    filter.AddRef();
    info->dir = PINDIR_OUTPUT;
    // wcsncpy adds no terminator when the name fills the space, so the last element is set
    // separately.
    wcsncpy(info->achName, kPinName, MAX_PIN_NAME - 1);
    info->achName[MAX_PIN_NAME - 1] = L'\0';
    return S_OK;
}

STDMETHODIMP CapturePin::QueryDirection(PIN_DIRECTION *direction) {
    if (!direction)
        return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
}

STDMETHODIMP CapturePin::QueryId(LPWSTR *id) {
    if (!id)
        return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
    if (!*id)
        return E_OUTOFMEMORY;
    // The copy belongs to the caller, who frees it with CoTaskMemFree. kPinName has to remain an
    // array: sizeof then counts its bytes including the terminating zero.
    std::memcpy(*id, kPinName, sizeof kPinName);
    return S_OK;
}

STDMETHODIMP CapturePin::QueryAccept(const AM_MEDIA_TYPE *type) {
    if (!type)
        return E_POINTER;
    REFERENCE_TIME interval;
    const int index = MatchMediaType(*type, &interval);
    // Under `lock` only: the downstream filter may ask from the streaming thread.
    std::lock_guard guard(filter.lock);
    // S_FALSE is the refusal here although it is a success code, so callers must compare with S_OK
    // and not use SUCCEEDED.
    return index >= 0 && (chosenIndex < 0 || index == chosenIndex) ? S_OK : S_FALSE;
}

STDMETHODIMP CapturePin::EnumMediaTypes(IEnumMediaTypes **types) {
    if (!types)
        return E_POINTER;
    std::lock_guard guard(filter.lock);
    int indexes[kLiveSizeCount];
    int count = 0;
    // With a size chosen the list holds that one index; without, it holds every live size in table
    // order, which is also the order in which Connect tries them.
    for (int index = 0; index < kLiveSizeCount; ++index)
        if (chosenIndex < 0 || index == chosenIndex)
            indexes[count++] = index;
    *types = new (std::nothrow)
        MediaTypeEnumerator(static_cast<IBaseFilter *>(&filter), indexes, count, chosenInterval);
    return *types ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CapturePin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }
STDMETHODIMP CapturePin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CapturePin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CapturePin::EndFlush() { return E_UNEXPECTED; }
STDMETHODIMP CapturePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

void CapturePin::Choose(int index, REFERENCE_TIME interval) {
    // SetFormat calls this with `stateChange` held, and `lock` is added here. Since writers hold
    // both, a reader is covered by either one: Connect and GetFormat read under `stateChange`,
    // QueryAccept and EnumMediaTypes under `lock`.
    std::lock_guard guard(filter.lock);
    chosenIndex = index;
    chosenInterval = interval;
}

STDMETHODIMP CapturePin::SetFormat(AM_MEDIA_TYPE *type) {
    std::lock_guard change(filter.stateChange);
    if (!type) {
        // Back to every size, which only an unconnected pin can offer.
        if (connected)
            return VFW_E_ALREADY_CONNECTED;
        Choose(-1, kDefaultFrameInterval);
        return S_OK;
    }
    REFERENCE_TIME interval;
    const int index = MatchMediaType(*type, &interval);
    if (index < 0)
        return VFW_E_INVALIDMEDIATYPE;
    // Without a connection the choice is merely stored; it restricts what the next Connect offers.
    if (!connected) {
        Choose(index, interval);
        return S_OK;
    }
    // Setting the format already in use changes nothing downstream, so it is allowed even while
    // the filter runs. Anything else on a connected pin needs the stopped state.
    if (index == connectedIndex && interval == connectedInterval) {
        Choose(index, interval);
        return S_OK;
    }
    if (filter.state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    AM_MEDIA_TYPE changed;
    if (!MakeMediaType(index, interval, &changed))
        return E_OUTOFMEMORY;
    // Only S_OK is consent, as QueryAccept may refuse with S_FALSE. The receiver is asked before
    // Choose, so a refusal leaves the earlier choice in place.
    const HRESULT accepted = connected->QueryAccept(&changed);
    if (accepted != S_OK) {
        FreeMediaType(changed);
        return VFW_E_INVALIDMEDIATYPE;
    }
    Choose(index, interval);
    if (index == connectedIndex) {
        // Only the frame interval: the samples stay the same.
        std::lock_guard guard(filter.lock);
        // The old format block is freed and replaced under `lock`, because ConnectionMediaType
        // copies from it under the same lock. `changed` is now owned by the pin.
        FreeMediaType(connectedType);
        connectedType = changed;
        connectedInterval = interval;
        return S_OK;
    }
    // Another size: the graph connects the pin again, now offering the chosen size only.
    if (!filter.graph) {
        FreeMediaType(changed);
        return VFW_E_NOT_IN_GRAPH;
    }
    // ReconnectEx can hand over the exact new type. A graph without that interface gets the plain
    // Reconnect, which carries no type; the size stored by Choose then steers the new connection.
    IFilterGraph2 *graph2 = nullptr;
    HRESULT hr =
        filter.graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void **>(&graph2));
    if (SUCCEEDED(hr)) {
        hr = graph2->ReconnectEx(this, &changed);
        graph2->Release();
    } else {
        hr = filter.graph->Reconnect(this);
    }
    FreeMediaType(changed);
    return hr;
}

STDMETHODIMP CapturePin::GetFormat(AM_MEDIA_TYPE **type) {
    if (!type)
        return E_POINTER;
    std::lock_guard change(filter.stateChange);
    if (connected) {
        *type = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!*type)
            return E_OUTOFMEMORY;
        std::lock_guard guard(filter.lock);
        const HRESULT hr = CopyMediaType(*type, connectedType);
        // CopyMediaType failed, so the outer block just allocated is freed too and the caller gets
        // null along with the error.
        if (FAILED(hr)) {
            CoTaskMemFree(*type);
            *type = nullptr;
        }
        return hr;
    }
    *type = NewMediaType(chosenIndex >= 0 ? chosenIndex : 0, chosenInterval);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CapturePin::GetNumberOfCapabilities(int *count, int *size) {
    if (!count || !size)
        return E_POINTER;
    *count = kLiveSizeCount;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps) {
    if (!type || !caps)
        return E_POINTER;
    if (index < 0)
        return E_INVALIDARG;
    if (index >= kLiveSizeCount)
        return S_FALSE;
    *type = NewMediaType(index, kDefaultFrameInterval);
    if (!*type)
        return E_OUTOFMEMORY;
    // Filled in a local and copied bytewise, since `caps` is a plain byte pointer that promises no
    // alignment.
    VIDEO_STREAM_CONFIG_CAPS filled;
    MakeStreamCaps(index, &filled);
    std::memcpy(caps, &filled, sizeof filled);
    return S_OK;
}

STDMETHODIMP CapturePin::Set(REFGUID set, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    // The pin category can be read but not set, so a known property set still yields an error,
    // with a code that tells the two cases apart.
    return set == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

STDMETHODIMP CapturePin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataBytes,
                             DWORD *returned) {
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (!data && !returned)
        return E_POINTER;
    // The size is reported before the buffer is checked, so a caller whose buffer is too small
    // also learns how much is needed.
    if (returned)
        *returned = sizeof(GUID);
    if (!data)
        return S_OK; // the caller asked for the size only
    if (dataBytes < sizeof(GUID))
        return E_UNEXPECTED;
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

STDMETHODIMP CapturePin::QuerySupported(REFGUID set, DWORD id, DWORD *support) {
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (support)
        *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

HRESULT CapturePin::Activate() {
    // A filter whose pin is unconnected can still be paused and run: no thread is started, and
    // Deactivate later finds nothing to join.
    if (!connected)
        return S_OK;
    {
        // A thread of an earlier run still waits for the library: so would this one.
        std::lock_guard guard(filter.lock);
        if (stalledStreamer)
            return kCameraStalled;
    }
    // Memory, camera and threads are brought up in this order, and each failure below undoes the
    // steps already taken. The allocator must be committed before the streaming thread asks it for
    // a sample.
    HRESULT hr = allocator->Commit();
    if (FAILED(hr))
        return hr;
    hr = CameraOwner::Instance().StartVideo(kLiveSizes[connectedIndex].resolutionIndex);
    if (FAILED(hr)) {
        allocator->Decommit();
        return hr;
    }
    {
        std::lock_guard guard(filter.lock);
        // The flags of the last run are reset before the new threads exist. Left set,
        // `stopStreaming` would make both threads return at once.
        stopStreaming = false;
        streamEnded = false;
        streamerDone = false;
        reading = false;
    }
    // The streaming thread's own reference: a thread left waiting for the library keeps the
    // filter alive until it ends.
    filter.AddRef();
    try {
        streamer = std::thread(&CapturePin::Stream, this);
    } catch (...) {
        // No thread was started, so the reference meant for it is dropped here; otherwise the
        // filter could never be destroyed.
        filter.Release();
        allocator->Decommit();
        CameraOwner::Instance().StopVideo(kLiveSizes[connectedIndex].resolutionIndex);
        return E_OUTOFMEMORY;
    }
    try {
        watcher = std::thread(&CapturePin::Watch, this);
    } catch (...) {
        // The streaming thread is already running, so the full stop sequence is needed: it joins
        // the thread, decommits the allocator and stops the camera.
        Deactivate();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool CapturePin::ReadStalledLocked() const {
    // The caller must hold filter.lock. `readStart` means something only while `reading` is set,
    // hence the order of the test.
    return reading && std::chrono::steady_clock::now() - readStart >= kStallLimit;
}

void CapturePin::Deactivate() {
    // Nothing to do when no thread was started, or when it has already been joined or detached,
    // which makes repeated calls harmless.
    if (!streamer.joinable())
        return;
    if (streamer.get_id() == std::this_thread::get_id()) {
        // The streaming thread let the filter's last reference go: it is ending anyway.
        streamer.detach();
        return;
    }
    {
        std::lock_guard guard(filter.lock);
        // The flag is set under the lock so that a thread between testing its wait condition and
        // going to sleep cannot miss the wake-up that follows.
        stopStreaming = true;
    }
    filter.wake.notify_all();
    // A thread waiting for a free sample gets an error from GetBuffer at once.
    allocator->Decommit();
    // The watcher goes first, while the connection it signals through still exists. It holds no
    // reference to the filter, so it must not outlive this call.
    if (watcher.joinable())
        watcher.join();
    bool done;
    {
        // The picture being read is waited for, unless the library has kept it too long.
        std::unique_lock guard(filter.lock);
        // The wait is cut into periods because a stall arises from time passing alone, with no
        // notification; each round tests the limit afresh.
        while (!streamerDone && !ReadStalledLocked())
            filter.wake.wait_for(guard, kWatchPeriod);
        // `streamerDone` is read and `stalledStreamer` written within one hold of the lock.
        // Otherwise the thread could finish in between, clear the flag too early, and leave it set
        // for good, so that each later Activate would fail.
        done = streamerDone;
        stalledStreamer = !done;
    }
    if (!done) {
        // It ends on its own when the library answers, with its own reference to the filter; the
        // sample it holds stays valid until it releases it.
        streamer.detach();
        return;
    }
    // Reached only when the thread has reported its end, so the join is short. The camera is
    // stopped after it, when no read is under way.
    streamer.join();
    CameraOwner::Instance().StopVideo(kLiveSizes[connectedIndex].resolutionIndex);
}

void CapturePin::Watch() {
    std::unique_lock guard(filter.lock);
    while (!stopStreaming) {
        filter.wake.wait_for(guard, kWatchPeriod);
        // After the stream has ended the watcher stays in this loop until the stop, without
        // reporting the end a second time.
        if (stopStreaming || streamEnded || !ReadStalledLocked())
            continue;
        // A read the library has not answered (its lock held, for instance while it shows a
        // message): the stream ends now rather than showing a frozen picture.
        streamEnded = true;
        // The lock is dropped for the calls out: Notify takes it itself, and the receiver may call
        // back into the pin. `connected` stays valid without it because Stop joins this thread
        // before a disconnection is possible.
        guard.unlock();
        connected->EndOfStream();
        filter.Notify(EC_ERRORABORT, kCameraStalled, 0);
        guard.lock();
    }
}

void CapturePin::Stream() {
    StreamFrames();
    {
        // `streamerDone` lets Deactivate join; clearing `stalledStreamer` lets a later Activate
        // start again after a detached thread has come to its end.
        std::lock_guard guard(filter.lock);
        streamerDone = true;
        stalledStreamer = false;
    }
    filter.wake.notify_all();
    // Must be the last statement: this can be the last reference and destroy the filter, and this
    // pin with it.
    filter.Release();
}

void CapturePin::EndStream(HRESULT reason, bool notify) {
    {
        std::lock_guard guard(filter.lock);
        // Set before the calls below, so the streaming loop waits at its top for the stop instead
        // of fetching another picture. The thread does not exit by itself when the stream ends.
        streamEnded = true;
    }
    connected->EndOfStream();
    if (notify)
        filter.Notify(EC_ERRORABORT, reason, 0);
}

void CapturePin::StreamFrames() {
    using Clock = std::chrono::steady_clock;
    const LONG pictureBytes = PictureBytes(kLiveSizes[connectedIndex]);
    // The count and the discontinuity mark belong to this thread. Pausing keeps the thread and so
    // continues the numbering; a stop followed by a new start begins at 0 again.
    LONGLONG frame = 0;
    bool discontinuity = true;
    Clock::time_point due = Clock::now();
    for (;;) {
        REFERENCE_TIME interval;
        {
            std::unique_lock guard(filter.lock);
            // Paused, or the stream over: wait for running, or for the stop.
            filter.wake.wait(guard, [&] {
                return stopStreaming || (filter.state == State_Running && !streamEnded);
            });
            // Stopping is tested first after each wait, since it can come together with any of the
            // other conditions.
            if (stopStreaming)
                return;
            // No frame before the interval the application asked for has passed (and no wait,
            // which costs a system call, when it has).
            if (Clock::now() < due)
                filter.wake.wait_until(
                    guard, due, [&] { return stopStreaming || filter.state != State_Running; });
            if (stopStreaming)
                return;
            if (filter.state != State_Running) {
                // Paused during the wait: the next picture follows a gap, so it is marked as a
                // discontinuity and the frame timing starts afresh.
                discontinuity = true;
                continue;
            }
            // Running from a stream start still to come (graphs set it a little ahead): no
            // frame before it.
            REFERENCE_TIME now;
            if (filter.StreamTimeLocked(&now) && now < 0) {
                // Reference time counts in units of 100 ns, so a tenth of it is microseconds. With
                // `now` = -500,000, the start is 50 ms ahead and the wait 50,001 microseconds. The
                // extra one keeps the wait above zero when fewer than 10 units remain. The loop
                // then checks everything again.
                filter.wake.wait_for(guard, std::chrono::microseconds(-now / 10 + 1), [&] {
                    return stopStreaming || filter.state != State_Running;
                });
                continue;
            }
            // Copied while the lock is held, so that due time and time stamps of one frame use the
            // same interval.
            interval = connectedInterval;
        }

        IMediaSample *sample = nullptr;
        // Blocks while all samples are in use downstream, so `lock` must not be held here.
        // Deactivate ends the wait by decommitting the allocator.
        HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            std::lock_guard guard(filter.lock);
            // A failure caused by the stop is the normal way out. Any other failure goes on to the
            // common error path and ends the stream.
            if (stopStreaming)
                return;
        }
        BYTE *data = nullptr;
        if (SUCCEEDED(hr) &&
            (FAILED(sample->GetPointer(&data)) || sample->GetSize() < pictureBytes))
            hr = VFW_E_BUFFER_OVERFLOW;
        if (FAILED(hr)) {
            // Covers both cases: no sample was obtained, or one was obtained but is unusable.
            ReleaseAndClear(sample);
            EndStream(hr, true);
            continue;
        }
        // The one copy: the library writes the picture into the sample.
        {
            std::lock_guard guard(filter.lock);
            // Marked immediately before the read and cleared immediately after it, so waiting for
            // a sample or for the receiver does not count as a stall.
            reading = true;
            readStart = Clock::now();
        }
        const bool read = CameraOwner::Instance().ReadPicture(data);
        bool over;
        {
            std::lock_guard guard(filter.lock);
            // Clearing `reading` and looking at `streamEnded` under one lock settles who ends the
            // stream. Either the watcher has already done so and this picture is dropped, or it
            // can no longer take this read for a stalled one.
            reading = false;
            // Stopped meanwhile, or ended by the watcher while the library kept the read.
            over = stopStreaming || streamEnded;
        }
        if (over) {
            sample->Release();
            continue;
        }
        if (!read) {
            sample->Release();
            EndStream(kCameraLost, true);
            continue;
        }
        // With an interval of 333,333 units (33,333 microseconds) and a frame due at 100 ms, the
        // next is due at about 133.3 ms even if this one arrived at 101 ms, so small delays do not
        // add up. If it arrived at 150 ms, the next is due at 150 ms and the missed frames are not
        // made up for.
        const Clock::time_point now = Clock::now();
        // The next frame is due one interval after this one was (after now for the first
        // frame of a run), and at once when the camera is slower than the interval.
        due = std::max((discontinuity ? now : due) + std::chrono::microseconds(interval / 10), now);
        REFERENCE_TIME start;
        bool timed;
        {
            std::lock_guard guard(filter.lock);
            // Stream time is taken after the read, so the stamp marks the picture's arrival.
            // Without a clock there is no stream time and the sample goes out unstamped.
            timed = filter.StreamTimeLocked(&start);
        }
        if (timed) {
            REFERENCE_TIME end = start + interval;
            sample->SetTime(&start, &end);
        } else {
            sample->SetTime(nullptr, nullptr);
        }
        LONGLONG frameEnd = frame + 1;
        // Media time is the frame's number, from `frame` to `frame` + 1. It advances only for
        // pictures that are handed on, unlike the time stamps, which follow the clock.
        sample->SetMediaTime(&frame, &frameEnd);
        ++frame;
        sample->SetActualDataLength(pictureBytes);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
        discontinuity = false;
        // Receive may block or call back into the pin, so it runs without the lock. This thread's
        // reference to the sample is dropped straight afterwards; a receiver that needs it longer
        // holds its own.
        hr = input->Receive(sample);
        sample->Release();
        if (hr == S_FALSE)
            EndStream(hr, false); // the downstream filter wants no more
        else if (FAILED(hr))
            EndStream(hr, true);
    }
}

// ---------------------------------------------------------------------------------------------
// The filter

CaptureFilter::CaptureFilter() : pin(*this) { ObjectCreated(); }

CaptureFilter::~CaptureFilter() {
    // The threads must be finished before the connection they use is dropped, and both come before
    // the members are destroyed.
    pin.Deactivate();
    pin.DropConnection();
    ReleaseAndClear(clock);
    ObjectDestroyed();
}

STDMETHODIMP CaptureFilter::QueryInterface(REFIID iid, void **object) {
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
        iid == IID_IBaseFilter)
        *object = static_cast<IBaseFilter *>(this);
    else if (iid == IID_IKsPropertySet)
        *object = static_cast<IKsPropertySet *>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CaptureFilter::AddRef() { return InterlockedIncrement(&references); }

STDMETHODIMP_(ULONG) CaptureFilter::Release() {
    const LONG left = InterlockedDecrement(&references);
    // The pin forwards its references here, and a running streaming thread holds one too, so the
    // filter cannot reach 0 while that thread still works.
    if (left == 0)
        delete this;
    return left;
}

STDMETHODIMP CaptureFilter::GetClassID(CLSID *clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = kCaptureFilterClsid;
    return S_OK;
}

STDMETHODIMP CaptureFilter::Stop() {
    std::lock_guard change(stateChange);
    {
        std::lock_guard guard(lock);
        if (state == State_Stopped)
            return S_OK;
        // The state changes under `lock`, as the streaming thread tests it there, and the lock is
        // let go before Deactivate, which takes it itself and waits for threads that need it.
        state = State_Stopped;
    }
    wake.notify_all();
    pin.Deactivate();
    return S_OK;
}

STDMETHODIMP CaptureFilter::Pause() {
    std::lock_guard change(stateChange);
    if (state == State_Stopped) {
        // Only the step from stopped starts the threads; coming from running, the same threads go
        // on and merely wait. When Activate fails the state remains stopped.
        const HRESULT hr = pin.Activate();
        if (FAILED(hr))
            return hr;
    }
    {
        std::lock_guard guard(lock);
        state = State_Paused;
    }
    wake.notify_all();
    // A live source has no picture to show while paused.
    return VFW_S_CANT_CUE;
}

STDMETHODIMP CaptureFilter::Run(REFERENCE_TIME start) {
    std::lock_guard change(stateChange);
    if (state == State_Stopped) {
        // Pause locks `stateChange` again on this same thread, so the mutex has to be a recursive
        // one. Its VFW_S_CANT_CUE is a success code and does not end the start.
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    {
        std::lock_guard guard(lock);
        // Start time and state are set together, so the streaming thread never sees the running
        // state with the start time of an earlier run.
        startTime = start;
        state = State_Running;
    }
    wake.notify_all();
    return S_OK;
}

STDMETHODIMP CaptureFilter::GetState(DWORD, FILTER_STATE *current) {
    if (!current)
        return E_POINTER;
    std::lock_guard guard(lock);
    *current = state;
    // The timeout is ignored because Stop, Pause and Run finish their transition before returning.
    // The paused answer tells the graph not to wait for a first picture.
    return state == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP CaptureFilter::SetSyncSource(IReferenceClock *newClock) {
    std::lock_guard guard(lock);
    // The new clock is referenced before the old one is released; when both are the same object,
    // the reverse order could destroy it in between.
    if (newClock)
        newClock->AddRef();
    ReleaseAndClear(clock);
    clock = newClock;
    return S_OK;
}

STDMETHODIMP CaptureFilter::GetSyncSource(IReferenceClock **current) {
    if (!current)
        return E_POINTER;
    std::lock_guard guard(lock);
    *current = clock;
    if (clock)
        clock->AddRef();
    return S_OK;
}

bool CaptureFilter::StreamTimeLocked(REFERENCE_TIME *now) {
    REFERENCE_TIME time;
    // The caller holds `lock`, which guards both `clock` and `startTime`. The result is negative
    // before the start: a clock at 10,000,000 with a start at 10,500,000 gives -500,000, or 50 ms
    // to go.
    if (!clock || FAILED(clock->GetTime(&time)))
        return false;
    *now = time - startTime;
    return true;
}

STDMETHODIMP CaptureFilter::EnumPins(IEnumPins **pins) {
    if (!pins)
        return E_POINTER;
    *pins = new (std::nothrow) PinEnumerator(this, &pin, 0);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CaptureFilter::FindPin(LPCWSTR id, IPin **found) {
    if (!id || !found)
        return E_POINTER;
    if (std::wcscmp(id, kPinName) != 0) {
        *found = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *found = &pin;
    pin.AddRef();
    return S_OK;
}

STDMETHODIMP CaptureFilter::QueryFilterInfo(FILTER_INFO *info) {
    if (!info)
        return E_POINTER;
    std::lock_guard change(stateChange);
    std::memcpy(info->achName, name, sizeof name);
    // The graph pointer is handed out with a reference, which the caller must release; it is null
    // when the filter is in no graph.
    info->pGraph = graph;
    if (graph)
        graph->AddRef();
    return S_OK;
}

STDMETHODIMP CaptureFilter::JoinFilterGraph(IFilterGraph *newGraph, LPCWSTR newName) {
    std::lock_guard change(stateChange);
    // No reference is taken: the graph already holds its filters, and a reference back would keep
    // both alive for ever. The graph calls this again with null when the filter leaves, which also
    // clears `events`.
    graph = newGraph;
    // The graph's event sink is the graph itself: no reference kept, as for the graph.
    IMediaEventSink *sink = nullptr;
    if (graph &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))))
        sink->Release();
    {
        std::lock_guard guard(lock);
        events = sink;
    }
    // Zeroing the whole array and copying at most MAX_FILTER_NAME - 1 characters keeps the name
    // terminated however long the new one is.
    std::memset(name, 0, sizeof name);
    if (newName)
        wcsncpy(name, newName, MAX_FILTER_NAME - 1);
    return S_OK;
}

STDMETHODIMP CaptureFilter::QueryVendorInfo(LPWSTR *) { return E_NOTIMPL; }

void CaptureFilter::Notify(long code, LONG_PTR first, LONG_PTR second) {
    IMediaEventSink *sink;
    {
        std::lock_guard guard(lock);
        // Copied under the lock and called outside it, since the sink is foreign code that may
        // come back to this filter.
        sink = events;
    }
    if (sink)
        sink->Notify(code, first, second);
}

STDMETHODIMP CaptureFilter::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data,
                                DWORD dataBytes) {
    if (set != kCameraPropertySet)
        return E_PROP_SET_UNSUPPORTED;
    // `id` is unsigned, so this one comparison covers the whole range, and it indexes the property
    // values directly.
    if (id >= QUVIRA_PROPERTY_COUNT)
        return E_PROP_ID_UNSUPPORTED;
    if (!data)
        return E_POINTER;
    if (dataBytes < sizeof(LONG))
        return E_INVALIDARG;
    LONG value;
    // The caller's buffer may have any alignment, so the value is copied instead of being read
    // through a cast pointer. A longer buffer is accepted; only its first sizeof(LONG) bytes
    // count.
    std::memcpy(&value, data, sizeof value);
    return CameraOwner::Instance().SetProperty(static_cast<int>(id), value) ? S_OK : E_FAIL;
}

STDMETHODIMP CaptureFilter::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataBytes,
                                DWORD *returned) {
    if (set != kCameraPropertySet)
        return E_PROP_SET_UNSUPPORTED;
    if (id >= QUVIRA_PROPERTY_COUNT)
        return E_PROP_ID_UNSUPPORTED;
    if (!data || !returned)
        return E_POINTER;
    if (dataBytes < sizeof(LONG))
        return E_INVALIDARG;
    // Yields the values as last sent successfully through SetProperty, or the library's defaults
    // before that; the camera itself is not asked each time.
    const LONG value = CameraOwner::Instance().Properties().values[id];
    std::memcpy(data, &value, sizeof value);
    *returned = sizeof value;
    return S_OK;
}

STDMETHODIMP CaptureFilter::QuerySupported(REFGUID set, DWORD id, DWORD *support) {
    if (set != kCameraPropertySet)
        return E_PROP_SET_UNSUPPORTED;
    if (id >= QUVIRA_PROPERTY_COUNT)
        return E_PROP_ID_UNSUPPORTED;
    if (support)
        *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    return S_OK;
}

} // namespace quvira::directshow
