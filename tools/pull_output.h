// SPDX-License-Identifier: MIT
// PullOutput: the files `quvira pull` makes of the pictures it reads, written on worker threads
// while the command reads and develops the next pictures. Every result (a file in place, a
// failure) comes back on the command's thread in picture order, so its messages and counts are
// those of one thread. Clips become AVI files: uncompressed for PNG and BMP, Motion-JPEG for
// JPEG, whose frames are encoded on the workers and added in order.
#pragma once

#include "tools/avi_file.h"
#include "tools/image_file.h"
#include "tools/ordered_workers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quvira::tools {

struct PullOutputSettings {
    PictureFormat format = PictureFormat::Png;
    EncodeOptions encode;
    uint32_t framesPerSecond = 15;
    unsigned threads = 1;
    bool replace = false; // --force: files of the same names are replaced
};

// The frames the library cuts from a clip's stored bytes: each frame ends 12 bytes after a frame
// marker, the next starts at the following multiple of 64 bytes, and a frame that ends within
// the last 64 bytes is not delivered.
uint64_t CountClipFrames(const std::vector<uint8_t> &stored);

// Empty when the file system of `folder` has room for `bytes` more; else why not, as the end of
// a message ("needs 241.6 GB (...) but 12.0 GB are free ...").
std::string WhyNoRoom(const std::string &folder, uint64_t bytes);

// What becomes of a clip's frame file that exists already: written over only with --force
// (otherwise its name is reported taken), kept when it holds the very frame (--skip-existing),
// or kept by its name alone, unread (--new).
enum class ExistingFrames { Write, KeepSame, KeepByName };

class PullOutput {
public:
    // `failed` gets each failure message, `pictureDone` each picture whose files are all in
    // place with the number of clip frames it had (0 for a still); both on this thread, in order.
    PullOutput(const PullOutputSettings &settings, std::function<void(const std::string &)> failed,
               std::function<void(uint32_t frames)> pictureDone);
    ~PullOutput();

    // A failure of the next picture, reported in its turn.
    void Fail(const std::string &message);
    // A still: encoded and written to `path` on a worker.
    void Still(const std::string &path, Picture picture);

    // A clip to `aviPath` (empty: the AVI file is kept as it is, --skip-existing) and, with
    // `frameStem`, frame files STEM-MMMM.EXT (those that exist treated as `existing` says).
    // False when the AVI file cannot be started: the failure is reported in its turn.
    bool StartClip(const std::string &what, const std::string &aviPath,
                   const std::string &frameStem, ExistingFrames existing, uint32_t width,
                   uint32_t height, uint64_t expectedFrames);
    // The next frame of the clip, width x height x 3 bytes in the library's layout.
    void ClipFrame(const uint8_t *bgr);
    // True once writing the clip failed: reading more of it is of no use.
    bool ClipFailed() const;
    // Ends the clip. `readFailure` is why the camera stopped delivering frames (empty: the clip
    // ended); the AVI file then keeps the frames before. With `stopped` (an interruption) the
    // AVI file keeps the frames read so far and StopNote says so.
    void EndClip(const std::string &readFailure, bool stopped);
    // After an interruption and Finish: what the clip being read kept ("'x.avi' keeps the 12
    // frames read before the stop"), or empty.
    const std::string &StopNote() const { return stopNote; }
    // Frame files kept because they existed (held the frame, or by name).
    uint32_t KeptFrameFiles() const { return keptFrameFiles; }

    // Waits for every picture and reports what is left.
    void Finish();

private:
    struct Clip;

    PullOutputSettings settings;
    std::function<void(const std::string &)> failed;
    std::function<void(uint32_t)> pictureDone;
    std::shared_ptr<Clip> clip;
    uint32_t keptFrameFiles = 0;
    std::string stopNote;
    OrderedWorkers workers; // last: its tasks finish before the members above go
};

} // namespace quvira::tools
