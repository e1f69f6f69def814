// SPDX-License-Identifier: MIT
// The simulated camera driver: device-control requests, vendor commands, live pictures, the
// picture store and its reads, and the faults a test can switch on.
#include "sim/sim_camera.h"

#include "decode/stored_format.h"
#include "driver/device_codes.h"
#include "sim/camera_folder.h"
#include "sim/picture_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace quvira::sim {

namespace {

// The library's registry key, where the other camera component reports a removal.
constexpr const char *kMainKey = "SOFTWARE\\VORNA\\KIRNOVA\\TAVREL9";
// Unplug stores this value as a DWORD in USB_ConnectOk.
constexpr uint8_t kUsbRemoved = 100;
// Status of a command the camera cannot carry out (an unknown picture or command).
constexpr uint8_t kStatusRefused = 0x00;

// The sizes are compared first because std::equal walks only the length of `a` and would run past
// the end of a shorter `b`. The casts to unsigned char matter too: std::tolower is undefined for a
// negative char.
bool SameIgnoringCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Puts the value together from bytes, lowest first, so the input needs no alignment and the host's
// byte order does not matter. Bytes 02 00 00 00 give 2, and four FF bytes give -1. The caller must
// have made sure that four bytes are there; Request does so through its size check.
int32_t ReadInt32(const void *input) {
    const auto *p = static_cast<const uint8_t *>(input);
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

} // namespace

// One picture of the store: held in memory, or a file of a camera memory folder that is read
// when the camera sends it, so that a folder of any size costs the memory of one picture.
struct StoreEntry {
    // Kept beside the picture so that CMD_PICTURE_INFO can answer for a folder's file without
    // reading it.
    uint8_t kind = 0;
    std::shared_ptr<const StoredPicture> picture; // null for a folder's file
    // Path shared by all entries of one LoadFolder call; null for a picture held in memory.
    std::shared_ptr<const std::string> folder;
    CameraFolderFile file;

    // `picture` must not be null. Its kind is copied before the pointer is moved away.
    static StoreEntry InMemory(std::shared_ptr<const StoredPicture> picture) {
        StoreEntry entry;
        entry.kind = picture->kind;
        entry.picture = std::move(picture);
        return entry;
    }
    // The picture's bytes now; null, reported through `report`, when its file cannot be read.
    std::shared_ptr<const StoredPicture>
    Load(const std::function<void(const std::string &)> &report) const {
        // Shares the stored picture instead of copying its bytes.
        if (picture)
            return picture;
        // A folder's file is read again on each call and not kept in the entry, so its bytes live
        // only as long as the caller holds the returned pointer.
        auto loaded = std::make_shared<StoredPicture>();
        std::string why;
        if (ReadCameraFolderFile(*folder, file, loaded.get(), &why))
            return loaded;
        // An empty function means silence, and calling one would throw std::bad_function_call.
        if (report)
            report("the simulated camera cannot send its picture: " + why);
        return nullptr;
    }
};

// Everything the camera knows, shared with its open handles so that a handle stays safe to use
// and to close even after the SimCamera object is gone.
struct SimCore {
    std::mutex mutex;
    std::vector<StoreEntry> store;
    std::function<void(const std::string &)> report = [](const std::string &line) {
        std::fprintf(stderr, "quvira: %s\n", line.c_str());
    };
    // The camera memory folder the store was loaded from, as listed then (empty for the demo
    // pictures), and what its last erase did.
    std::string folder;
    std::vector<CameraFolderFile> folderFiles;
    bool folderErased = false;
    FolderErase folderErase;
    std::string folderEraseError = "the camera has not erased a camera memory folder";
    SimFaults faults;
    bool unplugged = false;
    uint8_t dscStatus = 0;
    uint8_t dscLevel = 0xE6; // a nearly full level: 230 x 10 / 256 = 8 tenths
    int32_t resolutionIndex = -1;
    int32_t mode = -1;
    bool videoStarted = false;
    std::array<uint8_t, 20> properties{};
    uint32_t openHandles = 0;
    uint32_t liveFrame = 0;
    // Live pacing: one frame each `frameTime` (zero: unpaced); the next frame is ready at
    // `nextFrame`.
    uint32_t liveRate = 0;
    std::chrono::steady_clock::duration frameTime{};
    std::chrono::steady_clock::time_point nextFrame{};
    // The picture being read after CMD_PICTURE_READ: its bytes, then zero bytes up to the size
    // rounded up to 64, from `readPosition` on.
    std::shared_ptr<const StoredPicture> reading;
    uint32_t readPosition = 0;
    uint32_t readTotal = 0;

