/*
 * Edits bones together with what refers to them: slots, attachments, setup poses, groups, keys in
 * every clip and the selection. Duplicating, removing and grouping work on stores of their own,
 * built from the document's state, and hand the skeleton back in one replace. Removing a bone but
 * keeping its children first moves each child up to the bone's parent, then follows the same path
 * as removing a branch. The helpers for drawing a bone work on points alone and touch no document.
 */
#include "core/BoneEditing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <unordered_set>

#include "core/Geometry.h"

namespace quorvant {

namespace {

bool contains(const std::vector<BoneId>& ids, BoneId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The group the bone belongs to: the first that lists it.
std::optional<int> groupOf(const SkeletonState& sk, BoneId id) {
    for (const BoneGroup& g : sk.boneGroups) {
        if (contains(g.boneIds, id)) return g.id;
    }
    return std::nullopt;
}

}  // namespace

// Looks past the bones themselves, because a setup pose, slot or key left under an old id would
// attach itself to a new bone that got that id. With bones 0 to 4, a counter of 5 and parked keys
// for bone 9, the result is 10.
BoneId firstFreeBoneId(const Document& doc) {
    // Starting at -1 makes an empty document begin at 0, or at the skeleton's counter if that is
    // higher.
    long long highest = -1;
    const auto note = [&](BoneId id) { highest = std::max<long long>(highest, id); };
    const SkeletonState& sk = doc.skeleton.state();
    for (const Bone& b : sk.bones) note(b.id);
    for (const auto& [id, entry] : sk.setupPose) note(id);
    for (const Slot& s : doc.slots.state().slots) note(s.boneId);
    for (const auto& [id, keys] : doc.animation.state().keyframes) note(id);
    for (const Clip& clip : doc.animation.state().clips) {
        if (!clip.parked) continue;
        for (const auto& [id, keys] : clip.parked->keyframes) note(id);
    }
    const long long next = std::max<long long>(highest + 1, sk.boneIdCounter);
    return static_cast<BoneId>(std::min<long long>(next, std::numeric_limits<BoneId>::max()));
}

// The id is worked out here and passed in, as it depends on slots and animation as well as on the
// skeleton.
Bone addNewBone(Document& doc, const Bone& fields) { return doc.skeleton.addBone(fields, firstFreeBoneId(doc)); }

// Parent and name are left for the caller to fill in. Without a parent, from (0, 0) to (0, 10)
// gives a rotation of 90 degrees and a length of 10; two equal points give a length of 0.
Bone drawnBone(Point origin, Point tip, const Bone* parent) {
    // A bone's tip lies at its length along its world rotation (its own scale aside), so the world
    // angle and distance between the points are the bone's; its origin and rotation are then put in
    // the parent's frame.
    Bone world;
    world._wx = origin.x;
    world._wy = origin.y;
    world._wrot = std::atan2(tip.y - origin.y, tip.x - origin.x) * 180.0 / std::numbers::pi;
    const LocalPlacement local = localPlacement(world, parent, 0, 0);
    Bone bone;
    bone.x = local.x;
    bone.y = local.y;
    bone.rotation = local.rotation;
    bone.length = std::hypot(tip.x - origin.x, tip.y - origin.y);
    return bone;
}

// Turns the tip to the nearest multiple of the step and keeps its distance. From (0, 0) with a
// step of 45, the tip (10, 1) lies at about 5.7 degrees and snaps to 0, giving about (10.05, 0).
// The step is a divisor, so it must not be 0.
Point snapDirection(Point origin, Point tip, double stepDegrees) {
    const double dx = tip.x - origin.x;
    const double dy = tip.y - origin.y;
    const double step = stepDegrees * std::numbers::pi / 180.0;
    const double angle = std::round(std::atan2(dy, dx) / step) * step;
    const double distance = std::hypot(dx, dy);
    return {origin.x + distance * std::cos(angle), origin.y + distance * std::sin(angle)};
}

std::vector<BoneId> duplicateBones(Document& doc, const std::vector<BoneId>& ids) {
    // Everything is read from the states as they were before the first copy, and the copies are made
    // in stores of their own: the document's stores then publish once each, not once per copy.
    const auto skeleton = doc.skeleton.shared();
    const auto slots = doc.slots.shared();
    const auto animation = doc.animation.shared();
    // These point into the snapshot held above, which keeps them valid until the end. Walking the
    // skeleton's list instead of the ids means that an id given twice yields one copy, and that
    // the copies follow the skeleton's order.
    std::vector<const Bone*> originals;
    for (const Bone& b : skeleton->bones) {
        if (contains(ids, b.id)) originals.push_back(&b);
    }
    std::vector<BoneId> copies;
    if (originals.empty()) return copies;
    SkeletonState fresh = *skeleton;
    fresh.boneIdCounter = firstFreeBoneId(doc);  // copies never take an id something still names
    SkeletonStore newSkeleton(std::move(fresh));
    SlotStore newSlots(*slots);
    bool slotsCopied = false;
    AnimationState newAnimation = *animation;

    std::vector<std::string> names;
    for (const Bone& b : skeleton->bones) names.push_back(b.name);
    std::map<BoneId, BoneId> copyOf;
    for (const Bone* original : originals) {
        Bone fields;
        fields.name = copyName(original->name, names);
        // Counts the new name as used, so that two copies made in the same call cannot end up
        // sharing it.
        names.push_back(fields.name);
        fields.x = original->x + kDuplicateOffset;
        fields.y = original->y + kDuplicateOffset;
        fields.length = original->length;
        fields.rotation = original->rotation;
        fields.scaleX = original->scaleX;
        fields.scaleY = original->scaleY;
        fields.skinId = original->skinId;
        // If the parent is copied too, the child goes under the parent's copy, which is known only
        // if the parent stood earlier in the list. A parent outside the selection is kept as it
        // is.
        if (original->parentId && contains(ids, *original->parentId)) {
            auto copiedParent = copyOf.find(*original->parentId);
            if (copiedParent != copyOf.end()) fields.parentId = copiedParent->second;  // else: no parent
        } else {
            fields.parentId = original->parentId;
        }
        const BoneId copy = newSkeleton.addBone(fields).id;
        copyOf[original->id] = copy;
        copies.push_back(copy);

        if (const auto group = groupOf(*skeleton, original->id)) newSkeleton.assignBoneToGroup(copy, *group);

        SetupPosePatch pose;
        // The stored setup pose is copied separately because the bone's own fields may be showing
        // an animation frame. They stand in only when no setup pose is stored.
        if (auto entry = skeleton->setupPose.find(original->id); entry != skeleton->setupPose.end()) {
            pose = SetupPosePatch{entry->second.x + kDuplicateOffset, entry->second.y + kDuplicateOffset, entry->second.rotation,
                                  entry->second.scaleX, entry->second.scaleY};
        } else {
            pose = SetupPosePatch{fields.x, fields.y, fields.rotation, fields.scaleX, fields.scaleY};
        }
        newSkeleton.updateSetupPoseBone(copy, pose);

        // Reads the slots from the snapshot while adding to the new store, so the loop never meets
        // the slots it has just made.
        for (const Slot& source : slots->slots) {
            if (source.boneId != original->id) continue;
            std::vector<std::string> slotNames;
            for (const Slot& s : newSlots.state().slots) slotNames.push_back(s.name);
            const int slot = newSlots.addSlot(copy, copyName(source.name, slotNames)).id;
            slotsCopied = true;
            newSlots.updateSlot(slot, SlotPatch{.color = source.color});
            for (const Attachment& a : slots->attachments) {
                if (a.slotId != source.id) continue;
                Attachment attachment = a;  // shares the image
                attachment.slotId = slot;
                newSlots.addAttachment(slot, std::move(attachment));
            }
            // Comes after the attachments are added, since it picks one of them by name.
            newSlots.setSlotAttachment(slot, source.attachmentName);
        }

        // The copy takes the original's keys in every clip, moved with it.
        const auto copyKeys = [&](KeyframeMap& map) {
            auto keys = map.find(original->id);
            if (keys == map.end() || !keys->second || keys->second->empty()) return false;
            // The keys get the same offset as the bone; otherwise the copy would jump back onto
            // the original as soon as a key was applied.
            BoneKeys moved = *keys->second;
            for (auto& [frame, key] : moved) {
                key.x += kDuplicateOffset;
                key.y += kDuplicateOffset;
            }
            map[copy] = std::make_shared<const BoneKeys>(std::move(moved));
            return true;
        };
        copyKeys(newAnimation.keyframes);
        for (Clip& clip : newAnimation.clips) {
            if (!clip.parked) continue;
            ClipContent content = *clip.parked;
            if (copyKeys(content.keyframes)) clip.parked = std::make_shared<const ClipContent>(std::move(content));
        }
    }
    doc.skeleton.replace(newSkeleton.state());
    if (slotsCopied) doc.slots.replace(newSlots.state());
    // Key blocks and parked contents compare by pointer, so this is cheap, and copying bones
    // without keys leaves the animation store alone.
    if (newAnimation.keyframes != animation->keyframes || newAnimation.clips != animation->clips)
        doc.animation.replace(std::move(newAnimation));
    return copies;
}

namespace {

// The bones of `roots` go with their branches (`gone`: every bone that goes), and all that hangs on
// them; each store publishes once.
void removeAll(Document& doc, const std::vector<BoneId>& roots, const std::vector<BoneId>& gone) {
    if (gone.empty()) return;
    const EditorState& ed = doc.editor.state();
    // Settled before any store changes, against the selection as it stands now.
    const bool selectionGoes = std::any_of(gone.begin(), gone.end(), [&](BoneId id) {
        return contains(ed.selectedBoneIds, id) || ed.selectedBoneId == id;
    });
    SkeletonStore after(doc.skeleton.state());
    for (BoneId id : roots) after.deleteBone(id);
    doc.skeleton.replace(after.state());
    doc.slots.deleteBoneSlots(gone);
    doc.animation.deleteBoneKeys(gone);
    // One removed bone among several selected is enough to clear the whole selection.
    if (selectionGoes) doc.editor.selectBone(std::nullopt);
}

}  // namespace

void removeBones(Document& doc, const std::vector<BoneId>& ids) {
    const auto& bones = doc.skeleton.state().bones;
    std::vector<BoneId> gone;
    // The ids may name a bone and also one of its descendants. With 2 under 1, the ids 1 and 2
    // both reach bone 2, which is listed once.
    std::unordered_set<BoneId> seen;
    for (BoneId id : ids) {
        for (BoneId b : branchOf(id, bones)) {
            if (seen.insert(b).second) gone.push_back(b);
        }
    }
    removeAll(doc, ids, gone);
}

void removeBoneKeepingChildren(Document& doc, BoneId id) {
    const Bone* bone = doc.skeleton.state().findBone(id);
    if (!bone) return;
    // The parent and the children's ids are copied out first, because moving a child changes the
    // skeleton that the bone pointer looks into.
    const std::optional<BoneId> parent = bone->parentId;
    std::vector<BoneId> children;
    for (const Bone& b : doc.skeleton.state().bones) {
        // Direct children only; deeper bones follow their own parents.
        if (b.parentId == id) children.push_back(b.id);
    }
    for (BoneId child : children) {
        // The setup pose the child keeps: the bones' own fields in setup mode; in animate mode, where
        // the bones show the current frame, the stored setup pose.
        const SkeletonState& sk = doc.skeleton.state();
        // Taken afresh for each child, as the move before it has already changed the skeleton.
        std::vector<Bone> setup = sk.bones;
        if (doc.editor.state().mode == "animate") {
            for (Bone& b : setup) {
                if (auto entry = sk.setupPose.find(b.id); entry != sk.setupPose.end()) b.setPose(entry->second);
            }
        }
        // Done while the bone still exists, because the child's present placement depends on it.
        // If the bone had no parent, the child becomes a root.
        placeUnderKeepingWorld(doc.skeleton, doc.animation, child, parent, setup);
    }
    // By now nothing hangs under the bone, so its branch is the bone alone and the same id serves
    // as both root and removed bone.
    removeAll(doc, {id}, {id});
}

void assignBonesToGroup(Document& doc, const std::vector<BoneId>& ids, std::optional<int> groupId) {
    SkeletonStore after(doc.skeleton.state());
    for (BoneId id : ids) after.assignBoneToGroup(id, groupId);
    doc.skeleton.replace(after.state());
}

// Numbered by how many groups there are: three groups give "Group 4".
std::string nextGroupName(const SkeletonState& skeleton) { return "Group " + std::to_string(skeleton.boneGroups.size() + 1); }

}  // namespace quorvant
