/*
 * Runs the MCP server script as a child process and keeps its pid, script path, source label and
 * last error in HostState, each behind a lock of its own. resolveMcpServerScript stores the path
 * that start() later hands to launch(). start() first collects a child that has ended, then asks
 * the shell for node's version, spawns and records the pid; status() polls that pid, and stop()
 * kills its group and collects it. A recorded pid stands for a child not yet collected, so whoever
 * collects it must also clear it.
 */
#include "host/McpServerSupervisor.h"

#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace quorvant::host {

namespace {

// Follows links, so a link to nothing counts as missing, while a folder counts as existing.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string joinPath(const std::string& folder, const std::string& rest) {
    if (folder.empty() || folder.back() == '/') return folder + rest;
    return folder + "/" + rest;
}

// The path as text: invalid UTF-8 replaced by U+FFFD.
std::string asText(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).toStdString();
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

std::string mcpRuntimeSelection(const std::string& scriptPath) {
    std::string escaped;
    for (const char c : asText(scriptPath)) {
        // These are the characters a shell still interprets between double quotes, the closing
        // quote included. Spaces need nothing more: /opt/my $app becomes "/opt/my \$app".
        if (c == '"' || c == '$' || c == '`' || c == '\\') escaped += '\\';
        escaped += c;
    }
    const std::string q = "\"" + escaped + "\"";
    std::string text = "if command -v node >/dev/null 2>&1; then node ";
    text += q;
    text += "; elif command -v bun >/dev/null 2>&1; then bun ";
    text += q;
    text += "; else echo 'node or bun runtime not found in PATH' >&2; exit 127; fi";
    return text;
}

std::string buildMcpLaunchCommand(const std::string& scriptPath, std::uint16_t bridgePort, std::uint16_t serverPort) {
    // statusJson() reports this line, but launch() does not run it: there the same three variables
    // go into the child's environment and the shell gets only the selection. A variable added here
    // must be added there too.
    std::string text = "QUORVANT_MCP_URL=http://127.0.0.1:";
    text += std::to_string(bridgePort);
    text += " QUORVANT_MCP_TRANSPORT=http QUORVANT_MCP_PORT=";
    text += std::to_string(serverPort);
    text += ' ';
    text += mcpRuntimeSelection(scriptPath);
    return text;
}