    // Live picture size; the index last set, or 640 x 480 for one the camera does not know.
    void LiveSize(uint32_t *width, uint32_t *height) const {
        const CameraSize &size =
            kCameraSizes[resolutionIndex == 1 || resolutionIndex == 2 ? resolutionIndex : 0];
        *width = size.width;
        *height = size.height;
    }

    bool Command(const uint8_t *block, uint8_t *reply, uint32_t outputSize,
                 uint32_t *bytesReturned);
    bool Read(uint8_t *buffer, uint32_t count, uint32_t *delivered);

    // Whether a read now delivers a live picture.
    bool DeliversLive() const { return mode == 0 && videoStarted && !faults.readFails; }
    // Takes the next live frame of a paced camera: when it is ready.
    std::chrono::steady_clock::time_point TakeLiveFrame() {
        const auto now = std::chrono::steady_clock::now();
        const auto ready = std::max(nextFrame, now);
        nextFrame = ready + frameTime;
        return ready;
    }
};

bool SimCore::Command(const uint8_t *block, uint8_t *reply, uint32_t outputSize,
                      uint32_t *bytesReturned) {
    uint8_t command = block[0];
    if (faults.failingRequest == IOCTL_CAM_COMMAND &&
        (faults.failingCommand == 0 || faults.failingCommand == command))
        return false;
    if (outputSize < kCommandSize)
        return false;
    uint8_t answer[kCommandSize] = {};
    uint32_t number = block[1] | uint32_t(block[2]) << 8;
    switch (command) {
    case CMD_ERASE_ALL:
        // A folder's pictures go with their files; a folder that changed since the camera read
        // it is refused whole.
        if (!folder.empty()) {
            folderEraseError.clear();
            folderErased =
                EraseLoadedCameraFolder(folder, folderFiles, &folderErase, &folderEraseError);
            if (!folderErased) {
                answer[0] = kStatusRefused;
                break;
            }
            folderFiles.clear();
        }
        store.clear();
        answer[0] = kStatusEraseAll;
        break;
    case CMD_DSC_MODE:
        answer[0] = kStatusDscMode;
        answer[1] = dscStatus;
        answer[2] = dscLevel;
        break;
    case CMD_PICTURE_COUNT: {
        auto count = static_cast<uint32_t>(std::min<size_t>(store.size(), 0xFFFF));
        answer[0] = 0x80 | CMD_PICTURE_COUNT;
        answer[1] = static_cast<uint8_t>(count);
        answer[2] = static_cast<uint8_t>(count >> 8);
        break;
    }
    case CMD_PICTURE_INFO:
        if (number >= 1 && number <= store.size()) {
            answer[0] = kStatusPictureInfo;
            answer[1] = store[number - 1].kind;
        } else {
            answer[0] = kStatusRefused;
        }
        break;
    case CMD_PICTURE_READ: {
        reading.reset();
        readPosition = readTotal = 0;
        std::shared_ptr<const StoredPicture> picture;
        if (number >= 1 && number <= store.size())
            picture = store[number - 1].Load(report);
        if (picture && picture->bytes.size() <= kMaxStoredPictureBytes) {
            reading = std::move(picture);
            auto size = static_cast<uint32_t>(reading->bytes.size());
            readTotal = static_cast<uint32_t>(RoundUpTo64(size));
            answer[0] = kStatusPictureRead;
            answer[1] = static_cast<uint8_t>(size);
            answer[2] = static_cast<uint8_t>(size >> 8);
            answer[3] = static_cast<uint8_t>(size >> 16);
        } else {
            answer[0] = kStatusRefused;
        }
        break;
    }
    default:
        answer[0] = kStatusRefused;
        break;
    }
    if (faults.wrongStatusCommand == command)
        answer[0] = faults.wrongStatus;
    std::memcpy(reply, answer, kCommandSize);
    *bytesReturned = faults.wrongLengthCommand == command ? faults.wrongLength : kCommandSize;
    return true;
}

// Delivers a live picture while video runs in mode 0, otherwise the next part of the selected
// picture. Having nothing to send is a success with 0 bytes; only the `readFails` fault returns
// false. The caller holds the mutex.
bool SimCore::Read(uint8_t *buffer, uint32_t count, uint32_t *delivered) {
    *delivered = 0;
    if (faults.readFails)
        return false;
    // Applies to live and stored pictures alike. With a limit of 0 the read succeeds and delivers
    // nothing.
    count = std::min(count, faults.maxReadBytes);
    if (mode == 0 && videoStarted) {
        // Each read is one whole live picture, bottom row first like the library's output; a
        // smaller read gets the first `count` bytes of it.
        uint32_t width, height;
        LiveSize(&width, &height);
        // The frame number advances with each live read, even a short one, so the part of a
        // picture that a short read leaves out is not delivered later.
        std::vector<uint8_t> scene = RenderTestScene(width, height, liveFrame++);
        uint32_t rowBytes = width * 3;
        uint32_t n = std::min(count, rowBytes * height);
        // Copies at most one row per pass, because rows that follow each other in the output lie
        // in reverse order in the scene. For 640 x 480 a row has 1920 bytes; a read of 2000 takes
        // 1920 from scene row 479 and then 80 from row 478.
        for (uint32_t done = 0; done < n;) {
            uint32_t row = done / rowBytes, column = done % rowBytes;
            uint32_t piece = std::min(rowBytes - column, n - done);
            std::memcpy(buffer + done, &scene[size_t(height - 1 - row) * rowBytes + column], piece);
            done += piece;
        }
        *delivered = n;
        return true;
    }
    if (!reading)
        return true; // nothing to send: the read delivers no bytes
    // Once everything has been sent this is 0, and further reads succeed with no bytes.
    uint32_t n = std::min(count, readTotal - readPosition);
    auto stored = static_cast<uint32_t>(reading->bytes.size());
    // Splits the piece into stored bytes and padding. With 1000 stored bytes, a total of 1024,
    // position 960 and a count of 64, 40 bytes come from the picture and 24 are zero. The
    // comparison keeps the subtraction from wrapping once the position is inside the padding.
    uint32_t fromStore = readPosition < stored ? std::min(n, stored - readPosition) : 0;
    if (fromStore)
        std::memcpy(buffer, reading->bytes.data() + readPosition, fromStore);
    std::memset(buffer + fromStore, 0, n - fromStore);
    readPosition += n;
    *delivered = n;
    return true;
}

// Holds the core by shared pointer because each open handle keeps a reference of its own.
struct SimCamera::Impl {
    std::shared_ptr<SimCore> core = std::make_shared<SimCore>();
};

// An open handle on the simulated driver.
class SimCamera::Handle : public platform::Device {
public:
    // Does not count the handle: Open has already done so under the lock, and the destructor takes
    // it off again.
    explicit Handle(std::shared_ptr<SimCore> core) : impl(std::move(core)) {}
    ~Handle() override {
        // The guard ends with the destructor's body, before the member `impl` is released, so the
        // mutex is unlocked by the time the last reference may destroy it.
        std::lock_guard lock(impl->mutex);
        --impl->openHandles;
    }

