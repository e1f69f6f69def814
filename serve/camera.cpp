// SPDX-License-Identifier: MIT
// The server's camera thread, its turns between stored pictures and the live picture, and the
// files it makes of both.
#include "serve/camera.h"

#include "quvira.h"

#include "formats/avi_writer.h"
#include "formats/jpeg_encoder.h"

#include <algorithm>
#include <cstdio>

namespace quvira::serve {

namespace {

using Clock = std::chrono::steady_clock;
using formats::Picture;

// Takes ownership of the bytes and makes them immutable, so the cache, replies and live frames can
// hold one buffer together without copying it.
Bytes Share(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

Reply Error(int status, std::string message) {
    Reply reply;
    reply.status = status;
    reply.message = std::move(message);
    return reply;
}

// Leaves the status at Reply's default; ServeFile compares it with 200 when it decides whether to
// keep a frame.
Reply Body(std::string contentType, Bytes body) {
    Reply reply;
    reply.contentType = std::move(contentType);
    reply.body = std::move(body);
    return reply;
}

// Jpeg leaves the switch to reach the final return, which also gives a value outside the
// enumeration a type.
const char *ContentType(formats::PictureFormat format) {
    switch (format) {
    case formats::PictureFormat::Png:
        return "image/png";
    case formats::PictureFormat::Bmp:
        return "image/bmp";
    case formats::PictureFormat::Jpeg:
        break;
    }
    return "image/jpeg";
}

// The picture size of a stored picture's 24-bit buffer of `bytes` bytes: one of the camera's.
bool SizeOfBuffer(int bytes, uint32_t *width, uint32_t *height) {
    // The product is taken in 64 bits, so it cannot overflow. A negative byte count turns into a
    // huge unsigned number and matches no size. On a mismatch the outputs stay as they were, which
    // leaves a catalogue entry's width at 0, the mark of an unusable picture.
    for (int i = 0; i < kLiveSizes; ++i)
        if (uint64_t(bytes) == uint64_t(kLiveWidth[i]) * kLiveHeight[i] * 3) {
            *width = kLiveWidth[i];
            *height = kLiveHeight[i];
            return true;
        }
    return false;
}

// `picture` made `factor` times smaller each way, each pixel the mean of its block.
Picture Smaller(const Picture &picture, uint32_t factor) {
    if (factor <= 1)
        return picture;
    Picture out;
    // Integer division drops the columns and rows on the right and at the bottom that do not fill
    // a whole block.
    out.width = picture.width / factor;
    out.height = picture.height / factor;
    out.bgr.resize(size_t(out.width) * out.height * 3);
    const uint32_t area = factor * factor;
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < factor; ++dy) {
                    const uint8_t *row =
                        picture.bgr.data() + (size_t(y * factor + dy) * picture.width) * 3;
                    for (uint32_t dx = 0; dx < factor; ++dx)
                        sum += row[(x * factor + dx) * 3 + c];
                }
                // Adding half the block's area rounds to nearest instead of down: for factor 2 and
                // the values 10, 10, 11, 11 the sum is 42, and (42 + 2) / 4 gives 11.
                out.bgr[(size_t(y) * out.width + x) * 3 + c] = uint8_t((sum + area / 2) / area);
            }
    return out;
}

// Builds the name under which a file is cached and its waiters are gathered. Whatever changes the
// bytes must be in it, or two different files would share one entry. Generation 3, picture 5 as
// Motion-JPEG at 15 frames a second and quality 80 gives "3/5.mjpeg.avi?fps=15?quality=80".
std::string FileKey(uint64_t generation, const FileRequest &request) {
    std::string key = std::to_string(generation) + "/" + std::to_string(request.number);
    switch (request.type) {
    case FileType::Picture:
        key += std::string(".") + formats::FormatExtension(request.format);
        break;
    case FileType::Frame:
        key += "/frames/" + std::to_string(request.frame) + "." +
               formats::FormatExtension(request.format);
        break;
    case FileType::Avi:
        key += request.motionJpeg ? ".mjpeg.avi" : ".avi";
        key += "?fps=" + std::to_string(request.fps);
        break;
    case FileType::Thumbnail:
        // Returns before the quality is added: thumbnails have one fixed quality, and
        // MakeThumbnail must arrive at the same key from the picture's number alone.
        return key + "/thumb.jpg";
    }
    if (request.format == formats::PictureFormat::Jpeg || request.motionJpeg)
        key += "?quality=" + std::to_string(request.quality);
    return key;
}

std::string NoPicture(uint32_t number, size_t count) {
    return "no picture " + std::to_string(number) + ": the camera holds " + std::to_string(count) +
           (count == 1 ? " picture" : " pictures");
}

// Leads each file key, so raising it makes the older keys stale at once. It is atomic because File
// reads it on its caller's thread and MakeThumbnail on encoder threads, while Forget raises it.
// All Camera objects in the process share it.
std::atomic<uint64_t> generation{1};

} // namespace

