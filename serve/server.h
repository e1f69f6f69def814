// SPDX-License-Identifier: MIT
// Server: quvira serve's HTTP server over one Camera (serve/camera.h), on one network thread.
// The network code (Boost.Beast over Boost.Asio) is in server.cpp alone; this header names none
// of it, so that nothing else compiles Boost.
#pragma once

#include "serve/settings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quvira::serve {

class Server {
public:
    explicit Server(const Settings &settings);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Starts the camera (about two seconds) and listens. False with a one-line `error`.
    bool Start(std::string *error);
    // The port listened on (the one chosen for port 0).
    uint16_t Port() const;
    // Serves on this thread until Stop, or with `catchInterruptions` until Ctrl+C or SIGTERM;
    // then closes every connection and the camera. Returns the connections it closed.
    uint32_t Run(bool catchInterruptions);
    // Ends Run from any thread.
    void Stop();
    // How Run ended: "Ctrl+C (SIGINT)", "SIGTERM", or empty for Stop.
    std::string StoppedBy() const;

    struct Impl; // server.cpp's

private:
    std::unique_ptr<Impl> impl;
};

} // namespace quvira::serve
