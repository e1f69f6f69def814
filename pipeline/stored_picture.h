// SPDX-License-Identifier: MIT
// From a stored picture to a finished picture, in one place: the working block a stored picture
// is developed in, the rules by which a stored picture is refused, and the one function that
// repacks it, sets the pipeline up for it and runs the frame sequence. The exports, the command's
// develop and info, and the fuzz targets all go through here.
#pragma once

#include "decode/stored_format.h"
#include "isp/interpolation.h"
#include "isp/statistics_rows.h"
#include "pipeline/frame_descriptor.h"
#include "pipeline/image_pipeline.h"

#include <cstdint>

namespace quvira {

// The working block, allocated once for the largest camera size: from its start the repacked
// frame, later the interpolation work area; from kFrameAreaOffset the stored picture, later the
// Bayer buffer, both inside the work area's part the kernels leave alone. Beside it the
// statistics buffer (the cell records), and for clips the clip buffer (one whole clip).
inline constexpr uint32_t kLargestPixels = kLargestCameraSize.width * kLargestCameraSize.height;
// Each buffer is allocated 2,048 bytes beyond what it is laid out for, as the camera's library
// always allocated them; a stored picture may run into the working block's.
inline constexpr uint32_t kBufferSlack = 2048;
inline constexpr uint32_t kWorkAreaSize = kWorkBytesPerPixel * kLargestPixels;
inline constexpr uint32_t kWorkBlockSize = kWorkAreaSize + kBufferSlack;
inline constexpr uint32_t kFrameAreaOffset =
    (kWorkBytesPerPixel - kWorkUntouchedBytesPerPixel) * kLargestPixels;
inline constexpr uint32_t kStatisticsBufferSize = static_cast<uint32_t>(
    StatisticsRecordBytes(kLargestCameraSize.width, kLargestCameraSize.height) + kBufferSlack);
// A picture's size arrives as three bytes and is read in whole 64-byte blocks: the largest clip.
inline constexpr uint32_t kClipCapacity = static_cast<uint32_t>(RoundUpTo64(0xFFFFFF));
inline constexpr uint32_t kClipBufferSize = kClipCapacity + kBufferSlack;
// The Bayer buffer of the largest size (its three-sample border included) fits in the part of
// the work area the kernels leave alone.
static_assert(kFrameAreaOffset + (kLargestCameraSize.width + 6) * (kLargestCameraSize.height + 6) <=
              kWorkAreaSize);
// Room for a stored picture when the working block starts at its allocation.
inline constexpr uint32_t kFrameSpace = kWorkBlockSize - kFrameAreaOffset;

// Why a stored picture cannot be developed.
enum class StoredRefusal {
    None,
    UnknownSize,  // its size code is none of kCameraSizes'
    Empty,        // no bytes at all
    TooShort,     // a still shorter than its 12-byte tail
    TooLarge,     // a still or clip frame longer than the frame area
    ClipTooLarge, // a clip longer than the clip buffer
};

// The kind byte alone, before any byte is read.
StoredRefusal RefusalOfKind(uint8_t kind);
// A still of `size` bytes as the camera sends it (in whole 64-byte blocks), for a frame area of
// `frameSpace` bytes.
StoredRefusal RefusalOfStill(uint64_t size, uint32_t frameSpace);
// A clip of `size` bytes as the camera sends it, for a clip buffer of `capacity` bytes.
StoredRefusal RefusalOfClip(uint64_t size, uint32_t capacity = kClipCapacity);
// A frame of `length` bytes cut from a clip at its marker.
StoredRefusal RefusalOfClipFrame(uint64_t length, uint32_t frameSpace);
// All of the above that apply to one stored file of `size` bytes with kind byte `kind`, in that
// order; a file with no bytes is Empty, whatever its kind.
StoredRefusal RefusalOfStoredFile(uint8_t kind, uint64_t size, uint32_t frameSpace = kFrameSpace);

// Where a stored picture is developed: a working block of kWorkBlockSize bytes from `workBase`
// on (8-byte aligned), the stored picture at workBase + kFrameAreaOffset with `frameSpace`
// bytes of room, and a statistics buffer of kStatisticsBufferSize bytes.
struct DevelopBuffers {
    uint8_t *workBase = nullptr;
    uint32_t frameSpace = kFrameSpace;
    int16_t *statistics = nullptr;
};

enum class DevelopOutcome {
    Developed,
    Refused,            // RefusalOfKind or RefusalOfStill said no; nothing was written
    DecoderModeRefused, // the pipeline could not take the payload's decoder mode
};

// Develops the stored picture of `length` bytes that lies at workBase + kFrameAreaOffset, with
// kind byte `kind`, into width x height x 3 bytes at `output`: repacks it at workBase (its
// information bytes go to `info`, its descriptor to `frame`), sets the pipeline to the kind's
// resolution mode, the chosen interpolation and the payload's decoder mode, and runs the frame
// sequence. The stored picture is spent.
DevelopOutcome DevelopStoredPicture(ImagePipeline &pipeline, const DevelopBuffers &buffers,
                                    uint8_t kind, uint32_t length, Interpolation interpolation,
                                    uint8_t *output, FrameDescriptor &frame,
                                    uint8_t info[kInfoSize]);

} // namespace quvira