// Accepts just the exact spelling, such as "640x480" for a size of that width and height; another
// case, spaces or leading zeros give -1.
int LiveSizeIndex(const std::string &text) {
    for (int i = 0; i < kLiveSizes; ++i)
        if (text == std::to_string(kLiveWidth[i]) + "x" + std::to_string(kLiveHeight[i]))
            return i;
    return -1;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fall
    // into the control character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // The escape takes six characters and the terminating zero, so eight bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The stored pictures as the camera reported them when it last entered stored-picture mode.
struct Camera::Catalogue {
    struct Entry {
        int bytes = 0;
        bool clip = false;
        uint32_t width = 0, height = 0; // 0: no size the library makes
        // Stays -1 until ServeList, or a frame or AVI request in ServeFile, has read the clip to
        // its end. A read stopped early must not set it, since its count covers only the frames
        // seen so far.
        int64_t frames = -1;            // a clip's, once read through
        bool failed = false;            // GetPicInfo failed
    };
    std::vector<Entry> entries;

    // Compares only what the camera reports. The frame count is left out because it is learned
    // later: a fresh catalogue has -1 there and would otherwise differ from one whose clips were
    // counted.
    bool SameAs(const Catalogue &other) const {
        if (entries.size() != other.entries.size())
            return false;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].bytes != other.entries[i].bytes ||
                entries[i].clip != other.entries[i].clip ||
                entries[i].failed != other.entries[i].failed)
                return false;
        return true;
    }
};

// Threads that encode the stored pictures the camera's thread has read, so that reading the next
// one goes on meanwhile.
class Camera::Encoders {
public:
    explicit Encoders(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back([this] { Work(); });
    }
    // Lets the workers empty the queue before it joins them, so each submitted task runs.
    // Camera::Stop relies on this to have the requests behind those tasks answered.
    ~Encoders() {
        {
            // The flag changes under the mutex so that a worker which has just found nothing to do
            // cannot miss the wake-up between its check and its sleep.
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread &thread : threads)
            thread.join();
    }
    void Submit(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                // Being woken with an empty queue can only mean stopping; while tasks remain, the
                // worker goes on even after the flag is set.
                if (tasks.empty())
                    return; // stopping, with every task done
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Runs without the lock, so that other workers can take tasks and Submit does not wait
            // for an encoding.
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;
};

// Both buffers have room for the size at index 0, which the code treats as the largest; the
// library writes pictures of the smaller sizes into the same space.
Camera::Camera(const Limits &limits) : limits(limits) {
    buffer.resize(size_t(kLiveWidth[0]) * kLiveHeight[0] * 3);
    liveBuffer.resize(buffer.size());
}

Camera::~Camera() { Stop(); }

// Enters stored-picture mode on the caller's thread, before the camera thread exists, so the mode
// and the catalogue need no lock here. On failure the library is closed again and no thread has
// been started, so Stop then has nothing to do.
bool Camera::Start(std::string *error) {
    if (!Quvira_Init()) {
        *error = "the camera could not be opened (the library's message above says why)";
        return false;
    }
    std::string why;
    if (!EnterStoredMode(&why)) {
        Quvira_Close();
        *error = why;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        status.started = true;
    }
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of one. 16
    // cores give 8 encoder threads, 2 cores give 2.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    encoders = std::make_unique<Encoders>(std::min(cores, 8u));
    thread = std::thread([this] { Run(); });
    return true;
}

// Shuts down in the order of dependence: first the camera thread, which submits encodings, then
// the encoders, and the library last, once no thread of this object can call it. The started flag
// makes a second call, such as the destructor's after an explicit Stop, return at once.
void Camera::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!status.started)
            return;
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    encoders.reset(); // every encoding handed to it is finished and answered
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(jobs);
        status.started = false;
    }
    for (Job &job : left)
        job.done(Error(503, "the server is stopping"));
    Quvira_Close();
}

