// SPDX-License-Identifier: MIT
// The server's rules for requests: access, routes and query values.
#include "serve/requests.h"

#include <cctype>
#include <string>
#include <random>
#include <utility>
#include <vector>

namespace quvira::serve {

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

Decision Refuse(int status, std::string message) {
    Decision decision;
    decision.status = status;
    decision.message = std::move(message);
    return decision;
}

// The host name of a Host field ("localhost:8080", "[::1]:8080"), lower-case, without its port.
std::string HostName(const std::string &host) {
    std::string name = host;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        name = close == std::string::npos ? name : name.substr(1, close - 1);
    } else if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
        name = name.substr(0, colon);
    }
    for (char &c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Whether `name` is an IPv4 address of the loopback network written out, 127.0.0.1 to
// 127.255.255.255: four numbers of at most three digits, each up to 255. A name that only starts
// with "127." ("127.attacker.example") is an outside name that may resolve to this computer.
bool LoopbackAddressText(const std::string &name) {
    std::vector<std::string> parts(1);
    for (const char c : name) {
        if (c == '.')
            parts.emplace_back();
        else if (std::isdigit(static_cast<unsigned char>(c)) && parts.back().size() < 3)
            parts.back() += c;
        else
            return false;
    }
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const std::string &part : parts)
        if (part.empty() || std::stoi(part) > 255)
            return false;
    return true;
}

bool LoopbackName(const std::string &name) {
    return name == "localhost" || name == "::1" || LoopbackAddressText(name) ||
           (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0);
}

// A whole number from `low` to `high` without sign, leading zeros or anything else.
bool WholeNumber(const std::string &text, uint32_t low, uint32_t high, uint32_t *value) {
    if (text.empty() || text.size() > 9 || text[0] == '0')
        return false;
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + uint32_t(c - '0');
    }
    if (number < low || number > high)
        return false;
    *value = number;
    return true;
}

bool SplitQuery(const std::string &text, Query *query) {
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        size_t end = text.find('&', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        const size_t equals = item.find('=');
        if (item.empty() || equals == std::string::npos)
            return false;
        query->emplace_back(item.substr(0, equals), item.substr(equals + 1));
        at = end + 1;
    }
    return true;
}

