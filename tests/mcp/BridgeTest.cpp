// The agent bridge over real loopback sockets: routing and the exact response texts, the request
// reader (pieces, time-outs, size cap, half-close), the foreign Origin/Host guard, commands that wait
// for their result, and that slow or silent clients never hold up the others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcp/BridgeServer.h"

namespace quorvant::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts on the steady clock, so a change of the system time cannot disturb a measured duration.
// The cast drops fractions: 299.9 ms reads as 299.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Milliseconds since the epoch on the system clock, unlike msSince, because the result is compared
// with the wall-clock time the bridge stores in `lastAtMs`. Fractions are dropped, so two moments
// within one millisecond compare equal.
std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A blocking loopback client with time-outs.
class Client {
public:
    // `receiveBuffer` > 0 makes the client's receive window small, so a large response cannot all sit
    // in the kernel's buffers and the server really has to wait for the client to read.
    explicit Client(std::uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        // Must come before connect: TCP settles the window scaling in the handshake, so a size set
        // later may not limit what the peer is allowed to send from the start.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // If the server takes no bytes for 5 seconds, the blocked ::send fails and send() returns
        // false, so a stalled bridge cannot hang the test run.
        timeval sendLimit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The socket is closed here by hand because the destructor does not run for an object
        // whose constructor throws.
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns its descriptor. A copy would close the same number a second time, by then
    // perhaps belonging to another socket, so tests that keep several clients hold them by
    // unique_ptr.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when the server stopped taking bytes (closed, reset or stalled).
    bool send(std::string_view bytes) {
        // ::send may take only part of the bytes, so the view is shortened by what went out until
        // it is empty. An empty view returns true at once without touching the socket.
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has already closed would
            // raise SIGPIPE and end the whole test process. With it the call merely fails.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Half-close: the server sees the end of the input, while this side can still read the answer.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    struct Received {
        std::string bytes;
        bool ended = false;  // the server closed or reset the connection before the time limit
    };
    // Reads until the server ends the connection or `timeoutMs` pass.
    Received receive(int timeoutMs = 5000) {
        Received r;
        // One deadline covers the whole call, not each read, so a server that trickles bytes
        // cannot stretch the wait. At the deadline the bytes read so far are returned with `ended`
        // still false.
        const auto limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[65536];
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
            if (left <= 0) return r;
            pollfd p{fd_, POLLIN, 0};
            // Zero (time-out) and -1 (such as an interrupted wait) both go back to the top, where
            // the time left is worked out again and decides whether to stop.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                // Bytes gathered before a later reset stay in the result, so a test can still
                // judge an answer that was followed by an abrupt close.
                r.bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Reached on an orderly close (0) and on an error such as a reset. An interrupted
                // call is the exception and falls through to another round.
                r.ended = true;
                return r;
            }
        }
    }

private:
    int fd_ = -1;
};

struct Reply {
    // Holds what follows "HTTP/1.1 ", for example "200 OK".
    std::string status;
    std::vector<std::string> headers;  // after the status line, in order
    std::string body;
};

// Splits a response and checks that its Content-Length is the body's length.
Reply parseReply(const std::string& raw) {
    Reply r;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Not fatal: the empty Reply goes back to the caller, whose own comparisons then fail as
        // well, and the rest of the test still runs.
        ADD_FAILURE() << "no complete response in: " << raw.substr(0, 200);
        return r;
    }
    std::size_t start = 0;
    bool first = true;
    while (start < end) {
        // The search also finds the break that begins the blank line. So for the last header
        // `lineEnd` equals `end`, `start` becomes `end + 2`, and the loop stops without recording
        // an empty header.
        std::size_t lineEnd = raw.find("\r\n", start);
        if (lineEnd > end) lineEnd = end;
        const std::string line = raw.substr(start, lineEnd - start);
        // The prefix "HTTP/1.1 " is 9 characters long. A line without it is kept under a marker
        // text, which matches no expected status and shows up in the failure message.
        if (first) r.status = line.starts_with("HTTP/1.1 ") ? line.substr(9) : "bad status line: " + line;
        else r.headers.push_back(line);
        first = false;
        start = lineEnd + 2;
    }
    // Everything after the blank line counts as body, so a second response or stray bytes behind
    // the first make the length check below fail. Callers must pass exactly one response.
    r.body = raw.substr(end + 4);
    std::string length = "Content-Length: ";
    length += std::to_string(r.body.size());
    // The templates for connections that close have exactly four headers, with the length third.
    // The check is repeated as an `if` because EXPECT_EQ does not stop, and indexing a shorter
    // list would be undefined.
    EXPECT_EQ(r.headers.size(), 4u);
    if (r.headers.size() == 4) {
        EXPECT_EQ(r.headers[2], length);
    }
    return r;
}

// Returned in the order they go over the wire. Tests compare whole vectors, so a missing, extra or
// reordered header fails.
std::vector<std::string> templateHeaders(bool json, std::size_t length) {
    std::string lengthLine = "Content-Length: ";
    lengthLine += std::to_string(length);
    return {json ? "Content-Type: application/json" : "Content-Type: text/plain; charset=utf-8", "Access-Control-Allow-Origin: *",
            lengthLine, "Connection: close"};
}

// `extraHeaders` is inserted as it stands, so each header in it must end with "\r\n". No Host
// header is sent unless it is given there. Content-Length counts the bytes of `body`, which
// matters for bodies that are not ASCII.
std::string commandRequest(const std::string& body, const std::string& target = "/command",
                           const std::string& extraHeaders = "") {
    std::string request = "POST ";
    request += target;
    request += " HTTP/1.1\r\n";
    request += extraHeaders;
    request += "Content-Type: application/json\r\nContent-Length: ";
    request += std::to_string(body.size());
    request += "\r\n\r\n";
    request += body;
    return request;
}

class Bridge : public ::testing::Test {
protected:
    using Sink = std::function<Status(const Json&, CommandCompletion)>;

    // Shared by the test, which writes, and the bridge, which reads. The guarded value is a
    // pointer to an immutable string, so a new snapshot replaces the pointer and leaves a text
    // being sent untouched. It starts null, which /state answers with {"ready":false}.
    std::shared_ptr<host::Guarded<std::shared_ptr<const std::string>>> state =
        std::make_shared<host::Guarded<std::shared_ptr<const std::string>>>();
    std::shared_ptr<host::Guarded<host::BridgeActivitySnapshot>> activity =
        std::make_shared<host::Guarded<host::BridgeActivitySnapshot>>();

