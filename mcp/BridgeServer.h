// The agent bridge: a small HTTP/1.1 server on 127.0.0.1 that runs on a thread of its own. Agents
// (the MCP server script, command-line clients) post editor commands to POST /command and read the
// editor's latest state snapshot from GET /state; GET /health answers the port. The bridge never
// waits for the editor: a command is answered as soon as it has been handed over, unless the client
// asked to wait for its result with POST /command?wait=1 (with &state=1, a successful result carries
// the snapshot that the command left as its last member, "state"). GET /state?since=N answers a
// snapshot of revision N or newer, asking the editor for one at once when the stored one is older.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Json.h"
#include "core/Result.h"
#include "host/HostState.h"

namespace quorvant::mcp {

// The result of one command: {"ok":true, ...members} or {"ok":false,"error":...}.
using CommandCompletion = std::function<void(Json result)>;

// Hands a parsed command to the editor. Called on the bridge thread; must not wait for the command
// to run. `done` is empty unless the client waits for the result; otherwise it is called once, from
// any thread, when the command has finished. An error means the command was not handed over.
using CommandSink = std::function<Status(const Json& payload, CommandCompletion done)>;

struct BridgeOptions {
    std::uint16_t port = host::kBridgePortFirst;
    std::shared_ptr<host::Guarded<std::shared_ptr<const std::string>>> editorState;
    std::shared_ptr<host::Guarded<host::BridgeActivitySnapshot>> activity;
    CommandSink deliver;
    // The revision of the stored snapshot (written after the text, so the text is never older).
    std::shared_ptr<std::atomic<std::int64_t>> stateRevision;
    // Asks the editor to store a snapshot of its present state; `done` is called (from any thread)
    // once it has. An error means the request was not handed over.
    std::function<Status(CommandCompletion done)> refreshState;
    // A connection whose request has not fully arrived by then is answered with what has arrived (or
    // closed when nothing has), so a silent or slow client cannot hold the bridge.
    int readTimeoutMs = 2000;
    // How long POST /command?wait=1 waits for the command's result before answering 504.
    int waitTimeoutMs = 10000;
    // How long a client may take to read its response.
    int writeTimeoutMs = 10000;
    // The largest request (request line, headers and body); a larger one is answered 413. Big enough
    // for a batch of tens of thousands of commands.
    std::size_t maxRequestBytes = 32u << 20;
};

class BridgeServer {
public:
    // Binds 127.0.0.1:port now and starts serving on a new thread. Fails with "failed to start MCP
    // bridge on port PORT: ERROR" when the listener cannot be made.
    static Result<std::unique_ptr<BridgeServer>> start(BridgeOptions options);
    // Stops serving: the thread ends, open connections are closed and results that arrive later are
    // dropped.
    ~BridgeServer();

    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    std::uint16_t port() const;

    struct Impl;

private:
    explicit BridgeServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvant::mcp
