// The agent bridge server: one thread, one poll() loop over the listener, a wake-up eventfd and every
// open connection. Each connection goes through the same phases:
//
//   reading  → bytes accumulate until the request is complete (headers and Content-Length body), the
//              client half-closes, or the read time-out passes; then the request is routed (the
//              request itself is read by mcp/HttpRequest.h).
//   waiting  → POST /command?wait=1: the command was handed over with a completion and the
//              connection waits for its result (or the wait time-out, answered 504), answered with
//              the stored snapshot inside when the target also has state=1; GET /state?since=N
//              with an older stored snapshot: the connection waits for the editor to store a new one.
//   writing  → the response goes out as fast as the client reads it (POLLOUT-driven, never blocking),
//              its head made for the connection: closing, or kept open for the next request.
//   draining → after the response our sending side is shut and whatever the client still sends is
//              read and thrown away until it closes, so the kernel does not answer unread input with
//              a reset that could destroy the response before the client read it.
//
// Results of waited-for commands arrive on other threads through a mailbox that the completions hold
// only weakly: once the server is gone a late result finds no mailbox and is dropped.
#include "mcp/BridgeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/SortedJson.h"
#include "mcp/HttpRequest.h"

namespace quorvant::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// How long a kept-alive connection may stay idle between requests; the client is told a shorter time,
// so that it never sends a request on a connection that is being closed.
constexpr auto kKeepAliveIdle = std::chrono::seconds(5);
constexpr int kKeepAliveHintSeconds = 4;
// How long a connection that has its response may still send before it is closed.
constexpr std::chrono::milliseconds kLinger{1000};
// How long accepting pauses when the process is out of descriptors (or memory for sockets): the
// pending connection stays queued and would make poll() report the listener again at once.
constexpr std::chrono::milliseconds kAcceptBackoff{50};
// Connections taken from the listen queue per loop turn, so a burst cannot starve open connections.
constexpr int kAcceptsPerTurn = 64;
constexpr std::size_t kReadChunk = 64 * 1024;

