/*
 * Edits that touch several bones are worked out on scratch stores filled from the document's
 * current state, then handed back with replace. Duplication walks the originals in bone-list order
 * and keeps a map from original id to copy id, through which a copied child finds its copied
 * parent. New ids are chosen by looking at the skeleton, slot and animation stores, because each
 * of them can name a bone. Undo is left to the caller, who has to capture the state before
 * calling.
 */
#include "core/BoneEditing.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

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

BoneId firstFreeBoneId(const Document& doc) {
    // Starting at -1 makes an empty document answer 0, or the id counter when that is higher. The
    // wide type lets highest + 1 be formed without overflow even when an id sits at the top of its
    // range.
    long long highest = -1;
    const auto note = [&](BoneId id) { highest = std::max<long long>(highest, id); };
    const SkeletonState& sk = doc.skeleton.state();
    for (const Bone& b : sk.bones) note(b.id);
    for (const auto& [id, entry] : sk.setupPose) note(id);
    for (const Slot& s : doc.slots.state().slots) note(s.boneId);
    for (const auto& [id, keys] : doc.animation.state().keyframes) note(id);
    for (const Clip& clip : doc.animation.state().clips) {
        // A clip with nothing parked has no keys of its own to look at; the active clip's keys are
        // in the live map read just above.
        if (!clip.parked) continue;
        for (const auto& [id, keys] : clip.parked->keyframes) note(id);
    }
    // With a highest named id of 7 and a counter of 5 this gives 8; with 3 and 9 it gives 9.
    const long long next = std::max<long long>(highest + 1, sk.boneIdCounter);
    return static_cast<BoneId>(std::min<long long>(next, std::numeric_limits<BoneId>::max()));
}

Bone addNewBone(Document& doc, const Bone& fields) { return doc.skeleton.addBone(fields, firstFreeBoneId(doc)); }

std::string freeName(const std::string& name, const std::vector<std::string>& taken) {
    const auto free = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) == taken.end();
    };
    if (free(name)) return name;
    // Numbering starts at 2 because the plain name counts as the first. With "arm" and "arm_2"
    // taken, "arm" becomes "arm_3". The loop ends because a finite list cannot hold every
    // candidate.
    for (int n = 2;; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (free(candidate)) return candidate;
    }
}

// The suffix is added to whatever name comes in, so "arm" gives "arm_copy", then "arm_copy_2",
// while copying "arm_copy" itself gives "arm_copy_copy".
std::string copyName(const std::string& name, const std::vector<std::string>& taken) {
    return freeName(name + "_copy", taken);
}

std::vector<BoneId> duplicateBones(Document& doc, const std::vector<BoneId>& ids) {
    // Everything is read from the states as they were before the first copy, and the copies are made
    // in stores of their own: the document's stores then publish once each, not once per copy.
    const auto skeleton = doc.skeleton.shared();
    const auto slots = doc.slots.shared();
    const auto animation = doc.animation.shared();
    // These pointers lead into the shared skeleton state taken above, so that handle must stay
    // alive until the loop over them is done.
    std::vector<const Bone*> originals;
    for (const Bone& b : skeleton->bones) {
        // Walking the bones and not the ids means that an id listed twice yields one copy and an
        // id without a bone yields none.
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
        // Later copies in the same call must see this name too: two bones both called "arm" become
        // "arm_copy" and "arm_copy_2".
        names.push_back(fields.name);
        fields.x = original->x + kDuplicateOffset;
        fields.y = original->y + kDuplicateOffset;
        fields.length = original->length;
        fields.rotation = original->rotation;
        fields.scaleX = original->scaleX;
        fields.scaleY = original->scaleY;
        fields.skinId = original->skinId;
        if (original->parentId && contains(ids, *original->parentId)) {
            // The map holds only bones copied so far, so a child that stands before its parent in
            // the list finds no entry here.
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
        if (auto entry = skeleton->setupPose.find(original->id); entry != skeleton->setupPose.end()) {
            pose = SetupPosePatch{entry->second.x + kDuplicateOffset, entry->second.y + kDuplicateOffset,
                                  entry->second.rotation, entry->second.scaleX, entry->second.scaleY};
        } else {
            // Without a setup-pose entry the copy's own fields serve. They already carry the
            // offset, so it is not added again.
            pose = SetupPosePatch{fields.x, fields.y, fields.rotation, fields.scaleX, fields.scaleY};
        }
        newSkeleton.updateSetupPoseBone(copy, pose);

        for (const Slot& source : slots->slots) {
            if (source.boneId != original->id) continue;
            // Collected afresh for each slot, so that names given to slots copied a moment ago
            // count as taken.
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
            // Done after the attachments are in, so that the name can refer to one the new slot
            // already holds.
            newSlots.setSlotAttachment(slot, source.attachmentName);
        }

        // The copy takes the original's keys in every clip, moved with it.
        const auto copyKeys = [&](KeyframeMap& map) {
            auto keys = map.find(original->id);
            if (keys == map.end() || !keys->second || keys->second->empty()) return false;
            // The key block is shared and const, so the shift is made on a copy and the original
            // bone keeps its keys where they are.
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
            // The parked pointer is swapped only when keys were added. Other clips keep the
            // pointer they had, and other holders of the old content see no change.
            if (copyKeys(content.keyframes)) clip.parked = std::make_shared<const ClipContent>(std::move(content));
        }
    }
    doc.skeleton.replace(newSkeleton.state());
    if (slotsCopied) doc.slots.replace(newSlots.state());
    // Bones without keys leave both members equal, and then the animation store is not replaced at
    // all.
    if (newAnimation.keyframes != animation->keyframes || newAnimation.clips != animation->clips)
        doc.animation.replace(std::move(newAnimation));
    return copies;
}

void removeBones(Document& doc, const std::vector<BoneId>& ids) {
    const SkeletonState& sk = doc.skeleton.state();
    std::vector<BoneId> kept;
    for (BoneId id : ids) {
        const Bone* bone = sk.findBone(id);
        if (!bone) continue;
        // With ids 1, 2 and 3, where 2 is a child of 1, only 1 and 3 are removed by name.
        if (bone->parentId && contains(ids, *bone->parentId)) continue;  // goes with its parent
        kept.push_back(id);
    }
    const auto& selected = doc.editor.state().selectedBoneIds;
    // Tested against the ids as given, not the kept ones, so a selected child that goes with its
    // parent, or a selected id whose bone is already gone, also clears the selection.
    const bool wasSelected = std::any_of(ids.begin(), ids.end(), [&](BoneId id) { return contains(selected, id); });
    if (!kept.empty()) {
        // One removal each, in a store of its own: the document's skeleton publishes once.
        SkeletonStore after(sk);
        for (BoneId id : kept) after.deleteBone(id);
        doc.skeleton.replace(after.state());
    }
    if (wasSelected) doc.editor.selectBone(std::nullopt);
}

void assignBonesToGroup(Document& doc, const std::vector<BoneId>& ids, std::optional<int> groupId) {
    SkeletonStore after(doc.skeleton.state());
    // The order of ids matters: each bone goes to the group's end, so 5 then 2 leaves 2 last.
    for (BoneId id : ids) after.assignBoneToGroup(id, groupId);
    doc.skeleton.replace(after.state());
}

std::string nextGroupName(const SkeletonState& skeleton) {
    return "Group " + std::to_string(skeleton.boneGroups.size() + 1);
}

}  // namespace quorvant
