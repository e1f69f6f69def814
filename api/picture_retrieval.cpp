// SPDX-License-Identifier: MIT
// The stored-picture functions: counting and describing the camera's stills and clips, reading
// a still or a whole clip in chunks, cutting clip frames at their marker, and handing each
// picture to the image pipeline as a repacked frame.
#include "api/picture_retrieval.h"

#include "api/messages.h"
#include "driver/device_codes.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/stored_picture.h"
#include "platform/platform.h"
#include "services/current_services.h"

#include <algorithm>
#include <cstring>

namespace quvira {

namespace {

// The largest amount asked of the driver in one read.
constexpr uint32_t kReadChunk = 131072;
// Reads allowed beyond one per full chunk: a still gets more slack than a clip.
constexpr uint32_t kExtraStillReads = 6;
constexpr uint32_t kExtraClipReads = 3;

void ShowMessage(const char *text) {
    services::CurrentServices().messages->Show(text, "", platform::MessageIcon::None);
}

// Sends one vendor command; true when the driver answered with a full 6-byte reply.
bool Command(CameraState &state, const CommandBlock &block, CommandReply &reply) {
    uint32_t returned = 0;
    const bool ok = SendCommand(state.deviceHandle.get(), block, reply, &returned);
    return ok && returned == kCommandSize;
}

// Room for a stored picture: from frameArea to the end of the working block.
uint32_t FrameAreaSpace(const CameraState &state) {
    return kWorkBlockSize - static_cast<uint32_t>(state.frameArea - state.workBlock);
}

uint32_t PictureBytes(const CameraState &state) { return state.width * state.height * 3; }

// Reads state.bytesRemaining bytes from the camera, in reads of at most kReadChunk bytes, into
// `destination`. With `advance` false every read lands at `destination` again (the bytes are
// dropped). A read that delivers nothing still counts. False when more than `allowedReads` reads
// were made, even if the last of them completed the data.
bool ReadStoredBytes(CameraState &state, uint8_t *destination, uint32_t allowedReads,
                     bool advance) {
    uint32_t reads = 0;
    uint8_t *position = destination;
    while (state.bytesRemaining != 0) {
        ++reads;
        const uint32_t asked = std::min(state.bytesRemaining, kReadChunk);
        uint32_t delivered = asked;
        // The read's own result is not consulted: only the bytes it delivered (never more than
        // asked) count.
        ReadData(state.deviceHandle.get(), position, &delivered);
        if (delivered > 0) {
            state.bytesRemaining -= delivered;
            if (advance)
                position += delivered;
        }
        if (reads > allowedReads)
            return false;
    }
    return true;
}

// The camera is lost or the data did not come: disconnect and hand back a black picture.
int FailureExit(CameraState &state, unsigned char *rgbBuffer) {
    HandleDisconnect(state);
    std::memset(rgbBuffer, 0, PictureBytes(state));
    return 0;
}

// A picture the working block cannot hold, or one too short to be a picture: the camera stays
// connected and the caller gets a black picture.
int RefusePicture(CameraState &state, unsigned char *rgbBuffer, const char *message) {
    std::memset(rgbBuffer, 0, PictureBytes(state));
    ShowMessage(message);
    return 0;
}

// Develops the stored picture of `length` bytes at frameArea into `rgbBuffer`.
int ConvertPicture(CameraState &state, uint32_t length, unsigned char *rgbBuffer) {
    DevelopBuffers buffers;
    buffers.workBase = state.workBase;
    buffers.frameSpace = FrameAreaSpace(state);
    buffers.statistics = state.statsBuffer;
    // The exports always make the edge-directed picture (the variant selector's value 0).
    return DevelopStoredPicture(*state.pipeline, buffers, state.pictureKind, length,
                                Interpolation::EdgeDirected, rgbBuffer, state.frame,
                                state.frameInfo) == DevelopOutcome::Developed
               ? 1
               : 0;
}

} // namespace

int DscGetPicNum(CameraState &state, int *count) {
    if (!CameraReady(state))
        return 0;
    CommandReply reply;
    if (!Command(state, MakeCommand(CMD_PICTURE_COUNT), reply)) {
        HandleDisconnect(state);
        return 0;
    }
    // The camera's status byte for this command carries no meaning and is not tested.
    state.pictureCount = reply[1] + 256 * reply[2];
    if (count)
        *count = state.pictureCount;
    return 1;
}

int DscGetPicInfo(CameraState &state, int index, int *size, int *isClip) {
    if (!CameraReady(state))
        return 0;
    // A negative index names no picture either; it is never sent to the camera.
    if (index < 0 || index >= state.pictureCount) {
        ShowMessage(kMessageNoSuchPicture);
        return 0;
    }
    CommandReply reply;
    if (!Command(state, MakePictureCommand(CMD_PICTURE_INFO, index), reply) ||
        reply[0] != kStatusPictureInfo) {
        HandleDisconnect(state);
        return 0;
    }
    state.pictureKind = reply[1];
    if (state.pictureKind & kKindClipBit) {
        state.clipActive = 1;
        state.clipLoaded = 0;
        state.clipCursor = 0;
    } else {
        state.clipActive = 0;
    }
    if (isClip)
        *isClip = state.clipActive;
    if (const auto mode = ResolutionModeOfSizeCode(state.pictureKind & kKindSizeCodeMask)) {
        state.width = kCameraSizes[*mode].width;
        state.height = kCameraSizes[*mode].height;
    }
    // An unknown size code keeps the last size; reading such a picture is refused.
    if (size)
        *size = static_cast<int>(PictureBytes(state));
    return 1;
}

int DscReadImage(CameraState &state, int index, unsigned char *rgbBuffer, int *frameReady) {
    if (!CameraReady(state))
        return 0;
    // Without the working buffers (no Quvira_DualMode yet, or after Quvira_Close) there is
    // nowhere to put a picture, and without a picture buffer nowhere to deliver it.
    if (!state.pipeline || !state.workBlock || !state.statsBuffer || !state.clipBuffer ||
        !rgbBuffer)
        return 0;

    const bool clipInMemory = state.clipActive && state.clipLoaded;
    if (!clipInMemory) {
        if (index < 0 || index >= state.pictureCount) {
            ShowMessage(kMessageNoSuchPicture);
            return 0;
        }
        // The pipeline only makes 640 x 480, 320 x 240 and 160 x 120 pictures; another size
        // code would make it write a picture of a size the caller was never told.
        if (RefusalOfKind(state.pictureKind) != StoredRefusal::None) {
            if (state.clipActive && frameReady)
                *frameReady = 0;
            ShowMessage(kMessagePictureSizeUnknown);
            return 0;
        }
        CommandReply reply;
        const bool answered = Command(state, MakePictureCommand(CMD_PICTURE_READ, index), reply);
        state.pictureSize = reply[1] | (reply[2] << 8) | (reply[3] << 16);
        state.bytesRemaining = static_cast<uint32_t>(RoundUpTo64(state.pictureSize));
        if (!answered || reply[0] != kStatusPictureRead)
            return FailureExit(state, rgbBuffer);
    }

    if (!state.clipActive) {
        const uint32_t allowedReads = state.bytesRemaining / kReadChunk + kExtraStillReads;
        const uint32_t length = state.pictureSize;
        const StoredRefusal refusal = RefusalOfStill(length, FrameAreaSpace(state));
        if (refusal != StoredRefusal::None) {
            // Take the still's bytes off the camera anyway, so that the next command finds no
            // data left over from this one.
            if (!ReadStoredBytes(state, state.frameArea, allowedReads, false))
                return FailureExit(state, rgbBuffer);
            return RefusePicture(state, rgbBuffer,
                                 refusal == StoredRefusal::TooLarge ? kMessagePictureTooLarge
                                                                    : kMessagePictureDamaged);
        }
        if (!ReadStoredBytes(state, state.frameArea, allowedReads, true))
            return FailureExit(state, rgbBuffer);
        return ConvertPicture(state, length, rgbBuffer);
    }

    if (!state.clipLoaded) {
        state.clipTotal = state.bytesRemaining;
        if (RefusalOfClip(state.clipTotal, state.clipCapacity) != StoredRefusal::None) {
            if (frameReady)
                *frameReady = 0;
            ShowMessage(kMessageClipTooLarge);
            return 0;
        }
        const uint32_t allowedReads = state.clipTotal / kReadChunk + kExtraClipReads;
        if (!ReadStoredBytes(state, state.clipBuffer, allowedReads, true))
            return FailureExit(state, rgbBuffer);
        state.clipLoaded = 1;
    }

    const std::optional<ClipFrame> cut =
        NextClipFrame(state.clipBuffer, state.clipTotal, state.clipCursor);
    if (!cut) {
        if (frameReady)
            *frameReady = 0;
        return 1;
    }
    state.clipCursor = cut->next;
    const uint32_t length = cut->length;
    if (RefusalOfClipFrame(length, FrameAreaSpace(state)) != StoredRefusal::None) {
        if (frameReady)
            *frameReady = 0;
        return RefusePicture(state, rgbBuffer, kMessagePictureTooLarge);
    }
    std::memcpy(state.frameArea, state.clipBuffer + cut->start, length);
    if (!ConvertPicture(state, length, rgbBuffer))
        return 0;
    if (frameReady)
        *frameReady = 1;
    return 1;
}

int DscEraseAll(CameraState &state) {
    CommandReply reply;
    if (!Command(state, MakeCommand(CMD_ERASE_ALL), reply) || reply[0] != kStatusEraseAll)
        return 0;
    // The camera holds no picture now. Without this the old count would let a following
    // Quvira_DSC_GetPicInfo ask the camera for a picture that is gone, and its refusal would
    // count as a lost camera; and a clip still held here would go on delivering frames.
    state.pictureCount = 0;
    state.clipActive = 0;
    state.clipLoaded = 0;
    return 1;
}

} // namespace quvira
