// SPDX-License-Identifier: MIT
// What the server makes of a request before it does anything: who may ask (the Host name on
// loopback, the origin, the access token, the erase token) and what is asked (the route, the
// picture by number only, the query's values). Every refusal is a status with a one-line
// message. No network code here, so every rule can be driven with any input.
#pragma once

#include "serve/camera.h"
#include "serve/settings.h"

#include <string>

namespace quvira::serve {

enum class Route {
    Page,     // GET /
    Stream,   // GET /stream.mjpg
    Snapshot, // GET /snapshot.jpg
    List,     // GET /api/pictures
    State,    // GET /api/state
    File,     // GET /pictures/N.png|.jpg|.bmp|.avi, /pictures/N/frames/K.EXT, /pictures/N/thumb.jpg
    Erase,    // POST /api/erase
    Preflight // OPTIONS from an allowed origin
};

// The parts of a request the rules look at.
struct RequestFacts {
    std::string method; // "GET", "HEAD", "POST", ...
    std::string target; // as sent: "/pictures/3.png?quality=80"
    bool hasHost = false;
    std::string host;          // the Host field
    std::string origin;        // the Origin field, or empty
    std::string authorization; // the Authorization field, or empty
    std::string cookie;        // the Cookie field, or empty
    std::string eraseToken;    // the X-Quvira-Erase-Token field, or empty
};

struct Decision {
    int status = 200; // anything else: refused, with `message`
    std::string message;
    std::string allow; // 405: the methods the route takes
    Route route = Route::Page;
    FileRequest file;
    int liveSize = 0;                      // Stream, Snapshot
    uint32_t fps = kCameraFramesPerSecond; // Stream
    bool setTokenCookie = false;           // the page was opened with ?token=: the browser keeps it
    std::string allowOrigin; // an allowed cross-origin request's origin, for its answer
};

// The name the Erase route's token travels in, and the cookie of the access token.
inline constexpr const char *kEraseTokenField = "X-Quvira-Erase-Token";
inline constexpr const char *kTokenCookie = "quvira_token";

// Judges one request. `eraseToken` is the one the page was given.
Decision Judge(const Settings &settings, const std::string &eraseToken,
               const RequestFacts &request);

// Whether `a` and `b` are equal, in a time that depends on their lengths only.
bool SameSecret(const std::string &a, const std::string &b);

// A fresh random token of `bytes` bytes as hex.
std::string RandomToken(size_t bytes);

} // namespace quvira::serve