// Only queues the job; the answer comes later from the camera thread. The key stays empty because
// a list is neither cached nor shared between requests.
void Camera::List(std::function<void(Reply)> done) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back({Job::Kind::List, {}, "", std::move(done)});
    }
    wake.notify_all();
}

void Camera::Erase(std::function<void(Reply)> done) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back({Job::Kind::Erase, {}, "", std::move(done)});
    }
    wake.notify_all();
}

// Answers from the cache on the caller's thread when it can; otherwise the callback is stored
// under the key and Finished calls it. The job itself carries no callback, because several
// requests may be waiting for the one file.
void Camera::File(const FileRequest &request, std::function<void(Reply)> done) {
    const std::string key = FileKey(generation.load(), request);
    {
        // One lock covers both the cache lookup and the joining of the waiters. Finished changes
        // both under the same lock, so a request finds either the finished file or a waiter list
        // that is still to be answered.
        std::lock_guard<std::mutex> lock(cacheMutex);
        const auto hit = cacheIndex.find(key);
        if (hit != cacheIndex.end()) {
            // Moves the entry to the front as the most recently used. Splicing keeps list
            // iterators valid, so the index needs no change.
            cache.splice(cache.begin(), cache, hit->second);
            const Bytes bytes = hit->second->second;
            const char *type = request.type == FileType::Avi         ? "video/x-msvideo"
                               : request.type == FileType::Thumbnail ? "image/jpeg"
                                                                     : ContentType(request.format);
            done(Body(type, bytes));
            return;
        }
        // Made once: a request for a file on its way waits for it.
        auto &waiters = waiting[key];
        waiters.push_back(std::move(done));
        // Only the first waiter queues a job; the later ones are answered by that job's Finished
        // call.
        if (waiters.size() > 1)
            return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back({Job::Kind::File, request, key, {}});
    }
    wake.notify_all();
}

void Camera::SetLiveDemand(const LiveDemands &wanted) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // After an idle time the old due time lies far in the past. Starting the schedule at the
        // present keeps the first frame from being followed at once by a second.
        const bool wasIdle = std::none_of(demands.begin(), demands.end(), [](const LiveDemand &d) {
            return d.viewers || d.snapshots;
        });
        demands = wanted;
        if (wasIdle)
            nextFrame = Clock::now();
    }
    wake.notify_all();
}

CameraStatus Camera::Status() const {
    std::lock_guard<std::mutex> lock(mutex);
    return status;
}

// The camera thread's loop. With the mutex held it picks one piece of work: stopping comes first,
// then queued jobs, then a live frame. It releases the lock while working and afterwards looks at
// everything again, since demands and jobs may have changed meanwhile.
void Camera::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto liveWanted = [this] {
            // Once the camera is lost no live frame is tried, but the loop goes on, so that queued
            // jobs still get their 503 answer.
            return !status.lost &&
                   std::any_of(demands.begin(), demands.end(),
                               [](const LiveDemand &d) { return d.viewers || d.snapshots; });
        };
        const auto snapshotWaiting = [this] {
            return std::any_of(demands.begin(), demands.end(),
                               [](const LiveDemand &d) { return d.snapshots > 0; });
        };
        if (stopping)
            return;
        if (!jobs.empty()) {
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            RunJob(job);
            lock.lock();
            continue;
        }
        // A waiting snapshot does not wait for the frame's due time; viewers alone do.
        if (liveWanted() && (snapshotWaiting() || Clock::now() >= nextFrame)) {
            const LiveDemands wanted = demands;
            lock.unlock();
            ReadLiveFrame(wanted);
            lock.lock();
            continue;
        }
        // The waits need no condition of their own: after a spurious wake-up the loop checks again
        // and sleeps again.
        if (liveWanted())
            wake.wait_until(lock, nextFrame);
        else
            wake.wait(lock);
    }
}

