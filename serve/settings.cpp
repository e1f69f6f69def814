// SPDX-License-Identifier: MIT
// The command line of quvira serve.
#include "serve/settings.h"

#include <cctype>
#include <cstdlib>

namespace quvira::serve {

// Turns the words after "serve" into a Settings. ParseServeArguments walks them once from left to
// right and writes each checked value into the caller's object, leaving the address to ParseListen
// and the numbers to ParseWhole. The first fault sets a one-line error and ends the walk, so
// options read before it are already stored. Settings that no option names keep what the caller
// passed in. The ranges and defaults quoted in the usage text repeat the parser's literals and the
// initialisers in settings.h, so they must be changed together.
const char *const kServeUsage =
    "usage: quvira serve [--listen ADDRESS:PORT] [--token TOKEN] [--allow-origin ORIGIN]\n"
    "                    [--allow-erase] [--max-connections N] [--timeout SECONDS]\n"
    "                    [--cache-mb N]\n"
    "                    [--device sim|sim:FOLDER] [--registry FILE] [--quiet]\n"
    "\n"
    "Serves the camera over HTTP until Ctrl+C: a page with the live picture and the stored\n"
    "pictures (GET /), the live picture as Motion-JPEG (GET /stream.mjpg) and one at a time\n"
    "(GET /snapshot.jpg), the stored pictures as the files quvira pull writes\n"
    "(GET /pictures/N.png, .jpg, .bmp, .avi), their list (GET /api/pictures) and the server's\n"
    "state (GET /api/state). The camera is in one mode at a time: it reads stored pictures\n"
    "between live frames, and the live picture pauses meanwhile.\n"
    "\n"
    "  --listen A:P         address and port (default 127.0.0.1:8080; port 0 takes a free one);\n"
    "                       any address but loopback needs an access token\n"
    "  --token TOKEN        the access token every request carries (?token=, a cookie the page\n"
    "                       sets, or Authorization: Bearer); away from loopback one is made up\n"
    "                       and printed with the URL when none is given\n"
    "  --allow-origin O     give the web origin O (http://host:port) cross-origin access; may be\n"
    "                       given several times (none by default)\n"
    "  --allow-erase        let the page erase every stored picture (off by default)\n"
    "  --max-connections N  open connections, 1 to 10000 (default 64); more are answered 503\n"
    "  --timeout SECONDS    time a request may take to arrive, and each answer or live frame\n"
    "                       to be taken, 1 to 3600 (default 10); a slower client is dropped\n"
    "  --cache-mb N         memory for stored-picture files kept, 0 to 65536 MB (default 256)\n"
    "  --device sim         the built-in demo camera: the default when neither --device nor\n"
    "                       QUVIRA_DEVICE chooses, and then a note on standard error says so\n"
    "  --device sim:FOLDER  a camera memory folder\n"
    "  --registry FILE      a .reg file with the camera's settings and colour tuning\n"
    "  -q, --quiet          no note about the demo camera\n";

namespace {

// Accepts decimal digits alone, so a sign, a space or a 0x prefix is refused. `value` is written
// only on success.
bool ParseWhole(const std::string &text, uint64_t low, uint64_t high, uint64_t *value) {
    // Twelve digits at most keep the number below 10^12, far inside uint64_t, so the loop needs no
    // overflow check. Leading zeros count towards the twelve.
    if (text.empty() || text.size() > 12)
        return false;
    uint64_t number = 0;
    for (char c : text) {
        // The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        number = number * 10 + uint64_t(c - '0');
    }
    if (number < low || number > high)
        return false;
    *value = number;
    return true;
}

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:0"; a bare port or a bare address is refused, so
// that the line says what it means.
bool ParseListen(const std::string &text, std::string *host, uint16_t *port, std::string *error) {
    // Both parts are collected in locals and stored only at the end, so a refused text leaves
    // `host` and `port` as they were.
    std::string address, portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        // For "[::1]:8080" `close` is 4 and the colon is at 5, so the address is the 3 characters
        // from 1 and the port starts at 6. The length test refuses "[::1]", which has nothing
        // after the bracket.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "--listen: '" + text + "' is not [IPV6-ADDRESS]:PORT";
            return false;
        }
        address = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        // The last colon must also be the first. "::1:8080" has them at 3 and 0 and is refused,
        // since without brackets the address and port cannot be told apart.
        if (colon == std::string::npos || text.find(':') != colon) {
            *error = "--listen: '" + text + "' is not ADDRESS:PORT (an IPv6 address in brackets)";
            return false;
        }
        address = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    uint64_t number = 0;
    if (!ParseWhole(portText, 0, 65535, &number)) {
        *error = "--listen: '" + portText + "' is not a port number from 0 to 65535";
        return false;
    }
    if (address.empty()) {
        *error = "--listen: '" + text + "' names no address (0.0.0.0 means every one)";
        return false;
    }
    // Looks at the characters alone, not at the form of the address: "localhost" stops at its 'l'.
    for (char c : address)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':') {
            *error = "--listen: '" + address + "' is not an IP address (names are not looked up)";
            return false;
        }
    *host = address;
    *port = uint16_t(number);
    return true;
}

} // namespace