    // The byte count is reported as 0 on failure, whatever Request had written by then.
    bool Control(uint32_t code, const void *input, uint32_t inputSize, void *output,
                 uint32_t outputSize, uint32_t *bytesReturned) override {
        uint32_t returned = 0;
        bool ok = Handle::Request(code, input, inputSize, output, outputSize, &returned);
        if (bytesReturned)
            *bytesReturned = ok ? returned : 0;
        return ok;
    }

    bool Read(void *buffer, uint32_t count, uint32_t *delivered) override {
        uint32_t got = 0;
        bool ok = false;
        if (buffer || count == 0) {
            std::unique_lock lock(impl->mutex);
            // A paced live picture is waited for without the lock, so that the camera answers
            // requests (and an unplug) meanwhile.
            if (!impl->unplugged && impl->DeliversLive() && impl->liveRate) {
                const auto ready = impl->TakeLiveFrame();
                lock.unlock();
                // One sleep may end a little early where the system's sleep counts in its own
                // ticks (Windows' milliseconds): the frame is not ready before its time.
                while (std::chrono::steady_clock::now() < ready)
                    std::this_thread::sleep_until(ready);
                lock.lock();
            }
            ok = !impl->unplugged && impl->Read(static_cast<uint8_t *>(buffer), count, &got);
        }
        if (delivered)
            *delivered = got;
        return ok;
    }

private:
    // Checks run from the general to the particular: pointers, removal, injected fault, input
    // size, and only then the request itself. A request that fails one of them has changed
    // nothing.
    bool Request(uint32_t code, const void *input, uint32_t inputSize, void *output,
                 uint32_t outputSize, uint32_t *returned) {
        if (inputSize && !input)
            return false;
        if (outputSize && !output)
            return false;
        std::lock_guard lock(impl->mutex);
        if (impl->unplugged)
            return false;
        // Vendor commands are left to Command, which can limit the fault to one of them.
        if (code == impl->faults.failingRequest && code != IOCTL_CAM_COMMAND)
            return false;
        // Each request takes an input of exactly its size.
        uint32_t expected;
        // A first pass only finds the expected size, so that the second can read its input without
        // further checks. A new request code needs a case in both switches.
        switch (code) {
        case IOCTL_CAM_STOP:
        case IOCTL_CAM_START_VIDEO:
            expected = 0;
            break;
        case IOCTL_CAM_COMMAND:
            expected = kCommandSize;
            break;
        case IOCTL_CAM_SET_PROPERTIES:
            expected = kPropertyRequestSize;
            break;
        case IOCTL_CAM_SET_RESOLUTION:
        case IOCTL_CAM_SET_MODE:
        case IOCTL_CAM_SETUP_4:
        case IOCTL_CAM_SETUP_5:
        case IOCTL_CAM_SETUP_12:
            expected = 4;
            break;
        default:
            return false; // not a request of this driver
        }
        if (inputSize != expected)
            return false;
        switch (code) {
        case IOCTL_CAM_SET_RESOLUTION:
            // Stored as given, even when no such size exists; LiveSize falls back to the first
            // size, while ResolutionIndex still returns the raw value.
            impl->resolutionIndex = ReadInt32(input);
            return true;
        case IOCTL_CAM_STOP:
            impl->videoStarted = false;
            return true;
        case IOCTL_CAM_START_VIDEO:
            impl->videoStarted = true;
            return true;
        case IOCTL_CAM_SET_MODE:
            impl->mode = ReadInt32(input);
            // A mode change ends the video, so live pictures need IOCTL_CAM_SET_MODE with 0 first
            // and IOCTL_CAM_START_VIDEO after it.
            impl->videoStarted = false;
            return true;
        // Accepted without effect once the input size is right.
        case IOCTL_CAM_SETUP_4:
        case IOCTL_CAM_SETUP_5:
        case IOCTL_CAM_SETUP_12:
            return true;
        case IOCTL_CAM_SET_PROPERTIES:
            // Checked before the copy so that a failed request leaves the last properties as they
            // were.
            if (outputSize < kPropertyRequestSize)
                return false;
            // kPropertyRequestSize must not exceed the 20 bytes of `properties`.
            std::memcpy(impl->properties.data(), input, kPropertyRequestSize);
            std::memcpy(output, input, kPropertyRequestSize);
            *returned = kPropertyRequestSize;
            return true;
        case IOCTL_CAM_COMMAND:
            return impl->Command(static_cast<const uint8_t *>(input),
                                 static_cast<uint8_t *>(output), outputSize, returned);
        }
        return false;
    }