// Records the first reason and reports it once; later calls return early, and nothing here clears
// the state. The callback runs after the lock is released, so it may call Status.
void Camera::Lose(const std::string &why) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (status.lost)
            return;
        status.lost = true;
        status.lostWhy = why;
    }
    mode = Mode::None;
    if (onLost)
        onLost(why);
}

// Makes stored-picture mode current and guarantees a catalogue on success, which the functions
// behind RunJob use without checking. It reads the pictures anew after a mode change or when
// Forget has dropped the catalogue.
bool Camera::EnterStoredMode(std::string *why) {
    if (mode != Mode::Stored) {
        int statusByte = 0, level = 0;
        if (!Quvira_Open(0) || !Quvira_DualMode(1, &statusByte, &level)) {
            *why = "the camera did not enter stored-picture mode";
            return false;
        }
        mode = Mode::Stored;
        // This lock ends with the block. The mutex is not recursive and is taken again further
        // down.
        std::lock_guard<std::mutex> lock(mutex);
        status.mode = "stored pictures";
        status.statusByte = statusByte;
        status.level = level;
    } else if (catalogue) {
        return true; // the pictures change only by an erase, which reads them again
    }
    // The pictures as the camera reports them now; files made of others are forgotten.
    int count = 0;
    if (!Quvira_DSC_GetPicNum(&count)) {
        *why = "the camera did not report its number of pictures";
        return false;
    }
    auto now = std::make_unique<Catalogue>();
    // A negative count gives an empty catalogue; the loop below does not run for it either.
    now->entries.resize(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        Catalogue::Entry &entry = now->entries[size_t(i)];
        int isClip = 0;
        entry.failed = !Quvira_DSC_GetPicInfo(i, &entry.bytes, &isClip);
        entry.clip = isClip != 0;
        if (!entry.failed)
            SizeOfBuffer(entry.bytes, &entry.width, &entry.height);
    }
    if (!catalogue || !catalogue->SameAs(*now)) {
        // Forget also drops the catalogue, so it must come before the new one is put in place.
        // When nothing has changed the old catalogue stays, and with it the frame counts already
        // learned and the cached files.
        Forget();
        catalogue = std::move(now);
    }
    std::lock_guard<std::mutex> lock(mutex);
    status.pictures = count;
    return true;
}

// Does nothing when the camera already runs at this size. A change of size opens the camera again,
// as does the return from stored pictures.
bool Camera::EnterLiveMode(int size, std::string *why) {
    if (mode == Mode::Live && liveSize == size)
        return true;
    int statusByte = 0, level = 0;
    if (!Quvira_Open(size) || !Quvira_DualMode(0, &statusByte, &level)) {
        *why = "the camera did not start PC-camera mode";
        return false;
    }
    mode = Mode::Live;
    liveSize = size;
    std::lock_guard<std::mutex> lock(mutex);
    status.mode = "live";
    return true;
}

