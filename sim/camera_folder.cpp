// SPDX-License-Identifier: MIT
// Loading the picture store of the simulated camera from a camera memory folder, and erasing the
// folder's pictures when the camera erases its memory.
#include "sim/camera_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quvira::sim {

namespace fs = std::filesystem;

namespace {

// The camera reports a picture's size in three bytes.
constexpr uintmax_t kLargestPicture = 0xFFFFFF;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads the whole regular file `path` of `size` bytes. False with the system's reason.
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
    // One more byte tells a file that grew while it was read.
    const bool longer = std::fgetc(file) != EOF;
    std::fclose(file);
    if (readError) {
        *why = std::strerror(readError);
        return false;
    }
    if (got != bytes->size() || longer) {
        *why = "it changed size while it was read";
        return false;
    }
    return true;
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
        *error = "camera memory file " + QuotedName(name) +
                 " has a malformed name: it must end in .k and two lower-case hex digits";
    return std::nullopt;
}

std::string QuotedName(const std::string &name) {
    std::string out = "'";
    auto hex = [&out](unsigned char byte) {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02x", byte);
        out += text;
    };
    for (size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0x1b:
                out += "\\e";
                break;
            case '\'':
                out += "\\'";
                break;
#ifndef _WIN32
            // On Windows the backslash is the folder separator and stays as it is: its file
            // names cannot hold the control characters an escape would stand for.
            case '\\':
                out += "\\\\";
                break;
#endif
            default:
                if (byte < 0x20 || byte == 0x7f)
                    hex(byte);
                else
                    out += char(byte);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is kept as it is, so names in any script read normally;
        // the C1 controls U+0080 to U+009F (which terminals act on) and stray bytes are escaped.
        const size_t length = byte >= 0xF0 && byte <= 0xF4  ? 4
                              : byte >= 0xE0                ? 3
                              : byte >= 0xC2 && byte < 0xE0 ? 2
                                                            : 0;
        bool valid = length != 0 && i + length <= name.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        const bool c1 =
            valid && length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (!valid || c1) {
            hex(byte);
            ++i;
            continue;
        }
        out.append(name, i, length);
        i += length;
    }
    return out + "'";
}

std::string WhyNotRegularFile(const std::string &path) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (ec || link.type() == fs::file_type::not_found)
        return "does not exist";
    std::string prefix;
    fs::file_status target = link;
    if (link.type() == fs::file_type::symlink) {
        target = fs::status(path, ec);
        if (ec && ec == std::errc::too_many_symbolic_link_levels)
            return "is a symbolic link loop (it leads back to itself)";
        if (target.type() == fs::file_type::not_found) {
            std::error_code readError;
            const fs::path to = fs::read_symlink(path, readError);
            return "is a dangling symbolic link" +
                   (readError ? std::string()
                              : " to " + QuotedName(to.string()) + ", which does not exist");
        }
        if (ec)
            return "is a symbolic link that cannot be followed: " + ec.message();
        prefix = "is a symbolic link to ";
    } else {
        prefix = "is ";
    }
    switch (target.type()) {
    case fs::file_type::regular:
        return "";
    case fs::file_type::directory:
        return prefix + "a folder";
    case fs::file_type::fifo:
        return prefix + "a FIFO (named pipe)";
    case fs::file_type::socket:
        return prefix + "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return prefix + "a device";
    default:
        return prefix + "not a regular file";
    }
}

bool ReadCameraFolderFiles(const std::string &folder, std::vector<CameraFolderFile> *files,
                           std::string *error) {
    std::error_code ec;
    std::vector<std::pair<std::string, uint8_t>> names;
    const std::string folderName = "camera memory folder " + QuotedName(folder);
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // Say why in words a user can act on: missing, a file, a link to nothing, or the
        // system's reason (such as no permission) for a real folder.
        const std::string why = WhyNotRegularFile(folder);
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

    std::vector<CameraFolderFile> loaded;
    for (const auto &[name, kind] : names) {
        const fs::path path = fs::path(folder) / name;
        const std::string where = "camera memory file " + QuotedName(path.string());
        const std::string notRegular = WhyNotRegularFile(path.string());
        if (!notRegular.empty()) {
            *error = where + " " + notRegular + ", not a picture file";
            return false;
        }
        const uintmax_t size = fs::file_size(path, ec);
        if (ec) {
            *error = where + " cannot be read: " + ec.message();
            return false;
        }
        if (size > kLargestPicture) {
            *error = where + " is larger than 16,777,215 bytes, the most a camera can report";
            return false;
        }
        CameraFolderFile file{name, {kind, {}}};
        std::string why;
        if (!ReadFileBytes(path, size, &file.picture.bytes, &why)) {
            *error = where + " cannot be read: " + why;
            return false;
        }
        loaded.push_back(std::move(file));
    }
    *files = std::move(loaded);
    return true;
}

bool ReadCameraFolder(const std::string &folder, std::vector<StoredPicture> *pictures,
                      std::string *error) {
    std::vector<CameraFolderFile> files;
    if (!ReadCameraFolderFiles(folder, &files, error))
        return false;
    pictures->clear();
    for (CameraFolderFile &file : files)
        pictures->push_back(std::move(file.picture));
    return true;
}

bool EraseCameraFolderFiles(const std::string &folder, const std::vector<CameraFolderFile> &held,
                            size_t *removed, std::vector<std::string> *kept, std::string *error) {
    *removed = 0;
    kept->clear();
    for (const CameraFolderFile &file : held) {
        const fs::path path = fs::path(folder) / file.name;
        // Removed only while it is the very picture the camera holds: same kind of file, same
        // bytes. A file that is no longer a regular file, or holds other bytes, is a new picture.
        std::error_code ec;
        std::vector<uint8_t> now;
        std::string why;
        const bool same = WhyNotRegularFile(path.string()).empty() &&
                          fs::file_size(path, ec) == file.picture.bytes.size() && !ec &&
                          ReadFileBytes(path, file.picture.bytes.size(), &now, &why) &&
                          now == file.picture.bytes;
        if (!same) {
            kept->push_back(file.name);
            continue;
        }
        if (!fs::remove(path, ec) || ec) {
            if (!ec) {
                kept->push_back(file.name); // gone in the meantime
                continue;
            }
            *error = "cannot remove " + QuotedName(path.string()) + ": " + ec.message();
            return false;
        }
        ++*removed;
    }
    return true;
}

} // namespace quvira::sim
