// Key commands: writing, removing, moving, copying and easing keys, and whole-animation edits
// (clearing a range, looping the motion back).
#include <algorithm>
#include <cmath>

#include "mcp/CommandContext.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

// A key's easing as a command gives it: `easing` (a string; any name is kept, "linear" when absent)
// and, for "bezier", its handles in `curve` ([x1, y1, x2, y2], x within 0..1). Handles alone mean
// "bezier"; handles with another easing, or "bezier" without handles, are refused.
struct KeyEasing {
    std::string easing;
    std::optional<BezierCurve> curve;
};

// An empty `easing` stands for "not given yet" until the end, so the order of the tests matters:
// handles may first turn the empty name into "bezier", and only what is still empty after that
// becomes "linear". `{}` therefore gives "linear", and `{"curve": [0.4, 0, 0.2, 1]}` gives
// "bezier" with those handles.
KeyEasing easingOf(const Json& values) {
    KeyEasing out{C::text(values, "easing").value_or(""), std::nullopt};
    const Json& curve = jsonread::member(values, "curve");
    if (!curve.is_null()) {
        // The tests run left to right: the size and type checks come before any value is read as a
        // double, and the range test below relies on `numbers` in the same way.
        const bool numbers = curve.is_array() && curve.size() == 4 && std::all_of(curve.begin(), curve.end(), [](const Json& v) {
                                 return v.is_number() && std::isfinite(v.get<double>()) &&
                                        std::abs(v.get<double>()) <= kMaxAgentNumber;
                             });
        // Only x1 and x2 are held to 0..1. The y handles may leave that range, so [0.3, -0.5, 0.7,
        // 1.5] passes and can overshoot, within kMaxAgentNumber.
        if (!numbers || curve[0].get<double>() < 0 || curve[0].get<double>() > 1 || curve[2].get<double>() < 0 ||
            curve[2].get<double>() > 1)
            fail("\"curve\" takes the bezier handles [x1, y1, x2, y2]: four numbers, x1 and x2 within 0..1");
        if (out.easing.empty()) out.easing = "bezier";
        if (out.easing != "bezier") fail("\"curve\" goes with easing \"bezier\" (the easing given is \"" + out.easing + "\")");
        out.curve = BezierCurve{curve[0].get<double>(), curve[1].get<double>(), curve[2].get<double>(), curve[3].get<double>()};
    }
    // Reached with "bezier" only when the name was given without `curve`, since handles have set
    // `out.curve` by now.
    if (out.easing == "bezier" && !out.curve) fail("Easing \"bezier\" needs its handles in \"curve\": [x1, y1, x2, y2]");
    if (out.easing.empty()) out.easing = "linear";
    return out;
}

// insertKeyframe is given no frame: the key lands on the animation's current frame, so a caller
// calls setFrame first. Assigning through the PoseFields base fills just the pose part of the key,
// and the easing and its handles are added after it.
void writeKey(C& c, BoneId id, const PoseFields& pose, const KeyEasing& easing) {
    LocalPose key;
    static_cast<PoseFields&>(key) = pose;
    key.easing = easing.easing;
    key.curve = easing.curve;
    c.doc.animation.insertKeyframe(id, key);
}

// Writes a copy of `key` at `frame` and puts the current frame back where it was.
void copyKeyTo(C& c, BoneId id, const Keyframe& key, int frame) {
    const int current = c.doc.animation.state().frame;
    // The current frame has to move because it decides where insertKeyframe writes; the value
    // saved above undoes the move.
    c.doc.animation.setFrame(frame);
    c.doc.animation.insertKeyframe(id, key);
    c.doc.animation.setFrame(current);
}

// With `extendDuration`, a key past the clip's end lengthens the clip: the answer says from and to what.
bool extends(const Json& p) { return C::truth(p, "extendDuration"); }

// `durationBefore` has to be read before the target frame is resolved, or the lengthening would
// not show. A clip grown from 60 to 75 adds {"from": 60, "to": 75}; with an unchanged duration the
// field is left out altogether.
Json noteExtension(const C& c, Json result, int durationBefore) {
    const int now = c.doc.animation.state().duration;
    if (now != durationBefore) result["extendedDuration"] = {{"from", durationBefore}, {"to", now}};
    return result;
}