    std::shared_ptr<SimCore> impl;
};

SimCamera::SimCamera() : impl(std::make_unique<Impl>()) {}
SimCamera::~SimCamera() = default;

std::unique_ptr<platform::Device> SimCamera::Open(const std::string &path) {
    if (!SameIgnoringCase(path, kDevicePath))
        return nullptr;
    SimCore &core = *impl->core;
    std::lock_guard lock(core.mutex);
    // Tested under the same lock that counts the handle, so a removal cannot slip in between.
    if (core.faults.absent || core.unplugged)
        return nullptr;
    ++core.openHandles;
    return std::make_unique<Handle>(impl->core);
}

// Leaves `folder` alone: a picture added to a folder camera joins the folder's pictures and goes
// with them when an erase succeeds.
void SimCamera::AddPicture(StoredPicture picture) {
    auto stored = std::make_shared<const StoredPicture>(std::move(picture));
    std::lock_guard lock(impl->core->mutex);
    impl->core->store.push_back(StoreEntry::InMemory(std::move(stored)));
}

void SimCamera::ClearPictures() {
    std::lock_guard lock(impl->core->mutex);
    impl->core->store.clear();
    // Cuts the tie to the folder, so that a later CMD_ERASE_ALL empties the store without touching
    // files.
    impl->core->folder.clear();
    impl->core->folderFiles.clear();
}

// Returns full copies and, for a folder camera, reads every file while holding the lock, so
// requests on open handles wait meanwhile.
std::vector<StoredPicture> SimCamera::Pictures() const {
    std::lock_guard lock(impl->core->mutex);
    std::vector<StoredPicture> pictures;
    for (const StoreEntry &entry : impl->core->store) {
        const auto picture = entry.Load(impl->core->report);
        // A file that cannot be read still gets an entry, with its kind and no bytes, so positions
        // match the camera's picture numbers less one.
        pictures.push_back(picture ? *picture : StoredPicture{entry.kind, {}});
    }
    return pictures;
}

namespace {

// The demo camera's store: stills of every size, raw and compressed, then one short clip.
std::vector<std::shared_ptr<const StoredPicture>> MakeDemoPictures() {
    std::vector<std::shared_ptr<const StoredPicture>> pictures;
    // A scene that yields no picture is left out, so the store holds no empty entries.
    auto add = [&pictures](std::optional<StoredPicture> picture) {
        if (picture)
            pictures.push_back(std::make_shared<const StoredPicture>(std::move(*picture)));
    };
    uint32_t frame = 0;
    for (const CameraSize &size : kCameraSizes) {
        // The frame number grows by 5 before each still: 5 and 10 for the first size, 15 and 20
        // for the second, so no two stills share one.
        add(SceneStill(size.width, size.height, frame += 5, false));
        add(SceneStill(size.width, size.height, frame += 5, true));
    }
    add(SceneClip(160, 120, 0, 6, true));
    return pictures;
}

} // namespace

void SimCamera::LoadDemo() {
    // Built once per process: every demo camera shares the same immutable pictures.
    static const std::vector<std::shared_ptr<const StoredPicture>> demo = MakeDemoPictures();
    std::lock_guard lock(impl->core->mutex);
    impl->core->store.clear();
    // Without this, erasing the demo pictures would go on to delete the files of a folder loaded
    // earlier.
    impl->core->folder.clear();
    impl->core->folderFiles.clear();
    for (const auto &picture : demo)
        impl->core->store.push_back(StoreEntry::InMemory(picture));
}

// Lists the folder and builds the new store before taking the lock, so a failure leaves the camera
// with its earlier pictures and running requests do not wait for the disk.
bool SimCamera::LoadFolder(const std::string &folder, std::string *error) {
    std::vector<CameraFolderFile> files;
    std::string message;
    if (!ListCameraFolder(folder, &files, &message)) {
        if (error)
            *error = message;
        return false;
    }
    const auto shared = std::make_shared<const std::string>(folder);
    std::vector<StoreEntry> store(files.size());
    // `picture` stays null in these entries, which is what makes Load go to the file.
    for (size_t i = 0; i < files.size(); ++i) {
        store[i].kind = files[i].kind;
        store[i].folder = shared;
        store[i].file = files[i];
    }
    std::lock_guard lock(impl->core->mutex);
    impl->core->store = std::move(store);
    impl->core->folder = folder;
    impl->core->folderFiles = std::move(files);
    return true;
}

// Both pointers must be valid, as they are written without a check.
bool SimCamera::LastFolderErase(FolderErase *result, std::string *error) const {
    std::lock_guard lock(impl->core->mutex);
    *result = impl->core->folderErase;
    *error = impl->core->folderEraseError;
    return impl->core->folderErased;
}

void SimCamera::SetDscStatus(uint8_t statusByte, uint8_t levelByte) {
    std::lock_guard lock(impl->core->mutex);
    impl->core->dscStatus = statusByte;
    impl->core->dscLevel = levelByte;
}

// Replaces the whole set, so a fault not named in `faults` is switched off. Handles already open
// see the change at their next request. A removal by Unplug is separate and stays.
void SimCamera::SetFaults(const SimFaults &faults) {
    std::lock_guard lock(impl->core->mutex);
    impl->core->faults = faults;
}

void SimCamera::SetReport(std::function<void(const std::string &)> report) {
    std::lock_guard lock(impl->core->mutex);
    impl->core->report = std::move(report);
}

void SimCamera::SetLiveRate(uint32_t framesPerSecond) {
    std::lock_guard lock(impl->core->mutex);
    SimCore &core = *impl->core;
    core.liveRate = std::min(framesPerSecond, kMaxLiveFramesPerSecond);
    core.frameTime = core.liveRate
                         ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::seconds(1)) /
                               core.liveRate
                         : std::chrono::steady_clock::duration{};
    core.nextFrame = {};
}