    // Guards the recorded deliveries, `onDeliver` and `helpers`, which the test and the bridge
    // thread both touch. It is not recursive: code holding it must not call deliveredCount() or
    // waitForDeliveries().
    std::mutex mutex;
    std::vector<Json> delivered;
    std::vector<CommandCompletion> completions;  // the non-empty ones, in order
    std::vector<bool> gotCompletion;             // per delivery: whether the client waits
    Sink onDeliver;                              // runs after recording; its answer is the sink's
    std::vector<std::thread> helpers;            // joined before the server goes
    std::unique_ptr<BridgeServer> server;

    void TearDown() override {
        // Runs even when the test body stopped at a fatal assertion. Destroying a thread that was
        // never joined would end the process.
        for (std::thread& t : helpers) t.join();
        // Ends the server while the fixture's other members still exist, since the deliver
        // function uses them through `this`. Tests that already reset the server make this a
        // no-op.
        server.reset();
    }

    void start(const std::function<void(BridgeOptions&)>& tweak = {}) {
        BridgeOptions options;
        // Port 0 lets the system choose a free port, so parallel runs do not collide. port() gives
        // the real one.
        options.port = 0;
        options.editorState = state;
        options.activity = activity;
        options.deliver = [this](const Json& payload, CommandCompletion done) -> Status {
            Sink hook;
            {
                std::lock_guard lock(mutex);
                delivered.push_back(payload);
                gotCompletion.push_back(static_cast<bool>(done));
                // Copied, not moved, because the same completion is still handed to the hook
                // below. The stored copy lets a test answer a waiting client later, from its own
                // thread.
                if (done) completions.push_back(done);
                // The hook is copied under the lock and called after it is released. A hook may
                // take `mutex` itself, as the one that starts helper threads does, and would
                // deadlock if it were called inside.
                hook = onDeliver;
            }
            // Without a hook each command is accepted and its completion is not called, so a
            // waiting client stays unanswered until the test calls the recorded copy or the wait
            // times out.
            return hook ? hook(payload, std::move(done)) : ok();
        };
        // Runs after the defaults are filled in, so a test can override any of them, time-outs and
        // size cap included.
        if (tweak) tweak(options);
        auto started = BridgeServer::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(*started);
    }

    std::uint16_t port() const { return server->port(); }

    // The result of send is ignored because the bridge may answer and close before it has read
    // everything; the tests judge the bytes that come back. If the bridge keeps the connection
    // open, the call lasts the full `timeoutMs`.
    std::string exchange(std::string_view request, int timeoutMs = 5000) {
        Client client(port());
        client.send(request);
        return client.receive(timeoutMs).bytes;
    }

    std::size_t deliveredCount() {
        std::lock_guard lock(mutex);
        return delivered.size();
    }

