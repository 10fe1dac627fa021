/*
 * Runs agents' JSON commands against the document. A command's commandType picks a row of the
 * table, and the row's traits decide whether it takes an undo step, runs with the stores held or
 * may go into a batch. execute() records the state objects before a synchronous handler and
 * compares them afterwards, so a failure is put back and an edit becomes an undo step; a
 * background command gets a callback instead. runBatch() is itself a handler in that table and
 * runs other rows under the hold execute() took. openStep() has to come before the handler and
 * closeStep() after it, because the snapshot must show the document before the edit.
 */
#include "mcp/Executor.h"

#include <QtDebug>

#include <utility>

#include "mcp/CommandContext.h"

namespace quorvant::mcp {

namespace {

// Console lines stay readable: a data URL in a result (the audio commands answer the track) is cut.
constexpr std::size_t kConsoleStringLimit = 200;

// Rebuilds the value with its long strings cut, at any depth, and leaves the original alone, so
// the agent still gets the full text. A string of 500 bytes becomes its first 200 and "... (500
// characters)".
Json forConsole(const Json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s.size() <= kConsoleStringLimit) return value;
        return s.substr(0, kConsoleStringLimit) + "... (" + std::to_string(s.size()) + " characters)";
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(forConsole(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) out[key] = forConsole(item);
        return out;
    }
    return value;
}

std::string consoleText(const Json& value) {
    constexpr std::size_t kConsoleLineLimit = 4000;
    // Cutting a string by bytes can split a UTF-8 character, and a strict dump would throw on
    // that. The replace handler writes a substitute character instead.
    std::string text = forConsole(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kConsoleLineLimit) {
        // Read before the resize, so the note gives the full length and not the limit.
        const std::size_t total = text.size();
        text.resize(kConsoleLineLimit);
        text += "... (";
        text += std::to_string(total);
        text += " characters)";
    }
    return text;
}

}  // namespace

// ---- table ----

void CommandTable::add(const std::string& type, const std::string& label, CommandTraits traits, SyncHandler run) {
    // Wrapped when the row is made, so that execute() and runBatch() both get the wrapped handler
    // by calling run.
    if (traits & kInClip) run = inClip(std::move(run));
    // Adding a type a second time replaces its earlier row. The empty last member marks the row as
    // synchronous.
    rows_[type] = CommandRow{label, traits, std::move(run), {}};
}

void CommandTable::addAsync(const std::string& type, const std::string& label, AsyncHandler run) {
    // Leaves run empty, which is how execute() recognises a background command. kOutsideBatches is
    // needed because runBatch() calls run, and an empty one would throw.
    rows_[type] = CommandRow{label, kTakesNoStep | kOutsideBatches | kRunsUnheld, {}, std::move(run)};
}

