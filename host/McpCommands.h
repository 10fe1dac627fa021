// The host commands of the agent channel that the editor calls: storing the latest editor-state
// snapshot (which the bridge hands to agents) and reading the bridge's address and client activity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/Json.h"
#include "core/Result.h"
#include "host/HostState.h"

namespace quorvant::host {

// An agent counts as active while its last request is younger than this.
inline constexpr std::uint64_t kClientActiveSeconds = 16;

// Milliseconds since the Unix epoch (0 when the clock reads earlier).
std::uint64_t nowMs();

// Replaces the stored snapshot text; fails with "Failed to lock MCP editor state" when the lock is
// unusable. The text is not checked.
Status update_mcp_editor_state(HostState& state, std::shared_ptr<const std::string> snapshotJson);
Status update_mcp_editor_state(HostState& state, std::string snapshotJson);

// {port, url, externalClientActive, lastClientPath, lastClientSeenSecondsAgo}, in that order, as of
// `now` (milliseconds since the epoch).
Json get_mcp_bridge_info(const HostState& state, std::uint64_t now = nowMs());

}  // namespace quorvant::host
