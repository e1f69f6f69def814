// SPDX-License-Identifier: MIT
// The capture pin's formats: the camera's three live sizes as uncompressed 24-bit video whose
// rows are the library's own (bottom row first, blue, green, red), and the frame rates an
// application may ask for.
#pragma once

#include <windows.h>

#include <dshow.h>

namespace quvira::directshow {

struct LiveSize {
    int resolutionIndex; // Quvira_Open's argument
    LONG width;
    LONG height;
};

inline constexpr LiveSize kLiveSizes[] = {{0, 640, 480}, {1, 320, 240}, {2, 160, 120}};
inline constexpr int kLiveSizeCount = 3;

// Frame intervals in 100 ns units. The camera delivers as fast as it can; the interval an
// application asks for is the shortest time the filter leaves between two frames.
inline constexpr REFERENCE_TIME kDefaultFrameInterval = 333333; // 30 frames a second
inline constexpr REFERENCE_TIME kMinFrameInterval = 10000;      // 1,000 frames a second
inline constexpr REFERENCE_TIME kMaxFrameInterval = 10000000;   // 1 frame a second

// Bytes of one picture of `size`: rows of width x 3 bytes, which are already a multiple of four
// for every live size, so the picture is the library's buffer as it stands.
inline LONG PictureBytes(const LiveSize &size) { return size.width * size.height * 3; }

// Fills `type` (whose own format block, if any, the caller has freed) with the media type of
// live size `index` at `frameInterval`. The format block comes from CoTaskMemAlloc; false when
// that fails.
bool MakeMediaType(int index, REFERENCE_TIME frameInterval, AM_MEDIA_TYPE *type);

// The live size index that `type` describes, with its frame interval (a zero interval in the
// type means the default), or -1 when the type is not one the pin can deliver: another major
// or subtype, a format other than VIDEOINFOHEADER, another size, top-down rows, a rectangle
// other than the whole picture, or an interval outside the range.
int MatchMediaType(const AM_MEDIA_TYPE &type, REFERENCE_TIME *frameInterval);

// Whether `partial` (GUID_NULL fields match anything) admits `type`. A null `partial` admits
// every type.
bool PartialTypeAdmits(const AM_MEDIA_TYPE *partial, const AM_MEDIA_TYPE &type);

// The capabilities entry of live size `index`.
void MakeStreamCaps(int index, VIDEO_STREAM_CONFIG_CAPS *caps);

// A deep copy of `source` into `target` (format block through CoTaskMemAlloc).
HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE &source);
// Frees the format block and the unknown of `type`, leaving the structure itself.
void FreeMediaType(AM_MEDIA_TYPE &type);
// A media type allocated with CoTaskMemAlloc, as the enumerator and GetFormat hand them out;
// null when memory runs out.
AM_MEDIA_TYPE *NewMediaType(int index, REFERENCE_TIME frameInterval);

// An IEnumMediaTypes over the live sizes (or the one size an application chose), each at the
// pin's frame interval.
class MediaTypeEnumerator final : public IEnumMediaTypes {
public:
    // `indexes` lists `count` live size indexes; `owner` is kept alive while the enumerator
    // lives.
    MediaTypeEnumerator(IUnknown *owner, const int *indexes, int count, REFERENCE_TIME interval,
                        int position = 0);
    ~MediaTypeEnumerator();

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes **clone) override;

private:
    LONG references = 1;
    IUnknown *owner;
    int indexes[kLiveSizeCount];
    int count;
    REFERENCE_TIME interval;
    int position;
};

} // namespace quvira::directshow
