// SPDX-License-Identifier: MIT
// Loading the picture store of the simulated camera from a camera memory folder, and erasing the
// folder's pictures when the camera erases its memory.
#include "sim/camera_folder.h"

#include "decode/stored_format.h"
#include "text/names.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace quvira::sim {

namespace fs = std::filesystem;

namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads the whole regular file `path`, expected to hold `size` bytes. False with the system's
// reason, or when the file's size is not `size` (it changed since it was listed).
bool ReadFileBytes(const fs::path &path, uintmax_t size, std::vector<uint8_t> *bytes,
                   std::string *why) {
    std::FILE *file = std::fopen(path.string().c_str(), "rb");
    if (!file) {
        *why = std::strerror(errno);
        return false;
    }
    bytes->assign(size_t(size), 0);
    const size_t got = size ? std::fread(bytes->data(), 1, bytes->size(), file) : 0;
    const int readError = std::ferror(file) ? errno : 0;
    // One more byte tells a file that grew since.
    const bool longer = std::fgetc(file) != EOF;
    std::fclose(file);
    if (readError) {
        *why = std::strerror(readError);
        return false;
    }
    if (got != bytes->size() || longer) {
        *why = "it changed size since the folder was read";
        return false;
    }
    return true;
}

// A 64-bit FNV-1a fingerprint of the file `path` and its size, read a piece at a time. False with
// the system's reason.
bool FingerprintFile(const fs::path &path, uint64_t *fingerprint, uintmax_t *size,
                     std::string *why) {
    std::FILE *file = std::fopen(path.string().c_str(), "rb");
    if (!file) {
        *why = std::strerror(errno);
        return false;
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    uintmax_t total = 0;
    std::vector<uint8_t> chunk(1 << 16);
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        for (size_t i = 0; i < got; ++i)
            hash = (hash ^ chunk[i]) * 0x100000001b3ull;
        total += got;
    }
    const int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (readError) {
        *why = std::strerror(readError);
        return false;
    }
    // Never 0, which stands for "none".
    *fingerprint = hash ? hash : 1;
    *size = total;
    return true;
}

// Windows keeps a file that another process is removing in its folder until that process closes
// it, and opening it meanwhile fails; and it removes no file that another process holds open (C's
// fopen shares deletion with none). Both last moments while another erase of the same folder, or
// a camera reading it, is at work, so there a failed open or removal is tried again, 10 ms apart,
// for up to two seconds, until it succeeds or the file is gone. Elsewhere neither happens.
#ifdef _WIN32
constexpr int kTries = 200;
#else
constexpr int kTries = 1;
#endif

bool IsGone(const fs::path &path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Runs `attempt` until it returns true, the file `path` is gone or the tries run out.
template <class Attempt> bool TryWhileThere(const fs::path &path, Attempt attempt) {
    for (int tries = 1;; ++tries) {
        if (attempt())
            return true;
        if (tries >= kTries || IsGone(path))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

enum class Removal { kRemoved, kGone, kFailed };

// Removes the file `path`; kGone when another run removed it first, kFailed with the reason in
// `ec`.
Removal RemoveFile(const fs::path &path, std::error_code *ec) {
    bool gone = false;
    const bool removed = TryWhileThere(path, [&] {
        ec->clear();
        const bool done = fs::remove(path, *ec) && !*ec;
        gone = !done && !*ec; // not there, said without an error
        return done || gone;
    });
    if (removed)
        return gone ? Removal::kGone : Removal::kRemoved;
    // Some systems report a file removed in the meantime as an error of its own.
    if (IsGone(path)) {
        ec->clear();
        return Removal::kGone;
    }
    return Removal::kFailed;
}

} // namespace

std::optional<uint8_t> KindFromFileName(const std::string &name, std::string *error) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (ext.size() == 3 && ext[0] == 'k' && IsLowerHex(ext[1]) && IsLowerHex(ext[2]))
        return static_cast<uint8_t>(std::stoi(ext.substr(1), nullptr, 16));
    bool looksLikeKind = (ext.size() == 2 || ext.size() == 3) && (ext[0] == 'k' || ext[0] == 'K') &&
                         std::all_of(ext.begin() + 1, ext.end(), IsAlnum);
    if (looksLikeKind && error)
        *error = "camera memory file " + text::QuotedName(name) +
                 " has a malformed name: it must end in .k and two lower-case hex digits";
    return std::nullopt;
}

bool ListCameraFolder(const std::string &folder, std::vector<CameraFolderFile> *files,
                      std::string *error, bool fingerprints) {
    std::error_code ec;
    std::vector<std::pair<std::string, uint8_t>> names;
    const std::string folderName = "camera memory folder " + text::QuotedName(folder);
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // Say why in words a user can act on: missing, a file, a link to nothing, or the
        // system's reason (such as no permission) for a real folder.
        const std::string why = text::WhyNotRegularFile(folder);
        std::string reason;
        if (why.empty())
            reason = "it is a file, not a folder";
        else if (why.find("a folder") != std::string::npos)
            reason = ec.message();
        else
            reason = "it " + why;
        *error = folderName + " cannot be read: " + reason;
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string nameError;
        auto kind = KindFromFileName(name, &nameError);
        if (!nameError.empty()) {
            *error = nameError;
            return false;
        }
        if (!kind)
            continue;
        names.emplace_back(name, *kind);
    }
    if (ec) {
        *error = folderName + " cannot be read: " + ec.message();
        return false;
    }
    // Byte order of the names: std::string compares bytes as unsigned char.
    std::sort(names.begin(), names.end());

    std::vector<CameraFolderFile> listed;
    listed.reserve(names.size());
    for (const auto &[name, kind] : names) {
        const fs::path path = fs::path(folder) / name;
        const std::string where = "camera memory file " + text::QuotedName(path.string());
        // A file removed since the folder was read (another erase of it) is simply not there.
        const std::string notRegular = text::WhyNotRegularFile(path.string());
        if (notRegular == "does not exist")
            continue;
        if (!notRegular.empty()) {
            *error = where + " " + notRegular + ", not a picture file";
            return false;
        }
        uintmax_t size = fs::file_size(path, ec);
        if (ec == std::errc::no_such_file_or_directory)
            continue;
        if (ec) {
            *error = where + " cannot be read: " + ec.message();
            return false;
        }
        CameraFolderFile file{name, kind, 0, 0};
        std::string why;
        if (fingerprints && !TryWhileThere(path, [&] {
                return FingerprintFile(path, &file.fingerprint, &size, &why);
            })) {
            if (IsGone(path))
                continue;
            *error = where + " cannot be read: " + why;
            return false;
        }
        if (size > kMaxStoredPictureBytes) {
            *error = where + " is larger than 16,777,215 bytes, the most a camera can report";
            return false;
        }
        file.size = uint32_t(size);
        listed.push_back(std::move(file));
    }
    *files = std::move(listed);
    return true;
}

