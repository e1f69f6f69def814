// SPDX-License-Identifier: MIT
// ImagePipeline: owns the per-picture stages (trailer reader, decoder, processor), holds the
// geometry of the current resolution mode, the processor's choices and the chosen interpolation,
// and turns one repacked frame into one finished 24-bit picture.
#pragma once

#include "isp/image_processor.h"
#include "pipeline/frame_descriptor.h"
#include "pipeline/tuning_record.h"
#include "pipeline/tuning_values.h"

#include <cstdint>
#include <memory>

namespace quvira {

class FrameDecoder;

// The grey of a finished picture's outer one-pixel ring, painted when the size or the
// interpolation changes; the exported interface states it as QUVIRA_BORDER_GREY.
inline constexpr uint8_t kBorderGrey = 100;

// Reads the information bytes of the current frame.
class TrailerReader {
public:
    // `info` points at the six information bytes; takes bit 3 of byte 1.
    void Read(const uint8_t *info);

    uint8_t completeShortFrame = 0;
};

// The interpolation a variant number chooses: 0, 1 or 3 the edge-directed one, any other value
// the bilinear one.
constexpr Interpolation VariantInterpolation(uint8_t value) {
    return value == 0 || value == 1 || value == 3 ? Interpolation::EdgeDirected
                                                  : Interpolation::Bilinear;
}

class ImagePipeline {
public:
    // Creates the stages with the built-in choices and the edge-directed interpolation.
    ImagePipeline();
    ~ImagePipeline();
    ImagePipeline(const ImagePipeline &) = delete;
    ImagePipeline &operator=(const ImagePipeline &) = delete;

    // Turns the tuning record into the processor's choices and the interpolation; returns 1.
    int ApplyTuning(const TuningRecord &tuning);
    void SetOutputOrientation(uint8_t flipVertical, uint8_t mirrorHorizontal);
    // Modes 0, 1, 2 = 640 x 480, 320 x 240, 160 x 120; returns 1 for those, 0 otherwise.
    int SetResolutionMode(uint16_t mode);
    // The interpolation of the frames from now on; a change repaints the output's ring.
    void ChooseInterpolation(Interpolation interpolation);
    // The same choice by the variant number the exports and the tuning record use.
    void SelectVariant(uint8_t value);
    Interpolation ChosenInterpolation() const { return interpolation_; }
    // The choices the processor's settings are built from.
    const ProcessorTuning &Tuning() const { return tuning_; }
    // Forwards to the decoder's SetMode: 0 raw, 9 compressed. Non-zero when accepted.
    int SetDecoderMode(uint32_t mode);
    // Turns the frame into width x height x 3 bytes at `output`; returns 1.
    int ProcessFrame(const FrameDescriptor &frame, uint8_t *output);
    // Deletes the stages (trailer reader, decoder after its Release, processor).
    void Release();

    std::unique_ptr<TrailerReader> trailer;
    std::unique_ptr<FrameDecoder> decoder;
    std::unique_ptr<ImageProcessor> processor;
    uint32_t width = 352;
    uint32_t height = 288;
    uint8_t resolutionMode = 3;
    uint8_t borderPending = 1;

private:
    ProcessorTuning tuning_;
    Interpolation interpolation_ = VariantInterpolation(kBuiltInVariant);

    // Sets the output's one-pixel outer ring to kBorderGrey in all three channels.
    void PaintRing(uint8_t *output) const;
    // Fills the picture samples from index `produced` on (row-major) from two rows above.
    void CompleteShortFrame(uint8_t *bayer, uint32_t produced) const;
};

} // namespace quvira