// The pointer aims into the table, and runBatch() keeps many of them while its entries run, so
// rows must not be removed meanwhile.
const CommandRow* CommandTable::find(std::string_view type) const {
    const auto it = rows_.find(type);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::types() const {
    std::vector<std::string> out;
    for (const auto& [type, row] : rows_) out.push_back(type);
    return out;
}

Json CommandTable::describe() const {
    Json commands = Json::object();
    for (const auto& [type, row] : rows_) {
        commands[type] = {{"label", row.label},
                          {"async", static_cast<bool>(row.runAsync)},
                          {"inClip", row.has(kInClip)},
                          {"outsideBatches", row.has(kOutsideBatches)},
                          {"runsUnheld", row.has(kRunsUnheld)},
                          {"takesNoStep", row.has(kTakesNoStep)}};
    }
    return {{"commands", std::move(commands)}};
}

// The batch handler is passed in because it needs the executor's own table and undo state.
// kOutsideBatches on its row also keeps one batch from containing another.
CommandTable commandTable(SyncHandler runBatch) {
    CommandTable table;
    addBoneCommands(table);
    addKeyCommands(table);
    addTimelineCommands(table);
    addSlotCommands(table);
    addSkinGroupIkCommands(table);
    addProjectCommands(table);
    addEditorStateCommands(table);
    addRenderCommands(table);
    addClipCommands(table);
    addPoseCommands(table);
    // A batch makes its own undo step and holds the stores for all its entries at once.
    table.add("batch", "MCP batch:", kTakesNoStep | kOutsideBatches, std::move(runBatch));
    return table;
}

// ---- executor ----

namespace {

// The document's state objects, to tell whether a command changed anything and to put them back.
struct DocumentState {
    // Keeping shared pointers makes the record cheap, with no copy of the document. It also keeps
    // the old objects alive, so a new state cannot turn up at an old address and look unchanged.
    std::shared_ptr<const SkeletonState> skeleton;
    std::shared_ptr<const AnimationState> animation;
    std::shared_ptr<const SlotState> slots;
    std::shared_ptr<const EditorState> editor;
    std::shared_ptr<const CameraState> camera;

    static DocumentState of(const Document& doc) {
        return {doc.skeleton.shared(), doc.animation.shared(), doc.slots.shared(), doc.editor.shared(), doc.camera.shared()};
    }
    // Compares objects, not contents, so a value changed and set back can still count as an edit.
    // The camera is left out: moving only the camera makes no undo step, although restore() does
    // put it back.
    bool editedIn(const Document& doc) const {
        return skeleton != doc.skeleton.shared() || animation != doc.animation.shared() || slots != doc.slots.shared() ||
               editor != doc.editor.shared();
    }
    // Puts back each state that changed since: the very objects, so that stores held meanwhile tell
    // their listeners nothing (no redraw, no new snapshot for agents: a failed command leaves no trace).
    void restore(Document& doc) const {
        doc.editor.restore(editor);
        doc.skeleton.restore(skeleton);
        doc.animation.restore(animation);
        doc.slots.restore(slots);
        doc.camera.restore(camera);
    }
};

constexpr std::size_t kMaxBatchEntries = 100000;

// While a command runs, the views hear of its changes once, when it ends (see Store::hold).
class HeldStores {
public:
    explicit HeldStores(Document& doc) : doc_(doc) {
        doc_.skeleton.hold();
        doc_.animation.hold();
        doc_.slots.hold();
        doc_.editor.hold();
        doc_.camera.hold();
    }
    // Runs however the scope is left, so a throwing handler cannot leave the stores held.
    ~HeldStores() {
        doc_.skeleton.release();
        doc_.animation.release();
        doc_.slots.release();
        doc_.editor.release();
        doc_.camera.release();
    }
    // A copy would release the stores a second time without having held them.
    HeldStores(const HeldStores&) = delete;
    HeldStores& operator=(const HeldStores&) = delete;

private:
    Document& doc_;
};

}  // namespace

Executor::Executor(Document& doc, ExecutorEnvironment environment) : doc_(doc) {
    auto* env = new ExecutorEnvironment(std::move(environment));
    // The line is passed as an argument to "%s", so percent signs in a command's text are not read
    // as format codes. The defaults here let callers use these callbacks without testing them
    // first.
    if (!env->info) env->info = [](const std::string& line) { qInfo("%s", line.c_str()); };
    if (!env->warning) env->warning = [](const std::string& line) { qWarning("%s", line.c_str()); };
    if (!env->error) env->error = [](const std::string& line) { qCritical("%s", line.c_str()); };
    if (!env->windowEvent) env->windowEvent = [](const std::string&) {};
    if (!env->commandRunning) env->commandRunning = [](bool) {};
    environment_.reset(env);
    // Made after environment_ is set, because the context keeps a reference to it.
    context_ = std::make_unique<CommandContext>(doc_, *environment_);
    // The handler captures this, so the executor has to stay at the same address as long as its
    // table is used.
    table_ = commandTable([this](CommandContext&, const Json& payload) { return runBatch(payload); });
}

// Destroying the context cancels the background jobs and waits for them, so this takes as long as
// the slowest job needs to notice its flag.
Executor::~Executor() = default;

int Executor::running() const { return context_->running(); }

// Gives nothing when the command can join the previous agent step. That step must still be the
// newest in the history and the last edit less than burstPause_ ago, so an undo or someone else's
// edit starts a new one.
std::optional<EditorSnapshot> Executor::openStep() const {
    const auto& past = doc_.history.state().past;
    const bool open = burstStep_ && !past.empty() && past.back() == burstStep_ &&
                      std::chrono::steady_clock::now() - burstLast_ < burstPause_;
    if (open) return std::nullopt;
    return doc_.history.buildLabelledSnapshot(kAgentEditsLabel);
}

// An empty step means the command joined the open one, and only the time moves on. The pause is
// counted from the latest edit, so a long run of quick commands stays a single undo step.
void Executor::closeStep(std::optional<EditorSnapshot> step) {
    if (step) burstStep_ = doc_.history.addSnapshot(std::move(*step));
    burstLast_ = std::chrono::steady_clock::now();
}

Json Executor::runBatch(const Json& payload) {
    const Json& commands = payload.is_array() ? payload : jsonread::member(payload, "commands");
    if (!commands.is_array() || commands.empty()) fail("A batch needs its commands as a non-empty list in \"commands\"");
    if (commands.size() > kMaxBatchEntries)
        fail("A batch holds at most " + std::to_string(kMaxBatchEntries) + " commands (this one has " +
             std::to_string(commands.size()) + "): split it");
    const auto entryName = [](std::size_t i, const std::string& type) {
        return "Batch entry " + std::to_string(i) + " (" + (type.empty() ? std::string("no commandType") : type) + ")";
    };
    // Every entry is checked before the first runs.
    std::vector<const CommandRow*> rows;
    rows.reserve(commands.size());
    // Entries are numbered from 0 in the messages, as in the agent's own list.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Json& type = jsonread::member(commands[i], "commandType");
        const std::string name = type.is_string() ? type.get<std::string>() : std::string();
        if (!commands[i].is_object()) fail(entryName(i, "") + " is not a command object; nothing in the batch was applied");
        const CommandRow* row = type.is_string() ? table_.find(name) : nullptr;
        if (!row) fail(entryName(i, name) + ": unknown command; nothing in the batch was applied");
        if (row->has(kOutsideBatches))
            fail(entryName(i, name) + " cannot run inside a batch (send it on its own); nothing in the batch was applied");
        rows.push_back(row);
    }
    // Taken directly rather than through openStep(), so a batch does not merge into a step that is
    // still open.
    std::optional<EditorSnapshot> step = doc_.history.buildLabelledSnapshot(kAgentEditsLabel);
    const DocumentState before = DocumentState::of(doc_);
    Json results = Json::array();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        Json members;
        std::string error;
        try {
            // Entries run in order on the same document, so a later one can use what an earlier
            // one made. Their own undo traits are not consulted; the batch as a whole decides.
            members = rows[i]->run(*context_, commands[i]);
        } catch (const CommandError& e) {
            error = e.message;
        } catch (const std::exception& e) {
            error = std::string("Internal error: ") + e.what();
        }
        if (!error.empty()) {
            // Goes back to the state before the first entry, not just before the failing one.
            // fail() then leaves through execute(), which answers the agent.
            before.restore(doc_);
            fail(entryName(i, jsonread::member(commands[i], "commandType").get<std::string>()) + " failed: " + error +
                 ". Nothing in the batch was applied.");
        }
        Json entry = Json::object();
        entry["ok"] = true;
        if (members.is_object()) {
            for (auto& [key, value] : members.items()) entry[key] = std::move(value);
        }
        results.push_back(std::move(entry));
    }
    // A batch that only read, or moved nothing but the camera, adds no undo step.
    if (before.editedIn(doc_)) {
        doc_.history.addSnapshot(std::move(*step));
        burstStep_.reset();  // a batch is a step of its own: the next command opens another
    }
    // Braced lists are evaluated from left to right, so the count is read before the results are
    // moved away.
    return {{"count", results.size()}, {"results", std::move(results)}};
}

