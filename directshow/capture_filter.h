// SPDX-License-Identifier: MIT
// The capture source filter and its one output pin.
//
// The filter (IBaseFilter) offers the camera's live pictures on its "Capture" pin, whose media
// types are the three live sizes (media_formats.h). The pin takes the camera from the process's
// CameraOwner when it connects and gives it back when it disconnects. From pause on, a streaming
// thread is ready; while the filter runs, it reads a live picture straight into each sample
// the allocator gives it, stamps the sample with the stream time of the reading and hands it to
// the connected pin. A picture the library cannot read (the camera lost) ends the stream: end
// of stream downstream and EC_ERRORABORT to the graph; so does a read that the library keeps
// waiting (its lock held while it shows a message box, for instance), which a watcher thread
// notices, and a stop then leaves that thread to end on its own instead of waiting for it.
//
// Locks: `stateChange` (recursive) is held for a whole state change, connection or format
// change, and is never taken by the streaming thread; `lock` guards the fields the streaming
// thread reads and is never held while calling into another filter or the library.
#pragma once

#include <windows.h>

#include <dshow.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quvira::directshow {

class CaptureFilter;

// A read of the library that has not returned after kStallLimit ends the stream with
// EC_ERRORABORT and kCameraStalled; the watcher looks every kWatchPeriod.
inline constexpr std::chrono::milliseconds kStallLimit{2000};
inline constexpr std::chrono::milliseconds kWatchPeriod{100};
inline const HRESULT kCameraStalled = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

class CapturePin final : public IPin, public IAMStreamConfig, public IKsPropertySet {
public:
    explicit CapturePin(CaptureFilter &filter);
    ~CapturePin();

    // IUnknown: the pin lives and dies with its filter.
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin *receiver, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override;
    STDMETHODIMP QueryId(LPWSTR *id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override;
    STDMETHODIMP QueryInternalConnections(IPin **pins, ULONG *count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE *type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE **type) override;
    STDMETHODIMP GetNumberOfCapabilities(int *count, int *size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps) override;

    // IKsPropertySet: the pin category (capture), as capture graph builders ask it.
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                     DWORD dataBytes) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                     DWORD dataBytes, DWORD *returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

    // The filter's state changes: from stopped to paused (the allocator committed, the camera's
    // live pictures started, the streaming thread made) and back to stopped.
    HRESULT Activate();
    void Deactivate();
    // Releases the connection (the filter going away while still connected).
    void DropConnection();

private:
    HRESULT TryConnect(IPin *receiver, int index, REFERENCE_TIME interval);
    // Sets what the application chose (-1: any size), under the filter's `lock`.
    void Choose(int index, REFERENCE_TIME interval);
    HRESULT DecideAllocator(IMemInputPin *input, int index, IMemAllocator **allocator);
    // The streaming thread: StreamFrames until stopped, then its bookkeeping.
    void Stream();
    void StreamFrames();
    // The watcher thread beside it: ends the stream when a read stalls.
    void Watch();
    // Whether the read under way has taken kStallLimit or more; `lock` held.
    bool ReadStalledLocked() const;
    // Ends the stream after `reason`: end of stream downstream and, unless the downstream
    // filter asked for the end itself, EC_ERRORABORT to the graph.
    void EndStream(HRESULT reason, bool notify);

    CaptureFilter &filter;
    // The connection (guarded by the filter's stateChange; read by the streaming thread, which
    // exists only while they stay as they are).
    IPin *connected = nullptr;
    IMemInputPin *input = nullptr;
    IMemAllocator *allocator = nullptr;
    AM_MEDIA_TYPE connectedType{};
    int connectedIndex = -1;
    REFERENCE_TIME connectedInterval = 0;
    // What the application chose through SetFormat (-1: any size); written under both locks.
    int chosenIndex = -1;
    REFERENCE_TIME chosenInterval;
    // The streaming thread, and what it reads under the filter's `lock`.
    std::thread streamer, watcher;
    bool stopStreaming = false;
    bool streamEnded = false;
    bool streamerDone = false;
    // A streaming thread left waiting for the library by the last stop, until it ends.
    bool stalledStreamer = false;
    bool reading = false;
    std::chrono::steady_clock::time_point readStart;
};

class CaptureFilter final : public IBaseFilter, public IKsPropertySet {
public:
    CaptureFilter();
    ~CaptureFilter();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID *clsid) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE *state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *info) override;

    // IKsPropertySet: the camera's ten property values (module.h, kCameraPropertySet).
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                     DWORD dataBytes) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                     DWORD dataBytes, DWORD *returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD *support) override;

private:
    friend class CapturePin;

    // Tells the graph (if the filter is in one) of `code`.
    void Notify(long code, LONG_PTR first, LONG_PTR second);
    // The stream time now, or false without a clock; `lock` held.
    bool StreamTimeLocked(REFERENCE_TIME *now);

    LONG references = 1;
    std::recursive_mutex stateChange;
    std::mutex lock;
    std::condition_variable wake;
    FILTER_STATE state = State_Stopped;
    REFERENCE_TIME startTime = 0;
    IReferenceClock *clock = nullptr;
    // The graph holds the filter, so the filter keeps no reference on it.
    IFilterGraph *graph = nullptr;
    IMediaEventSink *events = nullptr;
    WCHAR name[MAX_FILTER_NAME] = {};
    CapturePin pin;
};

} // namespace quvira::directshow
