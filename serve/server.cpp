// SPDX-License-Identifier: MIT
// The HTTP side of quvira serve, on Boost.Beast over Boost.Asio: one network thread, one
// session per connection. A session reads one request at a time within the bounds of Limits,
// has it judged (serve/requests.h) and answers it: the page and the state at once, stored
// pictures when the camera's thread hands their file over, the live picture as each frame
// comes. Every live client holds at most the frame being written and the newest one after it,
// so a slow client skips frames instead of queueing them and never holds back the others.
#include "serve/server.h"
#include "serve/camera.h"
#include "serve/page.h"
#include "serve/requests.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself (GCC 12, C++20).
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quvira::serve {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The same text goes into the stream's Content-Type, before each frame and into the closing line:
// a client finds the frames by matching them.
constexpr const char *kBoundary = "quvira-frame";

// Pads to at least four digits: 7 becomes "0007", while 12345 keeps its five. The buffer has room
// for the ten digits of the largest uint32_t.
std::string FourDigits(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u", number);
    return text;
}

// The name quvira pull gives the file, for Content-Disposition.
std::string PullName(const FileRequest &file) {
    // Picture 3 as an AVI gives "pic-0003.avi", and its frame 12 gives "pic-0003-0012" with the
    // format's extension.
    const std::string stem = "pic-" + FourDigits(file.number);
    switch (file.type) {
    case FileType::Picture:
        return stem + "." + formats::FormatExtension(file.format);
    case FileType::Avi:
        return stem + ".avi";
    case FileType::Frame:
        return stem + "-" + FourDigits(file.frame) + "." + formats::FormatExtension(file.format);
    case FileType::Thumbnail:
        break;
    }
    return stem + "-thumb.jpg";
}

// Reads how the signal is handled now without changing it, because the new action passed is null.
// Ask before the signal joins the signal set, which installs a handler of its own. A failed query
// counts as not ignored.
bool SignalIgnored(int number) {
#ifdef _WIN32
    (void)number;
    return false;
#else
    struct sigaction now {};
    return sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
#endif
}

} // namespace

class Session;

// A live frame as stream clients receive it: its multipart part (boundary, header, the JPEG
// file, line end) made once for all of them.
struct LivePart {
    // Kept beside the finished bytes for its sequence number and the time it was taken, by which
    // Offer and WriteFrame pace a client.
    std::shared_ptr<const LiveFrame> frame;
    Bytes bytes;
};

// The state the sessions share through a reference. The camera's callbacks are posted to `io`, so
// the lists need no lock. Member order matters: `io` is built before the acceptor and signals that
// use it, `eraseToken` before the page made from it, and the sessions are destroyed before `io`.
struct Server::Impl {
    explicit Impl(const Settings &settings)
        : settings(settings), camera(settings.limits), acceptor(io), signals(io),
          eraseToken(RandomToken(16)), page(PageHtml(eraseToken, settings.allowErase)) {}

    void Accept();
    void Reject(tcp::socket socket);
    void Stop();
    void UpdateDemand();
    void Frame(const LiveFrame &frame);
    void Lost(const std::string &why);

    Settings settings;
    Camera camera;
    net::io_context io{1};
    tcp::acceptor acceptor;
    net::signal_set signals;
    std::string eraseToken;
    std::string page;
    std::string stoppedBy;
    // Set once, by Stop. It ends the chain of accepts and makes later answers say Connection:
    // close.
    bool stopping = false;
    uint32_t closed = 0;
    // Refused connections whose 503 is still being written. They are not in `sessions`, so Reject
    // counts them here.
    uint32_t rejecting = 0;

    // Touched on the network thread only.
    std::set<std::shared_ptr<Session>> sessions;
    // One list for each live size, indexed by the decision's liveSize. The pointers are weak, so a
    // list does not keep a finished session alive; UpdateDemand drops such entries.
    std::array<std::vector<std::weak_ptr<Session>>, kLiveSizes> viewers;
    std::array<std::vector<std::weak_ptr<Session>>, kLiveSizes> snapshots;
    bool cameraLost = false;
    std::string lostWhy;
    uint64_t framesServed = 0;
};

