// SPDX-License-Identifier: MIT
// The capture filter as applications use it: finds "quvira camera" among the system's video
// input devices, builds a capture graph (the camera, the system's sample grabber, a null
// renderer), chooses a size through IAMStreamConfig and runs it.
//
//   capture_graph_check frames WxH COUNT DIR   the first COUNT frames at WxH as DIR\frame-NNNN.bmp,
//                                              then the states table, then a second graph
//   capture_graph_check lost [MS]              the camera lost while running: the error event
//                                              within MS milliseconds (1000), then a prompt stop
//   capture_graph_check speed COUNT ROUNDS     the filter's time per frame against the library's
//
// Prints one line per check, "FAILED: ..." for each that fails, and exits 1 if any did.
#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include "quvira.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kCameraName[] = L"quvira camera";
// What the filter answers while another graph of the process holds the camera.
const HRESULT kCameraBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
// The system's sample grabber and null renderer (qedit.h declares their interfaces only).
constexpr CLSID kSampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
constexpr CLSID kNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

int failures = 0;

void Fail(const char *what, HRESULT hr = S_OK) {
    if (hr != S_OK)
        std::printf("FAILED: %s (HRESULT 0x%08lx)\n", what, static_cast<unsigned long>(hr));
    else
        std::printf("FAILED: %s\n", what);
    ++failures;
}

// Holds one reference of a COM interface.
template <typename T> class Ref {
public:
    Ref() = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (pointer)
            pointer->Release();
        pointer = nullptr;
    }
    T **Out() {
        Reset();
        return &pointer;
    }
    void **OutVoid() { return reinterpret_cast<void **>(Out()); }
    T *operator->() const { return pointer; }
    T *Get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

private:
    T *pointer = nullptr;
};

void DeleteMediaType(AM_MEDIA_TYPE *type) {
    if (!type)
        return;
    if (type->pbFormat)
        CoTaskMemFree(type->pbFormat);
    if (type->pUnk)
        type->pUnk->Release();
    CoTaskMemFree(type);
}

// The camera's filter, found by its friendly name in the video input device category as
// applications list cameras.
HRESULT FindCamera(IBaseFilter **filter) {
    Ref<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, devices.OutVoid());
    if (FAILED(hr))
        return hr;
    Ref<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Out(), 0);
    if (hr != S_OK)
        return hr == S_FALSE ? VFW_E_NOT_FOUND : hr;
    for (;;) {
        Ref<IMoniker> moniker;
        if (monikers->Next(1, moniker.Out(), nullptr) != S_OK)
            return VFW_E_NOT_FOUND;
        Ref<IPropertyBag> properties;
        if (FAILED(
                moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.OutVoid())))
            continue;
        VARIANT name;
        VariantInit(&name);
        const bool ours = SUCCEEDED(properties->Read(L"FriendlyName", &name, nullptr)) &&
                          name.vt == VT_BSTR && std::wcscmp(name.bstrVal, kCameraName) == 0;
        VariantClear(&name);
        if (ours)
            return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                         reinterpret_cast<void **>(filter));
    }
}

// The processor time of the whole process so far (every thread), in microseconds.
double ProcessorMicroseconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto value = [](const FILETIME &time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10.0;
    };
    return value(kernel) + value(user);
}

