// SPDX-License-Identifier: MIT
// The refusal rules of stored pictures and the one way a stored picture becomes a picture.
#include "pipeline/stored_picture.h"

namespace quvira {

StoredRefusal RefusalOfKind(uint8_t kind) {
    return ResolutionModeOfSizeCode(kind & kKindSizeCodeMask) ? StoredRefusal::None
                                                              : StoredRefusal::UnknownSize;
}

StoredRefusal RefusalOfStill(uint64_t size, uint32_t frameSpace) {
    // The camera sends whole 64-byte blocks, and all of them land in the frame area.
    if (RoundUpTo64(size) > frameSpace)
        return StoredRefusal::TooLarge;
    if (size < kStoredTailSize)
        return StoredRefusal::TooShort;
    return StoredRefusal::None;
}

StoredRefusal RefusalOfClip(uint64_t size, uint32_t capacity) {
    return RoundUpTo64(size) > capacity ? StoredRefusal::ClipTooLarge : StoredRefusal::None;
}

StoredRefusal RefusalOfClipFrame(uint64_t length, uint32_t frameSpace) {
    return length > frameSpace ? StoredRefusal::TooLarge : StoredRefusal::None;
}

StoredRefusal RefusalOfStoredFile(uint8_t kind, uint64_t size, uint32_t frameSpace) {
    if (const StoredRefusal refusal = RefusalOfKind(kind); refusal != StoredRefusal::None)
        return refusal;
    if (size == 0)
        return StoredRefusal::Empty;
    return IsClipKind(kind) ? RefusalOfClip(size) : RefusalOfStill(size, frameSpace);
}

DevelopOutcome DevelopStoredPicture(ImagePipeline &pipeline, const DevelopBuffers &buffers,
                                    uint8_t kind, uint32_t length, Interpolation interpolation,
                                    uint8_t *output, FrameDescriptor &frame,
                                    uint8_t info[kInfoSize]) {
    const std::optional<uint16_t> mode = ResolutionModeOfSizeCode(kind & kKindSizeCodeMask);
    // A clip frame is cut at its marker, so it is never shorter than its tail; the rule for
    // stills holds for it too.
    if (!mode || length < kStoredTailSize || length > buffers.frameSpace)
        return DevelopOutcome::Refused;

    uint8_t *frameArea = buffers.workBase + kFrameAreaOffset;
    BuildRepackedFrame(buffers.workBase, frameArea, length, info);
    frame.length = static_cast<int32_t>(length + kRepackedExtra);
    frame.data = buffers.workBase;
    frame.bayer = frameArea;          // the stored picture is spent once repacked
    frame.scratch = buffers.workBase; // the repacked frame is spent once decoded
    frame.stats = buffers.statistics;

    pipeline.SetResolutionMode(*mode);
    pipeline.ChooseInterpolation(interpolation);
    if (!pipeline.SetDecoderMode(IsCompressedInfo(info) ? 9u : 0u))
        return DevelopOutcome::DecoderModeRefused;
    pipeline.ProcessFrame(frame, output);
    return DevelopOutcome::Developed;
}

} // namespace quvira