// One connection. It is kept alive by `server.sessions` and by the handler of whatever it has
// started; while it waits for a snapshot no handler is pending and the set alone holds it. It has
// one request in hand at a time, so single members for the parser, the decision and the outgoing
// bytes are enough.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server::Impl &server, tcp::socket socket) : server(server), stream(std::move(socket)) {}

    void Start() { Read(); }
    // Closes the socket but leaves the session in `server.sessions`; Finish is what removes it.
    // Reads and writes still pending complete with an error and their handlers run afterwards,
    // which is why they look at `closing`.
    void Close() {
        closing = true;
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }
    // A live frame for a stream client of its size, or a snapshot waiting for one.
    void Offer(const std::shared_ptr<const LivePart> &part);
    void Snapshot(const std::shared_ptr<const LiveFrame> &frame);
    // The camera was lost: a stream ends with its closing boundary.
    void EndStream();
    uint32_t Fps() const { return fps; }
    // A stored picture's file or the list, or a refusal.
    void FromCamera(const Reply &reply);

private:
    void Read();
    void OnRead(beast::error_code error);
    void Handle();
    void Answer(int status, const std::string &contentType, Bytes body,
                const std::vector<std::pair<std::string, std::string>> &fields = {});
    void Refuse(int status, const std::string &message, const std::string &allow = "");
    void Sent(bool keepAlive, beast::error_code error);
    void Linger();
    void StartStream();
    void WriteFrame(std::shared_ptr<const LivePart> part);
    // After a write of a stream: the newest frame, or the end.
    void Written(beast::error_code error);
    void WriteEnd();
    void Finish();

    Server::Impl &server;
    beast::tcp_stream stream;
    // Outlives the single request: a read may take in the first bytes of the next one, and the
    // next Read has to begin with them.
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    // Kept until the answer is made: FromCamera needs the route and file when the reply comes, and
    // Answer needs the allowed origin.
    Decision decision;
    bool head = false;
    bool keepAlive = false;
    bool closing = false;
    // Holds the body while it is written. Asio does not copy the bytes, so this and `sendingHead`
    // must stay unchanged until the write's handler runs.
    Bytes sending;
    std::string sendingHead;
    std::array<char, 4096> drain;
    bool lingering = false;
    // A stream's state.
    bool streaming = false;
    // True while a stream's write is pending. Two writes at once on one socket could mix their
    // bytes, so Offer and EndStream check it before starting one.
    bool writing = false;
    bool ending = false;
    uint32_t fps = kCameraFramesPerSecond;
    Clock::time_point lastSent;
    // Zero means that no frame has been written yet. WriteFrame takes a frame only if its number
    // is higher, so a frame numbered 0 would not be sent.
    uint64_t lastSequence = 0;
    std::shared_ptr<const LivePart> next; // the newest frame not yet written
    Clock::time_point writeStarted;       // of the head or frame being written
};

void Session::Read() {
    if (closing)
        return;
    // A Beast parser takes one message, so a kept connection needs a new one for the next request,
    // with its limits set before the read begins.
    parser.emplace();
    parser->header_limit(server.settings.limits.headerBytes);
    parser->body_limit(server.settings.limits.bodyBytes);
    // The whole request within the read time: a client that sends a byte a second is dropped.
    stream.expires_after(std::chrono::seconds(server.settings.limits.readSeconds));
    http::async_read(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code error, size_t) { self->OnRead(error); });
}

void Session::OnRead(beast::error_code error) {
    // The order of these tests matters: header_limit, body_limit and end_of_stream belong to the
    // same error category as bad_method, so they must be picked out before the general 400 below.
    if (error == http::error::header_limit) {
        // The rest of the request is still unread. On a kept connection it would be taken for the
        // start of the next request.
        keepAlive = false;
        Refuse(431, "the request's header is larger than " +
                        std::to_string(server.settings.limits.headerBytes) + " bytes");
        return;
    }
    if (error == http::error::body_limit) {
        keepAlive = false;
        Refuse(413, "the request's body is larger than " +
                        std::to_string(server.settings.limits.bodyBytes) + " bytes");
        return;
    }
    // No answer here: the client has gone, was too slow, or the session is already closed. A kept
    // connection on which no further request comes also ends this way, at the read time.
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == net::error::operation_aborted || error == net::error::eof || closing) {
        Finish();
        return;
    }
    if (error) {
        // Compares categories, not one code, so that other parse errors, such as a bad version,
        // get the 400 too. An error of the socket itself goes on to Finish.
        if (error.category() == http::make_error_code(http::error::bad_method).category()) {
            keepAlive = false;
            Refuse(400, "the request is not HTTP/1.1 the server reads: " + error.message());
            return;
        }
        Finish();
        return;
    }
    Handle();
}

