// SPDX-License-Identifier: MIT
// The settings of `quvira serve` and its command line: where it listens, which camera, who may
// reach it (token, Host names, an origin) and its bounds. Nothing here prints or starts anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvira::serve {

// Limits on what clients may ask of the server.
struct Limits {
    uint32_t connections = 64;   // open connections; the next is answered 503 and closed
    uint32_t headerBytes = 8192; // request line and header fields together
    uint32_t headerFields = 64;  // header fields of a request
    uint32_t bodyBytes = 1024;   // request bodies (only POST /api/erase takes one, and ignores it)
    uint32_t readSeconds = 10;   // a whole request must arrive within this, from its first byte
                                 // (or from the end of the one before on a kept connection)
    uint32_t writeSeconds = 10;  // each write of a response or of a stream's frame
    uint64_t cacheBytes = uint64_t(256) << 20;  // stored-picture files and thumbnails kept
    uint64_t largestFile = uint64_t(512) << 20; // the largest file made in memory (an AVI file)
};

struct Settings {
    std::string host = "127.0.0.1"; // an IPv4 or IPv6 address (IPv6 in brackets on the command
                                    // line: [::1]:8080)
    uint16_t port = 8080;           // 0: any free port (printed)
    std::string device;             // empty: QUVIRA_DEVICE, else the demo camera
    std::string registry;           // empty: QUVIRA_REGISTRY, else none
    std::string token;              // the access token; required away from loopback
    bool tokenGenerated = false;    // made up at start and printed with the URL
    std::vector<std::string> allowedOrigins; // --allow-origin: origins given cross-origin access
    bool allowErase = false;
    bool quiet = false; // no note about the demo camera
    Limits limits;
};

// Whether `host` (an address as Settings::host holds it) is a loopback address: 127.0.0.0/8 or
// ::1.
bool IsLoopbackAddress(const std::string &host);

// Parses the arguments after "serve". False with a one-line `error` for a line that cannot run;
// `help` is set for --help (nothing else is then checked).
bool ParseServeArguments(const std::vector<std::string> &args, Settings *settings, bool *help,
                         std::string *error);

// The usage text of --help.
extern const char *const kServeUsage;

} // namespace quvira::serve
