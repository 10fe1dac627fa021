// The host's shared state objects, each behind its own lock, created once at start-up: the launch
// project path, the agent editor-state snapshot and bridge activity (shared with the bridge thread),
// the two loopback ports and the MCP server process state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvant::host {

// A value behind its own mutex. A writer that fails half-way (throws) leaves it unusable: later
// reads see nothing and later writes are refused, so nobody works on a half-updated value.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}

    // A copy of the value, or nothing when the lock is unusable.
    std::optional<T> read() const {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::nullopt;
        return value_;
    }

    // Runs `change` on the value under the lock; false when the lock is unusable.
    template <class Fn>
    bool update(Fn&& change) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return false;
        try {
            change(value_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

struct BridgeActivitySnapshot {
    std::optional<std::string> lastPath;
    std::optional<std::uint64_t> lastAtMs;  // milliseconds since the Unix epoch
};

struct McpProcessState {
    Guarded<std::optional<std::int64_t>> childPid;  // the running server child, if any
    Guarded<std::optional<std::string>> lastError;
    Guarded<std::string> scriptPath{"scripts/quorvant-mcp-server.mjs"};
    Guarded<std::string> sourceLabel{"unresolved"};
};

inline constexpr std::uint16_t kBridgePortFirst = 48570;
inline constexpr std::uint16_t kServerPortFirst = 48600;
inline constexpr int kPortCandidates = 20;

struct HostState {
    Guarded<std::optional<std::string>> launchProjectPath;
    // The last snapshot text pushed by the editor (null before the first push). Held by a shared
    // pointer so a push or a state read copies a pointer under the lock, never the text.
    std::shared_ptr<Guarded<std::shared_ptr<const std::string>>> mcpEditorState =
        std::make_shared<Guarded<std::shared_ptr<const std::string>>>();
    std::shared_ptr<Guarded<BridgeActivitySnapshot>> mcpBridgeActivity = std::make_shared<Guarded<BridgeActivitySnapshot>>();
    std::uint16_t mcpBridgePort = kBridgePortFirst;
    std::uint16_t mcpServerPort = kServerPortFirst;
    McpProcessState mcpProcess;
    // The folder that holds scripts/ during development (the source tree's resources).
    std::string developmentRoot = ".";
};

}  // namespace quorvant::host