// The cookie `name`'s value in a Cookie field, or empty.
std::string CookieValue(const std::string &cookies, const std::string &name) {
    size_t at = 0;
    while (at < cookies.size()) {
        size_t end = cookies.find(';', at);
        if (end == std::string::npos)
            end = cookies.size();
        std::string item = cookies.substr(at, end - at);
        const size_t start = item.find_first_not_of(' ');
        item = start == std::string::npos ? "" : item.substr(start);
        if (item.rfind(name + "=", 0) == 0)
            return item.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

struct Parsed {
    Route route = Route::Page;
    FileRequest file;
    std::vector<std::string> parameters; // the query parameters the route takes
    const char *methods = "GET, HEAD";
};

// "/pictures/12.png" and the like: false when the path names nothing the server has, with a
// status and message when it is malformed.
bool ParsePicturePath(const std::string &rest, Parsed *parsed, Decision *refusal) {
    // rest: "12.png", "12/thumb.jpg", "12/frames/3.png"
    const size_t slash = rest.find('/');
    const size_t dot = rest.find('.');
    const size_t end = std::min(slash, dot);
    const std::string number = rest.substr(0, end);
    if (end == std::string::npos) {
        *refusal = Refuse(404, "a picture's files are /pictures/N.png, .jpg, .bmp or .avi");
        return false;
    }
    FileRequest &file = parsed->file;
    if (!WholeNumber(number, 1, 999999999, &file.number)) {
        *refusal = Refuse(400, "'" + number + "' is not a picture number (a whole number from 1)");
        return false;
    }
    const std::string tail = rest.substr(end);
    const auto format = [](const std::string &extension, formats::PictureFormat *out) {
        if (extension == "png")
            *out = formats::PictureFormat::Png;
        else if (extension == "jpg")
            *out = formats::PictureFormat::Jpeg;
        else if (extension == "bmp")
            *out = formats::PictureFormat::Bmp;
        else
            return false;
        return true;
    };
    if (tail == ".avi") {
        file.type = FileType::Avi;
        parsed->parameters = {"format", "quality", "fps"};
        return true;
    }
    if (tail == "/thumb.jpg") {
        file.type = FileType::Thumbnail;
        return true;
    }
    if (tail.size() > 1 && tail[0] == '.' && format(tail.substr(1), &file.format)) {
        file.type = FileType::Picture;
        if (file.format == formats::PictureFormat::Jpeg)
            parsed->parameters = {"quality"};
        return true;
    }
    if (tail.rfind("/frames/", 0) == 0) {
        const std::string name = tail.substr(8);
        const size_t frameDot = name.find('.');
        const std::string frame = name.substr(0, frameDot);
        if (frameDot == std::string::npos || !format(name.substr(frameDot + 1), &file.format)) {
            *refusal = Refuse(404, "a clip's frames are /pictures/N/frames/K.png, .jpg or .bmp");
            return false;
        }
        if (!WholeNumber(frame, 1, 999999999, &file.frame)) {
            *refusal = Refuse(400, "'" + frame + "' is not a frame number (a whole number from 1)");
            return false;
        }
        file.type = FileType::Frame;
        if (file.format == formats::PictureFormat::Jpeg)
            parsed->parameters = {"quality"};
        return true;
    }
    *refusal = Refuse(404, "a picture's files are /pictures/N.png, .jpg, .bmp or .avi, "
                           "/pictures/N/thumb.jpg and a clip's /pictures/N/frames/K.png");
    return false;
}

bool ParsePath(const std::string &path, Parsed *parsed, Decision *refusal) {
    if (path == "/") {
        parsed->route = Route::Page;
    } else if (path == "/stream.mjpg") {
        parsed->route = Route::Stream;
        parsed->parameters = {"size", "fps"};
    } else if (path == "/snapshot.jpg") {
        parsed->route = Route::Snapshot;
        parsed->parameters = {"size"};
    } else if (path == "/api/pictures") {
        parsed->route = Route::List;
    } else if (path == "/api/state") {
        parsed->route = Route::State;
    } else if (path == "/api/erase") {
        parsed->route = Route::Erase;
        parsed->methods = "POST";
    } else if (path.rfind("/pictures/", 0) == 0) {
        parsed->route = Route::File;
        return ParsePicturePath(path.substr(10), parsed, refusal);
    } else {
        *refusal = Refuse(404, "nothing here: the server has /, /stream.mjpg, /snapshot.jpg, "
                               "/api/pictures, /api/state and /pictures/N.png");
        return false;
    }
    return true;
}

// The query's values into the decision; false with the refusal of an unknown parameter or a
// value out of range.
bool TakeQuery(const Query &query, const Parsed &parsed, Decision *decision, Decision *refusal) {
    std::vector<std::string> seen;
    for (const auto &[name, value] : query) {
        if (name == "token")
            continue;
        bool known = false;
        for (const std::string &parameter : parsed.parameters)
            known = known || parameter == name;
        for (const std::string &before : seen)
            if (before == name) {
                *refusal = Refuse(400, "the parameter '" + name + "' is given twice");
                return false;
            }
        seen.push_back(name);
        if (!known) {
            std::string takes;
            for (const std::string &parameter : parsed.parameters)
                takes += (takes.empty() ? "" : ", ") + parameter;
            *refusal = Refuse(
                400, "unknown parameter '" + name + "'" +
                         (takes.empty() ? ": this takes none" : " (this takes " + takes + ")"));
            return false;
        }
        uint32_t number = 0;
        if (name == "size") {
            decision->liveSize = LiveSizeIndex(value);
            if (decision->liveSize < 0) {
                *refusal = Refuse(400, "size '" + value +
                                           "' is not one the camera delivers "
                                           "(640x480, 320x240 or 160x120)");
                return false;
            }
        } else if (name == "fps" && parsed.route == Route::Stream) {
            if (!WholeNumber(value, 1, kCameraFramesPerSecond, &number)) {
                *refusal = Refuse(400, "fps '" + value + "' is not a frame rate from 1 to " +
                                           std::to_string(kCameraFramesPerSecond) +
                                           ", what the camera delivers");
                return false;
            }
            decision->fps = number;
        } else if (name == "fps") {
            if (!WholeNumber(value, 1, 1000, &number)) {
                *refusal =
                    Refuse(400, "fps '" + value + "' is not an AVI frame rate from 1 to 1000");
                return false;
            }
            decision->file.fps = number;
        } else if (name == "quality") {
            if (!WholeNumber(value, 1, 100, &number)) {
                *refusal =
                    Refuse(400, "quality '" + value + "' is not a JPEG quality from 1 to 100");
                return false;
            }
            decision->file.quality = int(number);
        } else if (name == "format") {
            if (value != "png" && value != "bmp" && value != "jpeg") {
                *refusal = Refuse(400, "format '" + value +
                                           "' is not png, bmp or jpeg (as quvira "
                                           "pull --format: jpeg makes a "
                                           "Motion-JPEG AVI file)");
                return false;
            }
            decision->file.motionJpeg = value == "jpeg";
        }
    }
    return true;
}

} // namespace

bool SameSecret(const std::string &a, const std::string &b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const size_t length = std::max(a.size(), b.size());
    for (size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

std::string RandomToken(size_t bytes) {
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned value = random() & 0xFFu;
        token += kHex[value >> 4];
        token += kHex[value & 15];
    }
    return token;
}

Decision Judge(const Settings &settings, const std::string &eraseToken,
               const RequestFacts &request) {
    // On loopback only a loopback name reaches the server: a page of another site whose name was
    // made to point at 127.0.0.1 (DNS rebinding) sends its own name.
    if (!request.hasHost || request.host.empty())
        return Refuse(400, "the request has no Host field");
    if (IsLoopbackAddress(settings.host) && !LoopbackName(HostName(request.host)))
        return Refuse(403, "Host '" + request.host +
                               "' is not a name of this computer: on loopback the server "
                               "answers localhost and 127.0.0.1 only");

    // Pages of other sites may not read or change anything, unless --allow-origin names them.
    Decision decision;
    if (!request.origin.empty() && request.origin != "http://" + request.host) {
        bool allowed = false;
        for (const std::string &origin : settings.allowedOrigins)
            allowed = allowed || origin == request.origin;
        if (!allowed)
            return Refuse(403, "cross-origin request from '" + request.origin +
                                   "' refused (--allow-origin gives an origin access)");
        decision.allowOrigin = request.origin;
    }
    if (request.method == "OPTIONS") {
        if (decision.allowOrigin.empty())
            return Refuse(405, "OPTIONS is answered for an allowed origin only");
        decision.route = Route::Preflight;
        return decision;
    }

    const size_t question = request.target.find('?');
    const std::string path = request.target.substr(0, question);
    Query query;
    if (question != std::string::npos && !SplitQuery(request.target.substr(question + 1), &query))
        return Refuse(400, "the query is not NAME=VALUE&...");

    if (!settings.token.empty()) {
        std::string given;
        for (const auto &[name, value] : query)
            if (name == "token")
                given = value;
        const bool inQuery = !given.empty();
        if (given.empty() && request.authorization.rfind("Bearer ", 0) == 0)
            given = request.authorization.substr(7);
        if (given.empty())
            given = CookieValue(request.cookie, kTokenCookie);
        if (!SameSecret(given, settings.token))
            return Refuse(401, given.empty() ? "this server needs its access token: open the URL "
                                               "it printed (/?token=...)"
                                             : "wrong access token");
        decision.setTokenCookie = inQuery;
    }

    // Pictures are named by number; nothing in a path is decoded or looked up as a file.
    if (path.empty() || path[0] != '/')
        return Refuse(400, "the request target is not a path");
    if (path.find('%') != std::string::npos || path.find('\\') != std::string::npos ||
        path.find("/.") != std::string::npos || path.find("//") != std::string::npos)
        return Refuse(400, "encoded, relative and empty path parts are not served");

    Parsed parsed;
    Decision refusal;
    if (!ParsePath(path, &parsed, &refusal))
        return refusal;
    const std::string methods = parsed.methods;
    const bool takes = methods == "POST" ? request.method == "POST"
                                         : request.method == "GET" || request.method == "HEAD";
    if (!takes) {
        Decision wrong = Refuse(405, request.method + " is not answered here: " + methods);
        wrong.allow = methods;
        return wrong;
    }
    decision.route = parsed.route;
    decision.file = parsed.file;
    if (!TakeQuery(query, parsed, &decision, &refusal))
        return refusal;
    if (decision.route == Route::Erase) {
        if (!settings.allowErase)
            return Refuse(403, "erasing is off: the server was started without --allow-erase");
        if (!SameSecret(request.eraseToken, eraseToken))
            return Refuse(403, std::string("erasing needs the page's erase token in ") +
                                   kEraseTokenField);
    }
    return decision;
}

} // namespace quvira::serve
