/*
 * Keeps the editor's latest snapshot in the shared HostState and builds the report on the bridge
 * from what is recorded there. Both update overloads end in a single pointer swap under the
 * snapshot's lock, while the report reads the bridge's port and its last recorded request.
 */
#include "host/McpCommands.h"

#include <chrono>

namespace quorvant::host {

std::uint64_t nowMs() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Status update_mcp_editor_state(HostState& state, std::shared_ptr<const std::string> snapshotJson) {
    // Only the pointer moves under the lock: a state request never waits for a copy of the text.
    if (!state.mcpEditorState->update([&](auto& stored) { stored = std::move(snapshotJson); }))
        return Error{"Failed to lock MCP editor state"};
    return ok();
}

Status update_mcp_editor_state(HostState& state, std::string snapshotJson) {
    return update_mcp_editor_state(state, std::make_shared<const std::string>(std::move(snapshotJson)));
}

Json get_mcp_bridge_info(const HostState& state, std::uint64_t now) {
    const auto activity = state.mcpBridgeActivity->read();  // an unusable lock holds nothing
    const std::optional<std::string> path = activity ? activity->lastPath : std::nullopt;
    const std::optional<std::uint64_t> at = activity ? activity->lastAtMs : std::nullopt;
    Json info = Json::object();
    info["port"] = state.mcpBridgePort;
    info["url"] = "http://127.0.0.1:" + std::to_string(state.mcpBridgePort);
    if (at) {
        // A stamp later than `now` (a clock set back) counts as 0 seconds, as the unsigned
        // difference would wrap. The division cuts: 15999 ms gives 15, still active, while 16000
        // ms gives 16, no longer active.
        const std::uint64_t secondsAgo = (now > *at ? now - *at : 0) / 1000;
        info["externalClientActive"] = secondsAgo < kClientActiveSeconds;
        info["lastClientPath"] = path ? Json(*path) : Json(nullptr);
        info["lastClientSeenSecondsAgo"] = secondsAgo;
    } else {
        info["externalClientActive"] = false;
        info["lastClientPath"] = path ? Json(*path) : Json(nullptr);
        info["lastClientSeenSecondsAgo"] = nullptr;
    }
    return info;
}

}  // namespace quorvant::host
