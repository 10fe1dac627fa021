/*
 * Keeps undo and redo as two lists of whole-document snapshots. buildSnapshot writes bones, keys,
 * selection and camera as JSON text and carries audio, clips and slots beside it, and
 * applySnapshot reads both back into the stores, so a field added to one has to be added to the
 * other. Captures push the state as it stands, which means they run before an edit. undo and redo
 * build a snapshot of the present state before applying the target, then put it in the opposite
 * list; isApplying stops captures made meanwhile.
 */
#include "core/History.h"

#include <algorithm>
#include <cstdio>

namespace quorvant {

namespace {

using jsonread::member;

template <class Record>
void writeRecords(JsonTextWriter& w, const std::vector<Record>& records) {
    w.beginArray();
    for (const Record& r : records) {
        w.beginObject();
        writeFields(w, r);
        w.endObject();
    }
    w.endArray();
}

void writeIdKey(JsonTextWriter& w, int id) {
    // JSON keys are text, so the id is printed; sixteen bytes hold the longest 32-bit id,
    // -2147483648, with its terminator.
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "%d", id);
    w.key(std::string_view(buffer, static_cast<std::size_t>(n)));
}

template <class Map, class WriteValue>
void writeById(JsonTextWriter& w, const Map& map, WriteValue&& writeValue) {
    w.beginObject();
    for (const auto& [id, value] : map) {
        writeIdKey(w, id);
        writeValue(value);
    }
    w.endObject();
}
}  // namespace

EditorSnapshot HistoryStore::buildSnapshot() const {
    const EditorState& ed = editor_.state();
    const SkeletonState& sk = skeleton_.state();
    const AnimationState& an = animation_.state();
    const CameraState& cam = camera_.state();

    EditorSnapshot snapshot;
    snapshot.audioData = an.audioData;
    snapshot.clips = an.clips;
    // Slots and attachments are shared immutable states: every step holds them, so that image edits
    // undo like bone edits and a deleted branch comes back with its slots.
    snapshot.slots = slots_.shared();
    std::string& text = snapshot.json;
    // A rough size to spare regrowth. keyframes.size() counts the bones that have an entry, not
    // their keys: 50 bones and 20 entries reserve 4096 + 11000 + 320 = 15416 bytes.
    text.reserve(4096 + sk.bones.size() * 220 + an.keyframes.size() * 16);
    JsonTextWriter w(text);
    w.beginObject();

    w.key("editor");
    w.beginObject();
    w.field("mode", ed.mode);
    w.field("selectedBoneId", ed.selectedBoneId);
    w.field("selectedBoneIds", ed.selectedBoneIds);
    w.endObject();

    w.key("skeleton");
    w.beginObject();
    w.key("bones");
    writeRecords(w, sk.bones);
    w.key("boneGroups");
    writeRecords(w, sk.boneGroups);
    w.key("setupPose");
    writeById(w, sk.setupPose, [&](const SetupPoseEntry& e) {
        w.beginObject();
        writeFields(w, e);
        w.endObject();
    });
    w.key("skins");
    writeRecords(w, sk.skins);
    w.field("activeSkinId", sk.activeSkinId);
    w.field("ikChainRootIds", sk.ikChainRootIds);
    w.field("boneIdCounter", sk.boneIdCounter);
    w.field("boneGroupIdCounter", sk.boneGroupIdCounter);
    w.field("skinIdCounter", sk.skinIdCounter);
    w.endObject();

    w.key("animation");
    w.beginObject();
    w.key("keyframes");
    writeById(w, an.keyframes, [&](const std::shared_ptr<const BoneKeys>& keys) {
        w.beginObject();
        // A null key set is written as an empty object, so its bone id stays in the text.
        if (keys) {
            for (const auto& [frame, key] : *keys) {
                writeIdKey(w, frame);
                w.beginObject();
                writeFields(w, key);
                w.endObject();
            }
        }
        w.endObject();
    });
    w.field("frame", an.frame);
    w.field("duration", an.duration);
    w.field("fps", an.fps);
    // "audioData" travels as the shared blob beside the text.
    w.field("audioName", an.audioName);
    w.field("audioVolume", an.audioVolume);
    w.field("audioOffsetFrames", an.audioOffsetFrames);
    w.field("activeClip", an.activeClip);
    w.endObject();

    w.key("camera");
    w.beginObject();
    w.field("x", cam.x);
    w.field("y", cam.y);
    w.field("zoom", cam.zoom);
    w.endObject();

    w.endObject();
    text.shrink_to_fit();  // up to a hundred of these are kept: hold no slack
    return snapshot;
}

