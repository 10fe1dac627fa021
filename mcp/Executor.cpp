#include "mcp/Executor.h"

#include <QMetaObject>
#include <QString>
#include <QtDebug>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/Pose.h"
#include "mcp/CommandContext.h"

namespace quorvant::mcp {

namespace {

// Console lines stay readable: a data URL in a result (the audio commands answer the track) is cut.
constexpr std::size_t kConsoleStringLimit = 200;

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
    std::string text = forConsole(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kConsoleLineLimit) {
        const std::size_t total = text.size();
        text.resize(kConsoleLineLimit);
        text += "... (";
        text += std::to_string(total);
        text += " characters)";
    }
    return text;
}

QString qtText(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void fail(const std::string& message) { throw CommandError{message}; }

// ---- table ----

void CommandTable::add(const std::string& type, const std::string& label, SyncHandler run) {
    rows_[type] = CommandRow{label, std::move(run), {}};
}

void CommandTable::addAsync(const std::string& type, const std::string& label, AsyncHandler run) {
    rows_[type] = CommandRow{label, {}, std::move(run)};
}

const CommandRow* CommandTable::find(std::string_view type) const {
    const auto it = rows_.find(type);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::types() const {
    std::vector<std::string> out;
    for (const auto& [type, row] : rows_) out.push_back(type);
    return out;
}

// ---- context ----

CommandContext::CommandContext(Document& d, ExecutorEnvironment& e) : doc(d), env(e) {}

CommandContext::~CommandContext() {
    for (auto& job : jobs_) job->cancel = true;
    for (auto& job : jobs_) {
        if (job->thread.joinable()) job->thread.join();
    }
}

std::optional<double> CommandContext::number(const Json& payload, const char* field) {
    const auto d = clampedNumber(payload, field);
    if (d && !(std::fabs(*d) <= kMaxAgentNumber)) fail(std::string("Number out of range for ") + field + " (at most 1e9 in size)");
    return d;
}

std::optional<double> CommandContext::clampedNumber(const Json& payload, const char* field) {
    const Json& v = jsonread::member(payload, field);
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (std::isnan(d)) return std::nullopt;
    return d;
}

std::optional<std::string> CommandContext::text(const Json& payload, const char* field) {
    const Json& v = jsonread::member(payload, field);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<std::string> CommandContext::name(const Json& payload, const char* field) {
    const auto given = text(payload, field);
    if (!given) return std::nullopt;
    const std::string trimmed = qtText(*given).trimmed().toStdString();
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> CommandContext::path(const Json& payload, const char* field) {
    auto given = text(payload, field);
    if (!given || given->empty()) return std::nullopt;
    return given;
}

bool CommandContext::truth(const Json& payload, const char* field, bool whenAbsent) {
    if (!payload.is_object() || !payload.contains(field)) return whenAbsent;
    const Json& v = payload.at(field);
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        const double d = v.get<double>();
        return d != 0 && !std::isnan(d);
    }
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return true;  // objects and lists
}

const Json& CommandContext::object(const Json& payload, const char* field) {
    static const Json empty = Json::object();
    const Json& v = jsonread::member(payload, field);
    return v.is_object() ? v : empty;
}

bool CommandContext::given(const Json& payload, const char* field) {
    const Json& v = jsonread::member(payload, field);
    return v.is_number() || v.is_string();
}

namespace {

// An id field's value as an id: a whole number within the int range, else no id at all.
std::optional<int> idOf(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(d);
}

QString folded(const std::string& s) { return qtText(s).trimmed().toLower(); }

template <class Record>
const Record* findByIdOrName(const std::vector<Record>& records, const Json& payload, const char* idField,
                             const char* nameField) {
    const Json& id = jsonread::member(payload, idField);
    if (id.is_number()) {
        const auto wanted = idOf(id);
        if (!wanted) return nullptr;
        for (const Record& r : records) {
            if (r.id == *wanted) return &r;
        }
        return nullptr;
    }
    const Json& nameValue = jsonread::member(payload, nameField);
    if (!nameValue.is_string()) return nullptr;
    const QString wanted = folded(nameValue.get<std::string>());
    if (wanted.isEmpty()) return nullptr;
    for (const Record& r : records) {
        if (folded(r.name) == wanted) return &r;
    }
    return nullptr;
}

}  // namespace

const Bone* CommandContext::findBone(const Json& payload, const char* idField, const char* nameField) const {
    return findByIdOrName(doc.skeleton.state().bones, payload, idField, nameField);
}

const Slot* CommandContext::findSlot(const Json& payload) const {
    return findByIdOrName(doc.slots.state().slots, payload, "slotId", "slotName");
}

std::vector<BoneId> CommandContext::boneList(const Json& payload) const {
    const Json& ids = jsonread::member(payload, "boneIds");
    if (ids.is_array() && !ids.empty()) {
        std::vector<BoneId> out;
        std::unordered_set<BoneId> seen;
        for (const Json& v : ids) {
            const auto id = idOf(v);
            if (id && seen.insert(*id).second) out.push_back(*id);
        }
        return out;
    }
    if (const Bone* bone = findBone(payload)) return {bone->id};
    return {};
}

std::optional<int> CommandContext::findGroup(const Json& payload) const {
    const Json& id = jsonread::member(payload, "groupId");
    if (id.is_number()) return idOf(id);
    const auto wanted = text(payload, "groupName");
    if (!wanted || folded(*wanted).isEmpty()) return std::nullopt;
    for (const BoneGroup& g : doc.skeleton.state().boneGroups) {
        if (folded(g.name) == folded(*wanted)) return g.id;
    }
    return std::nullopt;
}

std::optional<int> CommandContext::findSkin(const Json& payload) const {
    const Json& id = jsonread::member(payload, "skinId");
    if (id.is_number()) return idOf(id);
    const auto wanted = text(payload, "skinName");
    if (!wanted || folded(*wanted).isEmpty()) return std::nullopt;
    for (const Skin& s : doc.skeleton.state().skins) {
        if (folded(s.name) == folded(*wanted)) return s.id;
    }
    return std::nullopt;
}

std::string CommandContext::boneReference(const Json& entry) {
    const Json& n = jsonread::member(entry, "boneName");
    if (n.is_string() && !n.get_ref<const std::string&>().empty()) return n.get<std::string>();
    const Json& id = jsonread::member(entry, "boneId");
    if (id.is_number()) return id.dump();
    return "unknown";
}

int CommandContext::clamp(double v, int lo, int hi) {
    // Limited before rounding, so that a number of any size stays within int.
    return std::clamp(roundHalfUp(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi))), lo, hi);
}

int CommandContext::frameRule(const Json& payload, const char* field) const {
    const auto v = clampedNumber(payload, field);
    if (!v) return doc.animation.state().frame;
    return clamp(*v, 0, std::max(0, doc.animation.state().duration));
}

PoseFields CommandContext::poseFrom(const Json& values, const Bone& bone) {
    PoseFields p = bone.pose();
    if (auto v = number(values, "x")) p.x = *v;
    if (auto v = number(values, "y")) p.y = *v;
    if (auto v = number(values, "rotation")) p.rotation = *v;
    if (auto v = number(values, "scaleX")) p.scaleX = *v;
    if (auto v = number(values, "scaleY")) p.scaleY = *v;
    return p;
}

void CommandContext::reapply() {
    if (animateMode()) doc.animation.applyKeyframes();
}

void CommandContext::keepPose(BoneId id, const PoseFields& pose) {
    if (animateMode()) {
        LocalPose key;
        static_cast<PoseFields&>(key) = pose;
        doc.animation.insertKeyframe(id, key);
    } else {
        doc.skeleton.updateSetupPoseBone(id, SetupPosePatch{pose.x, pose.y, pose.rotation, pose.scaleX, pose.scaleY});
    }
}

void CommandContext::runInBackground(std::function<CommandResult(const std::atomic<bool>&)> work,
                                     std::function<void(CommandResult)> finish) {
    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    jobs_.push_back(std::move(job));
    raw->thread = std::thread([this, raw, work = std::move(work), finish = std::move(finish)]() mutable {
        CommandResult result = work(raw->cancel);
        if (raw->cancel) return;  // the executor is going: nobody to tell
        QMetaObject::invokeMethod(&anchor_, [this, raw, result = std::move(result), finish = std::move(finish)]() mutable {
            const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.get() == raw; });
            if (it == jobs_.end()) return;
            if ((*it)->thread.joinable()) (*it)->thread.join();
            jobs_.erase(it);
            finish(std::move(result));
        }, Qt::QueuedConnection);
    });
}

