// Editing bones beyond the single-field operations of the store: bones drawn from one world point to
// another, duplicating bones with everything that hangs on them (setup pose, slots and attachments,
// keys) and removing bones with their branches.
#pragma once

#include <string>
#include <vector>

#include "core/Document.h"
#include "core/Names.h"
#include "core/Pose.h"

namespace quorvant {

// Units added to x and y of a copy, of its setup-pose entry and of each of its keys.
inline constexpr double kDuplicateOffset = 16;

// One above the highest id that a bone, slot, key or setup-pose entry names, or the id counter when that
// is higher. A file can hold slots, keys or setup entries of a bone that is gone (another clip's keys
// too), and an undo puts an older id counter back: a new bone must not take an id whose slot, keys or
// setup pose are still about, or it would start wearing another bone's image and pose.
BoneId firstFreeBoneId(const Document& doc);

// Adds a bone through the skeleton store with an id from firstFreeBoneId (or the counter, when higher).
Bone addNewBone(Document& doc, const Bone& fields);

// The fields of a bone drawn from world point `origin` to world point `tip` under `parent` (whose world
// fields are fresh; null for a root): x, y and rotation in the parent's space and the length, so that
// at scale 1 its world origin and tip fall on the two points whatever the parent's rotation and scale.
// The other fields keep their defaults.
Bone drawnBone(Point origin, Point tip, const Bone* parent);

// `tip` turned about `origin` to the nearest world angle that is a multiple of `stepDegrees`, at the
// same distance.
Point snapDirection(Point origin, Point tip, double stepDegrees);

// Duplicates the bones named by `ids`, in bone-list order: each copy under its copy name, 16 units
// off, in its original's group, parented to the copy of its parent when that was copied before it
// (else to no parent when the parent is among `ids`, else to the original's parent), with its setup
// pose, copies of its slots and their attachments (same shown attachment, last in draw order) and its
// keys moved by the same offset. The answer is the copies, in the order they were made. Takes no
// undo snapshot and changes no selection.
std::vector<BoneId> duplicateBones(Document& doc, const std::vector<BoneId>& ids);

// Removes the bones named by `ids` with every bone below them, and all that hangs on those: their
// slots and attachments, their keys in every clip, setup-pose entries, group memberships and IK chain
// roots. Each store publishes once. Clears the selection when it held a bone that went. Takes no undo
// snapshot.
void removeBones(Document& doc, const std::vector<BoneId>& ids);
// Removes the bone alone, as above; its children go to its parent (or become roots) keeping their
// world placement: in the setup pose, in the pose shown and at their key frames in every clip.
void removeBoneKeepingChildren(Document& doc, BoneId id);

// Moves the bones into the group (to its end), or out of every group with none, in one change.
void assignBonesToGroup(Document& doc, const std::vector<BoneId>& ids, std::optional<int> groupId);

// The name "+ Group" gives a new group: "Group " and the number of groups there will be.
std::string nextGroupName(const SkeletonState& skeleton);

}  // namespace quorvant