void Session::Handle() {
    // Cleared first, so that the refusal for too many fields, which comes before Judge, does not
    // carry the allowed origin of the connection's previous request.
    decision = Decision{};
    const auto &request = parser->get();
    keepAlive = request.keep_alive();
    head = request.method() == http::verb::head;
    // Counts repeated fields as well. With a limit of 50, a request with 50 passes and one with 51
    // gets the 431.
    size_t fields = 0;
    for (auto it = request.begin(); it != request.end(); ++it)
        ++fields;
    if (fields > server.settings.limits.headerFields) {
        keepAlive = false;
        Refuse(431, "the request has " + std::to_string(fields) + " header fields, more than " +
                        std::to_string(server.settings.limits.headerFields));
        return;
    }
    RequestFacts facts;
    facts.method = std::string(request.method_string());
    facts.target = std::string(request.target());
    // Recorded apart from the value, because the lookup on the next line gives an empty string
    // both for a missing Host and for an empty one.
    facts.hasHost = request.find(http::field::host) != request.end();
    facts.host = std::string(request[http::field::host]);
    facts.origin = std::string(request[http::field::origin]);
    facts.authorization = std::string(request[http::field::authorization]);
    facts.cookie = std::string(request[http::field::cookie]);
    facts.eraseToken = std::string(request[kEraseTokenField]);
    decision = Judge(server.settings, server.eraseToken, facts);
    // Nothing above has touched the camera, so a refused request costs it no work. The routes
    // below run for accepted requests alone.
    if (decision.status != 200) {
        Refuse(decision.status, decision.message, decision.allow);
        return;
    }
    const auto self = shared_from_this();
    // Brings a result back to the network thread, whichever thread calls it, by posting FromCamera
    // to `io`. The captured `self` keeps the session alive until then, even if the connection
    // closes in the meantime.
    const auto reply = [self, &io = server.io](Reply answer) {
        net::post(io, [self, answer = std::move(answer)] { self->FromCamera(answer); });
    };
    switch (decision.route) {
    // The erase token's field is not one a browser sends across origins unasked, so it asks first.
    // Answer adds the allowed origin itself; the browser may remember the rest for 600 seconds,
    // ten minutes.
    case Route::Preflight:
        Answer(204, "", nullptr,
               {{"Access-Control-Allow-Methods", "GET, HEAD, POST"},
                {"Access-Control-Allow-Headers", std::string(kEraseTokenField) + ", Authorization"},
                {"Access-Control-Max-Age", "600"}});
        return;
    case Route::Page: {
        // The page may load from its own server, plus images from data URLs. The last directive
        // and X-Frame-Options both keep other pages from showing it in a frame.
        std::vector<std::pair<std::string, std::string>> extra = {
            {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; "
                                        "script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                                        "frame-ancestors 'none'"},
            {"X-Frame-Options", "DENY"}};
        // HttpOnly keeps the cookie from the page's scripts, and SameSite=Strict keeps browsers
        // from sending it with requests that other sites start.
        if (decision.setTokenCookie)
            extra.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" +
                                                 server.settings.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
        Answer(200, "text/html; charset=utf-8",
               std::make_shared<const std::vector<uint8_t>>(server.page.begin(), server.page.end()),
               extra);
        return;
    }
    // Answered at once from the camera's status and the server's own counts. "connections"
    // includes the one that asks: one client streaming and one asking for the state give 2
    // connections and 1 live client.
    case Route::State: {
        const CameraStatus status = server.camera.Status();
        uint32_t live = 0;
        for (const auto &list : server.viewers)
            live += uint32_t(list.size());
        const std::string device = server.settings.device.empty() ? "sim" : server.settings.device;
        const std::string json =
            "{\"device\": " + JsonString(device) + ", \"mode\": " + JsonString(status.mode) +
            ", \"statusByte\": " + std::to_string(status.statusByte) +
            ", \"level\": " + std::to_string(status.level) +
            ", \"pictures\": " + std::to_string(status.pictures) +
            ", \"connections\": " + std::to_string(server.sessions.size()) +
            ", \"liveClients\": " + std::to_string(live) +
            ", \"framesRead\": " + std::to_string(status.framesRead) +
            ", \"framesServed\": " + std::to_string(server.framesServed) +
            ", \"cameraLost\": " + (status.lost ? "true" : "false") +
            ", \"lostWhy\": " + JsonString(status.lostWhy) +
            ", \"eraseAllowed\": " + (server.settings.allowErase ? "true" : "false") + "}\n";
        Answer(200, "application/json",
               std::make_shared<const std::vector<uint8_t>>(json.begin(), json.end()));
        return;
    }
    // This route and the next two return without an answer. `reply` brings it later, and no new
    // read starts before it is sent, so answers keep the order of the requests.
    case Route::List:
        server.camera.List(reply);
        return;
    case Route::File:
        server.camera.File(decision.file, reply);
        return;
    case Route::Erase:
        server.camera.Erase(reply);
        return;
    case Route::Snapshot:
        // Once the camera is lost no frame will come, so a request put on the waiting list now
        // would get no answer.
        if (server.cameraLost) {
            Refuse(503, "the camera is lost: " + server.lostWhy);
            return;
        }
        // The answer comes from Frame, with the next frame of this size. The session must be on
        // the list before UpdateDemand, which counts what the lists hold.
        server.snapshots[size_t(decision.liveSize)].push_back(self);
        server.UpdateDemand();
        return;
    case Route::Stream:
        if (server.cameraLost) {
            Refuse(503, "the camera is lost: " + server.lostWhy);
            return;
        }
        StartStream();
        return;
    }
}

// Runs on the network thread, from a posted reply or directly from Lost for a waiting snapshot.
// The session may have closed while the camera worked; the reply is then dropped.
void Session::FromCamera(const Reply &reply) {
    if (closing)
        return;
    if (reply.status != 200) {
        Refuse(reply.status, reply.message);
        return;
    }
    std::vector<std::pair<std::string, std::string>> extra;
    if (decision.route == Route::File && decision.file.type != FileType::Thumbnail)
        extra.emplace_back("Content-Disposition",
                           "inline; filename=\"" + PullName(decision.file) + "\"");
    Answer(200, reply.contentType, reply.body, extra);
}

// The connection may be kept after a refusal. A caller that leaves part of the request unread must
// clear `keepAlive` first, as OnRead does.
void Session::Refuse(int status, const std::string &message, const std::string &allow) {
    const std::string text = message + "\n";
    std::vector<std::pair<std::string, std::string>> extra;
    if (!allow.empty())
        extra.emplace_back("Allow", allow);
    if (status == 401)
        extra.emplace_back("WWW-Authenticate", "Bearer");
    if (status == 503)
        extra.emplace_back("Retry-After", "5");
    Answer(status, "text/plain; charset=utf-8",
           std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end()), extra);
}