void HistoryStore::applySnapshot(const EditorSnapshot& snapshot) {
    // With exceptions off, broken text yields a discarded value instead of a throw, and many reads
    // below name a fallback.
    const Json root = Json::parse(snapshot.json, nullptr, /*allow_exceptions=*/false);
    const Json& ed = member(root, "editor");
    const Json& sk = member(root, "skeleton");
    const Json& an = member(root, "animation");
    const Json& cam = member(root, "camera");

    editor_.set([&](EditorState& s) {
        s.mode = jsonread::string(member(ed, "mode"), s.mode);
        // This goes through set, so keepRules turns image dragging off when the step brings back
        // another primary bone.
        s.selectedBoneId = jsonread::optionalInteger(member(ed, "selectedBoneId"));
        s.selectedBoneIds = jsonread::integerList(member(ed, "selectedBoneIds"));
    });

    skeleton_.set([&](SkeletonState& s) {
        s.bones = recordListFromJson(member(sk, "bones"), &boneFromJson);
        s.boneGroups = recordListFromJson(member(sk, "boneGroups"), &boneGroupFromJson);
        s.setupPose = setupPoseFromJson(member(sk, "setupPose"));
        s.skins = recordListFromJson(member(sk, "skins"), &skinFromJson);
        s.ikChainRootIds = jsonread::integerList(member(sk, "ikChainRootIds"));
        s.activeSkinId = jsonread::integer(member(sk, "activeSkinId"), 0);
        // The counters fall back to their present values, because starting again from zero could
        // hand out ids in use.
        s.boneIdCounter = jsonread::integer(member(sk, "boneIdCounter"), s.boneIdCounter);
        s.boneGroupIdCounter = jsonread::integer(member(sk, "boneGroupIdCounter"), s.boneGroupIdCounter);
        s.skinIdCounter = jsonread::integer(member(sk, "skinIdCounter"), s.skinIdCounter);
    });

    animation_.set([&](AnimationState& s) {
        s.keyframes = keyframeMapFromJson(member(an, "keyframes"));
        s.frame = jsonread::integer(member(an, "frame"), 0);
        s.duration = jsonread::integer(member(an, "duration"), kDefaultDuration);
        s.fps = jsonread::integer(member(an, "fps"), kDefaultFps);
        s.audioData = snapshot.audioData;
        s.audioName = jsonread::optionalString(member(an, "audioName"));
        s.audioVolume = jsonread::number(member(an, "audioVolume"), kDefaultAudioVolume);
        s.audioOffsetFrames = jsonread::integer(member(an, "audioOffsetFrames"), 0);
        // A snapshot without clips leaves the present clips and active index alone. Otherwise the
        // index is kept inside the list, 5 with three clips becoming 2; std::clamp needs the list
        // non-empty, or its upper bound would be -1.
        if (!snapshot.clips.empty()) {
            s.clips = snapshot.clips;
            s.activeClip = std::clamp(jsonread::integer(member(an, "activeClip"), 0), 0, static_cast<int>(s.clips.size()) - 1);
            // The active clip's keys were read into s.keyframes above, so it holds no parked set
            // of its own.
            s.clips[static_cast<std::size_t>(s.activeClip)].parked = nullptr;
        }
        // Playing is not part of a snapshot, so an undo or redo stops it.
        s.playing = false;
    });

    camera_.set([&](CameraState& s) {
        s.x = jsonread::number(member(cam, "x"), 0);
        s.y = jsonread::number(member(cam, "y"), 0);
        s.zoom = jsonread::number(member(cam, "zoom"), 1);
    });

    slots_.restore(snapshot.slots);
    // A set value means the step covers the image: a null image inside clears it, while an unset
    // value leaves the present one alone.
    if (snapshot.backgroundImage) editor_.setBackgroundImage(*snapshot.backgroundImage);
}