// Reads one picture at the largest size wanted and derives the smaller ones from it, so several
// sizes cost one camera read. It runs on the camera thread without the mutex, using a copy of the
// demands.
void Camera::ReadLiveFrame(const LiveDemands &wanted) {
    int largest = -1;
    uint32_t fps = 1;
    for (int s = 0; s < kLiveSizes; ++s)
        if (wanted[size_t(s)].viewers || wanted[size_t(s)].snapshots) {
            // Sizes are ordered from large to small, so the first one wanted is the largest. The
            // read rate is the highest asked for among the wanted sizes, and at least 1, which
            // keeps the division below valid.
            if (largest < 0)
                largest = s;
            fps = std::max(fps, wanted[size_t(s)].fps);
        }
    std::string why;
    if (!EnterLiveMode(largest, &why)) {
        Lose(why);
        return;
    }
    if (!Quvira_PC_ReadImage(liveBuffer.data())) {
        Lose("the camera stopped delivering live pictures");
        return;
    }
    const Clock::time_point taken = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++status.framesRead;
        // The next frame one period after this one was due, or after this one when reading fell
        // behind: no burst to catch up.
        const auto period =
            std::chrono::microseconds(1000000 / std::min(fps, kCameraFramesPerSecond));
        // With a period of 100 ms and a frame due at 0, one taken at 40 ms makes the next due at
        // 100; one taken at 250 ms makes it due at 250, which is at once.
        nextFrame = std::max(nextFrame + period, taken);
    }
    Picture picture{kLiveWidth[largest], kLiveHeight[largest],
                    std::vector<uint8_t>(liveBuffer.begin(),
                                         liveBuffer.begin() + size_t(kLiveWidth[largest]) *
                                                                  kLiveHeight[largest] * 3)};
    for (int s = largest; s < kLiveSizes; ++s) {
        if (!wanted[size_t(s)].viewers && !wanted[size_t(s)].snapshots)
            continue;
        // Relies on each size being half the one before it in both directions: two steps below the
        // largest the factor is 4, and at the largest itself it is 1, which leaves the picture
        // unchanged.
        const Picture sized = Smaller(picture, 1u << (s - largest));
        std::vector<uint8_t> jpeg;
        std::string error;
        if (!formats::EncodeJpeg(sized, kLiveJpegQuality, &jpeg, &error))
            continue;
        LiveFrame frame;
        // Counted separately for each size, and only after the encoding succeeded, so a failed
        // frame leaves no gap in the numbers.
        frame.sequence = ++sequences[size_t(s)];
        frame.size = s;
        frame.jpeg = Share(std::move(jpeg));
        frame.taken = taken;
        if (onFrame)
            onFrame(frame);
    }
}

// Brings the camera into stored-picture mode and hands the job on, or answers 503 when the camera
// is lost. File jobs are answered through Finished, which reaches all waiters of the key; the
// others through their own callback.
void Camera::RunJob(Job &job) {
    bool lost;
    std::string lostWhy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        lost = status.lost;
        lostWhy = status.lostWhy;
    }
    std::string why;
    if (!lost && !EnterStoredMode(&why)) {
        Lose(why);
        lost = true;
        lostWhy = why;
    }
    if (lost) {
        const Reply reply = Error(503, "the camera is lost: " + lostWhy);
        if (job.kind == Job::Kind::File)
            Finished(job.key, reply, false);
        else
            job.done(reply);
        return;
    }
    switch (job.kind) {
    case Job::Kind::List:
        ServeList(job);
        break;
    case Job::Kind::File:
        ServeFile(job);
        break;
    case Job::Kind::Erase:
        ServeErase(job);
        break;
    }
}

// Passes a clip's frames to the callback in order until the clip ends or the callback returns
// false. Both count as success; false means the camera failed. The callback's own errors have to
// be kept by the caller.
bool Camera::ReadClip(uint32_t number, uint32_t width, uint32_t height,
                      const std::function<bool(const Picture &)> &frame, uint32_t *frames,
                      std::string *why) {
    // Requests and messages number pictures from 1, the library from 0.
    const int index = int(number) - 1;
    int bytes = 0, isClip = 0;
    *frames = 0;
    if (!Quvira_DSC_GetPicInfo(index, &bytes, &isClip)) {
        *why = "the camera gave no information on picture " + std::to_string(number);
        return false;
    }
    Picture picture{width, height, {}};
    for (;;) {
        int frameReady = 0;
        if (!Quvira_DSC_ReadImage(index, buffer.data(), &frameReady)) {
            *why = "the camera did not deliver frame " + std::to_string(*frames + 1) +
                   " of picture " + std::to_string(number);
            return false;
        }
        // A successful call without a frame marks the end of the clip.
        if (!frameReady)
            return true;
        // Counted before the callback runs, so callbacks that look at the caller's counter see the
        // current frame's number, starting from 1.
        ++*frames;
        picture.bgr.assign(buffer.begin(), buffer.begin() + size_t(width) * height * 3);
        if (!frame(picture))
            return true;
    }
}