// Compares text without parsing it, so a longer spelling such as 0:0:0:0:0:0:0:1 counts as not
// loopback.
bool IsLoopbackAddress(const std::string &host) {
    if (host == "::1")
        return true;
    return host.rfind("127.", 0) == 0;
}

bool ParseServeArguments(const std::vector<std::string> &args, Settings *settings, bool *help,
                         std::string *error) {
    *help = false;
    // Option names met so far, in their long form, for refusing repeats.
    std::vector<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const size_t equals = name.find('=');
        // Splits at the first '=', so "--registry=a=b.reg" gives the value "a=b.reg". Short
        // options are not split: "-q=1" stays whole and is unknown.
        const bool inlineValue = name.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        if (name == "-q")
            name = "--quiet";
        // These tables decide what is known and what takes a value; the chain below does the
        // storing. A new option needs both: without a table entry its branch is never reached, and
        // without a branch it is accepted and does nothing.
        static const char *const kWithValue[] = {
            "--listen",   "--token",  "--allow-origin", "--max-connections",
            "--cache-mb", "--device", "--timeout",      "--registry"};
        static const char *const kFlags[] = {"--allow-erase", "--quiet", "--help"};
        bool takesValue = false, known = false;
        for (const char *option : kWithValue)
            if (name == option)
                known = takesValue = true;
        for (const char *option : kFlags)
            if (name == option)
                known = true;
        if (!known) {
            *error = name.rfind("-", 0) == 0 ? "unknown option '" + name + "'"
                                             : "unexpected argument '" + name + "'";
            return false;
        }
        // Arguments before --help have already been checked and stored, so an earlier fault wins
        // over it.
        if (name == "--help") {
            *help = true;
            return true;
        }
        if (!takesValue && inlineValue) {
            *error = name + " takes no value";
            return false;
        }
        if (takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like: "--device --quiet" makes "--quiet"
            // the device. Advancing `i` keeps the loop from reading it again as an option.
            value = args[++i];
        }
        // "-q --quiet" counts as a repeat, because the short form was rewritten above.
        if (name != "--allow-origin") {
            for (const std::string &before : seen)
                if (before == name) {
                    *error = name + " given twice";
                    return false;
                }
            seen.push_back(name);
        }
        uint64_t number = 0;
        if (name == "--listen") {
            if (!ParseListen(value, &settings->host, &settings->port, error))
                return false;
        } else if (name == "--token") {
            // Printable ASCII without spaces, quotes or separators, so that it stands as it is
            // in a URL, a cookie and a header.
            bool plain = value.size() >= 8 && value.size() <= 256;
            for (char c : value)
                plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                                  c == '_' || c == '.' || c == '~');
            // The message does not repeat the value, which keeps a mistyped token out of the
            // output.
            if (!plain) {
                *error = "--token: give 8 to 256 letters, digits or - _ . ~";
                return false;
            }
            settings->token = value;
        } else if (name == "--allow-origin") {
            const bool scheme = value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0;
            const size_t start = value.find("//") + 2;
            if (!scheme || value.size() <= start || value.find('/', start) != std::string::npos ||
                value.find_first_of(" \t\r\n,") != std::string::npos) {
                *error = "--allow-origin: '" + value +
                         "' is not an origin such as http://host:port (no path)";
                return false;
            }
            settings->allowedOrigins.push_back(value);
        } else if (name == "--max-connections") {
            if (!ParseWhole(value, 1, 10000, &number)) {
                *error = "--max-connections: '" + value + "' is not a number from 1 to 10000";
                return false;
            }
            settings->limits.connections = uint32_t(number);
        } else if (name == "--timeout") {
            if (!ParseWhole(value, 1, 3600, &number)) {
                *error = "--timeout: '" + value + "' is not a number of seconds from 1 to 3600";
                return false;
            }
            // One option sets both limits, which are separate fields in Limits.
            settings->limits.readSeconds = settings->limits.writeSeconds = uint32_t(number);
        } else if (name == "--cache-mb") {
            if (!ParseWhole(value, 0, 65536, &number)) {
                *error = "--cache-mb: '" + value + "' is not a number from 0 to 65536";
                return false;
            }
            // Megabytes to bytes: 256 becomes 268435456. The top value, 65536, gives 2^36, which
            // needs the 64-bit field.
            settings->limits.cacheBytes = number << 20;
        } else if (name == "--device") {
            // An empty value comes from "--device=" or an empty quoted word. Whether the device
            // exists is not looked at here.
            if (value.empty()) {
                *error = "--device: give sim or sim:FOLDER";
                return false;
            }
            settings->device = value;
        } else if (name == "--registry") {
            if (value.empty()) {
                *error = "--registry: give the path of a .reg file";
                return false;
            }
            settings->registry = value;
        } else if (name == "--allow-erase") {
            settings->allowErase = true;
        } else if (name == "--quiet") {
            settings->quiet = true;
        }
    }
    // An empty argument list also ends here, with `settings` untouched.
    return true;
}

} // namespace quvira::serve
