// SPDX-License-Identifier: MIT
// Loading the picture store of the simulated camera from a camera memory folder.
#include "sim/camera_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quvira::sim {

namespace {

// The camera reports a picture's size in three bytes.
constexpr uintmax_t kLargestPicture = 0xFFFFFF;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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
        *error = "camera memory file '" + name +
                 "' has a malformed name: it must end in .k and two lower-case hex digits";
    return std::nullopt;
}

bool ReadCameraFolder(const std::string &folder, std::vector<StoredPicture> *pictures,
                      std::string *error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::pair<std::string, uint8_t>> files;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        *error = "camera memory folder '" + folder + "' cannot be read: " + ec.message();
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
        files.emplace_back(name, *kind);
    }
    if (ec) {
        *error = "camera memory folder '" + folder + "' cannot be read: " + ec.message();
        return false;
    }
    // Byte order of the names: std::string compares bytes as unsigned char.
    std::sort(files.begin(), files.end());

    std::vector<StoredPicture> loaded;
    for (const auto &[name, kind] : files) {
        fs::path path = fs::path(folder) / name;
        std::string where = "camera memory file '" + path.string() + "'";
        if (!fs::is_regular_file(path, ec)) {
            *error = where + " is not a regular file";
            return false;
        }
        uintmax_t size = fs::file_size(path, ec);
        if (ec) {
            *error = where + " cannot be read: " + ec.message();
            return false;
        }
        if (size > kLargestPicture) {
            *error = where + " is larger than 16,777,215 bytes, the most a camera can report";
            return false;
        }
        StoredPicture picture{kind, std::vector<uint8_t>(size)};
        std::ifstream file(path, std::ios::binary);
        if (file && size)
            file.read(reinterpret_cast<char *>(picture.bytes.data()),
                      static_cast<std::streamsize>(size));
        if (!file || static_cast<uintmax_t>(file.gcount()) != size) {
            *error = where + " cannot be read";
            return false;
        }
        loaded.push_back(std::move(picture));
    }
    *pictures = std::move(loaded);
    return true;
}

} // namespace quvira::sim