bool ReadCameraFolderFile(const std::string &folder, const CameraFolderFile &file,
                          StoredPicture *picture, std::string *error) {
    const fs::path path = fs::path(folder) / file.name;
    const std::string where = "camera memory file " + text::QuotedName(path.string());
    const std::string notRegular = text::WhyNotRegularFile(path.string());
    if (!notRegular.empty()) {
        *error = where + " " + notRegular + ", not a picture file";
        return false;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        *error = where + " cannot be read: " + ec.message();
        return false;
    }
    if (size > kMaxStoredPictureBytes) {
        *error = where + " is larger than 16,777,215 bytes, the most a camera can report";
        return false;
    }
    std::string why;
    picture->kind = file.kind;
    if (!ReadFileBytes(path, size, &picture->bytes, &why)) {
        *error = where + " cannot be read: " + why;
        return false;
    }
    return true;
}

bool ReadCameraFolder(const std::string &folder, std::vector<StoredPicture> *pictures,
                      std::string *error) {
    std::vector<CameraFolderFile> files;
    if (!ListCameraFolder(folder, &files, error))
        return false;
    std::vector<StoredPicture> read(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        if (!ReadCameraFolderFile(folder, files[i], &read[i], error))
            return false;
    *pictures = std::move(read);
    return true;
}

bool EraseCameraFolderFiles(const std::string &folder, const std::vector<CameraFolderFile> &held,
                            FolderErase *result, std::string *error) {
    *result = FolderErase{};
    for (const CameraFolderFile &file : held) {
        const fs::path path = fs::path(folder) / file.name;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) {
            ++result->gone;
            continue;
        }
        // Removed only while it is the very picture the camera holds: a regular file with the
        // same bytes. Anything else in its place is a new picture.
        uint64_t fingerprint = 0;
        uintmax_t size = 0;
        std::string why;
        const bool same =
            text::WhyNotRegularFile(path.string()).empty() &&
            TryWhileThere(path, [&] { return FingerprintFile(path, &fingerprint, &size, &why); }) &&
            size == file.size && fingerprint == file.fingerprint;
        if (!same) {
            if (IsGone(path))
                ++result->gone; // removed while it was looked at
            else
                result->kept.push_back(file.name);
            continue;
        }
        switch (RemoveFile(path, &ec)) {
        case Removal::kRemoved:
            ++result->removed;
            break;
        case Removal::kGone:
            ++result->gone; // removed in the meantime
            break;
        case Removal::kFailed:
            *error = "cannot remove " + text::QuotedName(path.string()) + ": " + ec.message();
            return false;
        }
    }
    return true;
}

bool EraseLoadedCameraFolder(const std::string &folder, const std::vector<CameraFolderFile> &loaded,
                             FolderErase *result, std::string *error) {
    *result = FolderErase{};
    std::vector<CameraFolderFile> held;
    if (!ListCameraFolder(folder, &held, error, true)) {
        *error += "; nothing erased";
        return false;
    }
    // Every file there now must be one the camera loaded, unchanged in name, kind and size;
    // files that went in between change nothing, the camera erases them with the rest.
    bool same = true;
    size_t at = 0;
    for (const CameraFolderFile &file : held) {
        while (at < loaded.size() && loaded[at].name < file.name)
            ++at;
        same = same && at < loaded.size() && loaded[at].name == file.name &&
               loaded[at].kind == file.kind && loaded[at].size == file.size;
    }
    if (!same) {
        *error = "camera memory folder " + text::QuotedName(folder) +
                 " changed while the camera read it; nothing erased: run erase again";
        return false;
    }
    const bool ok = EraseCameraFolderFiles(folder, held, result, error);
    result->gone += loaded.size() - held.size();
    return ok;
}

} // namespace quvira::sim
