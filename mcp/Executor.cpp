#include "mcp/Executor.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QString>
#include <QtDebug>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/ModeSwitch.h"
#include "core/Names.h"
#include "core/Pose.h"
#include "mcp/CommandContext.h"
#include "render/DataUrl.h"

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

void CommandTable::add(const std::string& type, const std::string& label, CommandTraits traits, SyncHandler run) {
    if (traits & kInClip) run = inClip(std::move(run));
    rows_[type] = CommandRow{label, traits, std::move(run), {}};
}

void CommandTable::addAsync(const std::string& type, const std::string& label, AsyncHandler run) {
    rows_[type] = CommandRow{label, kTakesNoStep | kOutsideBatches | kRunsUnheld, {}, std::move(run)};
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
    // A batch makes its own undo step and holds the stores for all its entries at once.
    table.add("batch", "MCP batch:", kTakesNoStep | kOutsideBatches, std::move(runBatch));
    return table;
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

std::optional<std::string> CommandContext::newName(const Json& payload, const char* field, const std::string& what) {
    auto given = name(payload, field);
    if (given) {
        if (auto problem = nameLengthProblem(what, *given)) fail(*problem);
    }
    return given;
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

// ---- failures that say what there is ----

namespace {

int editDistance(const QString& a, const QString& b) {
    std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<int>(j);
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
            row[static_cast<std::size_t>(j)] =
                std::min({above + 1, row[static_cast<std::size_t>(j) - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// What an agent's reference asked for: "no bone has id 99", "no bone is named 'hed'".
std::string askedFor(const Json& payload, const char* idField, const char* nameField, const char* kind,
                     std::string& wanted) {
    const Json& id = jsonread::member(payload, idField);
    if (id.is_number()) return std::string("no ") + kind + " has id " + id.dump();
    const Json& name = jsonread::member(payload, nameField);
    if (name.is_string() && !folded(name.get<std::string>()).isEmpty()) {
        wanted = name.get<std::string>();
        return std::string("no ") + kind + " is named '" + wanted + "'";
    }
    return std::string("give ") + idField + " or " + nameField;
}

template <class Record>
std::vector<std::string> namesWithIds(const std::vector<Record>& records) {
    std::vector<std::string> out;
    out.reserve(records.size());
    for (const Record& r : records) out.push_back(r.name + " (id " + std::to_string(r.id) + ")");
    return out;
}

}  // namespace

std::string CommandContext::nearestFirst(const std::string& wanted, std::vector<std::string> names, std::size_t shown) {
    if (names.empty()) return "none";
    if (!wanted.empty()) {
        const QString w = folded(wanted);
        std::vector<std::pair<int, std::size_t>> order;
        for (std::size_t i = 0; i < names.size(); ++i) {
            QString n = folded(names[i]);
            if (const auto cut = n.indexOf(" (id "); cut > 0) n.truncate(cut);
            order.emplace_back(editDistance(w, n), i);
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> sorted;
        for (const auto& [distance, i] : order) sorted.push_back(names[i]);
        names = std::move(sorted);
    }
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    if (names.size() > shown) out += ", … (" + std::to_string(names.size()) + " in all)";
    return out;
}

void CommandContext::failBone(const Json& payload, const std::string& message, const char* idField,
                              const char* nameField) const {
    std::string wanted;
    const std::string asked = askedFor(payload, idField, nameField, "bone", wanted);
    fail(message + ": " + asked + "; the bones are: " + nearestFirst(wanted, namesWithIds(doc.skeleton.state().bones)));
}

void CommandContext::failSlot(const Json& payload, const std::string& message) const {
    std::string wanted;
    const std::string asked = askedFor(payload, "slotId", "slotName", "slot", wanted);
    fail(message + ": " + asked + "; the slots are: " + nearestFirst(wanted, namesWithIds(doc.slots.state().slots)));
}

void CommandContext::failGroup(const Json& payload, const std::string& message) const {
    std::string wanted;
    const std::string asked = askedFor(payload, "groupId", "groupName", "bone group", wanted);
    fail(message + ": " + asked + "; the groups are: " + nearestFirst(wanted, namesWithIds(doc.skeleton.state().boneGroups)));
}

void CommandContext::failSkin(const Json& payload, const std::string& message) const {
    std::string wanted;
    const std::string asked = askedFor(payload, "skinId", "skinName", "skin", wanted);
    fail(message + ": " + asked + "; the skins are: " + nearestFirst(wanted, namesWithIds(doc.skeleton.state().skins)));
}

int CommandContext::clipIndex(const Json& payload, const char* field) const {
    const AnimationState& s = doc.animation.state();
    const Json& value = jsonread::member(payload, field);
    if (!value.is_string()) {
        fail(std::string("Missing \"") + field + "\": a clip's name (the clips are: " + nearestFirst("", s.clipNames()) + ")");
    }
    const std::string& wanted = value.get_ref<const std::string&>();
    if (const auto index = s.findClip(wanted)) return *index;
    fail("No clip is named '" + wanted + "'; the clips are: " + nearestFirst(wanted, s.clipNames()));
}

bool CommandContext::hasKey(BoneId id, int frame) const {
    const BoneKeys* keys = doc.animation.state().keysOf(id);
    return keys && keys->contains(frame);
}

std::string CommandContext::keysText(BoneId id) const {
    const BoneKeys* keys = doc.animation.state().keysOf(id);
    if (!keys || keys->empty()) return "no keys";
    std::string text = "keys at frames ";
    bool first = true;
    for (const auto& [at, key] : *keys) {
        if (!first) text += ", ";
        text += std::to_string(at);
        first = false;
    }
    return text;
}

void CommandContext::failKey(BoneId id, int frame, const std::string& command) const {
    const Bone* bone = doc.skeleton.state().findBone(id);
    fail("No keyframe at frame " + std::to_string(frame) + " for " + command + ": " + (bone ? bone->name : std::to_string(id)) +
         " has " + keysText(id));
}

bool CommandContext::hasAttachment(int slotId, const std::string& name) const {
    const auto& all = doc.slots.state().attachments;
    return std::any_of(all.begin(), all.end(), [&](const Attachment& a) { return a.slotId == slotId && a.name == name; });
}

std::string CommandContext::missingAttachment(const Slot& slot, const std::string& name) const {
    std::vector<std::string> names;
    for (const Attachment& a : doc.slots.state().attachments) {
        if (a.slotId == slot.id) names.push_back(a.name);
    }
    return slot.name + " has no attachment '" + name + "'; it has: " + nearestFirst(name, std::move(names));
}

// ---- files and media ----

std::string CommandContext::resolvePath(const std::string& given, const char* field) const {
    const QString path = qtText(given);
    if (QDir::isAbsolutePath(path)) return given;
    const auto& project = doc.editor.state().currentProjectPath;
    if (!project || project->empty()) {
        fail(std::string("The ") + field + " \"" + given +
             "\" is relative, and the project has no file to resolve it against: give an absolute path (or save the project first)");
    }
    return QDir::cleanPath(QFileInfo(qtText(*project)).absoluteDir().filePath(path)).toStdString();
}

std::optional<std::string> CommandContext::resolvedPath(const Json& payload, const char* field) const {
    const auto given = path(payload, field);
    if (!given) return std::nullopt;
    return resolvePath(*given, field);
}

std::optional<CommandContext::Media> CommandContext::media(const Json& payload, std::initializer_list<const char*> pathFields) const {
    if (const auto data = text(payload, "data")) {
        QByteArray bytes;
        std::string type;
        if (data->starts_with("data:")) {
            const auto decoded = decodeDataUrl(*data);
            if (!decoded) fail("The data is not a readable data URL (data:TYPE;base64,…)");
            bytes = decoded->bytes;
            type = decoded->mimeType;
        } else {
            const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*data), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) fail("The data is neither base64 nor a data URL");
            bytes = *decoded;
        }
        if (bytes.isEmpty()) fail("The data is empty");
        const auto fileName = name(payload, "fileName");
        if (type.empty() || type == "application/octet-stream") {
            type = fileName ? mediaTypeForFileName(*fileName) : std::string("application/octet-stream");
            if (type == "application/octet-stream") type = QMimeDatabase().mimeTypeForData(bytes).name().toStdString();
        }
        Media m;
        m.name = fileName ? baseName(*fileName) : "data." + extensionForMediaType(type);
        m.mediaType = type;
        m.media = mediaFromBytes(type, bytes.toStdString());
        return m;
    }
    for (const char* field : pathFields) {
        const auto resolved = resolvedPath(payload, field);
        if (!resolved) continue;
        auto file = env.files->readLocalFileAsDataUrl(*resolved);
        if (!file) fail(file.error());
        Media m;
        m.name = file->name;
        m.path = *resolved;
        m.mediaType = mediaTypeForFileName(file->name);
        m.media = std::move(file->media);
        return m;
    }
    return std::nullopt;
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

namespace {

// "Frame 500 is outside clip "walk" for set_keyframe: its frames are 0 to 48".
std::string outsideClip(const AnimationState& an, int frame, const std::string& command) {
    return "Frame " + std::to_string(frame) + " is outside clip \"" + an.activeClipName() + "\" for " + command +
           ": its frames are 0 to " + std::to_string(std::max(0, an.duration));
}

// A frame number of any size, rounded, within int.
std::optional<int> givenFrame(const Json& values, const char* field) {
    const auto v = CommandContext::clampedNumber(values, field);
    if (!v) return std::nullopt;
    return CommandContext::clamp(*v, -kMaxFrameNumber, kMaxFrameNumber);
}

}  // namespace

int CommandContext::keyTargetFrame(const Json& values, const char* field, const std::string& command, bool extend) {
    const AnimationState& an = doc.animation.state();
    const int frame = givenFrame(values, field).value_or(an.frame);
    const int duration = std::max(0, an.duration);
    if (frame >= 0 && frame <= duration) return frame;
    if (frame < 0) fail(outsideClip(an, frame, command));
    if (!extend) {
        fail(outsideClip(an, frame, command) + ". Give a frame within them, or extendDuration: true to lengthen the clip to " +
             std::to_string(frame) + " frames");
    }
    if (frame > kMaxDuration) {
        fail(outsideClip(an, frame, command) + ", and a clip is at most " + std::to_string(kMaxDuration) +
             " frames long, so extendDuration cannot reach it");
    }
    doc.animation.setDuration(frame);
    return frame;
}

int CommandContext::keyFrameAt(const Json& values, const char* field, const std::string& command) const {
    const AnimationState& an = doc.animation.state();
    const int frame = givenFrame(values, field).value_or(an.frame);
    if (frame < 0) fail(outsideClip(an, frame, command));
    return frame;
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

void CommandContext::reapply() { poseBonesFromKeys(doc); }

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
        // A job whose size its input decides (an export) may run out of memory: it fails in words.
        CommandResult result = unlessOutOfMemory("The command", [&] { return work(raw->cancel); });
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

namespace {

// The document's state objects, to tell whether a command changed anything and to put them back.
struct DocumentState {
    std::shared_ptr<const SkeletonState> skeleton;
    std::shared_ptr<const AnimationState> animation;
    std::shared_ptr<const SlotState> slots;
    std::shared_ptr<const EditorState> editor;
    std::shared_ptr<const CameraState> camera;

    static DocumentState of(const Document& doc) {
        return {doc.skeleton.shared(), doc.animation.shared(), doc.slots.shared(), doc.editor.shared(), doc.camera.shared()};
    }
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
    ~HeldStores() {
        doc_.skeleton.release();
        doc_.animation.release();
        doc_.slots.release();
        doc_.editor.release();
        doc_.camera.release();
    }
    HeldStores(const HeldStores&) = delete;
    HeldStores& operator=(const HeldStores&) = delete;

private:
    Document& doc_;
};

}  // namespace

Executor::Executor(Document& doc, ExecutorEnvironment environment) : doc_(doc) {
    auto* env = new ExecutorEnvironment(std::move(environment));
    if (!env->info) env->info = [](const std::string& line) { qInfo("%s", line.c_str()); };
    if (!env->warning) env->warning = [](const std::string& line) { qWarning("%s", line.c_str()); };
    if (!env->error) env->error = [](const std::string& line) { qCritical("%s", line.c_str()); };
    if (!env->windowEvent) env->windowEvent = [](const std::string&) {};
    if (!env->commandRunning) env->commandRunning = [](bool) {};
    environment_.reset(env);
    context_ = std::make_unique<CommandContext>(doc_, *environment_);
    table_ = commandTable([this](CommandContext&, const Json& payload) { return runBatch(payload); });
}

Executor::~Executor() = default;

int Executor::running() const { return context_->running(); }

std::optional<EditorSnapshot> Executor::openStep() const {
    const auto& past = doc_.history.state().past;
    const bool open = burstStep_ && !past.empty() && past.back() == burstStep_ &&
                      std::chrono::steady_clock::now() - burstLast_ < burstPause_;
    if (open) return std::nullopt;
    return doc_.history.buildLabelledSnapshot(kAgentEditsLabel);
}

void Executor::closeStep(std::optional<EditorSnapshot> step) {
    if (step) burstStep_ = doc_.history.addSnapshot(std::move(*step));
    burstLast_ = std::chrono::steady_clock::now();
}

Json Executor::runBatch(const Json& payload) {
    const Json& commands = payload.is_array() ? payload : jsonread::member(payload, "commands");
    if (!commands.is_array() || commands.empty()) fail("A batch needs its commands as a non-empty list in \"commands\"");
    if (commands.size() > kMaxBatchEntries)
        fail("A batch holds at most " + std::to_string(kMaxBatchEntries) + " commands (this one has " + std::to_string(commands.size()) + "): split it");
    const auto entryName = [](std::size_t i, const std::string& type) {
        return "Batch entry " + std::to_string(i) + " (" + (type.empty() ? std::string("no commandType") : type) + ")";
    };
    // Every entry is checked before the first runs.
    std::vector<const CommandRow*> rows;
    rows.reserve(commands.size());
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
    std::optional<EditorSnapshot> step = doc_.history.buildLabelledSnapshot(kAgentEditsLabel);
    const DocumentState before = DocumentState::of(doc_);
    Json results = Json::array();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        Json members;
        std::string error;
        try {
            members = rows[i]->run(*context_, commands[i]);
        } catch (const CommandError& e) {
            error = e.message;
        } catch (const std::exception& e) {
            error = std::string("Internal error: ") + e.what();
        }
        if (!error.empty()) {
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
    if (before.editedIn(doc_)) {
        doc_.history.addSnapshot(std::move(*step));
        burstStep_.reset();  // a batch is a step of its own: the next command opens another
    }
    return {{"count", results.size()}, {"results", std::move(results)}};
}

void Executor::execute(const Json& given, std::function<void(Json)> done) {
    // A bare list of commands is a batch.
    const Json wrapped = given.is_array() ? Json{{"commandType", "batch"}, {"commands", given}} : Json();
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
            if (const auto cut = nearest.find(", …"); cut != std::string::npos) nearest.resize(cut);
            message += " (the nearest are: " + nearest + ")";
        }
        if (done) done(Json{{"ok", false}, {"error", message}});
        return;
    }
    ExecutorEnvironment& env = *environment_;
    struct Running {
        ExecutorEnvironment& env;
        explicit Running(ExecutorEnvironment& e) : env(e) { env.commandRunning(true); }
        ~Running() { env.commandRunning(false); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(env);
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
    if (!row->run) {
        try {
            row->runAsync(*context_, payload, finish);
        } catch (const CommandError& e) {
            finish(Error{e.message});
        } catch (const std::exception& e) {
            finish(Error{std::string("Internal error: ") + e.what()});
        }
        return;
    }
    const bool undoable = !row->has(kTakesNoStep);
    std::optional<EditorSnapshot> step = undoable ? openStep() : std::nullopt;
    const DocumentState before = DocumentState::of(doc_);
    CommandResult result = Json();
    {
        std::optional<HeldStores> held;
        if (!row->has(kRunsUnheld)) held.emplace(doc_);
        try {
            Json members = row->run(*context_, payload);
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
    if (result && undoable && before.editedIn(doc_)) closeStep(std::move(step));
    finish(std::move(result));
}

}  // namespace quorvant::mcp