void logLine(const std::string& text) {
    std::string line = text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string errorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text (possibly not in buffer).
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Whether the target's query has the parameter wait=1.
bool wantsResult(std::string_view target) { return http::queryParameter(target, "wait") == "1"; }

// ---- responses ----

// An answer before it is framed for its connection: status, content type and body. The body is
// `text`, then `shared` (a stored snapshot, sent from the shared text itself), then `tail`.
struct Response {
    std::string_view status;  // a literal
    bool json = true;
    std::string text;
    std::shared_ptr<const std::string> shared;
    std::string tail;

    std::size_t bodySize() const { return text.size() + (shared ? shared->size() : 0) + tail.size(); }
};

// The status line and headers of an answer; the connection header tells the client whether the
// connection stays open for its next request.
std::string responseHead(const Response& r, bool keepAlive) {
    std::string head;
    head.reserve(192);
    head += "HTTP/1.1 ";
    head += r.status;
    head += r.json ? "\r\nContent-Type: application/json" : "\r\nContent-Type: text/plain; charset=utf-8";
    head += "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: ";
    head += std::to_string(r.bodySize());
    if (keepAlive) {
        head += "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=";
        head += std::to_string(kKeepAliveHintSeconds);
        head += "\r\n\r\n";
    } else {
        head += "\r\nConnection: close\r\n\r\n";
    }
    return head;
}

Response makeResponse(std::string_view status, bool json, std::string text, std::shared_ptr<const std::string> shared = {}) {
    Response r;
    r.status = status;
    r.json = json;
    r.text = std::move(text);
    r.shared = std::move(shared);
    return r;
}

Response jsonResponse(std::string_view status, const Json& body) { return makeResponse(status, true, sortedCompactJson(body)); }

Response errorResponse(std::string_view status, const std::string& message) {
    Json body = Json::object();
    body["error"] = message;
    body["ok"] = false;
    return jsonResponse(status, body);
}

// ---- results of waited-for commands ----

struct Mailbox {
    std::mutex mutex;
    bool open = true;
    std::vector<std::pair<std::uint64_t, Json>> results;  // connection id, result
    int wakeFd = -1;

    ~Mailbox() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    void wake() const {
        const std::uint64_t one = 1;
        // Fails only when the counter is saturated, and then the loop is woken anyway.
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }
};

enum class Phase { Reading, Waiting, Writing, Draining };

struct Connection {
    int fd = -1;
    std::uint64_t id = 0;
    Phase phase = Phase::Reading;
    Clock::time_point deadline;
    std::string in;
    std::string head;  // the status line and headers of `out`, made for this connection
    Response out;
    std::size_t sent = 0;  // bytes of head and then of out's body written
    bool closed = false;
    bool waitsForState = false;  // waiting for a new snapshot rather than a command's result
    bool answersState = false;   // the command's result is answered with the snapshot it left (state=1)
    bool keepAlive = false;      // the connection waits for another request after this response
    bool idle = false;           // kept open, and no byte of the next request has come yet
    bool leftover = false;       // kept open with (part of) the next request already read

    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

// Closes with a reset: what is still queued for the client is thrown away at once instead of being
// kept (megabytes of a snapshot, say) for a client that does not read.
void abortConnection(Connection& c) {
    const linger reset{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    c.closed = true;
}

std::uint64_t nowMsSinceEpoch() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

struct BridgeServer::Impl {
    BridgeOptions options;
    std::uint16_t port = 0;
    int listenFd = -1;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Used by the bridge thread only.
    std::vector<std::unique_ptr<Connection>> connections;
    std::uint64_t nextId = 1;
    std::optional<Clock::time_point> acceptPausedUntil;
    bool acceptFailing = false;
    std::vector<char> scratch = std::vector<char>(kReadChunk);

    ~Impl() {
        if (listenFd >= 0) ::close(listenFd);
    }

    void run();
    void acceptConnections(Clock::time_point now);
    void readRequest(Connection& c, Clock::time_point now);
    void assessInput(Connection& c, bool endOfInput, Clock::time_point now);
    void handleRequest(Connection& c, std::size_t length, bool complete, Clock::time_point now);
    std::optional<Response> route(Connection& c, std::string_view text, Clock::time_point now);
    void deliverResults(Clock::time_point now);
    void respond(Connection& c, Response response, Clock::time_point now);
    void writeResponse(Connection& c, Clock::time_point now);
    void drain(Connection& c);
    void expire(Connection& c, Clock::time_point now);
    void recordActivity(const char* path);
    CommandCompletion completionFor(std::uint64_t id);
    Response stateResponse();
    Response resultWithState(const Json& result);
};

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(BridgeOptions options) {
    const std::uint16_t requested = options.port;
    const auto failure = [&](int error) {
        std::string message = "failed to start MCP bridge on port ";
        message += std::to_string(requested);
        message += ": ";
        message += errorText(error);
        return Error{message};
    };
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);

    impl->mailbox->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->mailbox->wakeFd < 0) return failure(errno);

    impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (impl->listenFd < 0) return failure(errno);
    const int yes = 1;
    if (::setsockopt(impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) return failure(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(requested);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failure(errno);
    if (::listen(impl->listenFd, SOMAXCONN) != 0) return failure(errno);
    // Port 0 leaves the choice to the system; the bound port is the one answered and checked.
    socklen_t size = sizeof address;
    if (::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return failure(errno);
    impl->port = ntohs(address.sin_port);

    Impl* raw = impl.get();
    try {
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        return failure(e.code().value());
    }
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() {
    {
        std::lock_guard lock(impl_->mailbox->mutex);
        impl_->mailbox->open = false;
        impl_->mailbox->results.clear();
    }
    impl_->stopping = true;
    impl_->mailbox->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->connections.clear();
}

std::uint16_t BridgeServer::port() const { return impl_->port; }

void BridgeServer::Impl::run() {
    std::vector<pollfd> polled;
    std::vector<Connection*> polledConnections;
    while (!stopping) {
        const Clock::time_point now = Clock::now();
        polled.clear();
        polledConnections.clear();
        polled.push_back({mailbox->wakeFd, POLLIN, 0});
        std::optional<Clock::time_point> nextDeadline;
        const auto consider = [&](Clock::time_point t) {
            if (!nextDeadline || t < *nextDeadline) nextDeadline = t;
        };
        if (acceptPausedUntil && now >= *acceptPausedUntil) acceptPausedUntil.reset();
        if (acceptPausedUntil) consider(*acceptPausedUntil);
        else polled.push_back({listenFd, POLLIN, 0});
        const std::size_t firstConnection = polled.size();
        for (const auto& c : connections) {
            short events = 0;
            if (c->phase == Phase::Reading || c->phase == Phase::Draining) events = POLLIN;
            else if (c->phase == Phase::Writing) events = POLLOUT;
            // A waiting connection is watched for errors and hang-ups only.
            polled.push_back({c->fd, events, 0});
            polledConnections.push_back(c.get());
            consider(c->deadline);
        }
        int timeoutMs = -1;
        // A request that came right behind the last one on a kept-open connection is taken on the
        // next turn (one per turn: a client that sends thousands at once gets them answered in
        // turn, beside everyone else).
        if (std::any_of(connections.begin(), connections.end(), [](const auto& c) { return c->leftover; })) nextDeadline = now;
        if (nextDeadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*nextDeadline - now).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        const int ready = ::poll(polled.data(), polled.size(), timeoutMs);
        if (stopping) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            logLine("MCP bridge poll failed: " + errorText(errno));
            std::this_thread::sleep_for(kAcceptBackoff);
            continue;
        }
        const Clock::time_point after = Clock::now();
        if (polled[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(mailbox->wakeFd, &count, sizeof count);
            deliverResults(after);
        }
        if (firstConnection == 2 && (polled[1].revents & (POLLIN | POLLERR))) acceptConnections(after);
        for (std::size_t i = 0; i < polledConnections.size(); ++i) {
            Connection& c = *polledConnections[i];
            const short revents = polled[firstConnection + i].revents;
            if (c.closed || revents == 0) continue;
            switch (c.phase) {
            case Phase::Reading: readRequest(c, after); break;
            case Phase::Writing: writeResponse(c, after); break;
            case Phase::Draining: drain(c); break;
            case Phase::Waiting:
                // The client is gone (reset); its result will be dropped.
                if (revents & (POLLERR | POLLHUP | POLLNVAL)) c.closed = true;
                break;
            }
        }
        for (const auto& c : connections) {
            if (c->closed || !c->leftover) continue;
            c->leftover = false;
            if (c->phase == Phase::Reading) assessInput(*c, false, after);
        }
        const Clock::time_point end = Clock::now();
        for (const auto& c : connections)
            if (!c->closed && end >= c->deadline) expire(*c, end);
        std::erase_if(connections, [](const std::unique_ptr<Connection>& c) { return c->closed; });
    }
}

void BridgeServer::Impl::acceptConnections(Clock::time_point now) {
    for (int n = 0; n < kAcceptsPerTurn; ++n) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (error == EINTR || error == ECONNABORTED) continue;
            // Out of descriptors or memory: the connection stays queued; report the failure once and
            // try again after a pause instead of spinning on a listener that stays readable.
            if (!acceptFailing) logLine("failed to accept MCP bridge connection: " + errorText(error));
            acceptFailing = true;
            acceptPausedUntil = now + kAcceptBackoff;
            return;
        }
        acceptFailing = false;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = nextId++;
        c->deadline = now + std::chrono::milliseconds(options.readTimeoutMs);
        connections.push_back(std::move(c));
    }
}

void BridgeServer::Impl::readRequest(Connection& c, Clock::time_point now) {
    bool endOfInput = false;
    // A kept-open connection's next request gets the usual time from its first byte on.
    if (c.idle) {
        c.idle = false;
        c.deadline = now + std::chrono::milliseconds(options.readTimeoutMs);
    }
    while (c.in.size() <= options.maxRequestBytes) {
        // One byte past the cap is enough to know the request is too large.
        const std::size_t room = std::min(scratch.size(), options.maxRequestBytes + 1 - c.in.size());
        const ssize_t got = ::recv(c.fd, scratch.data(), room, 0);
        if (got > 0) {
            c.in.append(scratch.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) {
            endOfInput = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        logLine("failed to read MCP bridge request: " + errorText(errno));
        c.closed = true;
        return;
    }
    assessInput(c, endOfInput, now);
}

void BridgeServer::Impl::assessInput(Connection& c, bool endOfInput, Clock::time_point now) {
    const http::Assessment assessment = http::assessRequest(c.in, options.maxRequestBytes);
    switch (assessment.completeness) {
    case http::Completeness::TooLarge: {
        c.keepAlive = false;  // where this request ends is unknown: the connection ends with the answer
        const std::size_t cap = options.maxRequestBytes;
        std::string message = "The request is larger than the bridge takes (at most ";
        message += cap % (1u << 20) == 0 ? std::to_string(cap >> 20) + " MB" : std::to_string(cap) + " bytes";
        message += "): split it into smaller requests";
        respond(c, errorResponse("413 Payload Too Large", message), now);
        return;
    }
    case http::Completeness::Complete: handleRequest(c, assessment.length, true, now); return;
    case http::Completeness::Incomplete:
        // A client that stopped sending gets an answer to what it sent.
        if (endOfInput) {
            if (c.in.empty()) c.closed = true;
            else handleRequest(c, c.in.size(), false, now);
        }
        return;
    }
}

void BridgeServer::Impl::handleRequest(Connection& c, std::size_t length, bool complete, Clock::time_point now) {
    const std::string text = http::validUtf8(std::string_view(c.in).substr(0, length));
    // Anything after the request (the client's next one) stays for when this one is answered.
    c.in.erase(0, length);
    if (c.in.empty()) c.in.shrink_to_fit();
    if (http::isForeignRequest(text, port)) {
        c.closed = true;
        return;
    }
    // Each request has an id of its own, so a late result for an earlier request on the same
    // connection finds nobody waiting for it.
    c.id = nextId++;
    c.waitsForState = false;
    c.answersState = false;
    // A request answered before its end arrived (a client that stopped sending) ends the connection:
    // whatever comes later is no request of its own.
    c.keepAlive = complete && http::asksKeepAlive(text);
    std::optional<Response> response = route(c, text, now);
    if (response) respond(c, std::move(*response), now);
}

std::optional<Response> BridgeServer::Impl::route(Connection& c, std::string_view text, Clock::time_point now) {
    const std::string_view line = http::requestLine(text);
    if (line.starts_with("OPTIONS ")) return makeResponse("204 No Content", true, "");
    if (line.starts_with("GET /health")) {
        Json body = Json::object();
        body["ok"] = true;
        body["port"] = port;
        return jsonResponse("200 OK", body);
    }
    if (line.starts_with("GET /state")) {
        recordActivity("/state");
        const std::int64_t since = http::sinceRevision(http::pathToken(line));
        const bool older = options.stateRevision && options.stateRevision->load() < since;
        if (older && options.refreshState) {
            Status asked = Error{"unknown failure"};
            try {
                asked = options.refreshState(completionFor(c.id));
            } catch (...) {
            }
            if (asked) {
                c.phase = Phase::Waiting;
                c.waitsForState = true;
                c.deadline = now + std::chrono::milliseconds(options.waitTimeoutMs);
                return std::nullopt;
            }
        }
        return stateResponse();
    }
    if (line.starts_with("POST /command")) {
        recordActivity("/command");
        auto parsed = parseJsonText(http::requestBody(text));
        if (!parsed) return errorResponse("400 Bad Request", "Invalid MCP command body: " + parsed.error());
        const Json& payload = *parsed;
        std::string commandType = "unknown";
        if (payload.is_object()) {
            const auto it = payload.find("commandType");
            if (it != payload.end() && it->is_string()) commandType = it->get<std::string>();
        }
        const bool waits = wantsResult(http::pathToken(line));
        Status delivered = Error{"no editor is receiving commands"};
        if (options.deliver) {
            try {
                delivered = options.deliver(payload, waits ? completionFor(c.id) : CommandCompletion{});
            } catch (const std::exception& e) {
                delivered = Error{e.what()};
            } catch (...) {
                delivered = Error{"unknown failure"};
            }
        }
        if (!delivered) return errorResponse("500 Internal Server Error", "Failed to emit MCP command: " + delivered.error());
        if (waits) {
            c.phase = Phase::Waiting;
            c.answersState = http::queryParameter(http::pathToken(line), "state") == "1";
            c.deadline = now + std::chrono::milliseconds(options.waitTimeoutMs);
            return std::nullopt;
        }
        Json body = Json::object();
        body["accepted"] = true;
        body["commandType"] = commandType;
        body["ok"] = true;
        return jsonResponse("200 OK", body);
    }
    std::string message = "Unknown MCP bridge path: ";
    message += http::pathToken(line);
    return makeResponse("404 Not Found", false, message);
}

Response BridgeServer::Impl::stateResponse() {
    std::shared_ptr<const std::string> snapshot;
    if (options.editorState) {
        if (auto stored = options.editorState->read()) snapshot = std::move(*stored);
    }
    if (!snapshot) return makeResponse("200 OK", true, R"({"ready":false})");
    return makeResponse("200 OK", true, {}, std::move(snapshot));
}

// A successful command's result with the stored snapshot as its last member, "state". The editor
// stores the snapshot before it hands the result over, so the snapshot shows what the command did.
Response BridgeServer::Impl::resultWithState(const Json& result) {
    std::shared_ptr<const std::string> snapshot;
    if (options.editorState && result.is_object() && result.value("ok", false)) {
        if (auto stored = options.editorState->read()) snapshot = std::move(*stored);
    }
    if (!snapshot) return jsonResponse("200 OK", result);
    std::string members = sortedCompactJson(result);
    members.pop_back();  // the closing brace
    members += members.size() > 1 ? ",\"state\":" : "\"state\":";
    Response r = makeResponse("200 OK", true, std::move(members), std::move(snapshot));
    r.tail = "}";
    return r;
}

CommandCompletion BridgeServer::Impl::completionFor(std::uint64_t id) {
    return [box = std::weak_ptr<Mailbox>(mailbox), id](Json result) {
        const std::shared_ptr<Mailbox> mailboxNow = box.lock();
        if (!mailboxNow) return;
        std::lock_guard lock(mailboxNow->mutex);
        if (!mailboxNow->open) return;
        mailboxNow->results.emplace_back(id, std::move(result));
        mailboxNow->wake();
    };
}

void BridgeServer::Impl::deliverResults(Clock::time_point now) {
    std::vector<std::pair<std::uint64_t, Json>> results;
    {
        std::lock_guard lock(mailbox->mutex);
        results.swap(mailbox->results);
    }
    for (auto& [id, result] : results) {
        const auto it = std::find_if(connections.begin(), connections.end(),
                                     [id = id](const std::unique_ptr<Connection>& c) { return c->id == id; });
        // A result for a connection that timed out, failed or was answered already is dropped.
        if (it == connections.end() || (*it)->closed || (*it)->phase != Phase::Waiting) continue;
        if ((*it)->waitsForState) respond(**it, stateResponse(), now);
        else if ((*it)->answersState) respond(**it, resultWithState(result), now);
        else respond(**it, jsonResponse("200 OK", result), now);
    }
}

void BridgeServer::Impl::respond(Connection& c, Response response, Clock::time_point now) {
    c.head = responseHead(response, c.keepAlive);
    c.out = std::move(response);
    c.sent = 0;
    c.phase = Phase::Writing;
    c.deadline = now + std::chrono::milliseconds(options.writeTimeoutMs);
    writeResponse(c, now);
}

void BridgeServer::Impl::writeResponse(Connection& c, Clock::time_point now) {
    const std::string_view pieces[] = {c.head, c.out.text, c.out.shared ? std::string_view(*c.out.shared) : std::string_view(),
                                       c.out.tail};
    const std::size_t total = c.head.size() + c.out.bodySize();
    while (c.sent < total) {
        iovec parts[std::size(pieces)];
        int count = 0;
        std::size_t start = 0;
        for (const std::string_view piece : pieces) {
            const std::size_t end = start + piece.size();
            if (c.sent < end) {
                const std::size_t offset = c.sent > start ? c.sent - start : 0;
                parts[count++] = {const_cast<char*>(piece.data()) + offset, piece.size() - offset};
            }
            start = end;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t written = ::sendmsg(c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            c.sent += static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;  // POLLOUT resumes
        logLine("failed to write MCP bridge response: " + errorText(errno));
        abortConnection(c);
        return;
    }
    c.head = {};
    c.out = {};
    if (c.keepAlive) {
        c.phase = Phase::Reading;
        c.idle = c.in.empty();
        c.leftover = !c.in.empty();
        c.deadline = now + (c.idle ? kKeepAliveIdle : std::chrono::milliseconds(options.readTimeoutMs));
        return;
    }
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Draining;
    c.deadline = now + kLinger;
    drain(c);
}

void BridgeServer::Impl::drain(Connection& c) {
    while (true) {
        const ssize_t got = ::recv(c.fd, scratch.data(), scratch.size(), 0);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        c.closed = true;  // the client closed (or reset) after its answer
        return;
    }
}

void BridgeServer::Impl::expire(Connection& c, Clock::time_point now) {
    switch (c.phase) {
    case Phase::Reading:
        if (c.in.empty()) c.closed = true;
        else handleRequest(c, c.in.size(), false, now);
        break;
    case Phase::Waiting: {
        if (c.waitsForState) {  // the editor is busy: the stored snapshot is the best there is
            respond(c, stateResponse(), now);
            break;
        }
        const long long seconds = (static_cast<long long>(options.waitTimeoutMs) + 999) / 1000;
        std::string message = "The command did not finish within ";
        message += std::to_string(seconds);
        message += " s";
        respond(c, errorResponse("504 Gateway Timeout", message), now);
        break;
    }
    case Phase::Writing: {
        std::string message = "failed to write MCP bridge response: the client did not read it within ";
        message += std::to_string(options.writeTimeoutMs);
        message += " ms";
        logLine(message);
        abortConnection(c);
        break;
    }
    case Phase::Draining: c.closed = true; break;
    }
}

void BridgeServer::Impl::recordActivity(const char* path) {
    if (!options.activity) return;
    const std::uint64_t at = nowMsSinceEpoch();
    try {
        options.activity->update([&](host::BridgeActivitySnapshot& activity) {
            activity.lastPath = path;
            activity.lastAtMs = at;
        });
    } catch (...) {
        // Out of memory while writing the path: the lock is now unusable and later updates skip.
    }
}

}  // namespace quorvant::mcp
