#include "mcp/AgentChannel.h"

#include <QMetaObject>
#include <QPointer>

#include <cstdio>

#include "host/McpCommands.h"

namespace quorvant::mcp {

AgentChannel::AgentChannel(Document& doc, host::HostState& host, ExecutorEnvironment environment, QObject* parent)
    : QObject(parent), doc_(doc), host_(host), executor_(std::make_unique<Executor>(doc, std::move(environment))) {}

AgentChannel::~AgentChannel() {
    bridge_.reset();  // no command arrives once the executor starts going
}

Status AgentChannel::start() {
    if (!sync_) {
        sync_ = std::make_unique<SnapshotSync>(doc_, [this](std::shared_ptr<const std::string> text) {
            Status stored = host::update_mcp_editor_state(host_, std::move(text));
            if (stored) revision_->store(sync_->revision());
            return stored;
        });
    }
    if (bridge_) return ok();
    BridgeOptions options;
    options.port = host_.mcpBridgePort;
    options.editorState = host_.mcpEditorState;
    options.activity = host_.mcpBridgeActivity;
    options.stateRevision = revision_;
    // Runs on the bridge thread: the command is queued for the editor's thread and the bridge goes on.
    // An agent that waits for the result hears it only once the snapshot shows the command's effect,
    // with the snapshot's revision: its next read of the state sees what the command did.
    options.deliver = [this](const Json& payload, CommandCompletion done) -> Status {
        const bool queued = QMetaObject::invokeMethod(
            this,
            [this, payload, done = std::move(done)]() mutable {
                if (!done) {
                    executor_->execute(payload);
                    return;
                }
                executor_->execute(payload, [this, done = std::move(done)](Json result) {
                    if (sync_) {
                        sync_->bringUpToDate();
                        if (result.is_object()) result["revision"] = sync_->revision();
                    }
                    done(std::move(result));
                });
            },
            Qt::QueuedConnection);
        if (!queued) return Error{"the editor is not listening"};
        return ok();
    };
    options.refreshState = [this](CommandCompletion done) -> Status {
        const bool queued = QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
                if (sync_) sync_->bringUpToDate();
                done(Json());
            },
            Qt::QueuedConnection);
        if (!queued) return Error{"the editor is not listening"};
        return ok();
    };
    // The port was found free at start-up, but nothing held it since: another program (a second
    // editor starting at the same moment, say) may have taken it. The next candidates are tried then.
    // Port 0 lets the system choose (tests).
    const std::uint16_t first = host_.mcpBridgePort;
    const int candidates = first == 0 ? 1 : host::kPortCandidates;
    Result<std::unique_ptr<BridgeServer>> started = Error{"no port tried"};
    for (int i = 0; i < candidates; ++i) {
        const int port = first + i;
        if (port > 65535) break;
        options.port = static_cast<std::uint16_t>(port);
        started = BridgeServer::start(options);
        if (started) break;
    }
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return Error{started.error()};
    }
    bridge_ = std::move(*started);
    host_.mcpBridgePort = bridge_->port();
    const Json info = host::get_mcp_bridge_info(host_);
    std::fprintf(stderr, "Quorvant MCP bridge ready at %s\n", info["url"].get<std::string>().c_str());
    std::fflush(stderr);
    return ok();
}

}  // namespace quorvant::mcp
