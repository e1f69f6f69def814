// SPDX-License-Identifier: MIT
// Camera: the server's one user of the camera library, on a thread of its own, through the
// twelve functions of include/quvira.h. The library is in one mode at a time, so the thread
// takes turns: a stored-picture request waiting is served first (stored-picture mode); while
// clients want the live picture and nothing else waits, it reads live frames (PC-camera mode)
// at the highest frame rate any of them asked for. Each live frame is read once and encoded
// once per size that clients want; each stored-picture file once while the camera's pictures
// stay the same (kept in a bounded cache, and a request for a file being made waits for that
// one instead of making it again).
#pragma once

#include "serve/settings.h"

#include "formats/picture.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quvira::serve {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// The live sizes, by the library's resolution index.
constexpr int kLiveSizes = 3;
constexpr uint32_t kLiveWidth[kLiveSizes] = {640, 320, 160};
constexpr uint32_t kLiveHeight[kLiveSizes] = {480, 240, 120};
// The camera's live frame rate, the most a client may ask for.
constexpr uint32_t kCameraFramesPerSecond = 30;
// Live frames are encoded once for every client, at one quality: small enough for 20 clients
// on a home network, with no visible blocks at 640 x 480.
constexpr int kLiveJpegQuality = 80;
// Thumbnails: at most 160 x 120.
constexpr int kThumbnailJpegQuality = 75;

struct LiveFrame {
    uint64_t sequence = 0; // counts the frames of this size
    int size = 0;          // resolution index
    Bytes jpeg;
    std::chrono::steady_clock::time_point taken;
};

// What the clients of one live size want now.
struct LiveDemand {
    uint32_t viewers = 0;   // streams open
    uint32_t fps = 0;       // the highest rate they asked for
    uint32_t snapshots = 0; // snapshots waiting for the next frame
};
using LiveDemands = std::array<LiveDemand, kLiveSizes>;

// The answer to a request for a stored picture's file or the list: a status, and the body with
// its type, or a one-line message for an error.
struct Reply {
    int status = 200;
    std::string contentType;
    Bytes body;
    std::string message;
};

enum class FileType { Picture, Avi, Frame, Thumbnail };

struct FileRequest {
    FileType type = FileType::Picture;
    uint32_t number = 0;                                         // from 1
    uint32_t frame = 0;                                          // FileType::Frame: from 1
    formats::PictureFormat format = formats::PictureFormat::Png; // pictures and frames
    int quality = formats::EncodeOptions::kDefaultJpegQuality;   // JPEG pictures, frames, AVI
    bool motionJpeg = false;                                     // AVI: JPEG frames
    uint32_t fps = 15;                                           // AVI: its frame rate
};

struct CameraStatus {
    bool started = false;
    bool lost = false;
    std::string lostWhy;
    std::string mode; // "stored pictures", "live" or "starting"
    int statusByte = 0;
    int level = 0;     // tenths, 0 ... 9
    int pictures = -1; // the count last read, -1 before
    uint64_t framesRead = 0;
};

class Camera {
public:
    explicit Camera(const Limits &limits);
    ~Camera();
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    // Quvira_Init, Quvira_Open(0) and stored-picture mode, then the camera's thread. False with
    // a one-line `error`.
    bool Start(std::string *error);
    // Ends the thread (a request being served is finished first; those waiting are answered
    // 503) and closes the camera.
    void Stop();

    // `done` is called once, on the camera's thread or an encoder's.
    void List(std::function<void(Reply)> done);
    void File(const FileRequest &request, std::function<void(Reply)> done);
    void Erase(std::function<void(Reply)> done);

    // What the live clients want, stated by the server on each change.
    void SetLiveDemand(const LiveDemands &demands);
    // Called on the camera's thread: each live frame of a wanted size; once, why the camera was
    // lost. Set before Start.
    void OnLiveFrame(std::function<void(const LiveFrame &)> call) { onFrame = std::move(call); }
    void OnLost(std::function<void(const std::string &)> call) { onLost = std::move(call); }

    CameraStatus Status() const;

private:
    struct Job {
        enum class Kind { List, File, Erase } kind;
        FileRequest request;
        std::string key;
        std::function<void(Reply)> done;
    };
    struct Catalogue;
    class Encoders;

    void Run();
    void RunJob(Job &job);
    bool EnterStoredMode(std::string *why);
    bool EnterLiveMode(int size, std::string *why);
    void ReadLiveFrame(const LiveDemands &demands);
    void Lose(const std::string &why);
    void ServeFile(const Job &job);
    void ServeList(const Job &job);
    void ServeErase(const Job &job);
    // Reads a clip's frames in order, calling `frame` with each (false stops); false with `why`
    // when the camera fails to deliver one. `frames` gets the number read.
    bool ReadClip(uint32_t number, uint32_t width, uint32_t height,
                  const std::function<bool(const formats::Picture &)> &frame, uint32_t *frames,
                  std::string *why);
    // A file made (or its failure) handed to every request that waited for it, and kept in the
    // cache when `keep`.
    void Finished(const std::string &key, const Reply &reply, bool keep);
    // The thumbnail of picture `number`: for the request waiting under `key`, or (no key) made
    // for the cache if it has none.
    void MakeThumbnail(uint32_t number, const formats::Picture &picture,
                       const std::string &key = "");
    void Forget(); // the pictures changed: the catalogue and the cache go

    Limits limits;
    std::function<void(const LiveFrame &)> onFrame;
    std::function<void(const std::string &)> onLost;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    LiveDemands demands{};
    bool stopping = false;
    CameraStatus status;
    std::thread thread;

    // The camera thread's own.
    enum class Mode { None, Stored, Live } mode = Mode::None;
    int liveSize = -1;
    // Stored pictures are developed into a buffer of their own, as in quvira pull: the library
    // paints a picture's grey ring into it only when the picture size changes, and a live frame
    // (delivered whole by the camera) would leave its own edge there instead.
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> liveBuffer;
    std::array<uint64_t, kLiveSizes> sequences{};
    std::chrono::steady_clock::time_point nextFrame;
    std::unique_ptr<Catalogue> catalogue;

    // The cache and the requests waiting for a file, shared with the encoders.
    std::mutex cacheMutex;
    std::list<std::pair<std::string, Bytes>> cache; // most recently used first
    std::map<std::string, std::list<std::pair<std::string, Bytes>>::iterator> cacheIndex;
    uint64_t cacheBytes = 0;
    std::map<std::string, std::vector<std::function<void(Reply)>>> waiting;

    std::unique_ptr<Encoders> encoders;
};

// "640x480" to its resolution index; -1 for any other text.
int LiveSizeIndex(const std::string &text);
// A string as a JSON string literal.
std::string JsonString(const std::string &text);

} // namespace quvira::serve