    // Needed where the client gets no answer yet, so nothing else tells the test that the command
    // has reached the sink. It checks every 5 ms and gives false after the time limit.
    bool waitForDeliveries(std::size_t count, int timeoutMs = 3000) {
        const auto start = Clock::now();
        while (deliveredCount() < count) {
            if (msSince(start) > timeoutMs) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Empties the record so that what a test reads next can only come from the request it sends
    // next.
    void clearActivity() {
        activity->update([](host::BridgeActivitySnapshot& a) { a = {}; });
    }

    void setSnapshot(std::string text) {
        state->update([&](std::shared_ptr<const std::string>& s) { s = std::make_shared<const std::string>(std::move(text)); });
    }

    std::string healthBody() const {
        std::string body = R"({"ok":true,"port":)";
        body += std::to_string(port());
        body += '}';
        return body;
    }
};

template <class T>
void poison(host::Guarded<T>& guarded) {
    // An exception thrown inside update leaves the guarded value unusable from then on, which is
    // the state the callers need. It also passes through to the caller, so it is caught here and
    // does not fail the test.
    try {
        guarded.update([](T&) { throw std::runtime_error("half-way"); });
    } catch (const std::runtime_error&) {
    }
}

// The cases fix the routing rules: paths match by prefix ("/healthz" is health, while "/stat" is
// too short for "/state"), methods match by exact case, and a command is delivered whenever its
// body parses as JSON, even an array, which is then reported as type "unknown".
TEST_F(Bridge, AnswersEachKindOfRequest) {
    start();
    struct Case {
        const char* what;
        std::string request;
        std::string status;
        bool json;
        std::string body;
        bool bodyIsPrefix = false;
        // Empty means that the sink must not be called at all for this case.
        std::optional<Json> delivered = std::nullopt;
        bool halfClose = false;  // the client shuts its sending side after the request
    };
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFbone"
    // would read the 'b' as part of the number.
    const std::string invalidUtf8Command = "{\"commandType\":\"add\xFF"
                                           "bone\"}";
    // clang-format off
    const Case cases[] = {
        {"preflight", "OPTIONS /command HTTP/1.1\r\n\r\n", "204 No Content", true, ""},
        {"health", "GET /health HTTP/1.1\r\n\r\n", "200 OK", true, healthBody()},
        {"health by prefix", "GET /healthz HTTP/1.1\r\n\r\n", "200 OK", true, healthBody()},
        {"health with query, HTTP/1.0", "GET /health?x=1 HTTP/1.0\r\n\r\n", "200 OK", true, healthBody()},
        {"state before any snapshot", "GET /state HTTP/1.1\r\n\r\n", "200 OK", true, R"({"ready":false})"},
        {"command accepted", commandRequest(R"({"x":1,"commandType":"add_bone","name":"arm"})"), "200 OK", true,
         R"({"accepted":true,"commandType":"add_bone","ok":true})", false,
         Json::parse(R"({"x":1,"commandType":"add_bone","name":"arm"})")},
        {"array body", commandRequest("[1,2]"), "200 OK", true, R"({"accepted":true,"commandType":"unknown","ok":true})",
         false, Json::parse("[1,2]")},
        {"commandType not a string", commandRequest(R"({"commandType":5})"), "200 OK", true,
         R"({"accepted":true,"commandType":"unknown","ok":true})", false, Json::parse(R"({"commandType":5})")},
        {"body ends at the next blank line", commandRequest("{\"commandType\":\"a\"}\r\n\r\ntrailing"), "200 OK", true,
         R"({"accepted":true,"commandType":"a","ok":true})", false, Json::parse(R"({"commandType":"a"})")},
        {"invalid UTF-8 replaced before parsing", commandRequest(invalidUtf8Command), "200 OK", true,
         "{\"accepted\":true,\"commandType\":\"add\xEF\xBF\xBD" "bone\",\"ok\":true}", false,
         Json{{"commandType", "add\xEF\xBF\xBD" "bone"}}},
        {"body not JSON", commandRequest("{nope"), "400 Bad Request", true,
         R"({"error":"Invalid MCP command body: Invalid JSON at byte )", true},
        {"empty body", commandRequest(""), "400 Bad Request", true, R"({"error":"Invalid MCP command body: )", true},
        {"no blank line after the headers", "POST /command HTTP/1.1\r\nContent-Type: application/json\r\n",
         "400 Bad Request", true, R"({"error":"Invalid MCP command body: )", true, std::nullopt, true},
        {"method in lower case", "get /health HTTP/1.1\r\n\r\n", "404 Not Found", false,
         "Unknown MCP bridge path: /health"},
        {"unknown method", "DELETE /x HTTP/1.1\r\n\r\n", "404 Not Found", false, "Unknown MCP bridge path: /x"},
        {"a lone GET", "GET", "404 Not Found", false, "Unknown MCP bridge path: /", false, std::nullopt, true},
        {"OPTIONS without a blank", "OPTIONS\r\n\r\n", "404 Not Found", false, "Unknown MCP bridge path: /"},
        {"unknown path", "GET /stat HTTP/1.1\r\n\r\n", "404 Not Found", false, "Unknown MCP bridge path: /stat"},
        {"GET /command", "GET /command HTTP/1.1\r\n\r\n", "404 Not Found", false, "Unknown MCP bridge path: /command"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = deliveredCount();
        Client client(port());
        client.send(c.request);
        // Requests with no blank line are never complete by themselves. Closing the sending side
        // tells the bridge that no more will come, so it answers what it has without waiting for
        // the read time-out.
        if (c.halfClose) client.finishSending();
        const Client::Received received = client.receive(1500);
        // Without "Connection: keep-alive" in the request, the bridge has to close the connection
        // itself once it has answered.
        EXPECT_TRUE(received.ended);
        const Reply reply = parseReply(received.bytes);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.headers, templateHeaders(c.json, reply.body.size()));
        if (c.bodyIsPrefix) EXPECT_TRUE(reply.body.starts_with(c.body)) << reply.body;
        else EXPECT_EQ(reply.body, c.body);
        // No waiting is needed before looking: the sink records a command before its answer is
        // written, and the answer has been read by now. The earlier deliveredCount() call had to
        // come before this lock.
        std::lock_guard lock(mutex);
        if (c.delivered) {
            ASSERT_EQ(delivered.size(), before + 1);
            EXPECT_EQ(delivered.back(), *c.delivered);
            // No target in the table asks to wait, so the sink must get an empty completion.
            EXPECT_FALSE(gotCompletion.back());
        } else {
            EXPECT_EQ(delivered.size(), before);
        }
    }
}

// Compares the raw bytes, including the status line and line breaks, which the other tests only
// see through parseReply.
TEST_F(Bridge, WritesTheTemplatesExactly) {
    start();
    const std::string health = healthBody();
    std::string expectedHealth =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: ";
    expectedHealth += std::to_string(health.size());
    expectedHealth += "\r\nConnection: close\r\n\r\n";
    expectedHealth += health;
    EXPECT_EQ(exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n"), expectedHealth);

    // "Unknown MCP bridge path: " is 25 characters and "/x" adds 2, which gives the Content-Length
    // of 27.
    EXPECT_EQ(exchange("DELETE /x HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\n"
              "Content-Length: 27\r\nConnection: close\r\n\r\nUnknown MCP bridge path: /x");
    EXPECT_EQ(exchange("OPTIONS /state HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F(Bridge, StateAnswersTheStoredSnapshotUnchanged) {
    start();
    // Neither sorted nor compact, with text that is not ASCII: the stored text goes out as it is.
    const std::string small = "{ \"z\": 1, \"a\": \"\xC3\xA9\" }";
    std::string large = R"({"bones":[)";
    while (large.size() < 200'000) large += R"({"name":"bone","x":1.5,"y":-2},)";
    // Each repeated entry ends in a comma, so a final null is needed to make the array valid JSON.
    large += "null]}";
    for (const std::string& snapshot : {small, large}) {
        setSnapshot(snapshot);
        const Reply reply = parseReply(exchange("GET /state?fresh=1 HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(reply.status, "200 OK");
        EXPECT_EQ(reply.headers, templateHeaders(true, snapshot.size()));
        // Compared inside EXPECT_TRUE so that a failure prints only the size and not two texts of
        // 200,000 bytes.
        EXPECT_TRUE(reply.body == snapshot) << "body of " << reply.body.size() << " bytes differs";
    }

    // A snapshot is stored at this point, yet the bridge must answer as if there were none once
    // the guard is unusable.
    poison(*state);
    EXPECT_EQ(parseReply(exchange("GET /state HTTP/1.1\r\n\r\n")).body, R"({"ready":false})");
}

TEST_F(Bridge, RecordsActivityForStateAndCommandOnly) {
    start();
    // The last request does ask for /state, but its Origin header gets it dropped before anything
    // is recorded. The record is not cleared between these requests, so it must stay empty through
    // all of them.
    for (const char* request : {"GET /health HTTP/1.1\r\n\r\n", "OPTIONS /state HTTP/1.1\r\n\r\n",
                                "GET /nothing HTTP/1.1\r\n\r\n", "GET /state HTTP/1.1\r\nOrigin: http://x\r\n\r\n"}) {
        exchange(request);
        const auto seen = activity->read();
        ASSERT_TRUE(seen);
        EXPECT_FALSE(seen->lastPath) << request;
        EXPECT_FALSE(seen->lastAtMs) << request;
    }

    struct Case {
        std::string request;
        const char* path;
    };
    const Case cases[] = {
        {"GET /state HTTP/1.1\r\n\r\n", "/state"},
        {"GET /state/anything?x HTTP/1.1\r\n\r\n", "/state"},
        {commandRequest(R"({"commandType":"select_bone"})"), "/command"},
        {commandRequest("not json"), "/command"},  // recorded even though refused
        {commandRequest("{}", "/command?wait=0"), "/command"},
    };
    for (const Case& c : cases) {
        clearActivity();
        // Taken on the same clock as the bridge's stamp, just before and just after the exchange.
        // The stamp must lie between them, ends included, because all three are whole
        // milliseconds.
        const std::uint64_t before = nowMs();
        exchange(c.request);
        const std::uint64_t after = nowMs();
        const auto seen = activity->read();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->lastPath, std::optional<std::string>(c.path)) << c.request;
        ASSERT_TRUE(seen->lastAtMs) << c.request;
        EXPECT_GE(*seen->lastAtMs, before);
        EXPECT_LE(*seen->lastAtMs, after);
    }

    // An unusable activity lock is skipped; requests are still answered.
    poison(*activity);
    EXPECT_EQ(parseReply(exchange("GET /state HTTP/1.1\r\n\r\n")).body, R"({"ready":false})");
    EXPECT_EQ(parseReply(exchange(commandRequest("{}"))).status, "200 OK");
}

TEST_F(Bridge, RequestArrivingInPiecesIsReadWhole) {
    start();
    const std::string body = R"({"commandType":"add_bone","name":"a long enough name"})";
    const std::string request = commandRequest(body);
    const std::size_t headerEnd = request.find("\r\n\r\n");
    // Pauses inside the body, between the headers and the body, and inside the blank line.
    for (const std::size_t cut : {headerEnd + 4 + body.size() / 2, headerEnd + 4, headerEnd + 2}) {
        SCOPED_TRACE(cut);
        const std::size_t before = deliveredCount();
        Client client(port());
        client.send(request.substr(0, cut));
        // Long enough for the first piece to be read on its own, but it must stay below the read
        // time-out, or the bridge would answer the incomplete request.
        std::this_thread::sleep_for(300ms);
        client.send(request.substr(cut));
        const Reply reply = parseReply(client.receive().bytes);
        EXPECT_EQ(reply.body, R"({"accepted":true,"commandType":"add_bone","ok":true})");
        std::lock_guard lock(mutex);
        ASSERT_EQ(delivered.size(), before + 1);
        EXPECT_EQ(delivered.back(), Json::parse(body));
    }
}

TEST_F(Bridge, InterleavedClientsEachGetTheirOwnAnswer) {
    start();
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::string> requests;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(port()));
        std::string body = R"({"commandType":"cmd)";
        body += std::to_string(i);
        body += R"("})";
        requests.push_back(commandRequest(body));
        // The request line takes 24 bytes with its line break, so 40 bytes end inside the
        // Content-Type header. Up to there all eight requests are identical; the part that tells
        // them apart comes later.
        clients.back()->send(requests.back().substr(0, 40));
    }
    // The requests are completed in reverse order of connecting. A bridge that mixed up the
    // buffers of its connections, or answered in order of arrival, would give some client
    // another's command name.
    for (int i = kClients - 1; i >= 0; --i)
        clients[static_cast<std::size_t>(i)]->send(requests[static_cast<std::size_t>(i)].substr(40));
    for (int i = 0; i < kClients; ++i) {
        std::string expected = R"({"accepted":true,"commandType":"cmd)";
        expected += std::to_string(i);
        expected += R"(","ok":true})";
        EXPECT_EQ(parseReply(clients[static_cast<std::size_t>(i)]->receive().bytes).body, expected);
    }
    EXPECT_EQ(deliveredCount(), static_cast<std::size_t>(kClients));
}

