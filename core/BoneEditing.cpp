#include "core/BoneEditing.h"

#include <algorithm>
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

std::string freeName(const std::string& name, const std::vector<std::string>& taken) {
    const auto free = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) == taken.end();
    };
    if (free(name)) return name;
    for (int n = 2;; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (free(candidate)) return candidate;
    }
}

std::string copyName(const std::string& name, const std::vector<std::string>& taken) {
    return freeName(name + "_copy", taken);
}

std::vector<BoneId> duplicateBones(Document& doc, const std::vector<BoneId>& ids) {
    // Everything is read from the states as they were before the first copy.
    const auto skeleton = doc.skeleton.shared();
    const auto slots = doc.slots.shared();
    const auto animation = doc.animation.shared();
    std::vector<const Bone*> originals;
    for (const Bone& b : skeleton->bones) {
        if (contains(ids, b.id)) originals.push_back(&b);
    }
    std::vector<BoneId> copies;
    if (originals.empty()) return copies;

    std::vector<std::string> names;
    for (const Bone& b : skeleton->bones) names.push_back(b.name);
    std::map<BoneId, BoneId> copyOf;
    for (const Bone* original : originals) {
        Bone fields;
        fields.name = copyName(original->name, names);
        names.push_back(fields.name);
        fields.x = original->x + kDuplicateOffset;
        fields.y = original->y + kDuplicateOffset;
        fields.length = original->length;
        fields.rotation = original->rotation;
        fields.scaleX = original->scaleX;
        fields.scaleY = original->scaleY;
        fields.skinId = original->skinId;
        if (original->parentId && contains(ids, *original->parentId)) {
            auto copiedParent = copyOf.find(*original->parentId);
            if (copiedParent != copyOf.end()) fields.parentId = copiedParent->second;  // else: no parent
        } else {
            fields.parentId = original->parentId;
        }
        const BoneId copy = doc.skeleton.addBone(fields).id;
        copyOf[original->id] = copy;
        copies.push_back(copy);

        if (const auto group = groupOf(*skeleton, original->id)) doc.skeleton.assignBoneToGroup(copy, *group);

        SetupPosePatch pose;
        if (auto entry = skeleton->setupPose.find(original->id); entry != skeleton->setupPose.end()) {
            pose = SetupPosePatch{entry->second.x + kDuplicateOffset, entry->second.y + kDuplicateOffset,
                                  entry->second.rotation, entry->second.scaleX, entry->second.scaleY};
        } else {
            pose = SetupPosePatch{fields.x, fields.y, fields.rotation, fields.scaleX, fields.scaleY};
        }
        doc.skeleton.updateSetupPoseBone(copy, pose);

        for (const Slot& source : slots->slots) {
            if (source.boneId != original->id) continue;
            std::vector<std::string> slotNames;
            for (const Slot& s : doc.slots.state().slots) slotNames.push_back(s.name);
            const int slot = doc.slots.addSlot(copy, copyName(source.name, slotNames)).id;
            doc.slots.updateSlot(slot, SlotPatch{.color = source.color});
            for (const Attachment& a : slots->attachments) {
                if (a.slotId != source.id) continue;
                Attachment attachment = a;  // shares the image
                attachment.slotId = slot;
                doc.slots.addAttachment(slot, std::move(attachment));
            }
            doc.slots.setSlotAttachment(slot, source.attachmentName);
        }

        if (const BoneKeys* keys = animation->keysOf(original->id); keys && !keys->empty()) {
            BoneKeys moved = *keys;
            for (auto& [frame, key] : moved) {
                key.x += kDuplicateOffset;
                key.y += kDuplicateOffset;
            }
            doc.animation.set([&](AnimationState& s) { s.keyframes[copy] = std::make_shared<const BoneKeys>(std::move(moved)); });
        }
    }
    return copies;
}

void removeBones(Document& doc, const std::vector<BoneId>& ids) {
    const SkeletonState& sk = doc.skeleton.state();
    std::vector<BoneId> kept;
    for (BoneId id : ids) {
        const Bone* bone = sk.findBone(id);
        if (bone && bone->parentId && contains(ids, *bone->parentId)) continue;  // goes with its parent
        kept.push_back(id);
    }
    const auto& selected = doc.editor.state().selectedBoneIds;
    const bool wasSelected = std::any_of(ids.begin(), ids.end(), [&](BoneId id) { return contains(selected, id); });
    for (BoneId id : kept) doc.skeleton.deleteBone(id);
    if (wasSelected) doc.editor.selectBone(std::nullopt);
}

std::string nextGroupName(const SkeletonState& skeleton) {
    return "Group " + std::to_string(skeleton.boneGroups.size() + 1);
}

}  // namespace quorvant