void Executor::execute(const Json& given, std::function<void(Json)> done) {
    // A bare list of commands is a batch.
    const Json wrapped = given.is_array() ? Json{{"commandType", "batch"}, {"commands", given}} : Json();
    // Refers to one of two objects that last for the whole call, so a large payload is not copied
    // again here.
    const Json& payload = given.is_array() ? wrapped : given;
    const Json& typeValue = jsonread::member(payload, "commandType");
    const std::string type = typeValue.is_string() ? typeValue.get<std::string>() : std::string();
    const CommandRow* row = typeValue.is_string() ? table_.find(type) : nullptr;
    if (!row) {
        environment_->warning("Unknown MCP command received: " + consoleText(payload));
        std::string message = "Unknown MCP command: " + (typeValue.is_string() ? type : std::string("unknown"));
        if (typeValue.is_string()) {
            // The nearest few only: a typo is one of them, and the whole table is long.
            std::string nearest = CommandContext::nearestFirst(type, table_.types(), 6);
            // Drops the ", … (N in all)" ending that nearestFirst() adds when there are more than
            // the six names asked for.
            if (const auto cut = nearest.find(", …"); cut != std::string::npos) nearest.resize(cut);
            message += " (the nearest are: " + nearest + ")";
        }
        if (done) done(Json{{"ok", false}, {"error", message}});
        return;
    }
    ExecutorEnvironment& env = *environment_;
    struct Running {
        ExecutorEnvironment& env;
        // Tied to the scope so that each true is followed by a false on every way out. For a
        // background command the false comes once it has been started; running() counts the job
        // itself.
        explicit Running(ExecutorEnvironment& e) : env(e) { env.commandRunning(true); }
        ~Running() { env.commandRunning(false); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(env);
    const std::string label = row->label;
    // Copies the label, type and callback, because a background command may call this after
    // execute() has returned.
    auto finish = [&env, label, type, done](CommandResult result) {
        Json answer = Json::object();
        answer["ok"] = static_cast<bool>(result);
        if (result) {
            env.info(label + " " + consoleText(*result));
            if (result->is_object()) {
                for (const auto& [key, value] : result->items()) answer[key] = value;
            }
        } else {
            env.error("MCP command " + type + " failed: " + result.error());
            answer["error"] = result.error();
        }
        if (done) done(std::move(answer));
    };
    if (!row->run) {
        try {
            row->runAsync(*context_, payload, finish);
        } catch (const CommandError& e) {
            // A handler that throws before its job starts answers through the same finish, so the
            // agent still hears of it.
            finish(Error{e.message});
        } catch (const std::exception& e) {
            finish(Error{std::string("Internal error: ") + e.what()});
        }
        return;
    }
    const bool undoable = !row->has(kTakesNoStep);
    // Empty in two cases: the command takes no step, or it joins the open one. That is why
    // `undoable` is tested again below before closeStep().
    std::optional<EditorSnapshot> step = undoable ? openStep() : std::nullopt;
    const DocumentState before = DocumentState::of(doc_);
    CommandResult result = Json();
    {
        // The inner scope ends the hold after a failed command has been restored, so the views
        // hear of the finished outcome and not of the states in between.
        std::optional<HeldStores> held;
        if (!row->has(kRunsUnheld)) held.emplace(doc_);
        try {
            Json members = row->run(*context_, payload);
            // A handler with nothing to report gives null; as an empty object it is logged and
            // answered like other results.
            if (members.is_null()) members = Json::object();
            result = std::move(members);
        } catch (const CommandError& e) {
            result = Error{e.message};
        } catch (const std::exception& e) {
            // A fault of the command itself; the editor keeps running and the agent hears of it.
            result = Error{std::string("Internal error: ") + e.what()};
        }
        // A command that failed leaves nothing half done.
        if (!result) before.restore(doc_);
    }
    // The undo step is in the history before finish() answers, so an agent that undoes on hearing
    // the answer finds it there.
    if (result && undoable && before.editedIn(doc_)) closeStep(std::move(step));
    finish(std::move(result));
}

}  // namespace quorvant::mcp
