// Copying the selected bones' pose and pasting it back: into keys at the current frame in animate
// mode (any frame, any clip), into the bones' own pose in setup mode. No Qt: the window and agents share it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/Document.h"

namespace quorvant {

struct CopiedBonePose {
    BoneId id = 0;
    std::string name;
    PoseFields pose;
};

// What a copy holds: each bone's transform as it stood, and where it came from.
struct PoseClipboard {
    std::vector<CopiedBonePose> bones;
    // The document the pose was copied in (see ProjectFlows::documentGeneration): within it bones are
    // matched by id, so a renamed bone still takes its pose; in another project, by name.
    int documentGeneration = 0;
    std::string clip;
    int frame = 0;
    bool empty() const { return bones.empty(); }
};

using BonePoses = std::vector<std::pair<BoneId, PoseFields>>;

// The bones the pose actions work on: the selection, or every bone when nothing is selected.
std::vector<BoneId> poseTargets(const Document& doc);

// The current transforms of `ids` (those that name a bone, in bone order): the pose shown, which in
// animate mode is the current frame's.
PoseClipboard copyPose(const Document& doc, const std::vector<BoneId>& ids, int documentGeneration);

struct PoseMatch {
    BonePoses poses;                   // the bones found, with the pose each takes
    std::vector<std::string> missing;  // names of copied bones that no bone matches any more
};
// The copied poses matched to the bones there are now: by id within the document copied in, else by
// name. A copied bone that matches no bone is listed as missing and skipped.
PoseMatch matchPose(const PoseClipboard& clipboard, const SkeletonState& skeleton, int documentGeneration);

// Gives each bone its pose where the mode keeps it: in animate mode a key at the current frame (an
// existing key there keeps its easing), in setup mode the bone's own fields (as every setup edit,
// carried into the keys on leaving setup mode). Then the bones are posed from the keys again. Takes
// no undo snapshot.
void writePoses(Document& doc, const BonePoses& poses);

// Selects every bone, in bone order (the last one primary). No undo step.
void selectAllBones(Document& doc);

}  // namespace quorvant