// The frames a graph delivers: the first `keep` in full, and how many came in all.
class FrameSink final : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *object = static_cast<ISampleGrabberCB *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP SampleCB(double, IMediaSample *sample) override {
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        const long length = sample->GetActualDataLength();
        REFERENCE_TIME start = 0, end = 0;
        const bool timed = SUCCEEDED(sample->GetTime(&start, &end)) && end >= start;
        std::lock_guard lock(mutex);
        if (frames.size() < keep)
            frames.emplace_back(data, data + length);
        lengths.push_back(length);
        times.push_back(timed ? start : -1);
        durations.push_back(timed ? end - start : -1);
        arrivals.push_back(std::chrono::steady_clock::now());
        if (lengths.size() == markFrom)
            processorFrom = ProcessorMicroseconds();
        if (lengths.size() == markTo)
            processorTo = ProcessorMicroseconds();
        // Only the frame waited for wakes the waiting thread: no thread switch on the others,
        // which the speed figure would count as the filter's.
        if (lengths.size() == awaited)
            arrived.notify_all();
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE *, long) override { return E_NOTIMPL; }

    // Waits until `count` frames have come in all, at most `milliseconds`.
    bool WaitFor(size_t count, int milliseconds) {
        std::unique_lock lock(mutex);
        awaited = count;
        return arrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&] { return lengths.size() >= count; });
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return lengths.size();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    size_t keep = 0;
    size_t awaited = 0;
    // The process's processor time when frame number markFrom and markTo (counted from 1) came.
    size_t markFrom = 0, markTo = 0;
    double processorFrom = 0, processorTo = 0;
    std::vector<std::vector<BYTE>> frames;
    std::vector<long> lengths;
    std::vector<REFERENCE_TIME> times, durations; // -1: the sample had no time
    std::vector<std::chrono::steady_clock::time_point> arrivals;
};

// The frame interval of the media type the camera's pin (`config`) is connected with; 0 when it
// has none. (The pin's own connection: the sample grabber keeps reporting the type it was first
// connected with after the pin connects again.)
REFERENCE_TIME ConnectedInterval(IAMStreamConfig *config) {
    Ref<IPin> pin;
    AM_MEDIA_TYPE connected{};
    if (FAILED(config->QueryInterface(IID_IPin, pin.OutVoid())) ||
        FAILED(pin->ConnectionMediaType(&connected)))
        return 0;
    REFERENCE_TIME interval = 0;
    if (connected.formattype == FORMAT_VideoInfo && connected.pbFormat)
        interval = reinterpret_cast<const VIDEOINFOHEADER *>(connected.pbFormat)->AvgTimePerFrame;
    CoTaskMemFree(connected.pbFormat);
    if (connected.pUnk)
        connected.pUnk->Release();
    return interval;
}

// Whether every sample from `first` on lasts `interval`.
bool DurationsAre(const FrameSink &sink, size_t first, REFERENCE_TIME interval) {
    for (size_t i = first; i < sink.durations.size(); ++i)
        if (sink.durations[i] != interval)
            return false;
    return true;
}

IPin *FirstPin(IBaseFilter *filter, PIN_DIRECTION wanted) {
    Ref<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out())))
        return nullptr;
    IPin *pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            return pin;
        pin->Release();
    }
    return nullptr;
}

// One capture graph: the camera, the sample grabber and a null renderer.
struct Graph {
    Ref<IGraphBuilder> builder;
    Ref<ICaptureGraphBuilder2> capture;
    Ref<IMediaControl> control;
    Ref<IMediaEventEx> events;
    Ref<IBaseFilter> camera, grabberFilter, renderer;
    Ref<ISampleGrabber> grabber;
    Ref<IAMStreamConfig> config;

