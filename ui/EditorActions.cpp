/*
 * Each function here reads the selection, mode or clip from the document's stores, returns early
 * when there is nothing to act on, and otherwise changes the stores. Edits follow a fixed order:
 * check, take one history snapshot, then write, so a command turned away by its checks leaves no
 * undo step behind. Commands that move the frame, change the shown clip or write keys directly
 * finish with poseBonesFromKeys, which brings the bones in line with the keys. View changes, such
 * as stepping frames or showing a clip, take no snapshot.
 */
#include "ui/EditorActions.h"

#include <algorithm>

#include "core/BoneEditing.h"
#include "core/Geometry.h"

namespace quorvant {

void mirrorSelection(Document& doc, MirrorAxis axis) {
    // The ids are copied, so the loop does not depend on the store's own list while bones and keys
    // change.
    const std::vector<BoneId> ids = doc.editor.state().selectedBoneIds;
    if (ids.empty()) return;
    doc.history.captureSnapshot();
    const bool animate = doc.editor.state().mode == "animate";
    for (BoneId id : ids) {
        const Bone* bone = doc.skeleton.state().findBone(id);
        if (!bone) continue;
        const double scaleX = axis == MirrorAxis::Horizontal ? -bone->scaleX : bone->scaleX;
        const double scaleY = axis == MirrorAxis::Vertical ? -bone->scaleY : bone->scaleY;
        LocalPose pose;
        // The pose is put together before updateBone runs, from the bone's present fields and the
        // flipped scale. A scaleX of 2 becomes -2 on bone and key alike, and a second mirroring
        // brings back 2.
        static_cast<PoseFields&>(pose) = PoseFields{bone->x, bone->y, bone->rotation, scaleX, scaleY};
        doc.skeleton.updateBone(id, BonePatch{.scaleX = scaleX, .scaleY = scaleY});
        if (animate) doc.animation.insertKeyframe(id, pose);
    }
    poseBonesFromKeys(doc);
}

namespace {

std::string bonesText(std::size_t count) { return std::to_string(count) + (count == 1 ? " bone" : " bones"); }

// "at frame 10 of walk" in animate mode, "in the setup pose" in setup mode.
std::string whereText(const Document& doc) {
    if (doc.editor.state().mode != "animate") return "in the setup pose";
    const AnimationState& an = doc.animation.state();
    return "at frame " + std::to_string(an.frame) + " of " + an.activeClipName();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

std::string selectAllBonesAction(Document& doc) {
    selectAllBones(doc);
    return "Selected " + bonesText(doc.editor.state().selectedBoneIds.size());
}

std::string frameAllAction(Document& doc) {
    const auto& bones = doc.skeleton.state().bones;
    const auto& selected = doc.editor.state().selectedBoneIds;
    // The box below is built from the world positions _wx and _wy, so they are brought up to date
    // first.
    updateWorldTransforms(bones);
    double left = 0, top = 0, right = 0, bottom = 0;
    std::size_t framed = 0;
    for (const Bone& b : bones) {
        if (!selected.empty() && std::find(selected.begin(), selected.end(), b.id) == selected.end()) continue;
        const Point tip = boneTip(b);
        // The first framed bone seeds the box with its own origin. Starting from the zeros would
        // pull in the world's origin: bones between x 100 and 150 would give a left edge of 0.
        if (framed++ == 0) {
            left = right = b._wx;
            top = bottom = b._wy;
        }
        // Origin and tip both count towards every edge because a bone can point either way: origin
        // x 100 with tip x 60 gives left 60 and right 100.
        left = std::min({left, b._wx, tip.x});
        right = std::max({right, b._wx, tip.x});
        top = std::min({top, b._wy, tip.y});
        bottom = std::max({bottom, b._wy, tip.y});
    }
    if (framed == 0) return "No bones to frame";
    // Room around the bones for their joints and names.
    doc.camera.fitView(left, top, right, bottom, 60);
    return "Framed " + bonesText(framed);
}

std::string copyPoseAction(Document& doc, PoseClipboard& clipboard, int documentGeneration) {
    const std::vector<BoneId> targets = poseTargets(doc);
    if (targets.empty()) return "No bones to copy the pose of";
    // Reached only with bones to copy, so a copy that finds none keeps the earlier clipboard.
    clipboard = copyPose(doc, targets, documentGeneration);
    return "Copied the pose of " + bonesText(clipboard.bones.size()) + " " + whereText(doc);
}

std::string pastePoseAction(Document& doc, const PoseClipboard& clipboard, int documentGeneration) {
    if (clipboard.empty()) return "Nothing to paste: copy a pose first (Ctrl+C)";
    // Matching comes before the snapshot: it yields the poses that can be written and the names of
    // the bones that are gone, and with no pose left nothing is recorded.
    const PoseMatch match = matchPose(clipboard, doc.skeleton.state(), documentGeneration);
    if (match.poses.empty())
        return "Nothing pasted: the copied bones are no longer in the project (" + joined(match.missing) + ")";
    doc.history.captureSnapshot();
    writePoses(doc, match.poses);
    std::string message = "Pasted the pose of " + bonesText(match.poses.size()) + " " + whereText(doc);
    if (!match.missing.empty()) message += "; skipped " + joined(match.missing) + " (no longer in the project)";
    return message;
}

std::string mirrorPoseAction(Document& doc, MirrorAxis axis) {
    // All mirrored poses are worked out before the first is written, so two bones that swap both
    // start from unchanged values.
    const BonePoses poses = mirroredPoses(doc.skeleton.state(), poseTargets(doc), axis);
    if (poses.empty()) return "No bones to mirror";
    std::size_t paired = 0;
    if (axis == MirrorAxis::Horizontal) {
        const std::map<BoneId, BoneId> pairs = boneCounterparts(doc.skeleton.state().bones);
        // Counts bones, not pairs, hence the halving in the message: 4 bones with a counterpart
        // read as 2 pairs.
        for (const auto& entry : poses) paired += pairs.contains(entry.first) ? 1 : 0;
    }
    doc.history.captureSnapshot();
    writePoses(doc, poses);
    std::string message = "Mirrored the pose of " + bonesText(poses.size()) + " " + whereText(doc);
    if (paired > 0)
        message += " (" + std::to_string(paired / 2) + (paired / 2 == 1 ? " left/right pair" : " left/right pairs") + " swapped)";
    return message;
}

void keySelection(Document& doc) {
    const std::vector<BoneId> ids = doc.editor.state().selectedBoneIds;
    if (ids.empty()) return;
    doc.history.captureSnapshot();
    for (BoneId id : ids) {
        if (const Bone* bone = doc.skeleton.state().findBone(id)) {
            LocalPose pose;
            // Only the PoseFields part of the key's pose is filled from the bone; the rest of
            // LocalPose keeps its defaults.
            static_cast<PoseFields&>(pose) = bone->pose();
            doc.animation.insertKeyframe(id, pose);
        }
    }
    poseBonesFromKeys(doc);
}

void copyFirstKeys(Document& doc) {
    std::vector<BoneId> targets;
    if (const auto primary = doc.editor.state().selectedBoneId) targets.push_back(*primary);
    else
        for (const Bone& b : doc.skeleton.state().bones) targets.push_back(b.id);
    // The keys are held by value, since inserting keyframes below changes the very collections
    // they are read from.
    std::vector<std::pair<BoneId, Keyframe>> firsts;
    for (BoneId id : targets) {
        const BoneKeys* keys = doc.animation.state().keysOf(id);
        if (keys && !keys->empty()) firsts.emplace_back(id, keys->begin()->second);
    }
    if (firsts.empty()) return;
    doc.history.captureSnapshot();
    for (const auto& [id, key] : firsts) doc.animation.insertKeyframe(id, key);
    poseBonesFromKeys(doc);
}

bool toggleIkOfSelection(Document& doc) {
    const auto primary = doc.editor.state().selectedBoneId;
    if (!primary) return false;
    const Bone* root = chainRoot(*primary, doc.skeleton.state().bones);
    if (!root) return false;
    // Only the id is carried on from here, so nothing relies on the pointer into the bones once
    // the stores change.
    const BoneId rootId = root->id;
    doc.history.captureSnapshot();
    doc.skeleton.toggleIkChain(rootId);
    return true;
}

bool selectionShowsImage(const Document& doc) {
    const auto primary = doc.editor.state().selectedBoneId;
    if (!primary) return false;
    const SlotState& slots = doc.slots.state();
    return std::any_of(slots.slots.begin(), slots.slots.end(),
                       [&](const Slot& s) { return s.boneId == *primary && slots.activeAttachment(s); });
}

void toggleAttachmentDrag(Document& doc) {
    const bool on = doc.editor.state().attachmentDragEnabled;
    // Turning off needs no image, so the drag can still be ended after the selection moves to a
    // bone without one.
    if (on || selectionShowsImage(doc)) doc.editor.setAttachmentDragEnabled(!on);
}

void deleteSelection(Document& doc) {
    const std::vector<BoneId> ids = doc.editor.state().selectedBoneIds;
    if (ids.empty()) return;
    doc.history.captureSnapshot();
    removeBones(doc, ids);
    // Cleared after the removal, so the selection does not go on naming deleted bones.
    doc.editor.selectBone(std::nullopt);
}

void togglePlayback(Document& doc) { doc.animation.state().playing ? doc.animation.stop() : doc.animation.play(); }

void stepFrame(Document& doc, int delta) {
    const AnimationState& an = doc.animation.state();
    // Only the end being moved towards is clamped: with duration 60, frame 58 plus 5 stops at 60,
    // and frame 2 minus 5 stops at 0.
    const int frame = delta > 0 ? std::min(an.duration, an.frame + delta) : std::max(0, an.frame + delta);
    doc.animation.setFrame(frame);
    poseBonesFromKeys(doc);
}

void showClip(Document& doc, int index) {
    const AnimationState& an = doc.animation.state();
    // The negative test comes first, so the cast to an unsigned type never sees a negative index.
    if (index < 0 || static_cast<std::size_t>(index) >= an.clips.size() || index == an.activeClip) return;
    // A view change, as moving to another frame is: no undo step, and the steps undone stay redoable.
    doc.animation.setActiveClip(index);
    poseBonesFromKeys(doc);
}

void stepClip(Document& doc, int delta) {
    const AnimationState& an = doc.animation.state();
    const int count = static_cast<int>(an.clips.size());
    // Besides having no other clip to go to, a count of 0 would divide by zero below.
    if (count < 2) return;
    // The remainder keeps the sign of a negative number, so count is added and the remainder taken
    // again: with 3 clips, from clip 0 back by 1, -1 becomes 2.
    showClip(doc, ((an.activeClip + delta) % count + count) % count);
}

std::string addClip(Document& doc, bool duplicate) {
    const AnimationState& an = doc.animation.state();
    std::string name;
    if (duplicate) {
        // The 16 characters kept free hold " copy" (5), a space and a number of up to 10 digits,
        // so a numbered copy still fits the limit.
        const std::string base = cutToCharacters(an.activeClipName(), kMaxClipNameLength - 16) + " copy";
        name = base;
        for (int n = 2; an.findClip(name); ++n) name = base + " " + std::to_string(n);
    } else {
        // Counting starts one past the number of clips: with 3 clips "clip 4" is tried first, then
        // "clip 5" if that is taken.
        int n = static_cast<int>(an.clips.size()) + 1;
        do name = "clip " + std::to_string(n++);
        while (an.findClip(name));
    }
    doc.history.captureSnapshot();
    doc.animation.createClip(name, duplicate);
    poseBonesFromKeys(doc);
    return name;
}

std::optional<std::string> renameClipTo(Document& doc, int index, const std::string& given) {
    const AnimationState& an = doc.animation.state();
    if (index < 0 || static_cast<std::size_t>(index) >= an.clips.size()) return std::string("No such clip");
    // Spaces at either end are dropped, as an agent's names are.
    const auto first = given.find_first_not_of(" \t\r\n");
    // For "  run " first is 2 and the last kept character is at 4, giving length 3. A name of
    // blanks alone becomes empty and goes on to the name check.
    const std::string name = first == std::string::npos ? std::string()
                                                        : given.substr(first, given.find_last_not_of(" \t\r\n") - first + 1);
    // An unchanged name counts as success, without an undo step.
    if (name == an.clips[static_cast<std::size_t>(index)].name) return std::nullopt;
    if (auto problem = clipNameProblem(an, name, index)) return problem;
    doc.history.captureSnapshot();
    return doc.animation.renameClip(index, name);
}

std::optional<std::string> removeClip(Document& doc, int index) {
    const AnimationState& an = doc.animation.state();
    // Tested before the index, so with a single clip this reason is given for any index.
    if (an.clips.size() < 2) return std::string("The last clip cannot be deleted");
    if (index < 0 || static_cast<std::size_t>(index) >= an.clips.size()) return std::string("No such clip");
    doc.history.captureSnapshot();
    auto problem = doc.animation.deleteClip(index);
    poseBonesFromKeys(doc);
    return problem;
}

}  // namespace quorvant
