// Pose mathematics shared by the whole editor: world transforms, bone tips, easing, key sampling,
// the pose at a frame, local-from-world placement and neighbouring key frames.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Records.h"

namespace quorvant {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Writes `_wx`, `_wy`, `_wrot` of every bone, exactly, whatever the depth and the list order.
// A child's origin is its parent's world origin plus the child's (x, y) scaled by the parent's own
// scale and turned by the parent's world rotation; world rotations add up from the root down.
// Bones whose parent is missing (orphans) or whose parent links form a cycle keep their cached
// values, and their descendants are computed from those.
void updateWorldTransforms(const std::vector<Bone>& bones);

Point boneTip(const Bone& bone);

// Easing curves over t clamped to 0..1; unknown or missing names are linear. "stepped" stays at 0
// until t reaches 1; "bezier" follows `curve` (linear without one).
double ease(const std::optional<std::string>& easing, double t, const std::optional<BezierCurve>& curve = std::nullopt);
// The cubic bezier from (0, 0) to (1, 1) with handles (x1, y1) and (x2, y2) at x: the t where the
// curve's x is `x`, then its y there (as CSS's cubic-bezier() does).
double bezierAt(const BezierCurve& curve, double x);

// `easing` set to "linear" when missing.
template <class Pose>
Pose normaliseKeyframe(Pose key) {
    if (!key.easing) key.easing = "linear";
    return key;
}

// The bone's local pose at `frame` from its keys, else its setup-pose entry, else its own fields.
LocalPose sampleBone(const Bone& bone, const KeyframeMap& keys, const SetupPose& setup, double frame);

// Keys of one bone sampled at `frame`, or nothing when there are none.
std::optional<LocalPose> sampleKeys(const BoneKeys* keys, double frame);

// Copies of the bones with their sampled local fields and fresh world fields.
std::vector<Bone> poseAtFrame(const std::vector<Bone>& bones, const KeyframeMap& keys, const SetupPose& setup, double frame);

// Copies of the bones posed for frame `frame` of a clip, as every drawn or exported frame poses them:
// bones with keys take the sampled key values, the others keep theirs; world transforms computed.
std::vector<Bone> samplePose(const std::vector<Bone>& bones, const KeyframeMap& keys, int frame);

// `base` with x, y and rotation chosen so that a bone with `child`'s world placement keeps it under
// `parent` (or as a root when there is none). On an axis where the parent's scale is 0 no local value
// can reach the world position, so that axis keeps `base`'s value.
template <class Record>
Record localFromWorld(const Bone& child, const Bone* parent, Record base);

struct NeighbourKeys {
    std::optional<int> previous;
    std::optional<int> next;
};
// Nearest key frames of any bone strictly before and strictly after `frame`.
NeighbourKeys neighbourKeys(const KeyframeMap& keys, double frame);

// Implementation detail of localFromWorld, shared by every record type.
struct LocalPlacement {
    double x, y, rotation;
};
LocalPlacement localPlacement(const Bone& child, const Bone* parent, double baseX, double baseY);

template <class Record>
Record localFromWorld(const Bone& child, const Bone* parent, Record base) {
    const LocalPlacement p = localPlacement(child, parent, base.x, base.y);
    base.x = p.x;
    base.y = p.y;
    base.rotation = p.rotation;
    return base;
}

}  // namespace quorvant