    // Builds the graph and finds the camera's IAMStreamConfig; nothing connected yet.
    HRESULT Build(ISampleGrabberCB *sink) {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, builder.OutVoid());
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICaptureGraphBuilder2, capture.OutVoid());
        if (SUCCEEDED(hr))
            hr = capture->SetFiltergraph(builder.Get());
        if (SUCCEEDED(hr))
            hr = builder->QueryInterface(IID_IMediaControl, control.OutVoid());
        if (SUCCEEDED(hr))
            hr = builder->QueryInterface(IID_IMediaEventEx, events.OutVoid());
        if (FAILED(hr))
            return hr;
        if (FAILED(hr = FindCamera(camera.Out())))
            return hr;
        if (FAILED(hr = builder->AddFilter(camera.Get(), kCameraName)))
            return hr;
        hr = CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              grabberFilter.OutVoid());
        if (SUCCEEDED(hr))
            hr = grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.OutVoid());
        if (FAILED(hr))
            return hr;
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = MEDIASUBTYPE_RGB24;
        grabber->SetMediaType(&type);
        grabber->SetBufferSamples(FALSE);
        grabber->SetCallback(sink, 0);
        if (FAILED(hr = builder->AddFilter(grabberFilter.Get(), L"grabber")))
            return hr;
        hr = CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              renderer.OutVoid());
        if (SUCCEEDED(hr))
            hr = builder->AddFilter(renderer.Get(), L"renderer");
        if (FAILED(hr))
            return hr;
        return capture->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(),
                                      IID_IAMStreamConfig, config.OutVoid());
    }

    // Chooses the capability of `width` x `height` at `interval` (0: its own).
    HRESULT ChooseSize(LONG width, LONG height, REFERENCE_TIME interval) {
        int count = 0, size = 0;
        HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
        if (FAILED(hr))
            return hr;
        if (size != sizeof(VIDEO_STREAM_CONFIG_CAPS))
            return E_UNEXPECTED;
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE *type = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps;
            if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)) != S_OK)
                return E_UNEXPECTED;
            auto *info = reinterpret_cast<VIDEOINFOHEADER *>(type->pbFormat);
            if (caps.MaxOutputSize.cx == width && caps.MaxOutputSize.cy == height &&
                info->bmiHeader.biWidth == width && info->bmiHeader.biHeight == height) {
                if (interval)
                    info->AvgTimePerFrame = interval;
                hr = config->SetFormat(type);
                DeleteMediaType(type);
                return hr;
            }
            DeleteMediaType(type);
        }
        return VFW_E_NOT_FOUND;
    }

    // Connects the camera's capture pin through the grabber to the renderer, as capture
    // applications do.
    HRESULT Connect() {
        return capture->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(),
                                     grabberFilter.Get(), renderer.Get());
    }

    // The next graph event within `milliseconds`, or 0. Polled: Wine 8's GetEvent returns
    // E_ABORT at once instead of waiting for its timeout.
    long NextEvent(int milliseconds, LONG_PTR *first = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            long code = 0;
            LONG_PTR a = 0, b = 0;
            if (events->GetEvent(&code, &a, &b, 0) == S_OK) {
                if (first)
                    *first = a;
                events->FreeEventParams(code, a, b);
                return code;
            }
            if (std::chrono::steady_clock::now() >= end)
                return 0;
            Sleep(5);
        }
    }

    ~Graph() {
        if (control)
            control->Stop();
    }
};

