// SPDX-License-Identifier: MIT
// ImagePipeline: stage ownership, resolution modes, tuning, the interpolation chosen and the frame
// sequence.
#include "pipeline/image_pipeline.h"

#include "decode/frame_decoder.h"
#include "decode/stored_format.h"
#include "pipeline/tuning_values.h"

#include <cstring>
#include <iterator>

namespace quvira {

ImagePipeline::ImagePipeline() {
    // A stage that cannot be allocated throws std::bad_alloc out of here; the creator treats
    // that as a failed construction.
    if (!trailer) {
        trailer = std::make_unique<TrailerReader>();
    }
    if (!decoder) {
        decoder = std::make_unique<FrameDecoder>();
    }
    if (!processor) {
        processor = std::make_unique<ImageProcessor>(tuning_);
    }
}

ImagePipeline::~ImagePipeline() { Release(); }

int ImagePipeline::ApplyTuning(const TuningRecord &tuning) {
    tuning_ = TunedChoices(tuning, tuning_);
    processor->Configure(tuning_);

    SelectVariant(static_cast<uint8_t>(tuning.interpolationVariant & 0xFF));
    return 1;
}

void ImagePipeline::SetOutputOrientation(uint8_t flipVertical, uint8_t mirrorHorizontal) {
    tuning_.flipVertical = flipVertical != 0;
    tuning_.mirrorHorizontal = mirrorHorizontal != 0;
    processor->Configure(tuning_);
}

int ImagePipeline::SetResolutionMode(uint16_t mode) {
    // The request is remembered before it is validated, so that after an unknown mode the next
    // valid one repaints the ring even when the geometry did not change.
    if (mode != resolutionMode) {
        borderPending = 1;
        resolutionMode = static_cast<uint8_t>(mode);
    }
    // Resolution modes 0, 1 and 2: the camera's sizes, in the order of kCameraSizes.
    if (mode >= std::size(kCameraSizes)) {
        return 0;
    }
    width = kCameraSizes[mode].width;
    height = kCameraSizes[mode].height;
    decoder->SetGeometry(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    if (tuning_.width != width || tuning_.height != height) {
        tuning_.width = width;
        tuning_.height = height;
        processor->Configure(tuning_);
    }
    return 1;
}

void ImagePipeline::ChooseInterpolation(Interpolation interpolation) {
    if (interpolation != interpolation_) {
        borderPending = 1;
        interpolation_ = interpolation;
    }
}

void ImagePipeline::SelectVariant(uint8_t value) {
    ChooseInterpolation(VariantInterpolation(value));
}

int ImagePipeline::SetDecoderMode(uint32_t mode) {
    // Only raw (0) and compressed (9) payloads exist; anything else is refused rather than
    // truncated into the decoder's 8-bit mode.
    if (mode != 0 && mode != 9) {
        return 0;
    }
    return decoder->SetMode(static_cast<uint8_t>(mode)) ? 1 : 0;
}

void ImagePipeline::PaintRing(uint8_t *output) const {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::memset(output, kBorderGrey, rowBytes);
    std::memset(output + (height - 1) * rowBytes, kBorderGrey, rowBytes);
    for (uint32_t y = 1; y + 1 < height; ++y) {
        uint8_t *row = output + y * rowBytes;
        std::memset(row, kBorderGrey, 3);
        std::memset(row + rowBytes - 3, kBorderGrey, 3);
    }
}

void ImagePipeline::CompleteShortFrame(uint8_t *bayer, uint32_t produced) const {
    // Every sample the decoder did not reach is taken from two picture rows above, in row-major
    // order, so a gap of several rows repeats the last two decoded rows and keeps the Bayer
    // phase. Samples in the first two rows have nothing above them and become 0. The gap is
    // filled a row at a time: a row's source, two buffer rows up, is complete by then (decoded
    // or filled before it) and never overlaps it.
    const uint32_t stride = width + 6;
    const uint32_t total = width * height;
    for (uint32_t i = produced; i < total;) {
        const uint32_t x = i % width;
        const uint32_t y = i / width;
        const uint32_t run = width - x;
        uint8_t *sample = bayer + (y + 3) * stride + x + 3;
        if (y >= 2) {
            std::memcpy(sample, sample - 2 * stride, run);
        } else {
            std::memset(sample, 0, run);
        }
        i += run;
    }
}

int ImagePipeline::ProcessFrame(const FrameDescriptor &frame, uint8_t *output) {
    // A frame too short to hold its two copies of the information bytes has no payload and no
    // trailer to read; it is refused before anything is touched.
    if (frame.data == nullptr || frame.bayer == nullptr || frame.scratch == nullptr ||
        frame.stats == nullptr || output == nullptr ||
        frame.length < static_cast<int32_t>(kRepackedOverhead)) {
        return 0;
    }

    if (borderPending) {
        PaintRing(output);
        borderPending = 0;
    }

    trailer->Read(frame.data + frame.length - kRepackedInfoFromEnd);

    // Only the frame's own bytes are read: a raw payload shorter than the picture leaves the
    // samples after it as they were (or completed below), as a compressed one does.
    const uint32_t produced = decoder
                                  ->Decode(frame.data + kRepackedPayloadOffset, frame.bayer,
                                           static_cast<uint32_t>(frame.length) - kRepackedOverhead)
                                  .samples;

    if (trailer->completeShortFrame && produced < width * height) {
        CompleteShortFrame(frame.bayer, produced);
    }

    const WhiteBalanceStatistics statistics = processor->Measure(frame.bayer, frame.stats);
    processor->ApplyGains(processor->Decide(statistics));
    processor->Interpolate(interpolation_, frame.bayer, output, frame.scratch);
    return 1;
}

void ImagePipeline::Release() {
    trailer.reset();
    if (decoder) {
        decoder->Release();
        decoder.reset();
    }
    processor.reset();
}

} // namespace quvira