void Session::Answer(int status, const std::string &contentType, Bytes body,
                     const std::vector<std::pair<std::string, std::string>> &fields) {
    sending = std::move(body);
    const size_t size = sending ? sending->size() : 0;
    // The header as text, the body as the shared bytes themselves: a file kept in the cache is
    // sent to every client from the same memory.
    http::response_header<> header;
    header.version(11);
    header.result(http::int_to_status(unsigned(status)));
    header.set(http::field::server, "quvira");
    if (!contentType.empty())
        header.set(http::field::content_type, contentType);
    // Set for HEAD as well: the client learns the size a GET would bring, though the body is left
    // out of the buffers below.
    header.set(http::field::content_length, std::to_string(size));
    header.set(http::field::cache_control, "no-store");
    header.set("X-Content-Type-Options", "nosniff");
    if (!decision.allowOrigin.empty()) {
        header.set(http::field::access_control_allow_origin, decision.allowOrigin);
        header.set(http::field::vary, "Origin");
    }
    // Added after the defaults, so a caller's field replaces a default of the same name, and
    // before Connection, which a caller therefore cannot change.
    for (const auto &[name, value] : fields)
        header.set(name, value);
    if (!keepAlive || server.stopping)
        header.set(http::field::connection, "close");
    std::string text;
    text.reserve(256);
    text += "HTTP/1.1 " + std::to_string(status) + " " +
            std::string(http::obsolete_reason(http::int_to_status(unsigned(status)))) + "\r\n";
    for (const auto &field : header)
        text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    text += "\r\n";
    sendingHead = std::move(text);
    // These buffers point into `sendingHead` and `sending`. Both are members and the handler holds
    // the session, so the bytes last as long as the write.
    std::vector<net::const_buffer> buffers{net::buffer(sendingHead)};
    if (sending && !head && size)
        buffers.push_back(net::buffer(sending->data(), size));
    // Slow links get time for a large file: the write time, and a second per MB.
    stream.expires_after(std::chrono::seconds(server.settings.limits.writeSeconds + (size >> 20)));
    // Fixed now so that it agrees with the Connection field just written, even if the server
    // begins to stop during the write.
    const bool again = keepAlive && !server.stopping;
    net::async_write(stream, buffers,
                     [self = shared_from_this(), again](beast::error_code error, size_t) {
                         self->Sent(again, error);
                     });
}