Json setKeyframe(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    // failBone must not return, because `bone` is dereferenced right after it. The other handlers
    // lean on the same rule.
    if (!bone) c.failBone(p, "Bone not found for set_keyframe");
    const BoneId id = bone->id;
    const int durationBefore = c.doc.animation.state().duration;
    const int frame = c.keyTargetFrame(p, "frame", "set_keyframe", extends(p));
    const Json& transform = C::object(p, "transform");
    // Pose and easing both come from the same object: a non-empty `transform`, else the command's
    // own fields. With a non-empty `transform`, an `easing` beside it is not read.
    const Json& values = transform.empty() ? p : transform;
    const PoseFields pose = C::poseFrom(values, *bone);
    // Parsed before setFrame, so a refused curve neither moves the current frame nor writes a key.
    const KeyEasing easing = easingOf(values);
    // The frame stays here after the command, so the editor shows the pose just keyed;
    // set_multiple_keyframes goes back to its starting frame instead.
    c.doc.animation.setFrame(frame);
    writeKey(c, id, pose, easing);
    c.doc.editor.selectBone(id);
    c.reapply();
    return noteExtension(c, {{"boneId", id}, {"frame", frame}}, durationBefore);
}

Json setMultipleKeyframes(C& c, const Json& p) {
    const Json& keys = jsonread::member(p, "keyframes");
    if (!keys.is_array() || keys.empty()) fail("No keyframes supplied for set_multiple_keyframes");
    // Kept for two uses: the frame of entries that name none, and the frame to return to at the
    // end. The loop moves the current frame with each entry, so reading it later would give the
    // previous entry's frame.
    const int start = c.doc.animation.state().frame;
    const int durationBefore = c.doc.animation.state().duration;
    Json written = Json::array();
    std::optional<BoneId> last;
    for (const Json& entry : keys) {
        const Bone* bone = c.findBone(entry);
        if (!bone) c.failBone(entry, "Bone not found for set_multiple_keyframes");
        const BoneId id = bone->id;
        // An entry without a frame keys the frame that was current when the command came.
        const int frame = C::clampedNumber(entry, "frame")
                              ? c.keyTargetFrame(entry, "frame", "set_multiple_keyframes", extends(p))
                              : start;
        // Unlike set_keyframe, an entry has no nested `transform`: pose and easing are read from
        // the entry itself, while `extendDuration` is read once from the command and holds for all
        // entries.
        const PoseFields pose = C::poseFrom(entry, *bone);
        c.doc.animation.setFrame(frame);
        writeKey(c, id, pose, easingOf(entry));
        written.push_back({{"boneId", id}, {"frame", frame}});
        last = id;
    }
    c.doc.animation.setFrame(start);
    // The selection ends on the bone of the last entry, however many bones were keyed.
    c.doc.editor.selectBone(last);
    c.reapply();
    return noteExtension(c, {{"count", written.size()}, {"written", written}}, durationBefore);
}

Json removeKeyframe(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for remove_keyframe");
    const BoneId id = bone->id;
    const int frame = c.keyFrameAt(p, "frame", "remove_keyframe");
    // A missing key is refused here, so the answer below names a key that was there.
    if (!c.hasKey(id, frame)) c.failKey(id, frame, "remove_keyframe");
    c.doc.animation.deleteKeyframe(id, frame);
    c.reapply();
    return {{"boneId", id}, {"frame", frame}};
}

Json moveKeyframe(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for move_keyframe");
    const BoneId id = bone->id;
    const int durationBefore = c.doc.animation.state().duration;
    const int from = c.keyFrameAt(p, "frame", "move_keyframe");
    if (!c.hasKey(id, from)) c.failKey(id, from, "move_keyframe");
    // `keyframeFrame` wins when both target fields are given. With neither, the target is the
    // source frame: a move from 10 answers fromFrame 10 and toFrame 10 rather than failing.
    const char* targetField = C::clampedNumber(p, "keyframeFrame") ? "keyframeFrame" : "endFrame";
    const int to = C::clampedNumber(p, targetField) ? c.keyTargetFrame(p, targetField, "move_keyframe", extends(p)) : from;
    c.doc.animation.moveKeyframe(id, from, to);
    c.reapply();
    return noteExtension(c, {{"boneId", id}, {"fromFrame", from}, {"toFrame", to}}, durationBefore);
}

