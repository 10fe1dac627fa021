// The shared rules of the command handlers: reading an agent's fields, finding what they name,
// failing in words that say what there is, files and media, frames, and work that finishes later.
#include "mcp/CommandContext.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/ModeSwitch.h"
#include "core/Names.h"
#include "core/Pose.h"
#include "render/DataUrl.h"

namespace quorvant::mcp {

namespace {

QString qtText(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Throws a CommandError, which Executor::execute() and Executor::runBatch() catch and turn into
// the command's error text. Code after a call to it is never reached, so the checks below need no
// else branch.
void fail(const std::string& message) { throw CommandError{message}; }

// Both references are kept, not copied, so the document and the environment must outlive the
// context.
CommandContext::CommandContext(Document& d, ExecutorEnvironment& e) : doc(d), env(e) {}

// Cancels and waits for the background jobs. The flags are all set before the first join, so the
// jobs wind down side by side instead of one after another. The joins come before the members are
// destroyed, since a running thread still uses its Job and anchor_. A finish already queued on
// anchor_ is dropped with it.
CommandContext::~CommandContext() {
    for (auto& job : jobs_) job->cancel = true;
    for (auto& job : jobs_) {
        if (job->thread.joinable()) job->thread.join();
    }
}

// Builds on clampedNumber() and adds the size limit, so a missing or wrongly typed field stays
// absent while an oversized one throws. An infinity fails the comparison too.
std::optional<double> CommandContext::number(const Json& payload, const char* field) {
    const auto d = clampedNumber(payload, field);
    if (d && !(std::fabs(*d) <= kMaxAgentNumber))
        fail(std::string("Number out of range for ") + field + " (at most 1e9 in size)");
    return d;
}

// Infinities and huge values pass through here, so a caller has to limit the result before turning
// it into an int, as clamp() does.
std::optional<double> CommandContext::clampedNumber(const Json& payload, const char* field) {
    const Json& v = jsonread::member(payload, field);
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Comparisons with NaN are false, so std::clamp would hand it on unchanged; it has to be
    // dropped here.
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
    // Trimming goes through QString so that whitespace is judged by Unicode character rather than
    // by byte.
    const std::string trimmed = qtText(*given).trimmed().toStdString();
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> CommandContext::newName(const Json& payload, const char* field, const std::string& what) {
    auto given = name(payload, field);
    if (given) {
        // nameLengthProblem gives text only when there is something to refuse, so an accepted name
        // falls through to the return.
        if (auto problem = nameLengthProblem(what, *given)) fail(*problem);
    }
    return given;
}

std::optional<std::string> CommandContext::path(const Json& payload, const char* field) {
    auto given = text(payload, field);
    // Unlike name(), the text is not trimmed, because spaces can be a real part of a file name.
    if (!given || given->empty()) return std::nullopt;
    return given;
}

// whenAbsent stands in only for a member that is not there. With whenAbsent true, {} gives true
// but an explicit null gives false.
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
    // Even an empty list or object counts as true, unlike an empty string.
    return true;  // objects and lists
}

const Json& CommandContext::object(const Json& payload, const char* field) {
    // Static because the method returns a reference: a local empty object would be gone before the
    // caller could read it.
    static const Json empty = Json::object();
    const Json& v = jsonread::member(payload, field);
    return v.is_object() ? v : empty;
}

// Looks at the type only, so 0 and "" count as given, and so does an id that names nothing.
bool CommandContext::given(const Json& payload, const char* field) {
    const Json& v = jsonread::member(payload, field);
    return v.is_number() || v.is_string();
}

namespace {

// An id field's value as an id: a whole number within the int range, else no id at all.
std::optional<int> idOf(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // The range is tested while the value is still a double, because converting one outside int is
    // undefined. 3.0 becomes 3, while 2.5 and 3e9 give no id.
    if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(d);
}

// Lookups fold both sides of a comparison, so " Head " finds "head". Comparing a folded text with
// a raw one would miss such matches.
QString folded(const std::string& s) { return qtText(s).trimmed().toLower(); }

// The first match in the vector's order wins, so of two records whose names fold alike only the
// earlier can be reached by name. The returned pointer aims into the given vector and is good only
// as long as that vector is.
template <class Record>
const Record* findByIdOrName(const std::vector<Record>& records, const Json& payload, const char* idField,
                             const char* nameField) {
    const Json& id = jsonread::member(payload, idField);
    if (id.is_number()) {
        const auto wanted = idOf(id);
        // A number that cannot be an id, such as 2.5, ends the search just as an unknown id does.
        // Falling back to the name could pick a different record from the one the id meant.
        if (!wanted) return nullptr;
        for (const Record& r : records) {
            if (r.id == *wanted) return &r;
        }
        return nullptr;
    }
    const Json& nameValue = jsonread::member(payload, nameField);
    if (!nameValue.is_string()) return nullptr;
    const QString wanted = folded(nameValue.get<std::string>());
    // A blank name is no reference; without this test it would match a record whose own name is
    // blank.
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

// The ids are not looked up, so a caller has to cope with ones that name no bone. [3, 3, 2.5, 7]
// gives 3 and 7.
std::vector<BoneId> CommandContext::boneList(const Json& payload) const {
    const Json& ids = jsonread::member(payload, "boneIds");
    // Only a missing, empty or non-list boneIds falls back to the single bone. A filled list
    // without one usable id gives an empty result instead.
    if (ids.is_array() && !ids.empty()) {
        std::vector<BoneId> out;
        std::unordered_set<BoneId> seen;
        for (const Json& v : ids) {
            const auto id = idOf(v);
            // insert() reports whether the id was new, which drops repeats while keeping the order
            // of the payload.
            if (id && seen.insert(*id).second) out.push_back(*id);
        }
        return out;
    }
    if (const Bone* bone = findBone(payload)) return {bone->id};
    return {};
}

// A numeric id comes back without a check that the group exists, so the caller has to check it.
// Only the name path searches the groups, and it takes the first match.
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

// Follows the same rules as findGroup(): a numeric id is returned unchecked, and 2.5 gives no skin
// even when skinName would match.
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

// ---- failures that say what there is ----

namespace {

// Counts the fewest insertions, deletions and replacements that turn a into b, keeping one row of
// the usual table instead of all of it. "hed" against "head" gives 1, for the inserted "a".
int editDistance(const QString& a, const QString& b) {
    std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
    // The starting row is the cost of building the first j characters of b from nothing, which is
    // j insertions.
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<int>(j);
    for (int i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value one column to the left, which the loop is about to
        // overwrite but still needs for the replacement case.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
            // The three candidates are dropping a character of a, inserting one of b, and pairing
            // the two, which is free when they are equal.
            row[static_cast<std::size_t>(j)] = std::min({above + 1, row[static_cast<std::size_t>(j) - 1] + 1,
                                                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// What an agent's reference asked for: "no bone has id 99", "no bone is named 'hed'".
std::string askedFor(const Json& payload, const char* idField, const char* nameField, const char* kind, std::string& wanted) {
    // `wanted` is filled only on the name path. For an id, or when nothing was given, it stays
    // empty, which makes nearestFirst() keep the records' own order.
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
    // nearestFirst() looks for this " (id " text to separate the name again, so the two must
    // change together.
    for (const Record& r : records) out.push_back(r.name + " (id " + std::to_string(r.id) + ")");
    return out;
}

}  // namespace

// Takes the list by value because it replaces it with the sorted one. An empty `wanted` skips the
// sorting.
std::string CommandContext::nearestFirst(const std::string& wanted, std::vector<std::string> names, std::size_t shown) {
    if (names.empty()) return "none";
    if (!wanted.empty()) {
        const QString w = folded(wanted);
        std::vector<std::pair<int, std::size_t>> order;
        for (std::size_t i = 0; i < names.size(); ++i) {
            QString n = folded(names[i]);
            // Measures the bare name. With the suffix left on, "head (id 12)" would be 8 edits
            // away from "head" instead of 0, and short wrong names could come before it.
            if (const auto cut = n.indexOf(" (id "); cut > 0) n.truncate(cut);
            order.emplace_back(editDistance(w, n), i);
        }
        // Stable, so names equally far from the wanted one keep the order they came in.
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
    // With 25 names and 20 shown, the list ends in ", … (25 in all)". Executor::execute() searches
    // for the ", …" to cut this ending off, so the wording is shared.
    if (names.size() > shown) out += ", … (" + std::to_string(names.size()) + " in all)";
    return out;
}

void CommandContext::failBone(const Json& payload, const std::string& message, const char* idField, const char* nameField) const {
    std::string wanted;
    // Done in a statement of its own so that `wanted` is filled before nearestFirst() reads it;
    // within one expression that order would not be certain.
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

// Both ways of failing go through fail(), which never returns, so the method can end without a
// return statement. A missing name lists the clips in their own order, a wrong one lists the
// closest first.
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

// keysOf() may give null, which counts as having no keys here and in keysText().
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
    // The id may name no bone, since findBone() can come back empty; the message then shows the
    // number in place of a name.
    const Bone* bone = doc.skeleton.state().findBone(id);
    fail("No keyframe at frame " + std::to_string(frame) + " for " + command + ": " + (bone ? bone->name : std::to_string(id)) +
         " has " + keysText(id));
}

// Compares the name exactly, case and spaces included, unlike the lookups of bones and slots.
bool CommandContext::hasAttachment(int slotId, const std::string& name) const {
    const auto& all = doc.slots.state().attachments;
    return std::any_of(all.begin(), all.end(), [&](const Attachment& a) { return a.slotId == slotId && a.name == name; });
}

// Returns the text instead of throwing, so the caller chooses how to report it. The ordering
// ignores case, so asking for "Hat" puts an existing "hat" first although hasAttachment() does not
// accept it.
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
             "\" is relative, and the project has no file to resolve it against: give an absolute path (or save the project "
             "first)");
    }
    // Joins the path to the folder holding the project file, then folds the dots: for a project
    // file in /work/rig, "../img/a.png" becomes "/work/img/a.png".
    return QDir::cleanPath(QFileInfo(qtText(*project)).absoluteDir().filePath(path)).toStdString();
}

std::optional<std::string> CommandContext::resolvedPath(const Json& payload, const char* field) const {
    const auto given = path(payload, field);
    if (!given) return std::nullopt;
    return resolvePath(*given, field);
}

// Inline data wins over the path fields: once `data` is a string the paths are not looked at, and
// an empty one fails instead of falling back to them.
std::optional<CommandContext::Media> CommandContext::media(const Json& payload,
                                                           std::initializer_list<const char*> pathFields) const {
    if (const auto data = text(payload, "data")) {
        QByteArray bytes;
        std::string type;
        if (data->starts_with("data:")) {
            const auto decoded = decodeDataUrl(*data);
            if (!decoded) fail("The data is not a readable data URL (data:TYPE;base64,…)");
            bytes = decoded->bytes;
            type = decoded->mimeType;
        } else {
            // By default Qt skips characters that are not base64 and decodes the rest, so mistyped
            // input would turn into wrong bytes. Aborting makes it an error.
            const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*data),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) fail("The data is neither base64 nor a data URL");
            bytes = *decoded;
        }
        if (bytes.isEmpty()) fail("The data is empty");
        const auto fileName = name(payload, "fileName");
        // The type comes from the first source that knows it: the data URL, then the ending of
        // fileName, then the bytes themselves. The generic octet-stream type counts as not
        // knowing, so the search goes on.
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
    // The order of pathFields is the priority. The first one given decides, and if its file cannot
    // be read the command fails without trying the next.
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

// Needs lo <= hi, as std::clamp does, and a v that is not NaN. With 0 and 48, 12.5 gives 13 and
// 1e300 gives 48.
int CommandContext::clamp(double v, int lo, int hi) {
    // Limited before rounding, so that a number of any size stays within int.
    return std::clamp(roundHalfUp(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi))), lo, hi);
}

int CommandContext::frameRule(const Json& payload, const char* field) const {
    const auto v = clampedNumber(payload, field);
    // The current frame is returned as it is; only a frame from the payload is limited.
    if (!v) return doc.animation.state().frame;
    // The max keeps the upper bound from dropping below 0, which clamp() could not take.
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
    // Negative frames are kept rather than raised to 0, so that the callers can refuse them. 1e12
    // comes out as kMaxFrameNumber, which still fits an int.
    return CommandContext::clamp(*v, -kMaxFrameNumber, kMaxFrameNumber);
}

}  // namespace

// Picks the frame and, when allowed, changes the clip to fit it. In a clip of 48 frames, 48 is
// accepted, while 60 fails without `extend` and sets the duration to 60 with it.
int CommandContext::keyTargetFrame(const Json& values, const char* field, const std::string& command, bool extend) {
    const AnimationState& an = doc.animation.state();
    const int frame = givenFrame(values, field).value_or(an.frame);
    const int duration = std::max(0, an.duration);
    if (frame >= 0 && frame <= duration) return frame;
    // Tested before `extend`, because lengthening a clip can never reach a negative frame.
    if (frame < 0) fail(outsideClip(an, frame, command));
    if (!extend) {
        fail(outsideClip(an, frame, command) + ". Give a frame within them, or extendDuration: true to lengthen the clip to " +
             std::to_string(frame) + " frames");
    }
    // Refused before the duration is touched, so the clip is not lengthened to a length beyond its
    // limit.
    if (frame > kMaxDuration) {
        fail(outsideClip(an, frame, command) + ", and a clip is at most " + std::to_string(kMaxDuration) +
             " frames long, so extendDuration cannot reach it");
    }
    // Changes the document before the caller has written its key. If the command fails afterwards,
    // Executor puts the old animation state back.
    doc.animation.setDuration(frame);
    return frame;
}

int CommandContext::keyFrameAt(const Json& values, const char* field, const std::string& command) const {
    const AnimationState& an = doc.animation.state();
    const int frame = givenFrame(values, field).value_or(an.frame);
    if (frame < 0) fail(outsideClip(an, frame, command));
    return frame;
}

// Works on a copy, so a value refused by number() halfway through leaves the bone untouched. {"x":
// 5} changes x and keeps the other values.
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
        // Assigns only the PoseFields part of the key; whatever else a LocalPose holds keeps its
        // default.
        static_cast<PoseFields&>(key) = pose;
        doc.animation.insertKeyframe(id, key);
    } else {
        // The patch carries every pose value, not just those that changed, so `pose` has to be
        // complete, as poseFrom() makes it.
        doc.skeleton.updateSetupPoseBone(id, SetupPosePatch{pose.x, pose.y, pose.rotation, pose.scaleX, pose.scaleY});
    }
}

// Must be called on the editor's thread, where jobs_ is read and changed without a lock. `work`
// runs beside that thread, so it must not rely on data the editor may change meanwhile.
void CommandContext::runInBackground(std::function<CommandResult(const std::atomic<bool>&)> work,
                                     std::function<void(CommandResult)> finish) {
    auto job = std::make_unique<Job>();
    // The plain pointer stays good because the list owns the Job through a unique_ptr, and the job
    // is erased only after its thread has been joined.
    Job* raw = job.get();
    jobs_.push_back(std::move(job));
    raw->thread = std::thread([this, raw, work = std::move(work), finish = std::move(finish)]() mutable {
        // A job whose size its input decides (an export) may run out of memory: it fails in words.
        CommandResult result = unlessOutOfMemory("The command", [&] { return work(raw->cancel); });
        if (raw->cancel) return;  // the executor is going: nobody to tell
        // Queued on anchor_, the second half runs in the event loop of the editor's thread, so
        // neither jobs_ nor `finish` is touched from the worker.
        QMetaObject::invokeMethod(
            &anchor_,
            [this, raw, result = std::move(result), finish = std::move(finish)]() mutable {
                const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.get() == raw; });
                if (it == jobs_.end()) return;
                // Destroying a std::thread that is still joinable ends the program, so the join
                // has to come before the erase. It is short, as the worker has nothing left to do
                // but return.
                if ((*it)->thread.joinable()) (*it)->thread.join();
                // Erased before `finish` is called, so running() no longer counts this job by
                // then. The result and `finish` belong to the queued call, not to the Job, and
                // outlive it.
                jobs_.erase(it);
                finish(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quorvant::mcp