void Session::Sent(bool again, beast::error_code error) {
    // Lets go of the body at once, so a connection kept open between requests does not hold a
    // large file in memory.
    sending.reset();
    if (error || closing) {
        Finish();
        return;
    }
    if (!again) {
        Linger();
        return;
    }
    Read();
}

// The answer is out: the sending side is shut and what the client still sends is read and
// dropped for a moment, so that closing does not reset the connection before the client has
// read the answer (a refused request's unread rest would).
void Session::Linger() {
    // The deadline is set on the first pass alone. Later passes keep it, so a client that goes on
    // sending holds the connection for two seconds at most.
    if (!lingering) {
        lingering = true;
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(std::chrono::seconds(2));
    }
    stream.async_read_some(net::buffer(drain),
                           [self = shared_from_this()](beast::error_code error, size_t) {
                               // The client's own close arrives as an error too, so the wait ends
                               // early when it has read the answer and left.
                               if (error || self->closing)
                                   self->Finish();
                               else
                                   self->Linger();
                           });
}

// Writes its own head, since a stream has no Content-Length: the body lasts until the closing
// boundary or the close. The connection therefore serves no further request.
void Session::StartStream() {
    streaming = true;
    fps = decision.fps;
    std::string head = "HTTP/1.1 200 OK\r\nServer: quvira\r\nCache-Control: no-store\r\n"
                       "X-Content-Type-Options: nosniff\r\nConnection: close\r\n"
                       "Content-Type: multipart/x-mixed-replace; boundary=" +
                       std::string(kBoundary) + "\r\n";
    if (!decision.allowOrigin.empty())
        head += "Access-Control-Allow-Origin: " + decision.allowOrigin + "\r\nVary: Origin\r\n";
    sendingHead = head + "\r\n";
    writing = true;
    // The head counts as the first write: a frame offered before it is sent waits as `next`,
    // and is not taken for a client that has stalled since long ago.
    writeStarted = Clock::now();
    stream.expires_after(std::chrono::seconds(server.settings.limits.writeSeconds));
    net::async_write(
        stream, net::buffer(sendingHead),
        [self = shared_from_this()](beast::error_code error, size_t) { self->Written(error); });
    // Joins the list first, because UpdateDemand tells the camera what the lists hold.
    server.viewers[size_t(decision.liveSize)].push_back(shared_from_this());
    server.UpdateDemand();
}

void Session::Offer(const std::shared_ptr<const LivePart> &part) {
    if (!streaming || closing)
        return;
    // A client that has not taken one frame within the write time is dropped. (A stream's writes
    // have no timer each: the frames themselves come often enough to look.)
    if (writing &&
        Clock::now() - writeStarted > std::chrono::seconds(server.settings.limits.writeSeconds)) {
        Finish();
        return;
    }
    // At the client's own rate: a frame earlier than its period after the last (less half a
    // camera period, for the camera's jitter) is passed over.
    const auto period = std::chrono::microseconds(1000000 / fps);
    // At 5 frames a second the period is 200000 microseconds. With a camera at 10, the slack would
    // be 50000: a frame taken 150 ms after the last one sent passes, and one taken after 100 ms
    // does not.
    const auto slack = std::chrono::microseconds(500000 / kCameraFramesPerSecond);
    // Compares the times the frames were taken, not sent, so a slow network does not shift the
    // rate. The first frame passes, as `lastSequence` is still zero.
    if (lastSequence && part->frame->taken - lastSent + slack < period)
        return;
    if (writing) {
        next = part; // replaces any older one: a slow client skips frames
        return;
    }
    WriteFrame(part);
}