// A 24-bit BMP of a bottom-up picture, laid out as the quvira command writes one.
bool WriteBmp(const std::string &path, const std::vector<BYTE> &pixels, LONG width, LONG height) {
    auto put32 = [](std::vector<BYTE> &out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto put16 = [](std::vector<BYTE> &out, uint32_t v) {
        out.push_back(static_cast<BYTE>(v));
        out.push_back(static_cast<BYTE>(v >> 8));
    };
    const uint32_t image = static_cast<uint32_t>(width * height * 3);
    std::vector<BYTE> out = {'B', 'M'};
    put32(out, 14 + 40 + image);
    put32(out, 0);
    put32(out, 14 + 40);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    put32(out, static_cast<uint32_t>(height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, image);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    out.insert(out.end(), pixels.begin(), pixels.end());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

bool ParseSize(const char *text, LONG *width, LONG *height) {
    long w = 0, h = 0;
    if (std::sscanf(text, "%ldx%ld", &w, &h) != 2)
        return false;
    *width = w;
    *height = h;
    return true;
}

// The first frames at one size, the states an application puts a graph through, and a second
// graph while the first holds the camera.
int CheckFrames(LONG width, LONG height, size_t count, const std::string &folder) {
    FrameSink sink;
    sink.keep = count;
    Graph graph;
    HRESULT hr = graph.Build(&sink);
    if (FAILED(hr)) {
        Fail("building the graph", hr);
        return 1;
    }
    std::printf("found \"quvira camera\" among the video input devices\n");
    if (FAILED(hr = graph.ChooseSize(width, height, 0)) || FAILED(hr = graph.Connect())) {
        Fail("choosing the size and connecting", hr);
        return 1;
    }
    AM_MEDIA_TYPE connected{};
    if (FAILED(hr = graph.grabber->GetConnectedMediaType(&connected))) {
        Fail("the grabber's connected type", hr);
        return 1;
    }
    const auto *info = reinterpret_cast<const VIDEOINFOHEADER *>(connected.pbFormat);
    if (connected.subtype != MEDIASUBTYPE_RGB24 || info->bmiHeader.biWidth != width ||
        info->bmiHeader.biHeight != height)
        Fail("the connection is not RGB24 of the chosen size");
    CoTaskMemFree(connected.pbFormat);
    const long pictureBytes = width * height * 3;

    // Each row: the state to enter, and whether frames come in it.
    struct Step {
        const char *name;
        FILTER_STATE state;
        bool frames;
    };
    const Step steps[] = {
        {"run", State_Running, true},
        {"pause", State_Paused, false},
        {"run after pause", State_Running, true},
        {"stop", State_Stopped, false},
        {"run after stop", State_Running, true},
    };
    for (const Step &step : steps) {
        const size_t before = sink.Count();
        hr = step.state == State_Running  ? graph.control->Run()
             : step.state == State_Paused ? graph.control->Pause()
                                          : graph.control->Stop();
        OAFilterState reached = -1;
        const HRESULT stateResult = graph.control->GetState(2000, &reached);
        if (FAILED(hr) || reached != step.state) {
            Fail(step.name, FAILED(hr) ? hr : stateResult);
            continue;
        }
        // A live source cannot cue a picture while paused, and says so.
        if (step.state == State_Paused && stateResult != VFW_S_CANT_CUE)
            Fail("pause: GetState does not report VFW_S_CANT_CUE", stateResult);
        const size_t wanted = before + (step.frames ? count : 0);
        if (step.frames) {
            if (!sink.WaitFor(wanted, 10000)) {
                Fail(step.name);
                std::printf("  %zu frames of %zu within 10 s\n", sink.Count() - before, count);
                continue;
            }
            // The frames of a run differ (the scene moves): no frozen picture.
            std::lock_guard lock(sink.mutex);
            if (step.state == State_Running && before == 0 &&
                sink.frames[0] == sink.frames[count - 1])
                Fail("the first frames are all the same picture");
        } else {
            Sleep(300);
            if (sink.Count() > before + 1)
                Fail(step.name);
        }
        std::printf("%-16s %s: %zu frames\n", step.name, "ok", sink.Count() - before);
    }
    graph.control->Stop();
    {
        std::lock_guard lock(sink.mutex);
        for (size_t i = 0; i < sink.lengths.size(); ++i)
            if (sink.lengths[i] != pictureBytes) {
                Fail("a frame of the wrong length");
                break;
            }
        // Stream times are never before the start, and never fall within a run: only the run
        // after the stop starts again.
        size_t falls = 0;
        bool early = false;
        for (size_t i = 0; i < sink.times.size(); ++i) {
            early = early || sink.times[i] < 0;
            if (i > 0 && sink.times[i] < sink.times[i - 1])
                ++falls;
        }
        if (early || falls > 1) {
            Fail("stream times do not rise");
            for (REFERENCE_TIME t : sink.times)
                std::printf(" %lld", static_cast<long long>(t));
            std::printf("\n");
        }
        for (size_t i = 0; i < sink.frames.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "\\frame-%04zu.bmp", i + 1);
            if (!WriteBmp(folder + name, sink.frames[i], width, height))
                Fail("writing a frame");
        }
    }
    std::printf("%zux%ld frames written\n", sink.frames.size(), height);
    {
        // Asked before the sink's lock is taken: the pin answers under the filter's lock, which
        // a frame on its way to the sink may hold.
        const REFERENCE_TIME interval = ConnectedInterval(graph.config.Get());
        std::lock_guard lock(sink.mutex);
        if (interval <= 0 || !DurationsAre(sink, 0, interval)) {
            Fail("the samples do not last the connected type's AvgTimePerFrame");
            std::printf("  AvgTimePerFrame %lld, durations", static_cast<long long>(interval));
            for (REFERENCE_TIME d : sink.durations)
                std::printf(" %lld", static_cast<long long>(d));
            std::printf("\n");
        }
    }

    // An interval asked through IAMStreamConfig (here 100 ms, ten frames a second, three times
    // the default): the pin connects again with it, each sample lasts it, and the frames come at
    // least that far apart in stream time and on the clock. A little below the interval is
    // allowed for the two clocks' granularity.
    {
        constexpr REFERENCE_TIME kAsked = 1000000;
        constexpr size_t kPaced = 4;
        const size_t before = sink.Count();
        if (FAILED(hr = graph.ChooseSize(width, height, kAsked)) ||
            FAILED(hr = graph.control->Run()) || !sink.WaitFor(before + kPaced, 10000)) {
            Fail("frames at an asked interval", hr);
        } else {
            graph.control->Stop();
            const REFERENCE_TIME interval = ConnectedInterval(graph.config.Get());
            std::lock_guard lock(sink.mutex);
            bool paced = true;
            for (size_t i = before + 1; i < sink.times.size(); ++i) {
                const auto apart = std::chrono::duration_cast<std::chrono::microseconds>(
                                       sink.arrivals[i] - sink.arrivals[i - 1])
                                       .count();
                paced = paced && sink.times[i] - sink.times[i - 1] >= kAsked * 9 / 10 &&
                        apart >= kAsked / 10 * 9 / 10;
            }
            if (interval != kAsked)
                Fail("the connection does not take the asked AvgTimePerFrame");
            if (!DurationsAre(sink, before, kAsked))
                Fail("the samples do not last the asked interval");
            if (!paced)
                Fail("frames come closer together than the asked interval");
            if (interval != kAsked || !DurationsAre(sink, before, kAsked) || !paced) {
                std::printf("  AvgTimePerFrame %lld; start, duration:",
                            static_cast<long long>(interval));
                for (size_t i = before; i < sink.times.size(); ++i)
                    std::printf(" %lld %lld", static_cast<long long>(sink.times[i]),
                                static_cast<long long>(sink.durations[i]));
                std::printf("\n");
            } else {
                std::printf("asked 100 ms a frame: %zu frames, each lasting it, at least that far "
                            "apart\n",
                            sink.times.size() - before);
            }
        }
    }

    // Another size while connected and stopped, as applications change it: the pin connects
    // again through the graph (IFilterGraph2::ReconnectEx) at the new size.
    {
        const LONG otherWidth = width == 640 ? 320 : 640, otherHeight = width == 640 ? 240 : 480;
        hr = graph.ChooseSize(otherWidth, otherHeight, 0);
        AM_MEDIA_TYPE *changed = nullptr;
        bool resized = false;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = graph.config->GetFormat(&changed))) {
            const auto *changedInfo = reinterpret_cast<const VIDEOINFOHEADER *>(changed->pbFormat);
            resized = changedInfo->bmiHeader.biWidth == otherWidth &&
                      changedInfo->bmiHeader.biHeight == otherHeight;
            DeleteMediaType(changed);
        }
        // Connected still (GetFormat alone would show the chosen size on a loose pin too).
        Ref<IPin> pin, peer;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = graph.config->QueryInterface(IID_IPin, pin.OutVoid())))
            hr = pin->ConnectedTo(peer.Out());
        if (FAILED(hr) || !resized)
            Fail("another size while connected", hr);
        else
            std::printf("set %ldx%ld while connected: the pin connected again at that size\n",
                        otherWidth, otherHeight);
    }

    // A second graph while this one holds the camera: its camera refuses to connect, clearly.
    FrameSink otherSink;
    {
        Graph other;
        if (FAILED(hr = other.Build(&otherSink))) {
            Fail("building a second graph", hr);
        } else {
            IPin *out = FirstPin(other.camera.Get(), PINDIR_OUTPUT);
            IPin *in = FirstPin(other.grabberFilter.Get(), PINDIR_INPUT);
            hr = out && in ? other.builder->ConnectDirect(out, in, nullptr) : E_UNEXPECTED;
            if (hr != kCameraBusy)
                Fail("a second graph's connection while the camera is held", hr);
            else
                std::printf("second graph: refused with 0x%08lx while the first holds the camera\n",
                            static_cast<unsigned long>(hr));
            // The first graph gone, the camera is free for this one.
            graph.control->Stop();
            graph.builder->RemoveFilter(graph.camera.Get());
            hr = out && in ? other.builder->ConnectDirect(out, in, nullptr) : E_UNEXPECTED;
            if (FAILED(hr))
                Fail("the second graph's connection once the first let the camera go", hr);
            else
                std::printf("second graph: connected once the first let the camera go\n");
            if (out)
                out->Release();
            if (in)
                in->Release();
        }
    }
    return failures ? 1 : 0;
}

