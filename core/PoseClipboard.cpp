/*
 * Carries bone poses from one place or moment to another in four steps that callers chain: pick
 * ids, copy, match, write. The copy is a value holding id, name and transform, so it stays usable
 * after the bones change or another project is opened. Matching turns it into pairs of present
 * bone ids and poses, and only the write step changes poses. The mode decides there whether the
 * poses land in keys or in the bones themselves.
 */
#include "core/PoseClipboard.h"

#include <algorithm>

#include "core/ModeSwitch.h"

namespace quorvant {

std::vector<BoneId> poseTargets(const Document& doc) {
    const std::vector<BoneId>& selected = doc.editor.state().selectedBoneIds;
    if (!selected.empty()) return selected;
    std::vector<BoneId> all;
    for (const Bone& b : doc.skeleton.state().bones) all.push_back(b.id);
    return all;
}

// Walks the skeleton rather than `ids`, so the result follows bone order, an id given twice yields
// one entry, and an id that names no bone yields none.
PoseClipboard copyPose(const Document& doc, const std::vector<BoneId>& ids, int documentGeneration) {
    PoseClipboard clipboard;
    clipboard.documentGeneration = documentGeneration;
    clipboard.clip = doc.animation.state().activeClipName();
    clipboard.frame = doc.animation.state().frame;
    for (const Bone& b : doc.skeleton.state().bones) {
        if (std::find(ids.begin(), ids.end(), b.id) != ids.end()) clipboard.bones.push_back({b.id, b.name, b.pose()});
    }
    return clipboard;
}

PoseMatch matchPose(const PoseClipboard& clipboard, const SkeletonState& skeleton, int documentGeneration) {
    const bool sameDocument = clipboard.documentGeneration == documentGeneration;
    PoseMatch match;
    for (const CopiedBonePose& copied : clipboard.bones) {
        const Bone* bone = nullptr;
        if (sameDocument) {
            bone = skeleton.findBone(copied.id);
        } else {
            // The first bone in list order wins when several share the name. Two copied bones of
            // one name therefore both resolve to that bone and give it two entries in `poses`; in
            // setup mode writePoses lets the later one stand.
            const auto found = std::find_if(skeleton.bones.begin(), skeleton.bones.end(),
                                            [&](const Bone& b) { return b.name == copied.name; });
            if (found != skeleton.bones.end()) bone = &*found;
        }
        if (bone) match.poses.emplace_back(bone->id, copied.pose);
        else match.missing.push_back(copied.name);
    }
    return match;
}

void writePoses(Document& doc, const BonePoses& poses) {
    const bool animate = doc.editor.state().mode == "animate";
    if (animate) {
        const int frame = doc.animation.state().frame;
        for (const auto& [id, pose] : poses) {
            LocalPose key;
            // Assigns only the five transform fields; easing and curve stay unset unless a key at
            // exactly this frame supplies them below.
            static_cast<PoseFields&>(key) = pose;
            if (const BoneKeys* keys = doc.animation.state().keysOf(id)) {
                if (const auto existing = keys->find(frame); existing != keys->end()) {
                    key.easing = existing->second.easing;
                    key.curve = existing->second.curve;
                }
            }
            // Comes after easing and curve are copied out, because an edit replaces the bone's key
            // map that `existing` points into.
            doc.animation.insertKeyframe(id, key);
        }
    } else {
        doc.skeleton.set([&](SkeletonState& s) {
            for (const auto& [id, pose] : poses) {
                for (Bone& b : s.bones) {
                    if (b.id == id) b.setPose(pose);
                }
            }
        });
    }
    poseBonesFromKeys(doc);
}

void selectAllBones(Document& doc) {
    std::vector<BoneId> ids;
    for (const Bone& b : doc.skeleton.state().bones) ids.push_back(b.id);
    doc.editor.set([&](EditorState& s) {
        s.selectedBoneIds = ids;
        // With no bones the primary selection is cleared too, so it can't name a bone outside the
        // list.
        s.selectedBoneId = ids.empty() ? std::nullopt : std::optional<BoneId>(ids.back());
    });
}

}  // namespace quorvant