Json duplicateKeyframe(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for duplicate_keyframe");
    const BoneId id = bone->id;
    const int durationBefore = c.doc.animation.state().duration;
    const int source = c.keyFrameAt(p, "frame", "duplicate_keyframe");
    const char* targetField = C::clampedNumber(p, "keyframeFrame") ? "keyframeFrame"
                              : C::clampedNumber(p, "endFrame")    ? "endFrame"
                                                                   : nullptr;
    // A duplicate has no fallback target as a move does, since a copy onto its own source would
    // add nothing.
    if (!targetField) fail("Target frame missing for duplicate_keyframe");
    const BoneKeys* keys = c.doc.animation.state().keysOf(id);
    // keysOf can give null. The default iterator only fills the place then, and the next line
    // tests `keys` first so that it is never compared.
    const auto found = keys ? keys->find(source) : BoneKeys::const_iterator{};
    if (!keys || found == keys->end()) c.failKey(id, source, "duplicate_keyframe");
    // Taken by value, so the key stays valid whatever the later frame change and insertion do to
    // the stored maps.
    const Keyframe copy = found->second;
    const int target = c.keyTargetFrame(p, targetField, "duplicate_keyframe", extends(p));
    copyKeyTo(c, id, copy, target);
    c.reapply();
    return noteExtension(c, {{"boneId", id}, {"sourceFrame", source}, {"targetFrame", target}}, durationBefore);
}

Json updateKeyframeEasing(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for update_keyframe_easing");
    const BoneId id = bone->id;
    // The command's own fields come first here and `transform` is the fallback, the reverse of
    // set_keyframe. One of `easing` or `curve` at the top level is enough to pass over
    // `transform`.
    const Json& given = C::text(p, "easing") || !jsonread::member(p, "curve").is_null() ? p : C::object(p, "transform");
    // Without this test easingOf would answer "linear" for a command that gives no easing, and the
    // key's easing would be overwritten unasked.
    if (!C::text(given, "easing") && jsonread::member(given, "curve").is_null())
        fail("Missing easing for update_keyframe_easing");
    const KeyEasing easing = easingOf(given);
    const int frame = c.keyFrameAt(p, "frame", "update_keyframe_easing");
    if (!c.hasKey(id, frame)) c.failKey(id, frame, "update_keyframe_easing");
    c.doc.animation.updateKeyframeEasing(id, frame, easing.easing, easing.curve);
    Json result = {{"boneId", id}, {"frame", frame}, {"easing", easing.easing}};
    // The handles go back in the order they are given, [x1, y1, x2, y2], and only for "bezier",
    // the one easing that carries them.
    if (easing.curve) result["curve"] = std::vector<double>(easing.curve->begin(), easing.curve->end());
    return result;
}

Json clearBoneKeyframes(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for clear_bone_keyframes");
    const BoneId id = bone->id;
    // A bone without keys is not refused, and the answer does not tell whether there was anything
    // to clear.
    c.doc.animation.clearKeyframes(id);
    return {{"boneId", id}};
}

Json copyFirstKeyframe(C& c, const Json& p) {
    const Bone* bone = c.findBone(p);
    if (!bone) c.failBone(p, "Bone not found for copy_first_keyframe");
    const BoneId id = bone->id;
    const BoneKeys* keys = c.doc.animation.state().keysOf(id);
    if (!keys || keys->empty()) fail("Bone has no keyframes");
    // The map is ordered by frame, so begin() is the bone's earliest key, which need not be at
    // frame 0; the answer gives its frame as sourceFrame.
    const int source = keys->begin()->first;
    const Keyframe copy = keys->begin()->second;
    const int durationBefore = c.doc.animation.state().duration;
    const int target = c.keyTargetFrame(p, "frame", "copy_first_keyframe", extends(p));
    // The current frame stays on the target, where duplicate_keyframe would put it back.
    c.doc.animation.setFrame(target);
    c.doc.animation.insertKeyframe(id, copy);
    c.reapply();
    return noteExtension(c, {{"boneId", id}, {"sourceFrame", source}, {"targetFrame", target}}, durationBefore);
}