void Session::WriteFrame(std::shared_ptr<const LivePart> part) {
    // The sequence check keeps a frame the client already had, or an older one, from going out
    // again.
    if (!part || part->frame->sequence <= lastSequence || closing)
        return;
    lastSequence = part->frame->sequence;
    lastSent = part->frame->taken;
    // Shares the part's bytes with the other viewers instead of copying them, and keeps them alive
    // until Written, even after newer frames have replaced this one.
    sending = part->bytes;
    writing = true;
    writeStarted = Clock::now();
    ++server.framesServed;
    net::async_write(
        stream, net::buffer(sending->data(), sending->size()),
        [self = shared_from_this()](beast::error_code error, size_t) { self->Written(error); });
}

// Follows the head and each frame, so a stream's writes run one after another.
void Session::Written(beast::error_code error) {
    writing = false;
    sending.reset();
    if (error || closing) {
        Finish();
        return;
    }
    // The end goes before a waiting frame. Moving `next` out leaves it null, so the frame is not
    // written twice; with nothing waiting, the stream rests until the next Offer.
    if (ending)
        WriteEnd();
    else if (next)
        WriteFrame(std::move(next));
}

void Session::WriteEnd() {
    // From here Offer passes the session over, and Finish does not work out the demand again.
    streaming = false;
    writing = true;
    sendingHead = "--" + std::string(kBoundary) + "--\r\n";
    stream.expires_after(std::chrono::seconds(server.settings.limits.writeSeconds));
    net::async_write(stream, net::buffer(sendingHead),
                     [self = shared_from_this()](beast::error_code, size_t) { self->Finish(); });
}

// The end must not cut into a frame: with a write pending, the mark alone is set, and Written
// sends the closing boundary when that write is done. A second call does nothing.
void Session::EndStream() {
    if (!streaming || ending || closing)
        return;
    ending = true;
    next.reset();
    if (!writing)
        WriteEnd();
}

void Session::Snapshot(const std::shared_ptr<const LiveFrame> &frame) {
    if (closing)
        return;
    ++server.framesServed;
    Answer(200, "image/jpeg", frame->jpeg,
           {{"Content-Disposition", "inline; filename=\"snapshot.jpg\""}});
}

// May be reached more than once, for example by a stalled stream and then by the handler of its
// aborted write. The second time the session is closed and out of the set, so it returns. After
// Stop has cleared the set, late handlers end here as well.
void Session::Finish() {
    if (closing && !server.sessions.count(shared_from_this()))
        return;
    Close();
    // Holds the session through the erase below, which may drop the set's reference while this
    // method still runs.
    const auto self = shared_from_this();
    if (server.sessions.erase(self)) {
        // A viewer has gone, so the camera may be able to work on fewer sizes or at a lower rate.
        if (streaming)
            server.UpdateDemand();
    }
}

// Rebuilds both kinds of lists without the sessions that have ended and passes the totals to the
// camera. Call it after a change to the lists or to `sessions`.
void Server::Impl::UpdateDemand() {
    LiveDemands demands{};
    for (int s = 0; s < kLiveSizes; ++s) {
        auto &list = viewers[size_t(s)];
        std::vector<std::weak_ptr<Session>> open;
        // The lock alone is not enough: a pending handler can keep a finished session alive, so it
        // must also still be in `sessions`.
        for (const auto &weak : list)
            if (const auto session = weak.lock(); session && sessions.count(session)) {
                open.push_back(weak);
                // The camera is asked for the highest rate among a size's viewers. With clients at
                // 5 and 10 it is asked for 10, and Offer passes over frames for the slower one.
                demands[size_t(s)].fps = std::max(demands[size_t(s)].fps, session->Fps());
            }
        list = std::move(open);
        demands[size_t(s)].viewers = uint32_t(list.size());
        auto &waiting = snapshots[size_t(s)];
        std::vector<std::weak_ptr<Session>> still;
        for (const auto &weak : waiting)
            if (const auto session = weak.lock(); session && sessions.count(session))
                still.push_back(weak);
        waiting = std::move(still);
        demands[size_t(s)].snapshots = uint32_t(waiting.size());
    }
    camera.SetLiveDemand(demands);
}

