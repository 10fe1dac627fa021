// The editor end of the agent channel: runs the commands that agents post to the bridge, with the
// same store operations and flows as the user interface, and writes each result to the console.
// Commands are rows of a table (command type → label, traits, handler), one file per family under
// mcp/commands/.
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
#include "core/PoseClipboard.h"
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
    // The pose that copy_pose and paste_pose share with the window's Copy and Paste; null: the
    // executor keeps one of its own.
    PoseClipboard* poseClipboard = nullptr;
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

// How the executor runs a command, declared on its row beside the handler. Traits combine with |.
enum CommandTrait : unsigned {
    // An edit of the document: part of the agents' undo step, its changes announced once it ends, and
    // allowed in a batch.
    kEdit = 0,
    // Edits nothing in the document (looking, moving through time, the view and its switches, files,
    // the history itself): takes no undo step.
    kTakesNoStep = 1u << 0,
    // A batch cannot hold it: it replaces or writes the whole project, steps the history, changes the
    // recent-projects list (outside the document, so it could not be taken back), or renders.
    kOutsideBatches = 1u << 1,
    // Replaces the whole document or puts a step of the history back: whoever listens hears of each
    // change as it would of the same action in the window, not once at the end.
    kRunsUnheld = 1u << 2,
    // Takes an optional `clip`: the name of the clip to edit instead of the one shown (see inClip).
    kInClip = 1u << 3,
};
using CommandTraits = unsigned;

struct CommandRow {
    std::string label;  // the console label, e.g. "MCP add_bone:"
    CommandTraits traits = kEdit;
    SyncHandler run;
    AsyncHandler runAsync;  // set instead of `run` for commands that finish later
    bool has(CommandTrait trait) const { return (traits & trait) != 0; }
};

// Every agent command is one row: its type, console label, traits and handler.
class CommandTable {
public:
    // A command that finishes at once; with kInClip its handler runs in the clip the payload names.
    void add(const std::string& type, const std::string& label, CommandTraits traits, SyncHandler run);
    // A command that finishes later (an export): it starts work and changes nothing itself, so it takes
    // no undo step, runs unheld and cannot be part of a batch (which finishes at once).
    void addAsync(const std::string& type, const std::string& label, AsyncHandler run);
    const CommandRow* find(std::string_view type) const;
    std::size_t size() const { return rows_.size(); }
    std::vector<std::string> types() const;
    // Every row's label and traits by command type, sorted: what `quorvant --list-commands` prints,
    // and what the MCP server script is checked against.
    Json describe() const;

private:
    std::map<std::string, CommandRow, std::less<>> rows_;
};

// Every agent command's row: the families' and the batch's, run by `runBatch` (the executor's own; a
// table made only to be described needs none).
CommandTable commandTable(SyncHandler runBatch = {});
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
void addPoseCommands(CommandTable& table);
// Runs a command in the clip its optional `clip` names instead of the active one (rows with kInClip).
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