uint32_t SimCamera::LiveRate() const {
    std::lock_guard lock(impl->core->mutex);
    return impl->core->liveRate;
}

SimFaults SimCamera::Faults() const {
    std::lock_guard lock(impl->core->mutex);
    return impl->core->faults;
}

int32_t SimCamera::ResolutionIndex() const {
    std::lock_guard lock(impl->core->mutex);
    return impl->core->resolutionIndex;
}

int32_t SimCamera::Mode() const {
    std::lock_guard lock(impl->core->mutex);
    return impl->core->mode;
}

// Also false after a mode change, which clears the flag just as a stop does.
bool SimCamera::VideoStarted() const {
    std::lock_guard lock(impl->core->mutex);
    return impl->core->videoStarted;
}

std::array<uint8_t, 20> SimCamera::Properties() const {
    std::lock_guard lock(impl->core->mutex);
    return impl->core->properties;
}

uint32_t SimCamera::OpenHandles() const {
    std::lock_guard lock(impl->core->mutex);
    return impl->core->openHandles;
}

void SimCamera::Unplug(platform::Registry &registry) {
    {
        std::lock_guard lock(impl->core->mutex);
        // Nothing sets this back, so a removed camera stays removed for the life of the object.
        // The inner block releases the lock before the registry is called.
        impl->core->unplugged = true;
    }
    if (auto key = registry.CreateKey(kMainKey))
        key->SetDword("USB_ConnectOk", kUsbRemoved);
}

bool LoadDevice(SimCamera &camera, const std::string &device, std::string *error) {
    if (device == "sim") {
        camera.LoadDemo();
        return true;
    }
    // The length test refuses a bare "sim:" with no folder, which then gets the error below.
    // "sim:pics" loads the folder "pics".
    if (device.rfind("sim:", 0) == 0 && device.size() > 4)
        return camera.LoadFolder(device.substr(4), error);
    if (error)
        *error = "unknown device '" + device + "': use sim or sim:FOLDER";
    return false;
}

} // namespace quvira::sim
