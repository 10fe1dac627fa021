// Questions about the bone hierarchy (only child, IK chains, descent) and the two careful ways to
// change it: the two-bone IK solve and reparenting that keeps a bone's world placement.
#pragma once

#include <optional>
#include <vector>

#include "core/Pose.h"
#include "core/Records.h"

namespace quorvant {

class SkeletonStore;
class AnimationStore;
class HistoryStore;

// The one bone whose parent is `id`, when there is exactly one.
const Bone* onlyChild(BoneId id, const std::vector<Bone>& bones);

// Root of the two-bone IK chain that the bone belongs to (as root, child or end), or nothing.
const Bone* chainRoot(BoneId id, const std::vector<Bone>& bones);

struct ChainInfo {
    const Bone* root = nullptr;
    const Bone* child = nullptr;
    const Bone* end = nullptr;  // the child's only child, when it has one
    Point joint;                // the child's world origin
    Point target;               // the end's world origin, else the child's tip
};

// Updates the world transforms of `bones` first.
std::optional<ChainInfo> chainInfo(BoneId rootId, const std::vector<Bone>& bones);

struct IkSolution {
    double rootRotation = 0;       // local degrees
    double childRotation = 0;      // local degrees
    std::optional<double> childX;  // set only when the solver had to move the child
    std::optional<double> childY;
};

// Turns the chain so that it reaches for `target` (pulled into reach). Writes no bone.
std::optional<IkSolution> solveTwoBoneIk(BoneId rootId, Point target, const std::vector<Bone>& bones);

// True when `ancestor` is an ancestor of `bone`. Stops on broken or cyclic parent links.
bool isDescendant(BoneId bone, BoneId ancestor, const std::vector<Bone>& bones);

// The bone and every bone below it, in list order; none when the bone is not there.
std::vector<BoneId> branchOf(BoneId id, const std::vector<Bone>& bones);

// Gives the bone a new parent (or none) while it keeps its world position and rotation, at the setup
// pose and at every key frame. Refuses (returns false, changes nothing) a missing bone or parent,
// the bone itself, one of its descendants, or the parent it already has. `history` may be null.
bool reparentKeepingWorldPlacement(SkeletonStore& skeleton, AnimationStore& animation, HistoryStore* history, BoneId id,
                                   std::optional<BoneId> newParentId);

// The parent change itself, unchecked: the bone's own fields keep its world placement as the bones
// stand, its setup-pose entry keeps the placement it has in `setup` (the bones in their setup pose; its
// world fields are updated here), and its keys in every clip keep it at each key frame.
void placeUnderKeepingWorld(SkeletonStore& skeleton, AnimationStore& animation, BoneId id, std::optional<BoneId> newParentId,
                            const std::vector<Bone>& setup);

}  // namespace quorvant