// The camera lost while running: the graph's error event within `limit` milliseconds, then no
// frame, and a stop that returns at once even while the library still shows its message.
int CheckLost(int limit) {
    FrameSink sink;
    Graph graph;
    HRESULT hr = graph.Build(&sink);
    if (FAILED(hr) || FAILED(hr = graph.ChooseSize(160, 120, 0)) || FAILED(hr = graph.Connect()) ||
        FAILED(hr = graph.control->Run())) {
        Fail("starting the graph", hr);
        return 1;
    }
    if (!sink.WaitFor(3, 10000)) {
        Fail("no frames before the camera was lost");
        return 1;
    }
    // What the camera's other component writes when the camera is removed; the library's
    // watchdog reads it.
    HKEY key;
    DWORD removed = 100;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(key, L"USB_ConnectOk", 0, REG_DWORD, reinterpret_cast<BYTE *>(&removed),
                       sizeof removed) != ERROR_SUCCESS) {
        Fail("writing the removal report");
        return 1;
    }
    RegCloseKey(key);
    const auto removedAt = std::chrono::steady_clock::now();
    long code = 0;
    LONG_PTR reason = 0;
    while ((code = graph.NextEvent(limit, &reason)) != 0 && code != EC_ERRORABORT) {
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - removedAt)
                          .count();
    if (code != EC_ERRORABORT || took > limit) {
        Fail("no EC_ERRORABORT in time after the removal");
        std::printf("  none within %d ms\n", limit);
        return 1;
    }
    std::printf("camera lost: EC_ERRORABORT (0x%08lx) after %lld ms\n",
                static_cast<unsigned long>(reason), static_cast<long long>(took));
    const size_t after = sink.Count();
    Sleep(300);
    if (sink.Count() != after)
        Fail("frames after the error event");
    const auto stopAt = std::chrono::steady_clock::now();
    if (FAILED(hr = graph.control->Stop()))
        Fail("stopping after the loss", hr);
    const auto stopping = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - stopAt)
                              .count();
    std::printf("stopped %lld ms after the loss's event\n", static_cast<long long>(stopping));
    if (stopping > 1000)
        Fail("the stop after the loss waited");
    // The library never takes a lost camera back in this process: the camera refuses to run
    // again. Windows' graph returns that from Run; Wine 8's returns S_FALSE from Run and then
    // E_FAIL from GetState, which an application sees as well.
    hr = graph.control->Run();
    OAFilterState graphState = -1;
    const HRESULT graphResult = graph.control->GetState(1000, &graphState);
    FILTER_STATE cameraState = State_Running;
    graph.camera->GetState(0, &cameraState);
    if ((SUCCEEDED(hr) && SUCCEEDED(graphResult)) || cameraState == State_Running)
        Fail("running again after the loss was not refused");
    else
        std::printf("running again after the loss: refused (Run 0x%08lx, GetState 0x%08lx)\n",
                    static_cast<unsigned long>(hr), static_cast<unsigned long>(graphResult));
    graph.control->Stop();
    return failures ? 1 : 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds per frame: the library's own reads against the graph's frames at 640 x 480,
