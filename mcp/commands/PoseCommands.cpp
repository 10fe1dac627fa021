// Pose commands: selecting every bone, copying the selected bones' pose, pasting it at a frame of a
// clip (as keys) or into the setup pose, and mirroring the pose by left/right pairs.
#include <algorithm>

#include "core/MirrorPose.h"
#include "core/Pose.h"
#include "core/PoseClipboard.h"
#include "mcp/CommandContext.h"

namespace quorvant::mcp {

namespace {

using C = CommandContext;

// The bones a pose command works on: the ones it names, else the selection, else every bone. An id
// that names no bone is refused with the bones there are.
std::vector<BoneId> targetsOf(C& c, const Json& p, const std::string& command) {
    // An empty `boneIds` array still counts as naming bones. The command then fails below instead
    // of falling back to the selection or to every bone.
    const bool named = C::given(p, "boneId") || C::given(p, "boneName") || jsonread::member(p, "boneIds").is_array();
    const std::vector<BoneId> ids = named ? c.boneList(p) : poseTargets(c.doc);
    for (const BoneId id : ids) {
        if (!c.doc.skeleton.state().findBone(id)) c.failBone(Json{{"boneId", id}}, "Bone not found for " + command);
    }
    if (named && ids.empty()) c.failBone(p, "Bone not found for " + command);
    // The verb is the command's name up to the underscore: "copy_pose" gives "No bones to copy the
    // pose of".
    if (ids.empty()) fail("No bones to " + command.substr(0, command.find('_')) + " the pose of: the project has no bones");
    return ids;
}

// Ids without a bone are passed over, so the list can be shorter than `ids` and its positions need
// not match theirs.
Json namesOf(const C& c, const std::vector<BoneId>& ids) {
    Json names = Json::array();
    for (const BoneId id : ids) {
        if (const Bone* b = c.doc.skeleton.state().findBone(id)) names.push_back(b->name);
    }
    return names;
}

// An explicit null counts as not given, while 0 counts as given, so frame 0 can be asked for.
bool givenField(const Json& p, const char* field) { return !jsonread::member(p, field).is_null(); }

Json copyPoseCommand(C& c, const Json& p) {
    const std::vector<BoneId> ids = targetsOf(c, p, "copy_pose");
    // The document generation goes into the clipboard here, and paste_pose hands the then current
    // one to matchPose, along with the clipboard.
    PoseClipboard copied = copyPose(c.doc, ids, c.documentGeneration());
    // Another frame (or, with `clip`, another clip's) is read from its keys without moving to it.
    if (c.animateMode() && (givenField(p, "frame") || givenField(p, "clip"))) {
        const int frame = c.keyFrameAt(p, "frame", "copy_pose");
        const AnimationState& an = c.doc.animation.state();
        const SkeletonState& s = c.doc.skeleton.state();
        for (CopiedBonePose& bone : copied.bones) {
            // Overwrites the pose copyPose took with the one sampled at `frame`. The lookup is
            // dereferenced unchecked because targetsOf has already refused ids without a bone.
            bone.pose = sampleBone(*s.findBone(bone.id), an.keyframes, s.setupPose, frame);
        }
        copied.frame = frame;
    } else if (givenField(p, "frame") || givenField(p, "clip")) {
        fail("copy_pose from a frame or a clip needs animate mode (set_mode animate); in setup mode it copies the setup pose");
    }
    // The clipboard is replaced only after the checks above, so a refused copy leaves the earlier
    // one ready to paste.
    c.poseClipboard() = copied;
    std::vector<BoneId> copiedIds;
    for (const CopiedBonePose& bone : copied.bones) copiedIds.push_back(bone.id);
    return {{"boneIds", copiedIds},
            {"boneNames", namesOf(c, copiedIds)},
            {"mode", c.doc.editor.state().mode},
            {"clip", copied.clip},
            {"frame", copied.frame}};
}

Json pastePoseCommand(C& c, const Json& p) {
    const PoseClipboard& clipboard = c.poseClipboard();
    if (clipboard.empty()) fail("Nothing to paste for paste_pose: copy a pose first (copy_pose, or Ctrl+C in the editor)");
    const bool animate = c.animateMode();
    // Refused rather than ignored: the paste would otherwise change the setup pose when a key was
    // asked for.
    if (!animate && (givenField(p, "frame") || givenField(p, "clip")))
        fail("paste_pose into a frame or a clip needs animate mode (set_mode animate); in setup mode it sets the setup pose");
    const PoseMatch match = matchPose(clipboard, c.doc.skeleton.state(), c.documentGeneration());
    // Fails only when no copied bone is found again. If some are, those are pasted and the others
    // are returned as skippedBones.
    if (match.poses.empty()) {
        std::string names;
        for (const std::string& name : match.missing) names += (names.empty() ? "" : ", ") + name;
        fail("None of the copied bones is in the project any more for paste_pose (" + names + "); copy the pose again");
    }
    if (animate) {
        // Must come before writePoses, which is given no frame and keys the current one.
        c.doc.animation.setFrame(c.keyTargetFrame(p, "frame", "paste_pose", C::truth(p, "extendDuration")));
    }
    writePoses(c.doc, match.poses);
    std::vector<BoneId> pasted;
    for (const auto& entry : match.poses) pasted.push_back(entry.first);
    Json result{{"pastedBoneIds", pasted}, {"skippedBones", match.missing}, {"mode", c.doc.editor.state().mode}};
    // Read back from the state after the paste, and left out in setup mode, where no frame is
    // involved.
    if (animate) result["frame"] = c.doc.animation.state().frame;
    return result;
}

Json mirrorPoseCommand(C& c, const Json& p) {
    const auto axisName = C::text(p, "axis").value_or("horizontal");
    if (axisName != "horizontal" && axisName != "vertical")
        fail("axis must be \"horizontal\" or \"vertical\" for mirror_pose, not \"" + axisName + "\"");
    const MirrorAxis axis = axisName == "horizontal" ? MirrorAxis::Horizontal : MirrorAxis::Vertical;
    const std::vector<BoneId> ids = targetsOf(c, p, "mirror_pose");
    // The mirrored poses are all worked out before the first is written, so a pair can swap sides
    // without one bone reading the other's new pose.
    const BonePoses poses = mirroredPoses(c.doc.skeleton.state(), ids, axis);
    writePoses(c.doc, poses);
    std::vector<BoneId> mirrored;
    for (const auto& entry : poses) mirrored.push_back(entry.first);
    Json pairs = Json::array();
    // Left/right pairs are reported for the horizontal axis only; a vertical mirror answers with
    // an empty list.
    if (axis == MirrorAxis::Horizontal) {
        for (const auto& [left, right] : boneCounterparts(c.doc.skeleton.state().bones)) {
            const bool involved = std::find(mirrored.begin(), mirrored.end(), left) != mirrored.end();
            // Comparing the ids keeps a pair from being listed from both sides: with counterparts
            // 3 and 7, the entry 3 to 7 is reported and 7 to 3 is dropped.
            if (involved && left < right) pairs.push_back(namesOf(c, {left, right}));
        }
    }
    return {{"axis", axisName}, {"boneIds", mirrored}, {"pairs", pairs}};
}

Json selectAllBonesCommand(C& c, const Json&) {
    selectAllBones(c.doc);
    // Read after the selection has changed, so the answer shows the new one; selectedBoneId is
    // null when no bone is selected.
    const EditorState& e = c.doc.editor.state();
    return {{"selectedBoneId", orNull(e.selectedBoneId)}, {"selectedBoneIds", e.selectedBoneIds}};
}

}  // namespace

// Selecting and copying write no pose and carry kTakesNoStep, while pasting and mirroring do and
// carry kEdit. mirror_pose goes without kInClip: its handler reads neither `clip` nor `frame`.
void addPoseCommands(CommandTable& t) {
    t.add("select_all_bones", "MCP select_all_bones:", kTakesNoStep, selectAllBonesCommand);
    t.add("copy_pose", "MCP copy_pose:", kTakesNoStep | kInClip, copyPoseCommand);
    t.add("paste_pose", "MCP paste_pose:", kEdit | kInClip, pastePoseCommand);
    t.add("mirror_pose", "MCP mirror_pose:", kEdit, mirrorPoseCommand);
}

}  // namespace quorvant::mcp
