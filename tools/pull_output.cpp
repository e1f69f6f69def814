// SPDX-License-Identifier: MIT
// The files of quvira pull, written on worker threads and reported in picture order.
#include "tools/pull_output.h"
#include "tools/existing_file.h"

#include "formats/jpeg_encoder.h"
#include "tools/output_file.h"

#include "decode/stored_format.h"
#include "text/names.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quvira::tools {

namespace fs = std::filesystem;

namespace {

// Pads but never cuts: 7 gives "0007" and 12345 gives "12345", so names sort by number only up to
// 9999.
std::string FourDigits(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u", number);
    return text;
}

// "241.6 GB" for people, with the exact count beside it.
std::string Amount(uint64_t bytes) {
    char text[64];
    // The units are decimal: 241,600,000,000 bytes give "241.6 GB" and 12,500,000 give "12.5 MB".
    if (bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// The link itself is looked at, not its target, so a symbolic link that leads nowhere still counts
// as a taken name.
bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

uint64_t CountClipFrames(const std::vector<uint8_t> &stored) {
    // Offsets into the clip are 32-bit, so a larger buffer counts as 0 frames rather than being
    // cut to a wrong size.
    if (stored.size() > UINT32_MAX)
        return 0;
    const uint32_t size = static_cast<uint32_t>(stored.size());
    uint64_t frames = 0;
    for (std::optional<ClipFrame> cut = NextClipFrame(stored.data(), size, 0); cut;
         cut = NextClipFrame(stored.data(), size, cut->next))
        ++frames;
    return frames;
}

std::string WhyNoRoom(const std::string &folder, uint64_t bytes) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    // When the free space cannot be read the answer is also empty, so a clip is refused only on a
    // known shortage.
    if (ec || space.available >= bytes)
        return "";
    return "needs " + Amount(bytes) + " (" + std::to_string(bytes) + " bytes) but " +
           Amount(space.available) + " are free in " + text::QuotedName(folder);
}

// One clip being written. Its AVI file is touched only on the command's thread: directly for
// uncompressed frames, through the in-order results for JPEG frames.
struct PullOutput::Clip {
    std::string what; // "picture 3 ('dir/pic-0003.avi')"
    std::string frameStem;
    ExistingFrames existing = ExistingFrames::Write;
    uint32_t width = 0, height = 0;
    AviFile avi;
    bool writingAvi = false;
    uint32_t frames = 0;      // frames read
    bool failed = false;      // a file of the clip could not be written
    std::string firstFailure; // the first such failure, reported at the end
    // Later failures only leave the flag set; the message stays that of the first. It is called
    // from ClipFrame and from the in-order results, both on the command's thread, so it takes no
    // lock.
    void Failed(const std::string &why) {
        if (!failed)
            firstFailure = why;
        failed = true;
    }
};

// Work is submitted in two parts: a job for a worker, and a result step run on the command's
// thread in submission order. Both callbacks are called only from result steps, which is what
// keeps messages in picture order.
PullOutput::PullOutput(const PullOutputSettings &settings,
                       std::function<void(const std::string &)> failed,
                       std::function<void(uint32_t)> pictureDone)
    : settings(settings), failed(std::move(failed)), pictureDone(std::move(pictureDone)),
      workers(settings.threads) {}

// Waiting here can still call both callbacks, so whatever they refer to must outlive this object.
PullOutput::~PullOutput() { Finish(); }

// The empty job only takes a place in the queue. Calling `failed` directly would put this message
// before the results of pictures still being written.
void PullOutput::Fail(const std::string &message) {
    workers.Submit({}, [this, message] { failed(message); });
}

void PullOutput::Still(const std::string &path, Picture picture) {
    struct Result {
        Picture picture;
        bool ok = false;
        std::string error;
    };
    // Both steps share this block: the worker fills it, and the result step reads it afterwards.
    // The settings are copied into the job, so the worker does not touch this object.
    auto result = std::make_shared<Result>();
    result->picture = std::move(picture);
    workers.Submit(
        [result, path, format = settings.format, options = settings.encode,
         replace = settings.replace] {
            result->ok =
                WritePictureFile(path, result->picture, format, options, replace, &result->error);
            // Assigning a new vector gives the memory back, where clear() would keep the capacity
            // while the result waits behind slower pictures.
            result->picture.bgr = std::vector<uint8_t>(); // free it before the turn comes
        },
        [this, result] {
            if (result->ok)
                pictureDone(0);
            else
                failed(result->error);
        });
}

bool PullOutput::StartClip(const std::string &what, const std::string &aviPath,
                           const std::string &frameStem, ExistingFrames existing, uint32_t width,
                           uint32_t height, uint64_t expectedFrames) {
    clip = std::make_shared<Clip>();
    clip->what = what;
    clip->frameStem = frameStem;
    clip->existing = existing;
    clip->width = width;
    clip->height = height;
    // With no AVI path `writingAvi` stays false, and the clip goes on for its frame files alone.
    if (aviPath.empty())
        return true;
    const bool jpeg = settings.format == PictureFormat::Jpeg;
    // Only uncompressed frames have a size known beforehand: 1,000 frames of 640 x 480 take
    // 921,600,000 bytes of pixels alone. JPEG clips, and clips with an expected count of 0, start
    // without this check.
    if (!jpeg && expectedFrames > 0) {
        const std::string parent = fs::path(aviPath).parent_path().string();
        const std::string noRoom =
            WhyNoRoom(parent.empty() ? "." : parent,
                      AviFile::UncompressedFileBytes(width, height, expectedFrames));
        if (!noRoom.empty()) {
            Fail(what + ": its AVI file of " + std::to_string(expectedFrames) + " frames " +
                 noRoom + "; nothing written");
            // With `clip` empty again, a later EndClip does nothing and the failure is reported
            // once. ClipFrame must not be called after a false return, as it uses `clip`
            // unchecked.
            clip.reset();
            return false;
        }
    }
    std::string error;
    clip->avi.SetReplaceExisting(settings.replace);
    if (!clip->avi.Open(aviPath, width, height, settings.framesPerSecond,
                        jpeg ? AviCodec::Mjpeg : AviCodec::Dib, &error)) {
        Fail(error);
        clip.reset();
        return false;
    }
    clip->writingAvi = true;
    return true;
}

// A worker's failure reaches this flag only with its result step, so it can turn true some frames
// after the one that failed.
bool PullOutput::ClipFailed() const { return clip && clip->failed; }

void PullOutput::ClipFrame(const uint8_t *bgr) {
    // Counted before use, so the first frame is 1 and its file ends in "-0001".
    const uint32_t frame = ++clip->frames;
    // The result steps hold this pointer, which keeps the clip and its AVI file alive after
    // EndClip has emptied the member.
    const std::shared_ptr<Clip> current = clip;
    if (current->writingAvi && settings.format != PictureFormat::Jpeg) {
        std::string error;
        if (current->avi.IsOpen() && !current->failed && !current->avi.AddFrame(bgr, &error))
            current->Failed(error);
    }
    if (current->frameStem.empty() &&
        !(current->writingAvi && settings.format == PictureFormat::Jpeg))
        return;
    // The frame goes to a worker: JPEG for the AVI file, and the frame file.
    struct Result {
        Picture picture;
        std::vector<uint8_t> jpeg;
        std::string framePath;
        bool ok = true;
        std::string error;
    };
    auto result = std::make_shared<Result>();
    result->picture.width = current->width;
    result->picture.height = current->height;
    // The pixels are copied because the worker runs after this call returns, when the caller may
    // reuse its buffer. The size_t cast makes the whole product be computed in that type.
    result->picture.bgr.assign(bgr, bgr + size_t(current->width) * current->height * 3);
    if (!current->frameStem.empty()) {
        result->framePath =
            current->frameStem + "-" + FourDigits(frame) + "." + FormatExtension(settings.format);
        if (current->existing == ExistingFrames::KeepByName && Exists(result->framePath)) {
            ++keptFrameFiles;
            // An empty path tells the worker to write no frame file; encoding for the AVI file
            // still goes ahead.
            result->framePath.clear();
        } else if (current->existing == ExistingFrames::KeepSame && Exists(result->framePath)) {
            // Kept only when it holds this very frame; a file of another picture is named and
            // kept, and the clip fails.
            std::string differs;
            // The comparison runs on the calling thread, not on a worker, so the count and the
            // clip's failure can be changed directly.
            const Comparison held =
                ComparePictureFile(result->framePath, result->picture, settings.encode, &differs);
            if (held == Comparison::Same)
                ++keptFrameFiles;
            else
                current->Failed(text::QuotedName(result->framePath) +
                                (held == Comparison::Unreadable ? " cannot be read ("
                                                                : " holds another picture (") +
                                differs + "); it is kept and the frame not pulled: use --force " +
                                "to replace it");
            result->framePath.clear();
        }
    }
    const bool encodeForAvi = current->writingAvi && settings.format == PictureFormat::Jpeg;
    workers.Submit(
        [result, encodeForAvi, format = settings.format, options = settings.encode,
         replace = settings.replace] {
            if (encodeForAvi)
                result->ok =
                    EncodeJpeg(result->picture, options.jpegQuality, &result->jpeg, &result->error);
            // A JPEG frame file holds the same bytes as the AVI file's frame: encoded once.
            if (result->ok && !result->framePath.empty())
                result->ok =
                    encodeForAvi
                        ? WriteFileExclusively(result->framePath, result->jpeg.data(),
                                               result->jpeg.size(), replace, &result->error)
                        : WritePictureFile(result->framePath, result->picture, format, options,
                                           replace, &result->error);
            result->picture.bgr = std::vector<uint8_t>();
        },
        [current, result, encodeForAvi] {
            // After a failure no later frame is added: if frame 5 cannot be encoded, frame 6 is
            // left out too, rather than closing the gap. Frame files that workers have already
            // written stay.
            if (current->failed)
                return;
            if (!result->ok) {
                current->Failed(result->error);
                return;
            }
            std::string error;
            if (encodeForAvi && current->avi.IsOpen() &&
                !current->avi.AddCompressedFrame(result->jpeg.data(), result->jpeg.size(), &error))
                current->Failed(error);
        });
}

void PullOutput::EndClip(const std::string &readFailure, bool stopped) {
    // The move empties the member, so a second call, or one after a failed StartClip, returns at
    // once.
    const std::shared_ptr<Clip> current = std::move(clip);
    if (!current)
        return;
    // Queued behind the clip's frames, so each JPEG frame has had its turn before the AVI file is
    // finished. The order of the checks below decides which single outcome is reported.
    workers.Submit({}, [this, current, readFailure, stopped] {
        std::string error;
        const bool haveAvi = current->writingAvi && current->avi.IsOpen();
        // A stop comes before all other outcomes and calls neither callback; only the note tells
        // what was kept.
        if (stopped) {
            if (haveAvi && current->avi.Frames() > 0 && current->avi.Finish(&error))
                stopNote = text::QuotedName(current->avi.Path()) + " keeps the " +
                           std::to_string(current->avi.KeptFrames()) + " frame" +
                           (current->avi.KeptFrames() == 1 ? "" : "s") + " read before the stop";
            else
                current->avi.Abandon();
            return;
        }
        if (!readFailure.empty()) {
            // The frames read so far stay: the AVI file is finished with them.
            std::string kept;
            // `kept` stays empty when there are no frames or finishing fails, so the message never
            // promises a file that is not there.
            if (haveAvi && current->avi.Frames() > 0 && current->avi.Finish(&error))
                kept = "; " + text::QuotedName(current->avi.Path()) + " keeps the " +
                       std::to_string(current->avi.KeptFrames()) + " frame" +
                       (current->avi.KeptFrames() == 1 ? "" : "s") + " before it";
            else
                current->avi.Abandon();
            failed(readFailure + kept);
            return;
        }
        if (current->failed) {
            // A frame file or the AVI file could not be written; the AVI file keeps what it
            // holds (a full disk has already cut it back to its last whole frame).
            if (haveAvi && current->avi.Frames() > 0)
                current->avi.Finish(&error);
            else
                current->avi.Abandon();
            failed(current->firstFailure);
            return;
        }
        // This counts frames handed over, not frames written, so it also applies to a clip without
        // an AVI file.
        if (current->frames == 0) {
            current->avi.Abandon();
            failed(current->what + ": the clip holds no frame");
            return;
        }
        if (haveAvi && !current->avi.Finish(&error)) {
            failed(error);
            return;
        }
        pictureDone(current->frames);
    });
}

// The note of a stopped clip is set by a queued result step, so it is complete only after this
// returns.
void PullOutput::Finish() { workers.Finish(); }

} // namespace quvira::tools