void Server::Impl::Frame(const LiveFrame &frame) {
    // One copy of the frame serves the snapshots and the viewers, whose writes may end well after
    // this method returns.
    const auto shared = std::make_shared<const LiveFrame>(frame);
    const size_t s = size_t(frame.size);
    // Takes the whole list, so a waiting request is answered once, by one frame.
    const auto waiting = std::move(snapshots[s]);
    snapshots[s].clear();
    for (const auto &weak : waiting)
        if (const auto session = weak.lock())
            session->Snapshot(shared);
    // Without viewers of this size the part is not built, which saves copying the JPEG for
    // snapshots alone.
    if (!viewers[s].empty()) {
        const std::string head = "--" + std::string(kBoundary) +
                                 "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(frame.jpeg->size()) + "\r\n\r\n";
        std::vector<uint8_t> bytes(head.begin(), head.end());
        bytes.insert(bytes.end(), frame.jpeg->begin(), frame.jpeg->end());
        // The line end belongs to the boundary that follows, so the part's Content-Length leaves
        // these two bytes out.
        bytes.push_back('\r');
        bytes.push_back('\n');
        const auto part = std::make_shared<const LivePart>(
            LivePart{shared, std::make_shared<const std::vector<uint8_t>>(std::move(bytes))});
        // Walks a copy, because Offer may finish a stalled client, and UpdateDemand then replaces
        // the list itself.
        for (const auto &weak : std::vector<std::weak_ptr<Session>>(viewers[s]))
            if (const auto session = weak.lock())
                session->Offer(part);
    }
    // The snapshots just answered no longer count, so the camera can stop making this size if
    // nobody else wants it.
    if (!waiting.empty())
        UpdateDemand();
}

void Server::Impl::Lost(const std::string &why) {
    // Set before the clients are told. Handle runs on this same thread, so later stream and
    // snapshot requests get a 503 and do not join the lists cleared below.
    cameraLost = true;
    lostWhy = why;
    for (auto &list : viewers) {
        for (const auto &weak : std::vector<std::weak_ptr<Session>>(list))
            if (const auto session = weak.lock())
                session->EndStream();
        list.clear();
    }
    for (auto &list : snapshots) {
        for (const auto &weak : std::vector<std::weak_ptr<Session>>(list))
            if (const auto session = weak.lock()) {
                Reply reply;
                reply.status = 503;
                reply.message = "the camera is lost: " + why;
                session->FromCamera(reply);
            }
        list.clear();
    }
}

// One accept is pending at a time, and its handler starts the next. Once stopping, the handler
// returns without doing so, which lets `io` run out of work. A failed accept does not end the
// chain.
void Server::Impl::Accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (stopping)
            return;
        if (!error) {
            if (sessions.size() >= settings.limits.connections)
                Reject(std::move(socket));
            else {
                const auto session = std::make_shared<Session>(*this, std::move(socket));
                // Added before it starts, because Finish and UpdateDemand take a session missing
                // from the set for one that has ended.
                sessions.insert(session);
                session->Start();
            }
        }
        Accept();
    });
}

