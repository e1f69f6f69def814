// SPDX-License-Identifier: MIT
// ImagePipeline: owns the per-picture stages (trailer reader, decoder, processor), holds the
// geometry of the current resolution mode and the chosen interpolation variant, and turns one
// repacked frame into one finished 24-bit picture.
#pragma once

#include "pipeline/frame_descriptor.h"
#include "pipeline/tuning_record.h"

#include <cstdint>
#include <memory>

namespace quvira {

class FrameDecoder;
class ImageProcessor;

// The two interpolation methods a picture can be made with.
enum class Interpolation { EdgeDirected, Bilinear };

// Reads the information bytes of the current frame.
class TrailerReader {
public:
    // `info` points at the six information bytes; takes bit 3 of byte 1.
    void Read(const uint8_t *info);

    uint8_t completeShortFrame = 0;
};

class ImagePipeline {
public:
    // Creates the stages and selects variant 1 (sharpen gain 0.2).
    ImagePipeline();
    ~ImagePipeline();
    ImagePipeline(const ImagePipeline &) = delete;
    ImagePipeline &operator=(const ImagePipeline &) = delete;

    // Turns the tuning record into pipeline and processor settings; returns 1.
    int ApplyTuning(const TuningRecord &tuning);
    void SetOutputOrientation(uint8_t flipVertical, uint8_t mirrorHorizontal);
    // Modes 0, 1, 2 = 640 x 480, 320 x 240, 160 x 120; returns 1 for those, 0 otherwise.
    int SetResolutionMode(uint16_t mode);
    // The interpolation of the frames from now on.
    void ChooseInterpolation(Interpolation interpolation);
    // The same choice by the numbers of the exports and the tuning record: 0, 1 or 3 chooses
    // variant 1 (edge-directed), any other value variant 0 (bilinear).
    void SelectVariant(uint8_t value);
    void SetVariant(uint8_t v);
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
    uint8_t frameCounter = 0;
    uint8_t firstFrameDone = 0;
    uint8_t variant = 1;
    uint8_t lastVariant = 1;
    double variantParam1 = 0.2;
    double variantParam0 = 0.5;

private:
    // Sets the output's one-pixel outer ring to grey (100, 100, 100).
    void PaintRing(uint8_t *output) const;
    // Fills the picture samples from index `produced` on (row-major) from two rows above.
    void CompleteShortFrame(uint8_t *bayer, uint32_t produced) const;
};

} // namespace quvira
