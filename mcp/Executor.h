// The editor end of the agent channel: runs the commands that agents post to the bridge, with the
// same store operations and flows as the user interface, and writes each result to the console.
// Commands are rows of a table (command type → handler), one file per family under mcp/commands/.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Document.h"
#include "core/Json.h"
#include "core/Result.h"
#include "project/FileAccess.h"
#include "project/ProjectFlows.h"
#include "project/RecentProjects.h"

namespace quorvant::mcp {

// What the commands reach besides the document.
struct ExecutorEnvironment {
    ProjectFlows* flows = nullptr;
    FileAccess* files = nullptr;
    RecentProjects* recent = nullptr;  // may be null: the list is then empty
    // False in headless mode: a command that would need a person to answer a dialog fails instead.
    bool dialogsAvailable = true;
    // Raises one of the timeline's window events ("quorv:timeline-prev-key", …).
    std::function<void(const std::string& event)> windowEvent;
    // Told as each command starts (true) and once its changes have been announced (false).
    std::function<void(bool running)> commandRunning;
    // Console lines; standard error (through Qt's message handler) unless a test listens.
    std::function<void(const std::string& line)> info;
    std::function<void(const std::string& line)> warning;
    std::function<void(const std::string& line)> error;
};

// A command's own failure: its message is the error the agent and the console see.
struct CommandError {
    std::string message;
};

class CommandContext;

// A command's result members (without "ok"), or its error.
using CommandResult = Result<Json>;
// Most commands finish at once; the exports finish later, on the editor's thread, through `done`.
using SyncHandler = std::function<Json(CommandContext&, const Json& payload)>;
using AsyncHandler = std::function<void(CommandContext&, const Json& payload, std::function<void(CommandResult)> done)>;

struct CommandRow {
    std::string label;  // the console label, e.g. "MCP add_bone:"
    SyncHandler run;
    AsyncHandler runAsync;  // set instead of `run` for commands that finish later
};

class CommandTable {
public:
    void add(const std::string& type, const std::string& label, SyncHandler run);
    void addAsync(const std::string& type, const std::string& label, AsyncHandler run);
    const CommandRow* find(std::string_view type) const;
    std::size_t size() const { return rows_.size(); }
    std::vector<std::string> types() const;

private:
    std::map<std::string, CommandRow, std::less<>> rows_;
};

// The families; each adds its rows.
void addBoneCommands(CommandTable& table);
void addKeyCommands(CommandTable& table);
void addTimelineCommands(CommandTable& table);
void addSlotCommands(CommandTable& table);
void addSkinGroupIkCommands(CommandTable& table);
void addProjectCommands(CommandTable& table);
void addEditorStateCommands(CommandTable& table);
void addRenderCommands(CommandTable& table);
void addClipCommands(CommandTable& table);
// A key command that also takes an optional `clip`: the name of the clip to edit instead of the active one.
SyncHandler inClip(SyncHandler run);

class Executor {
public:
    Executor(Document& doc, ExecutorEnvironment environment);
    ~Executor();

    // Runs one command payload on the editor's thread. `done`, when given, hears the result object:
    // {"ok":true, …members} or {"ok":false,"error":…}; it is called once, at once or (exports) later.
    // A list of commands (or {"commandType":"batch","commands":[…]}) runs as one batch: all or nothing.
    // A command that fails leaves the document as it was before it.
    //
    // Agents' edits are undoable: the commands of one burst (until a pause of `burstPause`, or until
    // someone else adds an undo step) share one step, named "Agent Edits"; a batch is a step of its own.
    void execute(const Json& payload, std::function<void(Json)> done = {});

    const CommandTable& table() const { return table_; }
    // Commands still running (exports); the destructor cancels and waits for them.
    int running() const;

    void setBurstPause(std::chrono::milliseconds pause) { burstPause_ = pause; }

private:
    Json runBatch(const Json& payload);
    // Before an agent's edit: the undo step it would open, unless a burst is open.
    std::optional<EditorSnapshot> openStep() const;
    // After an agent's edit that changed the document.
    void closeStep(std::optional<EditorSnapshot> step);

    Document& doc_;
    std::unique_ptr<ExecutorEnvironment> environment_;
    std::unique_ptr<CommandContext> context_;
    CommandTable table_;
    std::chrono::milliseconds burstPause_{1000};
    std::shared_ptr<const EditorSnapshot> burstStep_;  // the undo step of the open burst
    std::chrono::steady_clock::time_point burstLast_;
};

}  // namespace quorvant::mcp