TEST_F(Bridge, FailedDeliveryAnswers500) {
    start();
    struct Case {
        // A sink can fail in two ways, by returning an Error or by throwing. Both must lead to the
        // same 500 answer, with the message passed on.
        Sink sink;
        std::string body;
    };
    const Case cases[] = {
        {[](const Json&, CommandCompletion) -> Status { return Error{"editor window closed"}; },
         R"({"error":"Failed to emit MCP command: editor window closed","ok":false})"},
        {[](const Json&, CommandCompletion) -> Status { throw std::runtime_error("queue full"); },
         R"({"error":"Failed to emit MCP command: queue full","ok":false})"},
    };
    for (const Case& c : cases) {
        {
            // The bridge thread reads `onDeliver` under this lock, so it must be replaced under it
            // too. The lock ends before the exchange, which needs it for recording.
            std::lock_guard lock(mutex);
            onDeliver = c.sink;
        }
        const Reply reply = parseReply(exchange(commandRequest(R"({"commandType":"add_bone"})")));
        EXPECT_EQ(reply.status, "500 Internal Server Error");
        EXPECT_EQ(reply.headers, templateHeaders(true, reply.body.size()));
        EXPECT_EQ(reply.body, c.body);
    }
    // The bridge goes on serving after a failing (even throwing) sink.
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n")).body, healthBody());
}

