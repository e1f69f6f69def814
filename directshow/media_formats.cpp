// SPDX-License-Identifier: MIT
// The capture pin's media types and their enumerator.
#include "directshow/media_formats.h"

#include "directshow/module.h"

#include <cstring>
#include <new>

namespace quvira::directshow {

namespace {

// Builds the format block that MakeMediaType wraps. `index` must be a valid kLiveSizes position
// and `frameInterval` must not be zero, since the bit rate is divided by it; neither is checked
// here.
void FillVideoInfo(int index, REFERENCE_TIME frameInterval, VIDEOINFOHEADER *info) {
    const LiveSize &size = kLiveSizes[index];
    // The zeroed rcSource and rcTarget stay that way, which WholePictureOrEmpty reads as the whole
    // picture, so MatchMediaType accepts the pin's own types.
    std::memset(info, 0, sizeof *info);
    info->AvgTimePerFrame = frameInterval;
    // Bits per picture times pictures per second, with 10,000,000 units of 100 ns in a second. For
    // 640 x 480 at 333333 that is 921,600 * 8 * 10,000,000 / 333,333 = 221,184,221. The product
    // passes 32 bits before the division, hence the LONGLONG.
    info->dwBitRate = static_cast<DWORD>(static_cast<LONGLONG>(PictureBytes(size)) * 8 * 10000000 /
                                         frameInterval);
    BITMAPINFOHEADER &header = info->bmiHeader;
    header.biSize = sizeof header;
    header.biWidth = size.width;
    // Positive: the bottom row comes first, as the library writes its pictures.
    header.biHeight = size.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(PictureBytes(size));
}

// Accepts an all-zero rectangle or exactly the full size: for 640 x 480, {0, 0, 640, 480} passes
// and {0, 0, 320, 240} does not, so cropping and scaling requests are turned down.
bool WholePictureOrEmpty(const RECT &rect, const LiveSize &size) {
    const bool empty = rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
    const bool whole =
        rect.left == 0 && rect.top == 0 && rect.right == size.width && rect.bottom == size.height;
    return empty || whole;
}

} // namespace

// `type` is written only once the format block exists, so on false it is unchanged. On true the
// caller owns the block and releases it with FreeMediaType.
bool MakeMediaType(int index, REFERENCE_TIME frameInterval, AM_MEDIA_TYPE *type) {
    auto *info = static_cast<VIDEOINFOHEADER *>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return false;
    FillVideoInfo(index, frameInterval, info);
    std::memset(type, 0, sizeof *type);
    type->majortype = MEDIATYPE_Video;
    type->subtype = MEDIASUBTYPE_RGB24;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = static_cast<ULONG>(PictureBytes(kLiveSizes[index]));
    type->formattype = FORMAT_VideoInfo;
    type->cbFormat = sizeof(VIDEOINFOHEADER);
    type->pbFormat = reinterpret_cast<BYTE *>(info);
    return true;
}

// `frameInterval` is written only when a size matches, so callers must not read it after -1.
int MatchMediaType(const AM_MEDIA_TYPE &type, REFERENCE_TIME *frameInterval) {
    if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 ||
        type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER) ||
        !type.pbFormat)
        return -1;
    // Works on a local copy of the fixed part; cbFormat was checked above to cover it, and any
    // bytes beyond it are ignored.
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof info);
    const BITMAPINFOHEADER &header = info.bmiHeader;
    if (header.biBitCount != 24 || header.biCompression != BI_RGB || header.biPlanes > 1)
        return -1;
    const REFERENCE_TIME interval =
        info.AvgTimePerFrame == 0 ? kDefaultFrameInterval : info.AvgTimePerFrame;
    // Tested after the default has replaced zero, so this also rejects negative intervals.
    if (interval < kMinFrameInterval || interval > kMaxFrameInterval)
        return -1;
    for (int index = 0; index < kLiveSizeCount; ++index) {
        const LiveSize &size = kLiveSizes[index];
        // Heights are compared with their sign, so a top-down type with biHeight -480 matches no
        // entry and falls out of the loop.
        if (header.biWidth != size.width || header.biHeight != size.height)
            continue;
        // Zero is allowed because BI_RGB lets biSizeImage be left unset. The sizes in the table
        // are distinct, so a mismatch here is final and no later entry needs a look.
        if (header.biSizeImage != 0 && header.biSizeImage != DWORD(PictureBytes(size)))
            return -1;
        if (!WholePictureOrEmpty(info.rcSource, size) || !WholePictureOrEmpty(info.rcTarget, size))
            return -1;
        *frameInterval = interval;
        return index;
    }
    return -1;
}

// Compares the three GUIDs only. The format block of `partial` is not looked at, so a size or
// interval given there does not narrow the result.
bool PartialTypeAdmits(const AM_MEDIA_TYPE *partial, const AM_MEDIA_TYPE &type) {
    if (!partial)
        return true;
    if (partial->majortype != GUID_NULL && partial->majortype != type.majortype)
        return false;
    if (partial->subtype != GUID_NULL && partial->subtype != type.subtype)
        return false;
    if (partial->formattype != GUID_NULL && partial->formattype != type.formattype)
        return false;
    return true;
}