void Camera::ServeList(const Job &job) {
    std::string json = "{\"pictures\": [";
    for (size_t i = 0; i < catalogue->entries.size(); ++i) {
        Catalogue::Entry &entry = catalogue->entries[i];
        const uint32_t number = uint32_t(i + 1);
        // A clip's length is known only by reading it through, which is done once and remembered
        // in the catalogue. The first frame serves for the thumbnail on the way, sparing a later
        // read.
        if (entry.clip && entry.frames < 0 && entry.width) {
            uint32_t frames = 0;
            std::string why;
            bool first = true;
            const bool read = ReadClip(
                number, entry.width, entry.height,
                [&](const Picture &picture) {
                    if (first)
                        MakeThumbnail(number, picture);
                    first = false;
                    return true;
                },
                &frames, &why);
            entry.frames = read ? int64_t(frames) : 0;
        }
        json += i ? ", " : "";
        json += "{\"number\": " + std::to_string(number);
        if (entry.failed || !entry.width) {
            json += ", \"kind\": \"unreadable\", \"problem\": " +
                    JsonString(entry.failed ? "the camera gave no information on it"
                                            : "the camera reports no picture size the library "
                                              "can make") +
                    "}";
            continue;
        }
        json += std::string(", \"kind\": ") + (entry.clip ? "\"clip\"" : "\"still\"") +
                ", \"size\": \"" + std::to_string(entry.width) + "x" +
                std::to_string(entry.height) + "\", \"width\": " + std::to_string(entry.width) +
                ", \"height\": " + std::to_string(entry.height) + ", \"frames\": " +
                std::to_string(entry.clip ? std::max<int64_t>(entry.frames, 0) : 1) + "}";
    }
    json += "]}\n";
    job.done(Body("application/json", Share(std::vector<uint8_t>(json.begin(), json.end()))));
}

void Camera::ServeErase(const Job &job) {
    // Taken before the erase, because Forget destroys the catalogue.
    const size_t count = catalogue->entries.size();
    if (!Quvira_DSC_EraseAll()) {
        job.done(Error(500, "the camera did not erase its pictures"));
        return;
    }
    // Dropping the catalogue is what makes EnterStoredMode read the pictures again although the
    // mode has not changed.
    Forget();
    std::string why;
    // Read again: the camera now reports what it holds after the erase.
    if (!EnterStoredMode(&why)) {
        Lose(why);
        job.done(Error(503, "the camera is lost: " + why));
        return;
    }
    const std::string json = "{\"erased\": " + std::to_string(count) + "}\n";
    job.done(Body("application/json", Share(std::vector<uint8_t>(json.begin(), json.end()))));
}