TEST_F(Bridge, SilentOrIncompleteClientsTimeOutWithoutDelayingOthers) {
    constexpr int kTimeoutMs = 400;
    start([](BridgeOptions& o) { o.readTimeoutMs = kTimeoutMs; });

    const auto silentStart = Clock::now();
    Client silent(port());
    Client incomplete(port());
    // The blank line is left out, so the bridge has to keep waiting for the rest of the headers.
    incomplete.send("POST /command HTTP/1.1\r\nContent-Type: application/json\r\n");
    // Gives the bridge time to accept both connections and start waiting on them before the third
    // client comes.
    std::this_thread::sleep_for(50ms);

    // Both are open and unanswered while another client is served.
    const auto otherStart = Clock::now();
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n")).body, healthBody());
    const long long otherAnsweredAt = msSince(silentStart);
    // Half the time-out is the limit: a bridge that served its clients one by one would first have
    // to sit out the silent client's 400 ms.
    EXPECT_LT(msSince(otherStart), kTimeoutMs / 2);

    // The silent one is closed without a byte; the incomplete one is answered with what it sent.
    const Client::Received silentGot = silent.receive(3000);
    const long long silentClosedAt = msSince(silentStart);
    EXPECT_TRUE(silentGot.ended);
    EXPECT_EQ(silentGot.bytes, "");
    EXPECT_LT(otherAnsweredAt, silentClosedAt);
    // The 20 ms of slack allow for rounding in the timers. The upper limit below stays under the
    // 3000 ms given to receive, so a connection closed far too late also fails.
    EXPECT_GE(silentClosedAt, kTimeoutMs - 20);
    EXPECT_LT(silentClosedAt, 2500);

    // This answer may have arrived while the silent client was being read. It waits in the
    // socket's buffer, so the order of the two reads does not matter.
    const Client::Received incompleteGot = incomplete.receive(3000);
    EXPECT_TRUE(incompleteGot.ended);
    const Reply reply = parseReply(incompleteGot.bytes);
    EXPECT_EQ(reply.status, "400 Bad Request");
    EXPECT_TRUE(reply.body.starts_with(R"({"error":"Invalid MCP command body: )")) << reply.body;
    EXPECT_EQ(deliveredCount(), 0u);
}

TEST_F(Bridge, DropsRequestsFromForeignOriginsOrHosts) {
    start();
    const std::string p = std::to_string(port());
    struct Case {
        std::string headers;
        bool passes;
    };
    const Case cases[] = {
        {"Origin: http://evil.example\r\n", false},
        {"origin: null\r\n", false},
        {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", false},
        {"Host: evil.example:" + p + "\r\n", false},
        {"Host: 127.0.0.1:1\r\n", false},
        {"Host: localhost\r\n", false},
        {"Host: 127.0.0.1\r\n", false},
        {"Host:\r\n", false},
        {"Host: localhost.evil.example:" + p + "\r\n", false},
        {"Host: 127.0.0.1:" + p + "\r\nhost: evil.example:" + p + "\r\n", false},
        {"Host: 127.0.0.1:" + p + "\r\n", true},
        {"Host: localhost:" + p + "\r\n", true},
        {"HOST:  LocalHost:" + p + " \t\r\n", true},
        {"", true},  // no Host at all (an HTTP/1.0 tool)
        {"X-Origin: http://evil.example\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        clearActivity();
        const std::size_t before = deliveredCount();
        Client client(port());
        client.send(commandRequest(R"({"commandType":"probe"})", "/command", c.headers));
        const Client::Received received = client.receive(1500);
        EXPECT_TRUE(received.ended);
        const auto seen = activity->read();
        if (c.passes) {
            EXPECT_EQ(parseReply(received.bytes).body, R"({"accepted":true,"commandType":"probe","ok":true})");
            EXPECT_EQ(deliveredCount(), before + 1);
            EXPECT_EQ(seen->lastPath, std::optional<std::string>("/command"));
        } else {
            // A dropped request gets no error response, just a closed connection, and leaves no
            // trace in the sink or the activity record.
            EXPECT_EQ(received.bytes, "");
            EXPECT_EQ(deliveredCount(), before);
            EXPECT_FALSE(seen->lastPath);
        }
    }
    // Reads are refused the same way.
    const Client::Received stateRead = [&] {
        Client client(port());
        // The same check must come before /state is answered, or the snapshot would go out to a
        // foreign host name.
        client.send("GET /state HTTP/1.1\r\nHost: attacker.example:" + p + "\r\n\r\n");
        return client.receive(1500);
    }();
    EXPECT_TRUE(stateRead.ended);
    EXPECT_EQ(stateRead.bytes, "");
}

TEST_F(Bridge, RefusesRequestsLargerThanTheCap) {
    constexpr std::size_t kCap = 262144;
    start([](BridgeOptions& o) { o.maxRequestBytes = kCap; });
    const std::string tooLarge =
        R"({"error":"The request is larger than the bridge takes (at most 262144 bytes): split it into smaller requests","ok":false})";

    // A request of exactly the cap is read whole.
    const std::string head = "POST /command HTTP/1.1\r\nContent-Length: ";
    // The body with its padding left out, 30 characters long. It serves only to work out how many
    // 'x' to add.
    const std::string fixed = R"({"commandType":"pad","pad":""})";
    std::string exact;
    // The length of the body depends on how many digits its own Content-Length takes, so the loop
    // starts with a guess and repeats until the total fits. Here the first round is right: 262144
    // - 40 (head) - 6 (digits) - 4 (blank line) = 262094, which does have 6 digits.
    for (std::size_t digits = 6; exact.size() != kCap;) {
        const std::size_t bodySize = kCap - head.size() - digits - 4;
        exact = head + std::to_string(bodySize) + "\r\n\r\n" + R"({"commandType":"pad","pad":")" +
                std::string(bodySize - fixed.size(), 'x') + R"("})";
        digits = std::to_string(bodySize).size();
    }
    ASSERT_EQ(exact.size(), kCap);
    {
        const Reply reply = parseReply(exchange(exact));
        EXPECT_EQ(reply.body, R"({"accepted":true,"commandType":"pad","ok":true})");
        ASSERT_EQ(deliveredCount(), 1u);
    }

    struct Case {
        const char* what;
        std::string request;
        bool exactMessage;
    };
    const std::string bigBody = "[" + std::string(300'000, '1') + "]";
    // The first announced case must be refused on its headers alone. The third announces 262095
    // body bytes, which with 50 bytes of headers make 262145, one over the cap. The fourth has too
    // many digits for a 64-bit number and must count as too large, not wrap round to a small
    // value.
    const Case cases[] = {
        {"announced, body not sent", "POST /command HTTP/1.1\r\nContent-Length: 300000\r\n\r\n", true},
        {"announced and sent", commandRequest(bigBody), true},
        {"announced one byte more than fits", head + std::to_string(exact.size() - exact.find("\r\n\r\n") - 4 + 1) + "\r\n\r\n",
         true},
        {"announced beyond any number", "POST /command HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", true},
        {"headers without end", "GET /health HTTP/1.1\r\nX-Pad: " + std::string(300'000, 'a'), true},
        // Without Content-Length the request ends with the headers; if the reader saw only part of the
        // body, that part fails to parse. Either way it is refused.
        {"sent without a length", "POST /command HTTP/1.1\r\n\r\n" + bigBody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(port());
        // May return false, since the bridge is free to answer and close while the body is still
        // being sent. Only the response counts.
        client.send(c.request);
        const Client::Received received = client.receive(1500);  // well before the read time-out
        EXPECT_TRUE(received.ended);
        const Reply reply = parseReply(received.bytes);
        if (c.exactMessage) {
            EXPECT_EQ(reply.status, "413 Payload Too Large");
            EXPECT_EQ(reply.body, tooLarge);
        } else {
            EXPECT_TRUE(reply.status == "400 Bad Request" || reply.status == "413 Payload Too Large") << reply.status;
            EXPECT_TRUE(reply.body.starts_with(R"({"error":"Invalid MCP command body: )") || reply.body == tooLarge)
                << reply.body;
        }
    }
    // Still the one delivery from the request of exactly the cap: nothing refused above may reach
    // the sink.
    EXPECT_EQ(deliveredCount(), 1u);

    // Input after a complete request is not part of it.
    const Reply followed = parseReply(exchange(commandRequest(R"({"commandType":"first"})") + bigBody));
    EXPECT_EQ(followed.body, R"({"accepted":true,"commandType":"first","ok":true})");
    EXPECT_EQ(deliveredCount(), 2u);
}

TEST_F(Bridge, InvalidUtf8IsReplacedBeforeMatching) {
    start();
    struct Case {
        std::string path;
        std::string shown;
    };
    // U+FFFD, the replacement character, in UTF-8. How many appear depends on how much of a
    // sequence was valid so far: F0 9F 98 is a proper beginning and yields one, while in E0 80 80
    // the second byte is already not allowed and each byte yields its own.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"/\xC3\xA9t\xC3\xA9", "/\xC3\xA9t\xC3\xA9"},  // valid text stays
        {"/\xC3(", "/" + r + "("},                     // a lead byte without its continuation
        {"/\xE0\x80\x80", "/" + r + r + r},            // overlong form: each byte on its own
        {"/\xED\xA0\x80", "/" + r + r + r},            // a UTF-16 surrogate
        {"/\xF0\x9F\x98x", "/" + r + "x"},             // a cut four-byte sequence is one replacement
        {"/\xF4\x90\x80\x80", "/" + r + r + r + r},    // past U+10FFFF
        {"/\xFF\xFE\x80", "/" + r + r + r},
    };
    for (const Case& c : cases) {
        // PUT matches no route, so the 404 answer echoes the path and shows what the bridge made
        // of the bytes.
        const Reply reply = parseReply(exchange("PUT " + c.path + " HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(reply.body, "Unknown MCP bridge path: " + c.shown);
    }
}

TEST_F(Bridge, WaitParameterAsksForTheResult) {
    start();
    {
        std::lock_guard lock(mutex);
        // The completion is called while the bridge is still inside the sink, so the result must
        // be kept until the sink returns. It is empty when the client did not ask to wait, hence
        // the test before calling it.
        onDeliver = [](const Json&, CommandCompletion done) -> Status {
            // Called on the bridge thread before the sink returns: still answered.
            if (done) done(Json{{"ok", true}, {"waited", true}});
            return ok();
        };
    }
    struct Case {
        // Only a complete query parameter "wait" with the value "1" counts: "wait=10" and
        // "await=1" contain the text but do not ask, and in "/command/wait=1" it is part of the
        // path. Anything after '#' is ignored.
        const char* target;
        bool waits;
    };
    // clang-format off
    const Case cases[] = {
        {"/command?wait=1", true},        {"/command?a=b&wait=1", true},  {"/command?wait=1&a=b", true},
        {"/command?wait=1#frag", true},   {"/command", false},            {"/command?wait=0", false},
        {"/command?wait=10", false},      {"/command?await=1", false},    {"/command/wait=1", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply reply = parseReply(exchange(commandRequest(R"({"commandType":"x"})", c.target)));
        EXPECT_EQ(reply.status, "200 OK");
        EXPECT_EQ(reply.body, c.waits ? R"({"ok":true,"waited":true})" : R"({"accepted":true,"commandType":"x","ok":true})");
        std::lock_guard lock(mutex);
        EXPECT_EQ(gotCompletion.back(), c.waits);
    }
}

TEST_F(Bridge, WaitingCommandIsAnsweredWithItsResult) {
    start();
    struct Case {
        Json result;
        std::string body;
    };
    // The result replaces the usual "accepted" body and is written compactly with its keys sorted.
    // A result with "ok":false is still an HTTP 200, since the command was carried out and
    // answered.
    const Case cases[] = {
        {Json::parse(R"({"ok":true,"bone":{"name":"arm","id":3,"x":1.5}})"),
         R"({"bone":{"id":3,"name":"arm","x":1.5},"ok":true})"},
        {Json::parse(R"({"ok":false,"error":"Bone not found"})"), R"({"error":"Bone not found","ok":false})"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex);
            // The result is captured by value because the hook stays stored in the fixture after
            // the local table is gone.
            onDeliver = [this, result = c.result](const Json&, CommandCompletion done) -> Status {
                // Possible only because the deliver function has released `mutex` before it calls
                // the hook. The lock guards `helpers`, which is filled here on the bridge thread.
                std::lock_guard helperLock(mutex);
                // The answer comes from another thread after the sink has returned. `done` and
                // `result` are copied into it, as the hook's own arguments no longer exist by
                // then.
                helpers.emplace_back([done, result] {
                    std::this_thread::sleep_for(100ms);
                    done(result);
                });
                return ok();
            };
        }
        const auto sent = Clock::now();
        const Reply reply = parseReply(exchange(commandRequest(R"({"commandType":"get_bone"})", "/command?wait=1")));
        // The result is given after 100 ms, so an earlier answer would mean that the bridge did
        // not wait. The 10 ms less leave room for timer rounding.
        EXPECT_GE(msSince(sent), 90);
        EXPECT_EQ(reply.status, "200 OK");
        EXPECT_EQ(reply.headers, templateHeaders(true, reply.body.size()));
        EXPECT_EQ(reply.body, c.body);
    }
}

// Reads one whole response (headers and as much body as its Content-Length says) from a connection
// that stays open; what arrived past it is left in `rest`.
std::string receiveOneResponse(Client& client, std::string& rest, int timeoutMs = 5000) {
    // The caller must pass the same `rest` for every read from one client, since it may already
    // hold the next response or a part of it. If no whole response comes in time, the result is
    // empty and the partial bytes stay in `rest`.
    const auto limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < limit) {
        const std::size_t end = rest.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::size_t at = rest.find("Content-Length: ");
            // A match at or after `end` would lie in a body or in a later response, so it is
            // ignored and the length is taken as 0. The same comparison covers npos. The 16 skips
            // "Content-Length: ".
            const std::size_t length = at < end ? std::stoul(rest.substr(at + 16)) : 0;
            if (rest.size() >= end + 4 + length) {
                std::string one = rest.substr(0, end + 4 + length);
                rest.erase(0, one.size());
                return one;
            }
        }
        // On an open connection receive only returns when its time is up, so it is called in short
        // slices of 50 ms and the buffer is checked after each.
        const Client::Received more = client.receive(50);
        rest += more.bytes;
        // If the connection ended but brought bytes with it, one more round is made, because those
        // bytes may complete a response.
        if (more.ended && more.bytes.empty()) break;
    }
    return {};
}

TEST_F(Bridge, ConnectionsKeptAliveOnRequestCarryOneRequestAfterAnother) {
    start();
    setSnapshot(R"({"bones":[],"revision":4})");
    {
        std::lock_guard lock(mutex);
        onDeliver = [](const Json& payload, CommandCompletion done) -> Status {
            if (done) done(payload.value("fail", false) ? Json{{"ok", false}, {"error", "no"}} : Json{{"ok", true}, {"zeta", 1}});
            return ok();
        };
    }
    const std::string keepAlive = "Connection: keep-alive\r\n";
    Client client(port());
    std::string rest;

    // Asked to stay open: answered, and still open.
    ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n" + keepAlive + "\r\n"));
    const std::string health = receiveOneResponse(client, rest);
    // A connection that stays open is announced with an additional Keep-Alive header. That makes
    // five headers, so parseReply, which expects four, cannot be used for these answers.
    EXPECT_NE(health.find("\r\nConnection: keep-alive\r\nKeep-Alive: timeout="), std::string::npos) << health;
    EXPECT_TRUE(health.ends_with(healthBody()));

    // A waited command with state=1 carries the stored snapshot as its last member; a failed one not.
    ASSERT_TRUE(client.send(commandRequest(R"({"commandType":"a"})", "/command?wait=1&state=1", keepAlive)));
    std::string answer = receiveOneResponse(client, rest);
    ASSERT_NE(answer.find("\r\n\r\n"), std::string::npos) << answer;
    Json body = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    EXPECT_EQ(body["zeta"], 1);
    EXPECT_EQ(body["state"], Json::parse(R"({"bones":[],"revision":4})"));
    // The rest of the body has its keys sorted, which would put "state" before "zeta". Here the
    // stored text must stand at the very end, in its own form, just before the closing brace.
    EXPECT_TRUE(answer.ends_with(R"("state":{"bones":[],"revision":4}})")) << answer;
    ASSERT_TRUE(client.send(commandRequest(R"({"commandType":"a","fail":true})", "/command?wait=1&state=1", keepAlive)));
    answer = receiveOneResponse(client, rest);
    EXPECT_TRUE(answer.ends_with(R"({"error":"no","ok":false})")) << answer;

    // Two requests sent at once (a bodiless GET first) are answered in turn.
    ASSERT_TRUE(client.send("GET /state HTTP/1.1\r\n" + keepAlive + "\r\n" + "GET /health HTTP/1.1\r\n" + keepAlive + "\r\n"));
    EXPECT_TRUE(receiveOneResponse(client, rest).ends_with(R"({"bones":[],"revision":4})"));
    EXPECT_TRUE(receiveOneResponse(client, rest).ends_with(healthBody()));

    // Without the header the connection ends with its answer, as every connection did before.
    ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n\r\n"));
    const Client::Received last = client.receive(3000);
    EXPECT_TRUE(last.ended);
    // `rest` is put in front because an earlier read may already have taken some bytes of this
    // answer.
    EXPECT_EQ(parseReply(rest + last.bytes).headers, templateHeaders(true, healthBody().size()));
    EXPECT_EQ(deliveredCount(), 2u);
}

// Thousands of requests sent in one go on a kept-open connection are answered one after another
// (not one inside the other, which once ran the bridge thread out of stack); a request that stops
// half-way is answered as it stands and ends its connection, so its late bytes are no request.
TEST_F(Bridge, KeptOpenConnectionsTakeManyRequestsAtOnceAndEndAfterAnUnfinishedOne) {
    // Short, so that the unfinished request further down is answered well within the 3 seconds its
    // client waits.
    start([](BridgeOptions& o) { o.readTimeoutMs = 300; });
    constexpr int kRequests = 5000;
    std::string many;
    // Each request is 48 bytes, so 240,000 bytes are sent before the client reads its first
    // answer. The bridge has to keep them apart while answers pile up unread.
    for (int i = 0; i < kRequests; ++i) many += "GET /health HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    Client client(port());
    ASSERT_TRUE(client.send(many));
    std::string rest;
    int answered = 0;
    while (answered < kRequests && !receiveOneResponse(client, rest).empty()) ++answered;
    EXPECT_EQ(answered, kRequests);
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n")).body, healthBody()) << "still serving";

    Client halfway(port());
    const std::string request = commandRequest(R"({"commandType":"a"})", "/command", "Connection: keep-alive\r\n");
    // The last 5 of the body's 19 bytes are missing, so the bridge gets {"commandType" and waits
    // for the rest until the read time-out.
    ASSERT_TRUE(halfway.send(request.substr(0, request.size() - 5)));
    const Client::Received answer = halfway.receive(3000);
    EXPECT_TRUE(answer.ended) << "the connection ends with its answer";
    // The request asked for keep-alive, but the answer must say close: if the connection stayed
    // open, the 5 missing bytes could be taken for the start of a new request.
    EXPECT_NE(answer.bytes.find("\r\nConnection: close\r\n"), std::string::npos) << answer.bytes;
}

TEST_F(Bridge, OthersAreServedWhileACommandWaits) {
    start();
    Client waiting(port());
    waiting.send(commandRequest(R"({"commandType":"slow"})", "/command?wait=1"));
    // Makes sure that the wait is really under way before the other clients are tried.
    ASSERT_TRUE(waitForDeliveries(1));

    // The result is sent only after these answers came, so a bridge blocked on the wait would fail here.
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n", 2000)).body, healthBody());
    EXPECT_EQ(parseReply(exchange(commandRequest(R"({"commandType":"quick"})"), 2000)).body,
              R"({"accepted":true,"commandType":"quick","ok":true})");

    // Copied out under the lock and called after it, so that the completion never runs while
    // `mutex` is held.
    CommandCompletion done;
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(completions.size(), 1u);
        done = completions[0];
    }
    done(Json{{"ok", true}});
    EXPECT_EQ(parseReply(waiting.receive().bytes).body, R"({"ok":true})");
}

TEST_F(Bridge, WaitTimesOutWith504AndALateResultIsDropped) {
    start([](BridgeOptions& o) { o.waitTimeoutMs = 300; });
    const auto sent = Clock::now();
    const std::string raw = exchange(commandRequest(R"({"commandType":"never"})", "/command?wait=1"));
    EXPECT_GE(msSince(sent), 280);
    // The message gives whole seconds, and a limit of 300 ms is told as 1 s, not 0 s. The body is
    // 60 bytes long.
    EXPECT_EQ(raw, "HTTP/1.1 504 Gateway Timeout\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
                   "Content-Length: 60\r\nConnection: close\r\n\r\n"
                   R"({"error":"The command did not finish within 1 s","ok":false})");

    // The result comes after all, twice even: nothing happens, the bridge goes on.
    CommandCompletion done;
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(completions.size(), 1u);
        done = completions[0];
    }
    // The client's connection has ended by now, so the completion must cope with having nobody
    // left to answer, and the second call must be as harmless as the first.
    done(Json{{"ok", true}});
    done(Json{{"ok", true}});
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n")).body, healthBody());
}

TEST_F(Bridge, ResultAfterTheServerIsGoneIsDropped) {
    start();
    Client waiting(port());
    waiting.send(commandRequest(R"({"commandType":"slow"})", "/command?wait=1"));
    ASSERT_TRUE(waitForDeliveries(1));
    CommandCompletion done;
    {
        std::lock_guard lock(mutex);
        done = completions.at(0);
    }
    // A result that is on its way while the server goes, and one that comes after.
    std::atomic<bool> go{false};
    // The thread spins on `go` so that its call falls as close as possible to the server's
    // destruction. Either may come first, and both orders must work.
    std::thread racing([&] {
        while (!go) std::this_thread::yield();
        done(Json{{"ok", true}});
    });
    go = true;
    server.reset();
    racing.join();
    // The server object no longer exists here, so a completion must not depend on it being alive.
    done(Json{{"ok", true}});
    const Client::Received received = waiting.receive(2000);
    // The bytes are not checked, since the race decides whether the result still reached the
    // client. Only the end of the connection is certain.
    EXPECT_TRUE(received.ended);
}

TEST_F(Bridge, StoppingClosesOpenConnectionsPromptly) {
    start();
    Client silent(port());
    Client waiting(port());
    waiting.send(commandRequest(R"({"commandType":"slow"})", "/command?wait=1"));
    ASSERT_TRUE(waitForDeliveries(1));
    const auto stopping = Clock::now();
    server.reset();
    // Stopping must not wait for the silent client's read time-out or for the result of the
    // command, which never comes in this test.
    EXPECT_LT(msSince(stopping), 500);
    for (Client* client : {&silent, &waiting}) {
        const Client::Received received = client->receive(1000);
        EXPECT_TRUE(received.ended);
        // The waiting client gets no error answer on shutdown, only the end of its connection.
        EXPECT_EQ(received.bytes, "");
    }
}

// Gives valid JSON of exactly `size` bytes: 9 for the opening, letters up to `size - 2`, then 2 to
// close. For 20 that is 9 + 9 + 2. `size` must be at least 11. The running alphabet lets a
// comparison notice pieces that were lost or swapped.
std::string largeSnapshot(std::size_t size) {
    std::string text = "{\"blob\":\"";
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size - 2; ++i) text += static_cast<char>('a' + i % 26);
    text += "\"}";
    return text;
}

TEST_F(Bridge, SlowReaderOfALargeStateDoesNotStallOthers) {
    start();
    const std::string snapshot = largeSnapshot(10'000'000);
    setSnapshot(snapshot);
    Client slow(port(), 16 * 1024);
    slow.send("GET /state HTTP/1.1\r\n\r\n");
    // Time for the bridge to fill the small receive window and its own send buffer, so that it is
    // held up in the middle of the answer when the next client comes.
    std::this_thread::sleep_for(100ms);

    const auto otherStart = Clock::now();
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n", 2000)).body, healthBody());
    EXPECT_LT(msSince(otherStart), 1000);
    // A new snapshot does not change the answer already on its way.
    setSnapshot("{}");

    // The client begins to read only now and must still get all 10,000,000 bytes of the snapshot
    // as it was when requested.
    const Client::Received received = slow.receive(10'000);
    EXPECT_TRUE(received.ended);
    const Reply reply = parseReply(received.bytes);
    EXPECT_EQ(reply.status, "200 OK");
    EXPECT_TRUE(reply.body == snapshot) << "got " << reply.body.size() << " of " << snapshot.size() << " bytes";
}

TEST_F(Bridge, ClientThatDoesNotReadIsClosedAfterTheWriteTimeout) {
    start([](BridgeOptions& o) { o.writeTimeoutMs = 300; });
    const std::string snapshot = largeSnapshot(10'000'000);
    setSnapshot(snapshot);
    Client stalled(port(), 16 * 1024);
    stalled.send("GET /state HTTP/1.1\r\n\r\n");
    // More than twice the write time-out without reading a byte, so the bridge has given up before
    // the read below begins.
    std::this_thread::sleep_for(700ms);
    const Client::Received received = stalled.receive(3000);
    EXPECT_TRUE(received.ended);
    // What the kernel had already buffered can still be read, so the client may get a part. Even
    // with the headers counted, it must be less than the snapshot.
    EXPECT_LT(received.bytes.size(), snapshot.size());
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n")).body, healthBody());
}

// Lowers the descriptor limit so that exactly one more descriptor can be made; undone when it goes.
class OneDescriptorLeft {
public:
    // The limit holds for the whole process, so it also hits the bridge thread. The one number
    // left goes to the test's next socket, and the bridge then has none for accepting it.
    OneDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved_;
        // The limit is one above the highest number allowed: with 12 as the highest in use it
        // becomes 20, so 13 to 19 and any gaps below can still be taken. Only the soft limit
        // changes, which is why it can be raised again later without privileges.
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Take every free number below the limit, then give one back.
        for (int fd; (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;) fillers_.push_back(fd);
        if (!fillers_.empty()) {
            ::close(fillers_.back());
            fillers_.pop_back();
        }
    }
    ~OneDescriptorLeft() {
        // Gives the numbers back before the old limit returns, which lets the bridge accept again.
        for (int fd : fillers_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    OneDescriptorLeft(const OneDescriptorLeft&) = delete;
    OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

// User and system time of all threads together, so work done by the bridge thread counts even
// while the test thread sleeps.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(Bridge, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    start();
    // Has to come before the descriptors run out, because capturing needs a file of its own. For
    // the same reason the text is fetched only after the limit is gone.
    testing::internal::CaptureStderr();
    // Declared outside the block so that the connection outlives the limit and can be served
    // afterwards.
    std::unique_ptr<Client> client;
    double cpuUsed = 0;
    {
        const OneDescriptorLeft limit;
        // The connection completes in the listen queue, but the bridge cannot take it.
        client = std::make_unique<Client>(port());
        const double before = cpuSeconds();
        std::this_thread::sleep_for(400ms);
        cpuUsed = cpuSeconds() - before;
    }
    // Once descriptors are free again the waiting connection is served.
    client->send("GET /health HTTP/1.1\r\n\r\n");
    const Client::Received received = client->receive(2000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parseReply(received.bytes).body, healthBody());
    // A loop retrying accept without a pause would use close to the full 0.4 seconds that the test
    // slept. 0.15 leaves room for ordinary work.
    EXPECT_LT(cpuUsed, 0.15);
    // Exact match: the failure is reported once, not again for each new attempt during the pause.
    EXPECT_EQ(log, "failed to accept MCP bridge connection: Too many open files\n");
}

TEST_F(Bridge, StartFailsWhenThePortIsTaken) {
    start();
    // No sink or state is set, because the start has to fail at taking the port, before any
    // request could need them.
    BridgeOptions options;
    options.port = port();
    const auto second = BridgeServer::start(options);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "failed to start MCP bridge on port " + std::to_string(port()) + ": Address already in use");
    // The first keeps serving.
    EXPECT_EQ(parseReply(exchange("GET /health HTTP/1.1\r\n\r\n")).body, healthBody());
}

}  // namespace
}  // namespace quorvant::mcp