void MakeStreamCaps(int index, VIDEO_STREAM_CONFIG_CAPS *caps) {
    const LiveSize &size = kLiveSizes[index];
    std::memset(caps, 0, sizeof *caps);
    caps->guid = FORMAT_VideoInfo;
    caps->InputSize = {size.width, size.height};
    // Minimum and maximum are both the input size and the granularities stay zero: each entry
    // offers a single size, and only the frame interval can vary.
    caps->MinCroppingSize = caps->InputSize;
    caps->MaxCroppingSize = caps->InputSize;
    caps->MinOutputSize = caps->InputSize;
    caps->MaxOutputSize = caps->InputSize;
    caps->MinFrameInterval = kMinFrameInterval;
    caps->MaxFrameInterval = kMaxFrameInterval;
    const LONGLONG bits = static_cast<LONGLONG>(PictureBytes(size)) * 8;
    // The longest interval gives the lowest rate: 7,372,800 bits a second for 640 x 480 at one
    // frame a second.
    caps->MinBitsPerSecond = static_cast<LONG>(bits * 10000000 / kMaxFrameInterval);
    // Over 2^31 at the shortest interval: the most a LONG holds.
    const LONGLONG most = bits * 10000000 / kMinFrameInterval;
    // Only 640 x 480 is capped, at 7,372,800,000 bits a second; 320 x 240 comes to 1,843,200,000
    // and fits.
    caps->MaxBitsPerSecond = most > 0x7fffffff ? 0x7fffffff : static_cast<LONG>(most);
}

// Overwrites `target` without freeing what it held, so the caller must release any earlier
// contents first.
HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE &source) {
    *target = source;
    // The structure copy has just borrowed the source's pointer; clearing it keeps `target` from
    // ever owning the source's block.
    target->pbFormat = nullptr;
    if (source.cbFormat && source.pbFormat) {
        target->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source.cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // No reference has been added yet, so the pointer is dropped. A failed copy thus holds
            // nothing, and FreeMediaType on it does no harm.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source.pbFormat, source.cbFormat);
    } else {
        target->cbFormat = 0;
    }
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE &type) {
    if (type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    // Clearing the fields as they are released makes a second call on the same structure harmless.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk)
        type.pUnk->Release();
    type.pUnk = nullptr;
}

// The caller owns two allocations and must call FreeMediaType before CoTaskMemFree on the
// structure, as the clean-up in Next does.
AM_MEDIA_TYPE *NewMediaType(int index, REFERENCE_TIME frameInterval) {
    auto *type = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type && !MakeMediaType(index, frameInterval, type)) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

// `count` must not exceed kLiveSizeCount, the length of the member array. The object starts with
// one reference, which belongs to its creator.
MediaTypeEnumerator::MediaTypeEnumerator(IUnknown *owner, const int *indexes, int count,
                                         REFERENCE_TIME interval, int position)
    : owner(owner), count(count), interval(interval), position(position) {
    for (int i = 0; i < count; ++i)
        this->indexes[i] = indexes[i];
    owner->AddRef();
    ObjectCreated();
}

MediaTypeEnumerator::~MediaTypeEnumerator() {
    owner->Release();
    ObjectDestroyed();
}

STDMETHODIMP MediaTypeEnumerator::QueryInterface(REFIID iid, void **object) {
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumMediaTypes) {
        *object = static_cast<IEnumMediaTypes *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MediaTypeEnumerator::AddRef() { return InterlockedIncrement(&references); }

STDMETHODIMP_(ULONG) MediaTypeEnumerator::Release() {
    // The count is kept in a local because the members are gone after `delete this`.
    const LONG left = InterlockedDecrement(&references);
    if (left == 0)
        delete this;
    return left;
}

// Hands out newly allocated types that the caller must free. `fetched` may be null only when one
// type is wanted. With three sizes and position 2, asking for two gives one type, sets `fetched`
// to 1 and returns S_FALSE.
STDMETHODIMP MediaTypeEnumerator::Next(ULONG wanted, AM_MEDIA_TYPE **types, ULONG *fetched) {
    if (!types || (wanted != 1 && !fetched))
        return E_POINTER;
    ULONG given = 0;
    while (given < wanted && position < count) {
        types[given] = NewMediaType(indexes[position], interval);
        if (!types[given]) {
            // A failed call hands out nothing: the types already made are freed and their slots
            // cleared, so the caller has none to release.
            for (ULONG i = 0; i < given; ++i) {
                FreeMediaType(*types[i]);
                CoTaskMemFree(types[i]);
                types[i] = nullptr;
            }
            if (fetched)
                *fetched = 0;
            return E_OUTOFMEMORY;
        }
        ++given;
        ++position;
    }
    if (fetched)
        *fetched = given;
    return given == wanted ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTypeEnumerator::Skip(ULONG skipped) {
    // `position` stays within 0 to `count`, so this cannot wrap. Comparing against what is left
    // also avoids overflow from a huge `skipped`: with three types at position 1, Skip(5) stops at
    // 3 and returns S_FALSE, while Skip(2) also ends at 3 but returns S_OK.
    const ULONG left = static_cast<ULONG>(count - position);
    if (skipped > left) {
        position = count;
        return S_FALSE;
    }
    position += static_cast<int>(skipped);
    return S_OK;
}

STDMETHODIMP MediaTypeEnumerator::Reset() {
    position = 0;
    return S_OK;
}

// The clone starts at the current position and then moves independently. It takes its own
// reference on `owner`, so either enumerator may be released first.
STDMETHODIMP MediaTypeEnumerator::Clone(IEnumMediaTypes **clone) {
    if (!clone)
        return E_POINTER;
    *clone = new (std::nothrow) MediaTypeEnumerator(owner, indexes, count, interval, position);
    return *clone ? S_OK : E_OUTOFMEMORY;
}

} // namespace quvira::directshow