std::optional<std::string> nodeVersionProblem(const std::string& versionText) {
    // A login shell's profile may print lines of its own: node's answer is the last "vN…" line.
    std::string version;
    std::size_t start = 0;
    while (start < versionText.size()) {
        std::size_t end = versionText.find('\n', start);
        // A last line without a newline ends at the text's end; `start` then lands one past the
        // size and the loop stops.
        if (end == std::string::npos) end = versionText.size();
        std::string line = versionText.substr(start, end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        // The digit keeps out profile lines such as "version ok". Later matches overwrite earlier
        // ones, which is how the last one wins.
        if (line.size() >= 2 && line[0] == 'v' && std::isdigit(static_cast<unsigned char>(line[1]))) version = line;
        start = end + 1;
    }
    if (version.empty()) return std::nullopt;
    // atoi skips the 'v' and stops at the first dot: "v16.20.2" gives 16 and is refused, "v18.0.0"
    // gives 18 and passes.
    const int major = std::atoi(version.c_str() + 1);
    if (major >= kMinimumNodeMajor) return std::nullopt;
    return "Node.js " + version + " is too old: the MCP server needs Node.js " + std::to_string(kMinimumNodeMajor) +
           " or later. Please install a newer Node.js and restart Quorvant.";
}

std::string mcpServerUrl(std::uint16_t serverPort) { return "http://127.0.0.1:" + std::to_string(serverPort) + "/mcp"; }

void resolveMcpServerScript(HostState& state, const std::string& resourceFolder, const std::string& developmentRoot) {
    std::string path;
    std::string label;
    if (!resourceFolder.empty() && exists(joinPath(resourceFolder, kMcpScriptRelativePath))) {
        path = joinPath(resourceFolder, kMcpScriptRelativePath);
        label = "bundled script";
    } else {
        // An empty root means the current folder. The path is stored even when no file is there,
        // so that the status and the error can show where the script was expected.
        path = joinPath(developmentRoot.empty() ? "." : developmentRoot, kMcpScriptRelativePath);
        label = exists(path) ? "development script" : "unresolved";
    }
    state.mcpProcess.scriptPath.update([&](std::string& v) { v = path; });
    state.mcpProcess.sourceLabel.update([&](std::string& v) { v = label; });
    state.mcpProcess.lastError.update([&](std::optional<std::string>& v) {
        if (exists(path)) v.reset();
        else v = "MCP server script not found at " + asText(path);
    });
}

McpServerSupervisor::McpServerSupervisor(HostState& state, std::string shell) : state_(state), shell_(std::move(shell)) {}

std::string McpServerSupervisor::defaultShell() { return exists("/bin/zsh") ? "/bin/zsh" : "/bin/sh"; }

// The pid comes as an argument because status() calls this while holding childPid's lock; do not
// lock childPid in here. With `clearedError` the stored error is not even read and lastError is
// null, which is how start() answers on success, also when the server was already running.
Result<Json> McpServerSupervisor::statusJson(std::optional<std::int64_t> pid, bool clearedError) {
    McpProcessState& p = state_.mcpProcess;
    std::optional<std::string> lastError;
    if (!clearedError) {
        const auto error = p.lastError.read();
        if (!error) return Error{"Failed to lock MCP error state"};
        lastError = *error;
    }
    const auto path = p.scriptPath.read();
    if (!path) return Error{"Failed to lock MCP server path"};
    const auto source = p.sourceLabel.read();
    if (!source) return Error{"Failed to lock MCP server source"};
    Json status = Json::object();
    status["running"] = pid.has_value();
    status["pid"] = pid ? Json(*pid) : Json(nullptr);
    status["command"] = buildMcpLaunchCommand(*path, state_.mcpBridgePort, state_.mcpServerPort);
    status["serverPath"] = asText(*path);
    status["serverSource"] = *source;
    status["serverUrl"] = mcpServerUrl(state_.mcpServerPort);
    status["lastError"] = lastError ? Json(*lastError) : Json(nullptr);
    return status;
}

Result<pid_t> McpServerSupervisor::launch(const std::string& scriptPath) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // Inherited values are dropped before the new ones are added: with a name present twice,
        // it would be up to the reader which one counts. The '=' in each prefix spares longer
        // names that merely begin the same way.
        if (entry.starts_with("QUORVANT_MCP_URL=") || entry.starts_with("QUORVANT_MCP_TRANSPORT=") ||
            entry.starts_with("QUORVANT_MCP_PORT="))
            continue;
        env.push_back(entry);
    }
    env.push_back("QUORVANT_MCP_URL=http://127.0.0.1:" + std::to_string(state_.mcpBridgePort));
    env.push_back("QUORVANT_MCP_TRANSPORT=http");
    env.push_back("QUORVANT_MCP_PORT=" + std::to_string(state_.mcpServerPort));
    // These pointers lead into the strings of `env`, so they are taken only once it is complete: a
    // later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string program = shell_;
    // "-l" makes it a login shell, so a PATH set in the user's profile counts when node or bun is
    // looked up; "-c" runs the text that follows.
    std::string flag = "-lc";
    std::string selection = mcpRuntimeSelection(scriptPath);
    char* argv[] = {program.data(), flag.data(), selection.data(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    // Reading standard input gives end of file at once, and output is discarded, so the server can
    // never block on a pipe that nobody empties.
    for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Nothing else the editor holds open (sockets, files) reaches the server.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    // A group of its own: stopping the server kills the shell and the runtime it started together.
    posix_spawnattr_setpgroup(&attributes, 0);
    // A signal the editor ignores would stay ignored in the child across exec, so these three are
    // set back to their default action.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask of blocked signals is inherited as well; an empty one lets the child receive them.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The group, default signals and mask set above take effect only through their flags here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // The error number is the return value, not errno. It tells whether the shell could be
    // started; a missing node and bun show only afterwards, as the shell's exit code 127.
    const int error = posix_spawn(&pid, program.c_str(), &files, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (error == ENOENT)
        return Error{"Failed to start MCP server process: no supported runtime was found. Please install Node.js or Bun and "
                     "restart Quorvant."};
    if (error != 0) return Error{"Failed to start MCP server process: " + errorText(error)};
    return pid;
}

std::string McpServerSupervisor::nodeVersion() {
    int out[2];
    // Both ends close on exec; the child keeps only the copy made on descriptor 1. The parent
    // closes its own write end after the spawn, since read() would otherwise never meet the end of
    // file. An empty answer, here or later, raises no version problem, so start() goes on.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // Must come after the dup2, which still needs the pipe's write end open.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    std::string program = shell_;
    std::string flag = "-lc";
    std::string probe = "command -v node >/dev/null 2>&1 && node --version";
    char* argv[] = {program.data(), flag.data(), probe.data(), nullptr};
    // A group of its own, so that a shell or node that hangs is ended with everything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    std::string text;
    if (error == 0) {
        // Three seconds in all: a login shell that hangs must not hold the start for long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        pollfd watch{out[0], POLLIN, 0};
        char buffer[256];
        // Bounds what a talkative profile can add. The size is checked before each read, so the
        // text can pass 4096 by up to 255 bytes.
        while (text.size() < 4096) {
            // Worked out anew on each pass, so output that trickles in cannot stretch the limit:
            // after 1.2 seconds poll() waits at most 1800 ms more. A timeout or a failed poll
            // keeps what was read so far.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || ::poll(&watch, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::kill(-pid, SIGKILL);
        // The child is collected only after the kill. Until then its pid cannot be given to
        // another process, so the group number still means this group.
        int waitStatus = 0;
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out[0]);
    return text;
}

Result<Json> McpServerSupervisor::start() {
    McpProcessState& p = state_.mcpProcess;
    if (!p.scriptPath.read()) return Error{"Failed to lock MCP server path"};
    std::optional<std::int64_t> running;
    bool errorLockBroken = false;
    const bool locked = p.childPid.update([&](std::optional<std::int64_t>& child) {
        if (!child) return;
        int waitStatus = 0;
        // WNOHANG returns at once: 0 means still running, the pid means it has ended and is now
        // collected, and -1 means it could not be polled, for instance because it is no child of
        // this process.
        const pid_t polled = ::waitpid(static_cast<pid_t>(*child), &waitStatus, WNOHANG);
        if (polled == 0) {
            running = child;
            return;
        }
        if (polled < 0) {
            const std::string message = "Failed to poll MCP server before start: " + errorText(errno);
            // Takes lastError's lock inside childPid's, as status() does. Code needing both must
            // keep this order, or two threads could wait for each other.
            errorLockBroken = !p.lastError.update([&](auto& e) { e = message; });
        }
        // Ended or impossible to poll, the old pid is forgotten and a new server is started below.
        child.reset();
    });
    if (!locked) return Error{"Failed to lock MCP process state"};
    if (errorLockBroken) return Error{"Failed to lock MCP error state"};
    if (running) return statusJson(running, true);

    const auto path = p.scriptPath.read();
    if (!path) return Error{"Failed to lock MCP server path"};
    // A node too old to run the server would only be seen as a server that stopped at once: say why.
    if (const auto problem = nodeVersionProblem(nodeVersion())) {
        const std::string message = "Failed to start MCP server process: " + *problem;
        // Stored as well as returned, so that later status() calls still show why the start
        // failed.
        p.lastError.update([&](auto& e) { e = message; });
        return Error{message};
    }
    auto launched = launch(*path);
    if (!launched) {
        p.lastError.update([&](auto& e) { e = launched.error(); });
        return Error{launched.error()};
    }
    const std::int64_t pid = *launched;
    if (!p.childPid.update([&](auto& child) { child = pid; })) return Error{"Failed to lock MCP process state"};
    // Cleared only after the launch has succeeded; a failed start leaves its own message instead.
    if (!p.lastError.update([](auto& e) { e.reset(); })) return Error{"Failed to lock MCP error state"};
    return statusJson(pid, true);
}

Result<Json> McpServerSupervisor::status() {
    McpProcessState& p = state_.mcpProcess;
    // Every way through the lambda below fills this, so it may be dereferenced once `locked` shows
    // that the lambda ran.
    std::optional<Result<Json>> answer;
    const bool locked = p.childPid.update([&](std::optional<std::int64_t>& child) {
        if (child) {
            int waitStatus = 0;
            const pid_t polled = ::waitpid(static_cast<pid_t>(*child), &waitStatus, WNOHANG);
            if (polled < 0) {
                const std::string message = "Failed to poll MCP server: " + errorText(errno);
                // Recorded before statusJson() runs, which reads it back: the same answer then has
                // running false and this message as lastError.
                if (!p.lastError.update([&](auto& e) { e = message; })) {
                    answer = Result<Json>(Error{"Failed to lock MCP error state"});
                    return;
                }
                child.reset();
            } else if (polled > 0) {
                child.reset();  // it ended by itself
            }
        }
        // Built while childPid is still locked, so no start or stop can change the pid between the
        // poll and the answer.
        answer = statusJson(child, false);
    });
    if (!locked) return Error{"Failed to lock MCP process state"};
    return std::move(*answer);
}

Status McpServerSupervisor::stop() {
    std::optional<std::string> failure;
    const bool locked = state_.mcpProcess.childPid.update([&](std::optional<std::int64_t>& child) {
        if (!child) return;
        // The negative pid below addresses a process group. This relies on launch() having made
        // the child the leader of its own group, whose number equals its pid.
        const auto pid = static_cast<pid_t>(*child);
        // The whole group: the shell and the runtime it started. A group already gone (everything in
        // it has ended) leaves only the child to collect.
        if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
            // The pid stays recorded, so a later stop() can try again.
            failure = "Failed to stop MCP server process: " + errorText(errno);
            return;
        }
        // SIGKILL cannot be caught or ignored, so a blocking wait is used here. A signal that
        // interrupts it only repeats the wait; any other error ends it, and the pid is cleared all
        // the same.
        int waitStatus = 0;
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        child.reset();
    });
    if (!locked) return Error{"Failed to lock MCP process state"};
    if (failure) return Error{*failure};
    return ok();
}

}  // namespace quorvant::host