// Answers one file request, with each path ending in one Finished call for the job's key; a path
// without it would leave the waiters hanging. Stills are encoded on the encoder threads, clips
// here on the camera thread while they are read.
void Camera::ServeFile(const Job &job) {
    const FileRequest &request = job.request;
    const size_t count = catalogue->entries.size();
    // Zero is refused before 1 is subtracted, which would wrap around in unsigned arithmetic.
    if (request.number == 0 || request.number > count) {
        Finished(job.key, Error(404, NoPicture(request.number, count)), false);
        return;
    }
    Catalogue::Entry &entry = catalogue->entries[request.number - 1];
    const std::string what = "picture " + std::to_string(request.number);
    if (entry.failed || !entry.width) {
        Finished(job.key,
                 Error(500, what + " cannot be read: the camera reports no picture size the "
                                   "library can make"),
                 false);
        return;
    }
    const bool wantsClip = request.type == FileType::Avi || request.type == FileType::Frame;
    // Stills go with picture requests, clips with frame and AVI requests; a thumbnail can be made
    // of either.
    if (request.type != FileType::Thumbnail && wantsClip != entry.clip) {
        Finished(job.key,
                 Error(404, entry.clip ? what + " is a clip: its file is /pictures/" +
                                             std::to_string(request.number) + ".avi"
                                       : what + " is a still: it has no frames and no AVI file"),
                 false);
        return;
    }
    const uint32_t width = entry.width, height = entry.height;
    std::string why;
    uint32_t frames = 0;

    if (!entry.clip) {
        int frameReady = 0;
        int bytes = 0, isClip = 0;
        const int index = int(request.number) - 1;
        if (!Quvira_DSC_GetPicInfo(index, &bytes, &isClip) ||
            !Quvira_DSC_ReadImage(index, buffer.data(), &frameReady)) {
            Finished(job.key, Error(500, "the camera did not deliver " + what), false);
            return;
        }
        // Copied out of the shared buffer, which the next read overwrites. The shared pointer lets
        // the task be copied, as std::function requires, without copying the pixels.
        auto picture = std::make_shared<Picture>(Picture{
            width, height,
            std::vector<uint8_t>(buffer.begin(), buffer.begin() + size_t(width) * height * 3)});
        // Encoded while the camera's thread reads on.
        encoders->Submit([this, picture, request, key = job.key] {
            if (request.type == FileType::Thumbnail) {
                MakeThumbnail(request.number, *picture, key);
                return;
            }
            MakeThumbnail(request.number, *picture);
            std::vector<uint8_t> file;
            std::string error;
            formats::EncodeOptions options;
            options.jpegQuality = request.quality;
            if (!formats::EncodePicture(*picture, request.format, options, &file, &error)) {
                Finished(key,
                         Error(500, "picture " + std::to_string(request.number) + ": " + error),
                         false);
                return;
            }
            Finished(key, Body(ContentType(request.format), Share(std::move(file))), true);
        });
        return;
    }

    if (request.type == FileType::Thumbnail) {
        const bool read = ReadClip(
            request.number, width, height,
            [&](const Picture &picture) {
                MakeThumbnail(request.number, picture, job.key);
                // The first frame is enough. Stopping here still counts as a successful read with
                // one frame, so the check below does not answer a second time.
                return false;
            },
            &frames, &why);
        if (!read || frames == 0)
            Finished(job.key, Error(500, read ? what + " holds no frame" : why), false);
        return;
    }

    if (request.type == FileType::Frame) {
        // Refuses without reading the clip when its length is already known.
        if (entry.frames >= 0 && request.frame > entry.frames) {
            Finished(job.key,
                     Error(404, "no frame " + std::to_string(request.frame) + ": " + what +
                                    " holds " + std::to_string(entry.frames) + " frames"),
                     false);
            return;
        }
        Reply reply = Error(404, "");
        const bool read = ReadClip(
            request.number, width, height,
            [&](const Picture &picture) {
                if (frames == 1)
                    MakeThumbnail(request.number, picture);
                // For frame 3 the first two frames are passed over, the third is encoded, and the
                // read stops there.
                if (frames < request.frame)
                    return true;
                std::vector<uint8_t> bytes;
                std::string error;
                formats::EncodeOptions options;
                options.jpegQuality = request.quality;
                reply = formats::EncodePicture(picture, request.format, options, &bytes, &error)
                            ? Body(ContentType(request.format), Share(std::move(bytes)))
                            : Error(500, what + ": " + error);
                return false;
            },
            &frames, &why);
        if (!read) {
            Finished(job.key, Error(500, why), false);
            return;
        }
        // Fewer frames than asked for means the clip was read to its end, so the count is its true
        // length and can be remembered.
        if (frames < request.frame) {
            entry.frames = frames;
            reply = Error(404, "no frame " + std::to_string(request.frame) + ": " + what +
                                   " holds " + std::to_string(frames) + " frames");
        }
        Finished(job.key, reply, reply.status == 200);
        return;
    }

    // The AVI file, as quvira pull writes it: uncompressed, or Motion-JPEG (pull --format jpeg).
    formats::AviInMemory avi("picture " + std::to_string(request.number) + ".avi");
    // Declared after the memory file it writes to, so that it is destroyed first.
    formats::AviWriter writer;
    if (!writer.Open(&avi, width, height, request.fps,
                     request.motionJpeg ? formats::AviCodec::Mjpeg : formats::AviCodec::Dib,
                     &why)) {
        Finished(job.key, Error(500, why), false);
        return;
    }
    std::string failure;
    bool tooLarge = false;
    const bool read = ReadClip(
        request.number, width, height,
        [&](const Picture &picture) {
            if (frames == 1)
                MakeThumbnail(request.number, picture);
            bool added;
            if (request.motionJpeg) {
                std::vector<uint8_t> jpeg;
                added = formats::EncodeJpeg(picture, request.quality, &jpeg, &failure) &&
                        writer.AddCompressedFrame(jpeg.data(), jpeg.size(), &failure);
            } else {
                added = writer.AddFrame(picture.bgr.data(), &failure);
            }
            // Checked after each frame, so an oversized clip stops early instead of filling memory
            // to its end.
            if (added && avi.bytes.size() > limits.largestFile) {
                tooLarge = true;
                return false;
            }
            return added;
        },
        &frames, &why);
    // ReadClip reports success when the callback stops it, so an encoding or writing error shows
    // only in the failure text, and the size limit only in its flag.
    if (!read || !failure.empty() || tooLarge) {
        writer.Abandon();
        Finished(job.key,
                 tooLarge ? Error(507, what + "'s AVI file is larger than the " +
                                           std::to_string(limits.largestFile >> 20) +
                                           " MB the server makes in memory: quvira pull "
                                           "writes it")
                 : !read  ? Error(500, why)
                          : Error(500, failure),
                 false);
        return;
    }
    entry.frames = frames;
    if (frames == 0) {
        writer.Abandon();
        Finished(job.key, Error(500, what + ": the clip holds no frame"), false);
        return;
    }
    // The file has to be finished before its bytes are moved into the reply.
    if (!writer.Finish(&failure)) {
        Finished(job.key, Error(500, failure), false);
        return;
    }
    Finished(job.key, Body("video/x-msvideo", Share(std::move(avi.bytes))), true);
}

