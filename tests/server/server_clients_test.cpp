// SPDX-License-Identifier: MIT
// The server under concurrent clients, in this process (so that the sanitizers see both sides):
// twenty stream clients of two sizes, one of them never reading, all receive whole JPEG frames
// from one camera read per frame; and the camera lost while streaming ends every stream with
// the closing boundary, and the state and every camera request then say so.
#include "serve/server.h"

#include "services/default_services.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quvira::serve {
namespace {

// A blocking connection to the server on loopback.
class Client {
public:
    explicit Client(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd); }
    bool Send(const std::string &text) {
        return connected &&
               ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    bool Get(const std::string &target) {
        return Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Reads until `text` has arrived (kept in `received`), or the connection ends.
    bool ReadUntil(const std::string &text) {
        while (received.find(text, scanned) == std::string::npos) {
            scanned = received.size() > text.size() ? received.size() - text.size() : 0;
            if (!More())
                return false;
        }
        return true;
    }
    bool More() {
        char chunk[65536];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        received.append(chunk, size_t(got));
        return true;
    }
    // The whole answer of a request that closes: its status.
    int Status(const std::string &target) {
        if (!Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
            return 0;
        while (More()) {
        }
        return received.size() > 12 ? std::stoi(received.substr(9, 3)) : 0;
    }

    std::string received;

private:
    int fd = -1;
    bool connected = false;
    size_t scanned = 0;
};

// The frames of a multipart stream read so far: each part's JPEG must be whole.
struct Frames {
    int whole = 0;
    int broken = 0;
    bool ended = false; // the closing boundary came
};

Frames ReadFrames(Client &client, int wanted) {
    Frames frames;
    size_t at = 0;
    while (frames.whole + frames.broken < wanted) {
        const size_t part = client.received.find("--quvira-frame", at);
        if (part != std::string::npos &&
            client.received.compare(part, 16, "--quvira-frame--") == 0) {
            frames.ended = true;
            return frames;
        }
        const size_t length = part == std::string::npos
                                  ? std::string::npos
                                  : client.received.find("Content-Length: ", part);
        const size_t body = length == std::string::npos ? std::string::npos
                                                        : client.received.find("\r\n\r\n", length);
        if (body != std::string::npos) {
            const size_t size = std::stoul(client.received.substr(length + 16));
            if (client.received.size() >= body + 4 + size) {
                const std::string jpeg = client.received.substr(body + 4, size);
                const bool whole = size > 4 && uint8_t(jpeg[0]) == 0xFF &&
                                   uint8_t(jpeg[1]) == 0xD8 && uint8_t(jpeg[size - 2]) == 0xFF &&
                                   uint8_t(jpeg[size - 1]) == 0xD9;
                ++(whole ? frames.whole : frames.broken);
                at = body + 4 + size;
                continue;
            }
        }
        if (!client.More())
            return frames;
    }
    return frames;
}

uint64_t StateNumber(uint16_t port, const std::string &name) {
    Client client(port);
    client.Status("/api/state");
    const size_t at = client.received.find("\"" + name + "\": ");
    return at == std::string::npos ? 0 : std::stoull(client.received.substr(at + name.size() + 4));
}

// One server for the program: the library opens its camera once per process.
class Serving : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        services::Configure({"sim", "", "off", "", ""});
        Settings settings;
        settings.port = 0;
        server = new Server(settings);
        std::string error;
        started = server->Start(&error);
        startError = error;
        port = server->Port();
        if (started)
            running = new std::thread([] { server->Run(false); });
    }
    static void TearDownTestSuite() {
        if (running) {
            server->Stop();
            running->join();
        }
        delete running;
        delete server;
    }
    void SetUp() override { ASSERT_TRUE(started) << startError; }

    static inline Server *server = nullptr;
    static inline std::thread *running = nullptr;
    static inline bool started = false;
    static inline std::string startError;
    static inline uint16_t port = 0;
};

TEST_F(Serving, TwentyStreamClientsGetWholeFramesFromOneReadEach) {
    constexpr int kClients = 20, kFrames = 12;
    // A client that asks for the stream and never reads: it must hold back nobody.
    Client stalled(port);
    ASSERT_TRUE(stalled.Get("/stream.mjpg"));
    std::vector<Frames> got(kClients);
    std::vector<std::thread> clients;
    const uint64_t readBefore = StateNumber(port, "framesRead");
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            Client client(port);
            // Two sizes: each frame is encoded once for each.
            ASSERT_TRUE(client.Get(i % 2 ? "/stream.mjpg?size=320x240" : "/stream.mjpg"));
            ASSERT_TRUE(client.ReadUntil("\r\n\r\n"));
            EXPECT_NE(client.received.find("multipart/x-mixed-replace"), std::string::npos);
            got[size_t(i)] = ReadFrames(client, kFrames);
        });
    for (std::thread &client : clients)
        client.join();
    const uint64_t read = StateNumber(port, "framesRead") - readBefore;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(got[size_t(i)].whole, kFrames) << "client " << i;
        EXPECT_EQ(got[size_t(i)].broken, 0) << "client " << i;
    }
    // One camera read serves every client: far fewer reads than frames received.
    EXPECT_LT(read, uint64_t(3 * kFrames))
        << read << " camera reads for " << kClients << " x " << kFrames << " frames";
    EXPECT_GE(StateNumber(port, "framesServed"), uint64_t(kClients * kFrames));
}

// Last in this program: the demo camera stays unplugged for the rest of the process.
TEST_F(Serving, TheCameraLostEndsEveryStreamAndEveryCameraRequestSaysSo) {
    constexpr int kClients = 5;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->Get("/stream.mjpg?size=160x120"));
        ASSERT_EQ(ReadFrames(*clients.back(), 3).whole, 3);
    }
    services::DefaultCamera().Unplug(services::DefaultRegistry());
    for (int i = 0; i < kClients; ++i) {
        const Frames rest = ReadFrames(*clients[size_t(i)], 1000);
        EXPECT_TRUE(rest.ended) << "client " << i << ": the stream ended without its last boundary";
        EXPECT_EQ(rest.broken, 0);
        EXPECT_FALSE(clients[size_t(i)]->More()) << "the connection stays open";
    }
    Client state(port);
    EXPECT_EQ(state.Status("/api/state"), 200);
    EXPECT_NE(state.received.find("\"cameraLost\": true"), std::string::npos) << state.received;
    EXPECT_NE(state.received.find("stopped delivering live pictures"), std::string::npos);
    for (const char *target :
         {"/snapshot.jpg", "/stream.mjpg", "/api/pictures", "/pictures/1.png"}) {
        Client client(port);
        EXPECT_EQ(client.Status(target), 503) << target;
        EXPECT_NE(client.received.find("the camera is lost"), std::string::npos) << target;
    }
    Client page(port);
    EXPECT_EQ(page.Status("/"), 200) << "the page still tells what happened";
}

} // namespace
} // namespace quvira::serve