// ---- executor ----

Executor::Executor(Document& doc, ExecutorEnvironment environment) : doc_(doc) {
    auto* env = new ExecutorEnvironment(std::move(environment));
    if (!env->info) env->info = [](const std::string& line) { qInfo("%s", line.c_str()); };
    if (!env->warning) env->warning = [](const std::string& line) { qWarning("%s", line.c_str()); };
    if (!env->error) env->error = [](const std::string& line) { qCritical("%s", line.c_str()); };
    if (!env->windowEvent) env->windowEvent = [](const std::string&) {};
    environment_.reset(env);
    context_ = std::make_unique<CommandContext>(doc_, *environment_);
    addBoneCommands(table_);
    addKeyCommands(table_);
    addTimelineCommands(table_);
    addSlotCommands(table_);
    addSkinGroupIkCommands(table_);
    addProjectCommands(table_);
    addEditorStateCommands(table_);
}

Executor::~Executor() = default;

int Executor::running() const { return context_->running(); }

void Executor::execute(const Json& payload, std::function<void(Json)> done) {
    const Json& typeValue = jsonread::member(payload, "commandType");
    const std::string type = typeValue.is_string() ? typeValue.get<std::string>() : std::string();
    const CommandRow* row = typeValue.is_string() ? table_.find(type) : nullptr;
    if (!row) {
        environment_->warning("Unknown MCP command received: " + consoleText(payload));
        if (done) done(Json{{"ok", false}, {"error", "Unknown MCP command: " + (typeValue.is_string() ? type : std::string("unknown"))}});
        return;
    }
    ExecutorEnvironment& env = *environment_;
    const std::string label = row->label;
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
    try {
        if (row->run) {
            Json members = row->run(*context_, payload);
            if (members.is_null()) members = Json::object();
            finish(std::move(members));
        } else {
            row->runAsync(*context_, payload, finish);
        }
    } catch (const CommandError& e) {
        finish(Error{e.message});
    } catch (const std::exception& e) {
        // A fault of the command itself; the editor keeps running and the agent hears of it.
        finish(Error{std::string("Internal error: ") + e.what()});
    }
}

}  // namespace quorvant::mcp