EditorSnapshot HistoryStore::buildSnapshotLike(const EditorSnapshot& target) const {
    EditorSnapshot snapshot = buildSnapshot();
    snapshot.label = target.label;
    // The image goes in only when the target has one to put back, so the opposite step covers the
    // same things.
    if (target.backgroundImage) snapshot.backgroundImage = editor_.state().backgroundImage;
    return snapshot;
}

void HistoryStore::push(std::shared_ptr<const EditorSnapshot> snapshot) {
    set([&](HistoryState& s) {
        s.past.push_back(std::move(snapshot));
        if (s.past.size() > kHistoryLimit) {
            s.past.erase(s.past.begin(), s.past.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
        }
        // A new edit starts another line of changes, so the undone steps can't be redone after it.
        s.future.clear();
    });
}

EditorSnapshot HistoryStore::buildLabelledSnapshot(const std::string& label) const {
    EditorSnapshot built = buildSnapshot();
    built.label = label;
    built.backgroundImage = editor_.state().backgroundImage;
    return built;
}

std::shared_ptr<const EditorSnapshot> HistoryStore::addSnapshot(EditorSnapshot built) {
    if (state().isApplying) return nullptr;
    auto snapshot = std::make_shared<const EditorSnapshot>(std::move(built));
    const auto& past = state().past;
    // An unchanged document adds no step and keeps the redo list; the null answer tells the caller
    // that nothing was pushed.
    if (!past.empty() && *past.back() == *snapshot) return nullptr;
    push(snapshot);
    return snapshot;
}

void HistoryStore::captureSnapshot() {
    if (state().isApplying) return;
    auto snapshot = std::make_shared<const EditorSnapshot>(buildSnapshot());
    const auto& past = state().past;
    if (!past.empty() && *past.back() == *snapshot) return;
    push(std::move(snapshot));
}

void HistoryStore::undo() {
    if (state().past.empty()) return;
    // The pointer copy keeps the target alive when the list changes.
    const auto target = state().past.back();
    auto current = std::make_shared<const EditorSnapshot>(buildSnapshotLike(*target));
    set([](HistoryState& s) { s.isApplying = true; });
    applySnapshot(*target);
    set([&](HistoryState& s) {
        s.isApplying = false;
        s.past.pop_back();
        // The front of future is the next redo. With past A, B and present C, undo shows B and
        // leaves past A and future C; a second undo shows A and leaves future B, C. The resize
        // drops the steps furthest ahead.
        s.future.insert(s.future.begin(), std::move(current));
        if (s.future.size() > kHistoryLimit) s.future.resize(kHistoryLimit);
    });
}

void HistoryStore::redo() {
    if (state().future.empty()) return;
    const auto target = state().future.front();
    auto current = std::make_shared<const EditorSnapshot>(buildSnapshotLike(*target));
    set([](HistoryState& s) { s.isApplying = true; });
    applySnapshot(*target);
    set([&](HistoryState& s) {
        s.isApplying = false;
        // push is not used here, as it would clear the steps still waiting in future.
        s.past.push_back(std::move(current));
        if (s.past.size() > kHistoryLimit) {
            s.past.erase(s.past.begin(), s.past.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
        }
        s.future.erase(s.future.begin());
    });
}

// The present document stays as it is; only the way back and forward goes.
void HistoryStore::clearHistory() {
    set([](HistoryState& s) {
        s.past.clear();
        s.future.clear();
    });
}

}  // namespace quorvant