// in alternating rounds, the graph without a clock (the renderer takes each frame as it comes,
// so the difference is the filter's) and with the graph's clock (the renderer also schedules
// each frame by its time stamp). Both the time that passes and the processor time the whole
// process spends, which other programs on the machine disturb less. Printed, not judged.
int MeasureSpeed(size_t count, int rounds) {
    using Clock = std::chrono::steady_clock;
    FrameSink sink;
    Graph graph;
    HRESULT hr = graph.Build(&sink);
    // The shortest frame interval the filter offers: the camera's own pace.
    if (FAILED(hr) || FAILED(hr = graph.ChooseSize(640, 480, 10000)) ||
        FAILED(hr = graph.Connect())) {
        Fail("building the graph", hr);
        return 1;
    }
    Ref<IMediaFilter> graphFilter;
    Ref<IFilterGraph> filterGraph;
    if (FAILED(hr = graph.builder->QueryInterface(IID_IMediaFilter, graphFilter.OutVoid())) ||
        FAILED(hr = graph.builder->QueryInterface(IID_IFilterGraph, filterGraph.OutVoid()))) {
        Fail("the graph's clock interfaces", hr);
        return 1;
    }
    std::vector<unsigned char> buffer(640 * 480 * 3);
    // Per frame: [way][0] the time that passed, [way][1] the processor time; ways: the library
    // alone, the filter without a clock, the filter with the graph's clock.
    std::vector<double> figures[3][2];
    for (int round = 0; round < rounds; ++round) {
        // The library's own reads, in live mode at 640 x 480 as the filter left it.
        int statusByte, levelTenths;
        if (Quvira_Open(0) != 1 || Quvira_DualMode(0, &statusByte, &levelTenths) != 1) {
            Fail("the library's live mode");
            return 1;
        }
        const auto start = Clock::now();
        const double processor = ProcessorMicroseconds();
        for (size_t i = 0; i < count; ++i)
            if (Quvira_PC_ReadImage(buffer.data()) != 1) {
                Fail("Quvira_PC_ReadImage");
                return 1;
            }
        figures[0][0].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count);
        figures[0][1].push_back((ProcessorMicroseconds() - processor) / count);

        for (int way = 1; way <= 2; ++way) {
            hr = way == 2 ? filterGraph->SetDefaultSyncSource()
                          : graphFilter->SetSyncSource(nullptr);
            size_t before;
            {
                std::lock_guard lock(sink.mutex);
                before = sink.lengths.size();
                // From the first frame on: the graph's start is not the filter's cost per frame.
                sink.markFrom = before + 1;
                sink.markTo = before + count + 1;
            }
            if (FAILED(hr) || FAILED(hr = graph.control->Run())) {
                Fail("running the graph", hr);
                return 1;
            }
            if (!sink.WaitFor(before + count + 1, 60000)) {
                Fail("the graph's frames");
                return 1;
            }
            graph.control->Stop();
            std::lock_guard lock(sink.mutex);
            figures[way][0].push_back(std::chrono::duration<double, std::micro>(
                                          sink.arrivals[before + count] - sink.arrivals[before])
                                          .count() /
                                      count);
            figures[way][1].push_back((sink.processorTo - sink.processorFrom) / count);
        }
    }
    for (int kind = 0; kind < 2; ++kind) {
        const double library = Median(figures[0][kind]);
        const double filter = Median(figures[1][kind]), clocked = Median(figures[2][kind]);
        std::printf("640x480, %s per frame, median of %d rounds of %zu: Quvira_PC_ReadImage "
                    "%.0f us; through the filter %.0f us (%+.1f %%); with the graph's clock %.0f "
                    "us (%+.1f %%)\n",
                    kind == 0 ? "time" : "processor time", rounds, count, library, filter,
                    (filter / library - 1) * 100, clocked, (clocked / library - 1) * 100);
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    // Each line as it comes, also into a pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("FAILED: COM\n");
        return 1;
    }
    int result = 2;
    const std::string mode = argc > 1 ? argv[1] : "";
    LONG width, height;
    if (mode == "frames" && argc == 5 && ParseSize(argv[2], &width, &height))
        result = CheckFrames(width, height, std::max(2, std::atoi(argv[3])), argv[4]);
    else if (mode == "lost" && argc <= 3)
        result = CheckLost(argc == 3 ? std::atoi(argv[2]) : 1000);
    else if (mode == "speed" && argc == 4)
        result = MeasureSpeed(std::max(10, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])));
    else
        std::fprintf(
            stderr,
            "usage: capture_graph_check frames WxH COUNT DIR | lost [MS] | speed COUNT ROUNDS\n");
    CoUninitialize();
    std::fflush(stdout);
    // Straight out: the library's watchdog thread stays for the process.
    ExitProcess(static_cast<UINT>(result));
}
