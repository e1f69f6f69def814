// SPDX-License-Identifier: MIT
// Quoting names for one-line messages, and saying what a path that is not a regular file is.
#include "text/names.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quvira::text {

namespace fs = std::filesystem;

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

} // namespace quvira::text