// A connection past the limit is told so and closed; past twice the limit, closed at once.
void Server::Impl::Reject(tcp::socket socket) {
    // With a limit of 8, eight sessions can be open and eight refusals under way; a further
    // connection gets no message.
    if (rejecting >= settings.limits.connections)
        return; // the socket closes as it goes
    ++rejecting;
    const std::string text = "too many connections (" + std::to_string(sessions.size()) +
                             " open, the most this server takes): try again later\n";
    auto message = std::make_shared<std::string>(
        "HTTP/1.1 503 Service Unavailable\r\nServer: quvira\r\nContent-Type: text/plain; "
        "charset=utf-8\r\nContent-Length: " +
        std::to_string(text.size()) + "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + text);
    // The handler below holds the stream and the message, as no session owns them. Stop does not
    // close such a connection, so the write time bounds how long it can keep Run waiting.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    stream->expires_after(std::chrono::seconds(settings.limits.writeSeconds));
    net::async_write(*stream, net::buffer(*message),
                     [this, stream, message](beast::error_code, size_t) {
                         beast::error_code ignored;
                         stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                         stream->close();
                         --rejecting;
                     });
}

// Runs on the network thread and ends whatever keeps `io` busy: the accept, the wait for signals
// and the sessions. Their handlers then complete and Run can return.
void Server::Impl::Stop() {
    if (stopping)
        return;
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    // The copy keeps the sessions alive while they are closed. The count is taken before the set
    // is cleared, since Run returns it later.
    const auto open = sessions;
    closed = uint32_t(open.size());
    for (const auto &session : open)
        session->Close();
    sessions.clear();
    for (auto &list : viewers)
        list.clear();
    for (auto &list : snapshots)
        list.clear();
}

Server::Server(const Settings &settings) : impl(std::make_unique<Impl>(settings)) {}

// Members are destroyed in reverse order, so `io` goes before the camera, whose callbacks post to
// it. The camera is therefore stopped first. After a normal Run this is the second stop.
Server::~Server() { impl->camera.Stop(); }

// Takes the address before starting the camera, so a port in use is reported without the wait for
// the camera.
bool Server::Start(std::string *error) {
    beast::error_code code;
    const auto address = net::ip::make_address(impl->settings.host, code);
    if (code) {
        *error = "--listen: '" + impl->settings.host + "' is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, impl->settings.port);
    const std::string where =
        (address.is_v6() ? "[" + impl->settings.host + "]" : impl->settings.host) + ":" +
        std::to_string(impl->settings.port);
    // Each step runs only if the one before it worked, so `code` holds the first failure for the
    // message.
    impl->acceptor.open(endpoint.protocol(), code);
    if (!code)
        impl->acceptor.set_option(net::socket_base::reuse_address(true), code);
    if (!code)
        impl->acceptor.bind(endpoint, code);
    if (!code)
        impl->acceptor.listen(net::socket_base::max_listen_connections, code);
    if (code) {
        *error = "cannot listen on " + where + ": " + code.message();
        return false;
    }
    // Set before the camera starts, so no early frame is missed. The callback queues a copy of the
    // frame for the network thread, and what arrives before Run waits in `io`.
    impl->camera.OnLiveFrame([this](const LiveFrame &frame) {
        net::post(impl->io, [this, frame] { impl->Frame(frame); });
    });
    impl->camera.OnLost(
        [this](const std::string &why) { net::post(impl->io, [this, why] { impl->Lost(why); }); });
    // The address was already taken, so it is given up again when the camera fails.
    if (!impl->camera.Start(error)) {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        return false;
    }
    return true;
}

// Asks the socket, not the settings: with port 0 the system picks one, and this is how the caller
// learns it. Gives 0 when the socket is not open.
uint16_t Server::Port() const {
    beast::error_code code;
    const auto endpoint = impl->acceptor.local_endpoint(code);
    return code ? 0 : endpoint.port();
}

uint32_t Server::Run(bool catchInterruptions) {
    if (catchInterruptions) {
        // An interruption the process was started to ignore (a shell's background job) stays
        // ignored, as for the other commands.
        beast::error_code ignored;
        if (!SignalIgnored(SIGINT))
            impl->signals.add(SIGINT, ignored);
        impl->signals.add(SIGTERM, ignored);
        impl->signals.async_wait([this](beast::error_code error, int number) {
            // Stop cancels this wait, and the handler then gets an error; no signal came, so
            // `stoppedBy` stays as it is.
            if (error)
                return;
            impl->stoppedBy = number == SIGINT ? "Ctrl+C (SIGINT)" : "SIGTERM";
            impl->Stop();
        });
    }
    // Clients that connected since Start have been waiting in the socket's queue, so the URL can
    // be given out before Run.
    impl->Accept();
    // Makes the calling thread the network thread until no work is left, which happens after Stop.
    impl->io.run();
    impl->camera.Stop();
    return impl->closed;
}

void Server::Stop() {
    // Posted, not run here, so that another thread can call it without touching the sessions. It
    // takes effect while Run is running, or as soon as Run begins.
    net::post(impl->io, [this] { impl->Stop(); });
}

// Written on the network thread, so read it once Run has returned. It is empty when Stop was
// called and no signal came.
std::string Server::StoppedBy() const { return impl->stoppedBy; }

} // namespace quvira::serve
