// The agent channel as the editor runs it: the bridge on its own thread, commands handed to the
// executor on the editor's thread, and the snapshot pushed to the host after every settled change.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Document.h"
#include "core/Result.h"
#include "host/HostState.h"
#include "mcp/BridgeServer.h"
#include "mcp/Executor.h"
#include "mcp/Snapshot.h"

namespace quorvant::mcp {

class AgentChannel : public QObject {
    Q_OBJECT
public:
    AgentChannel(Document& doc, host::HostState& host, ExecutorEnvironment environment, QObject* parent = nullptr);
    ~AgentChannel() override;

    // Starts the snapshot pushes and the bridge on the host's bridge port (or the next free one of the
    // range when another program took it meanwhile; the host's port is updated), then writes
    // "Quorvant MCP bridge ready at URL" to standard error. Fails (with the bridge's message, also
    // written there) when no port can be listened on; the editor then runs without agents.
    Status start();

    Executor& executor() { return *executor_; }
    SnapshotSync& snapshots() { return *sync_; }
    bool listening() const { return bridge_ != nullptr; }

private:
    Document& doc_;
    host::HostState& host_;
    std::unique_ptr<Executor> executor_;
    std::unique_ptr<SnapshotSync> sync_;
    // The revision of the snapshot the host stores, read by the bridge thread.
    std::shared_ptr<std::atomic<std::int64_t>> revision_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::unique_ptr<BridgeServer> bridge_;  // last: it stops before the executor goes
};

}  // namespace quorvant::mcp