// Called with a key when a request waits for the thumbnail, and without one when a picture is at
// hand anyway. The given key is used as it stands, because its waiters are filed under the
// generation in force when they asked.
void Camera::MakeThumbnail(uint32_t number, const Picture &picture, const std::string &forKey) {
    FileRequest request;
    request.type = FileType::Thumbnail;
    request.number = number;
    const std::string key = forKey.empty() ? FileKey(generation.load(), request) : forKey;
    if (forKey.empty()) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (cacheIndex.count(key))
            return;
    }
    std::vector<uint8_t> jpeg;
    std::string error;
    // The whole quotient of the widths is the factor; for a picture narrower than the thumbnail
    // size it is 0 and is raised to 1, so nothing is enlarged.
    const Picture small = Smaller(picture, std::max(1u, picture.width / kLiveWidth[2]));
    if (!formats::EncodeJpeg(small, kThumbnailJpegQuality, &jpeg, &error)) {
        Finished(key, Error(500, error), false);
        return;
    }
    Finished(key, Body("image/jpeg", Share(std::move(jpeg))), true);
}

// Ends the work on a key: takes its waiters, caches the file if it may be kept, then answers. A
// thumbnail made in passing may have no waiters and is just cached.
void Camera::Finished(const std::string &key, const Reply &reply, bool keep) {
    std::vector<std::function<void(Reply)>> waiters;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        const auto found = waiting.find(key);
        if (found != waiting.end()) {
            waiters = std::move(found->second);
            waiting.erase(found);
        }
        // Kept while the pictures are those it was made of, and within the cache's bound: the
        // least recently used files go first.
        const bool current = key.rfind(std::to_string(generation.load()) + "/", 0) == 0;
        if (keep && current && reply.body && reply.body->size() <= limits.cacheBytes &&
            !cacheIndex.count(key)) {
            cache.emplace_front(key, reply.body);
            cacheIndex[key] = cache.begin();
            cacheBytes += reply.body->size();
            // The new file alone fits the bound and stands at the front, so the loop ends before
            // reaching it. With a bound of 100, 90 held and 30 added, older files go until at most
            // 100 remain.
            while (cacheBytes > limits.cacheBytes) {
                cacheBytes -= cache.back().second->size();
                cacheIndex.erase(cache.back().first);
                cache.pop_back();
            }
        }
    }
    // Called after the lock is released, so a waiter may ask for another file, which takes the
    // same mutex.
    for (auto &waiter : waiters)
        waiter(reply);
}

// Raises the generation and empties the cache under one lock, so Finished sees both or neither.
// The waiters stay: files already on their way still answer them, but their old keys keep those
// files out of the cache.
void Camera::Forget() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    generation.fetch_add(1);
    cache.clear();
    cacheIndex.clear();
    cacheBytes = 0;
    catalogue.reset();
}

} // namespace quvira::serve
