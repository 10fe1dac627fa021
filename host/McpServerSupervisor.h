// The MCP server supervisor: finds the MCP server script, starts it as a child process (a shell that
// runs it with node, or bun when node is missing) in a process group of its own, reports whether it
// still runs, and stops the whole group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/Json.h"
#include "core/Result.h"
#include "host/HostState.h"

namespace quorvant::host {

inline constexpr const char* kMcpScriptRelativePath = "scripts/quorvant-mcp-server.mjs";

// The shell's text that picks the runtime: node, else bun, else exit 127 with a message. Double
// quotes, dollar signs, backquotes and backslashes in the path are escaped so that it stays literal.
std::string mcpRuntimeSelection(const std::string& scriptPath);
// The launch command as one line: the three variables, then the runtime selection.
std::string buildMcpLaunchCommand(const std::string& scriptPath, std::uint16_t bridgePort, std::uint16_t serverPort);
// "http://127.0.0.1:PORT/mcp".
std::string mcpServerUrl(std::uint16_t serverPort);

// The oldest Node.js major version the server script and its packages run on.
inline constexpr int kMinimumNodeMajor = 18;
// Why `node --version`'s answer cannot run the server ("Node.js v16.20.2 is too old: …"), or nothing
// when it can (or says nothing: no node, where bun may still run it).
std::optional<std::string> nodeVersionProblem(const std::string& versionText);

// Chooses the script: RESOURCES/scripts/… ("bundled script") when it exists, else DEVROOT/scripts/…
// ("development script"), else that development path ("unresolved"), and records a missing script as
// the last error. `resourceFolder` may be empty (unknown).
void resolveMcpServerScript(HostState& state, const std::string& resourceFolder, const std::string& developmentRoot);

// The three host commands. `shell` is the program run with "-lc" and the runtime selection: the login
// shell /bin/zsh when present, else /bin/sh (tests give their own).
class McpServerSupervisor {
public:
    explicit McpServerSupervisor(HostState& state, std::string shell = defaultShell());
    static std::string defaultShell();

    // {running, pid, command, serverPath, serverSource, serverUrl, lastError}.
    Result<Json> start();
    Result<Json> status();
    // Kills the server's whole process group and waits for the child; nothing when none runs.
    Status stop();

private:
    Result<Json> statusJson(std::optional<std::int64_t> pid, bool clearedError);
    Result<pid_t> launch(const std::string& scriptPath);
    // What `node --version` prints in the shell the server is started from ("" when there is no node
    // or it does not answer within a few seconds).
    std::string nodeVersion();

    HostState& state_;
    std::string shell_;
};

}  // namespace quorvant::host
