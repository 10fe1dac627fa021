// Throughput and latency of the agent bridge over loopback: many small commands, each on a fresh
// connection (how agent scripts talk to it), and reading a large state snapshot.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "mcp/BridgeServer.h"

namespace {

using namespace quorvant;

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return; otherwise SIGPIPE would end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the server closes; the number of bytes read.
std::size_t readAll(int fd, std::vector<char>& buffer) {
    std::size_t total = 0;
    while (true) {
        // Each call overwrites the buffer from its start, since only the count matters. An error
        // ends the loop just as a close does, so callers judge success by the total.
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return total;
        total += static_cast<std::size_t>(n);
    }
}

// On failure the benchmark is marked as skipped and null is returned, so callers must check the
// result before using it.
std::unique_ptr<mcp::BridgeServer> startBridge(mcp::BridgeOptions options, benchmark::State& state) {
    // Port 0 lets the system pick a free port; callers ask the bridge for the real one.
    options.port = 0;
    auto started = mcp::BridgeServer::start(std::move(options));
    if (!started.ok()) {
        state.SkipWithError(started.error().c_str());
        return nullptr;
    }
    return std::move(*started);
}

void BM_CommandsOverFreshConnections(benchmark::State& state) {
    // Declared before the bridge so that it outlives it, as the handler holds a reference. Relaxed
    // order is enough for a plain count.
    std::atomic<long long> received{0};
    mcp::BridgeOptions options;
    options.deliver = [&](const Json&, mcp::CommandCompletion) -> Status {
        received.fetch_add(1, std::memory_order_relaxed);
        return ok();
    };
    const auto bridge = startBridge(std::move(options), state);
    if (!bridge) return;
    const std::string body = R"({"commandType":"add_bone","name":"arm","parentId":0,"x":10,"y":0,"rotation":0,"length":40})";
    std::string request = "POST /command HTTP/1.1\r\nHost: 127.0.0.1:";
    request += std::to_string(bridge->port());
    request += "\r\nContent-Type: application/json\r\nContent-Length: ";
    request += std::to_string(body.size());
    request += "\r\n\r\n";
    request += body;
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        const int fd = connectTo(bridge->port());
        // The tests run left to right: a failed connect never reaches send, and a reply of zero
        // bytes counts as a failure. The reply's status is not looked at; the delivered counter
        // shows how many commands reached the handler.
        if (fd < 0 || !sendAll(fd, request) || readAll(fd, buffer) == 0) {
            if (fd >= 0) ::close(fd);
            state.SkipWithError("exchange failed");
            break;
        }
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["delivered"] = static_cast<double>(received.load());
}
BENCHMARK(BM_CommandsOverFreshConnections)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StateRead10MB(benchmark::State& state) {
    auto editorState = std::make_shared<host::Guarded<std::shared_ptr<const std::string>>>();
    std::string snapshot = R"({"bones":[)";
    while (snapshot.size() < 10'000'000) snapshot += R"({"id":12,"name":"bone","x":1.5,"y":-2.25,"rotation":30},)";
    // Every entry ends in a comma, so a final null keeps the array valid JSON.
    snapshot += "null]}";
    // Taken now because the string is moved away in the update below.
    const std::size_t snapshotSize = snapshot.size();
    editorState->update([&](std::shared_ptr<const std::string>& s) {
        s = std::make_shared<const std::string>(std::move(snapshot));
    });
    mcp::BridgeOptions options;
    options.editorState = editorState;
    const auto bridge = startBridge(std::move(options), state);
    if (!bridge) return;
    const std::string request = "GET /state HTTP/1.1\r\n\r\n";
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = connectTo(bridge->port());
        // The count includes the response headers, so a complete read is never below the
        // snapshot's size.
        const std::size_t got = fd >= 0 && sendAll(fd, request) ? readAll(fd, buffer) : 0;
        if (fd >= 0) ::close(fd);
        if (got < snapshotSize) {
            state.SkipWithError("short state read");
            break;
        }
    }
    // Counts the snapshot's bytes only, leaving the headers out of the throughput.
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(snapshotSize));
}
BENCHMARK(BM_StateRead10MB)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
