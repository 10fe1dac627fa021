// Mirroring a pose: left/right bone pairs found by name swap their transforms, mirrored, and bones
// without a pair are mirrored themselves, so that the posed figure is its own mirror image.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/PoseClipboard.h"

namespace quorvant {

// Horizontal swaps left and right (across a vertical line); vertical swaps up and down.
enum class MirrorAxis { Horizontal, Vertical };

// The name with its side turned over, by the first of the side marks it carries: "_l"/"_r", "_L"/"_R",
// ".l"/".r", ".L"/".R", "left"/"right", "Left"/"Right", "LEFT"/"RIGHT" at its end, or "l_"/"r_",
// "L_"/"R_", "left"/"right", "Left"/"Right", "LEFT"/"RIGHT" at its start ("arm_l" → "arm_r", "LeftLeg" →
// "RightLeg"). All the candidates, in that order; none for a name without a side.
std::vector<std::string> counterpartNames(const std::string& name);

// Each bone that has a counterpart among the bones (the first candidate name that another bone has),
// mapped to it; both bones of a pair are keys.
std::map<BoneId, BoneId> boneCounterparts(const std::vector<Bone>& bones);

// The poses that mirror the bones `ids` (with their counterparts, in a horizontal mirror) as they
// stand. The figure is mirrored across the line through the origin of the first root bone. A bone
// under a parent takes its source's local values mirrored in its parent's mirrored space: x kept, y
// and rotation negated; a root is placed across the line, turned to point the mirrored way (180° − r
// horizontally, the angle nearest its own; −r vertically). The source is the bone's counterpart in a
// horizontal mirror, else the bone itself; scales go with the source. So, with every bone mirrored,
// each bone's world origin and tip are the mirror images of its source's. Images are turned with
// their bones, not flipped: a pair's images are already each other's mirror images.
BonePoses mirroredPoses(const SkeletonState& skeleton, const std::vector<BoneId>& ids, MirrorAxis axis);

}  // namespace quorvant