Json clearAnimationRange(C& c, const Json& p) {
    const int start = C::clamp(C::clampedNumber(p, "startFrame").value_or(0), 0, kMaxFrameNumber);
    const auto endGiven = C::clampedNumber(p, "endFrame");
    // The end is raised to the start when it lies before it: startFrame 30 with endFrame 10 clears
    // frame 30 alone. Without endFrame the range runs to the clip's duration, so keys beyond the
    // duration stay.
    const int end = std::max(start, endGiven ? C::clamp(*endGiven, 0, kMaxFrameNumber) : c.doc.animation.state().duration);
    int removed = 0;
    // The frames to go, gathered first: each deletion publishes a new key map.
    std::vector<std::pair<BoneId, int>> doomed;
    for (const auto& [id, keys] : c.doc.animation.state().keyframes) {
        if (!keys) continue;
        // Both ends belong to the range: lower_bound finds the first key at or after `start`, and
        // the loop stops after the last one at or before `end`.
        for (auto it = keys->lower_bound(start); it != keys->end() && it->first <= end; ++it) doomed.emplace_back(id, it->first);
    }
    for (const auto& [id, frame] : doomed) {
        c.doc.animation.deleteKeyframe(id, frame);
        ++removed;
    }
    c.reapply();
    return {{"startFrame", start}, {"endFrame", end}, {"removedCount", removed}};
}

// After the last key of the whole animation, each bone's motion plays back to its first key.
Json loopKeyframes(C& c, const Json&) {
    int highest = 0;
    bool any = false;
    for (const auto& [id, keys] : c.doc.animation.state().keyframes) {
        if (keys && !keys->empty()) {
            // `any` lets the first key found set the value outright instead of being compared with
            // the initial 0.
            highest = any ? std::max(highest, keys->rbegin()->first) : keys->rbegin()->first;
            any = true;
        }
    }
    const KeyframeMap map = c.doc.animation.state().keyframes;  // the keys as they were before the copies
    for (const auto& [id, keys] : map) {
        // A bone with a single key has no motion to play back.
        if (!keys || keys->size() < 2) continue;
        const int last = keys->rbegin()->first;
        for (auto it = std::next(keys->rbegin()); it != keys->rend(); ++it) {
            // Each key lands as far after the common end as it lay before its own bone's last key.
            // With `highest` 20, keys at 0, 10, 20 add copies at 30 and 40, and a bone keyed at 5
            // and 15 adds one at 30. The last key itself is not copied, so every target lies past
            // `highest` and meets no existing key. The sum is made in long long so that a target
            // too large for int is skipped, not wrapped.
            const long long target = static_cast<long long>(highest) + (static_cast<long long>(last) - it->first);
            if (target > std::numeric_limits<int>::max()) continue;
            c.doc.animation.setFrame(static_cast<int>(target));
            c.doc.animation.insertKeyframe(id, it->second);
        }
    }
    c.doc.animation.setFrame(0);
    c.reapply();
    return Json::object();
}

}  // namespace

void addKeyCommands(CommandTable& t) {
    t.add("set_keyframe", "MCP set_keyframe:", kInClip, setKeyframe);
    // A second name for the same handler; its errors and log label still say set_keyframe.
    t.add("add_keyframe_for_specific_bone", "MCP set_keyframe:", kInClip, setKeyframe);
    t.add("set_multiple_keyframes", "MCP set_multiple_keyframes:", kInClip, setMultipleKeyframes);
    t.add("remove_keyframe", "MCP remove_keyframe:", kInClip, removeKeyframe);
    t.add("move_keyframe", "MCP move_keyframe:", kInClip, moveKeyframe);
    t.add("duplicate_keyframe", "MCP duplicate_keyframe:", kInClip, duplicateKeyframe);
    t.add("update_keyframe_easing", "MCP update_keyframe_easing:", kInClip, updateKeyframeEasing);
    t.add("clear_bone_keyframes", "MCP clear_bone_keyframes:", kInClip, clearBoneKeyframes);
    t.add("copy_first_keyframe", "MCP copy_first_keyframe:", kInClip, copyFirstKeyframe);
    t.add("clear_animation_range", "MCP clear_animation_range:", kInClip, clearAnimationRange);
    t.add("loop_keyframes", "MCP loop_keyframes:", kInClip, loopKeyframes);
}

}  // namespace quorvant::mcp
