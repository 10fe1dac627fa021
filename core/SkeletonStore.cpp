/*
 * Changes the skeleton by whole-state replacement: an operation reads the current state, then
 * set() copies it, runs the lambda on the copy and publishes the result to listeners. Lookups that
 * come before set() see the published state, so what they find is carried into the lambda as an
 * index, id or value. Several operations return early on an unknown id or index, which spares
 * listeners a change that changes nothing. Bones are tied to groups, setup pose and IK roots by id
 * alone, so removing bones has to clean up each of these.
 */
#include "core/SkeletonStore.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/Geometry.h"

namespace quorvant {

// The pointer leads into this state's own vector, so it is good only while this state object lives
// and its bones are not added, removed or moved.
const Bone* SkeletonState::findBone(BoneId id) const {
    auto it = std::find_if(bones.begin(), bones.end(), [id](const Bone& b) { return b.id == id; });
    return it == bones.end() ? nullptr : &*it;
}

Bone SkeletonStore::addBone(Bone fields, BoneId lowestId) {
    // With the counter at 3 and lowestId 7 the bone gets id 7 and the counter moves to 8, so the
    // skipped ids 3 to 6 are not handed out later.
    fields.id = std::max(state().boneIdCounter, lowestId);
    fields._wx = fields.x;
    fields._wy = fields.y;
    fields._wrot = fields.rotation;
    set([&](SkeletonState& s) {
        s.bones.push_back(fields);
        // The counter stays at the largest id instead of overflowing.
        s.boneIdCounter = fields.id < std::numeric_limits<BoneId>::max() ? fields.id + 1 : fields.id;
    });
    return fields;
}

void SkeletonStore::updateBone(BoneId id, const BonePatch& patch) {
    const auto& bones = state().bones;
    auto it = std::find_if(bones.begin(), bones.end(), [id](const Bone& b) { return b.id == id; });
    if (it == bones.end()) return;
    // The iterator belongs to the published state; only its position is valid in the copy that
    // set() changes.
    const auto index = static_cast<std::size_t>(it - bones.begin());
    set([&](SkeletonState& s) { patch.applyTo(s.bones[index]); });
}

void SkeletonStore::deleteBone(BoneId id) {
    // The branch is collected before anything is erased, while the parent bones are still in the
    // list.
    const std::vector<BoneId> branch = branchOf(id, state().bones);
    if (branch.empty()) return;
    const std::unordered_set<BoneId> gone(branch.begin(), branch.end());
    const auto isGone = [&](BoneId b) { return gone.contains(b); };
    set([&](SkeletonState& s) {
        std::erase_if(s.bones, [&](const Bone& b) { return isGone(b.id); });
        for (auto& group : s.boneGroups) std::erase_if(group.boneIds, isGone);
        // Runs after the memberships are removed, so it sees groups this deletion has just
        // emptied. Named groups stay even when empty.
        std::erase_if(s.boneGroups, [](const BoneGroup& g) { return g.boneIds.empty() && g.name.empty(); });
        std::erase_if(s.ikChainRootIds, isGone);
        for (BoneId b : branch) s.setupPose.erase(b);
    });
}

// `to` is the bone's index in the finished list: moving 0 to 2 in A, B, C, D gives B, C, A, D.
// After the erase n - 1 bones remain, so the largest `to` inserts at the end.
void SkeletonStore::reorderBones(std::size_t from, std::size_t to) {
    const std::size_t n = state().bones.size();
    if (from >= n || to >= n) return;
    set([&](SkeletonState& s) {
        Bone moved = std::move(s.bones[from]);
        s.bones.erase(s.bones.begin() + static_cast<std::ptrdiff_t>(from));
        s.bones.insert(s.bones.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    });
}

BoneGroup SkeletonStore::addBoneGroup(const std::string& name) {
    BoneGroup group{state().boneGroupIdCounter, name, {}, {}};
    set([&](SkeletonState& s) {
        s.boneGroups.push_back(group);
        s.boneGroupIdCounter += 1;
    });
    return group;
}

void SkeletonStore::deleteBoneGroup(int groupId) {
    const auto& groups = state().boneGroups;
    if (std::none_of(groups.begin(), groups.end(), [&](const BoneGroup& g) { return g.id == groupId; })) return;
    set([&](SkeletonState& s) { std::erase_if(s.boneGroups, [&](const BoneGroup& g) { return g.id == groupId; }); });
}

void SkeletonStore::renameBoneGroup(int groupId, const std::string& name) {
    const auto& groups = state().boneGroups;
    if (std::none_of(groups.begin(), groups.end(), [&](const BoneGroup& g) { return g.id == groupId; })) return;
    set([&](SkeletonState& s) {
        for (auto& g : s.boneGroups) {
            if (g.id == groupId) g.name = name;
        }
    });
}

// The bone leaves its present groups first, so it ends in at most one; with no groupId, or one
// that matches no group, it ends ungrouped. Assigning it to the group it is in moves it to the end
// of that group.
void SkeletonStore::assignBoneToGroup(BoneId boneId, std::optional<int> groupId) {
    set([&](SkeletonState& s) {
        bool placed = false;
        for (auto& g : s.boneGroups) {
            std::erase(g.boneIds, boneId);
            if (!placed && groupId && g.id == *groupId) {
                g.boneIds.push_back(boneId);
                placed = true;
            }
        }
    });
}

void SkeletonStore::addSkin(const std::string& name, const std::string& color) {
    set([&](SkeletonState& s) {
        // The counter starts at 1 because the default skin already holds id 0.
        s.skins.push_back(Skin{s.skinIdCounter, name, color, {}});
        s.skinIdCounter += 1;
    });
}

void SkeletonStore::setActiveSkin(int skinId) {
    set([&](SkeletonState& s) { s.activeSkinId = skinId; });
}

void SkeletonStore::toggleIkChain(BoneId id) {
    set([&](SkeletonState& s) {
        auto it = std::find(s.ikChainRootIds.begin(), s.ikChainRootIds.end(), id);
        if (it != s.ikChainRootIds.end()) s.ikChainRootIds.erase(it);
        else s.ikChainRootIds.push_back(id);
    });
}

// Returns a copy, which stays usable after a later change replaces the state.
std::optional<Bone> SkeletonStore::getBoneById(BoneId id) const {
    const Bone* bone = state().findBone(id);
    if (!bone) return std::nullopt;
    return *bone;
}

void SkeletonStore::updateSetupPoseBone(BoneId id, const SetupPosePatch& patch) {
    // Each field comes from the first source that has it: the patch, the existing entry, the bone,
    // then the neutral defaults.
    const SkeletonState& current = state();
    SetupPoseEntry entry;
    const auto existing = current.setupPose.find(id);
    if (existing != current.setupPose.end()) entry = existing->second;
    else if (const Bone* bone = current.findBone(id)) static_cast<PoseFields&>(entry) = bone->pose();
    // Presence is tested, not the value, so a patched 0 counts. Patching only rotation to 30 for a
    // bone at x 10 without an entry stores x 10 and rotation 30.
    if (patch.x) entry.x = *patch.x;
    if (patch.y) entry.y = *patch.y;
    if (patch.rotation) entry.rotation = *patch.rotation;
    if (patch.scaleX) entry.scaleX = *patch.scaleX;
    if (patch.scaleY) entry.scaleY = *patch.scaleY;
    set([&](SkeletonState& s) { s.setupPose[id] = entry; });
}

void SkeletonStore::saveSetupPose() {
    set([](SkeletonState& s) {
        // Starting from an empty pose drops entries whose bone no longer exists.
        SetupPose pose;
        for (const Bone& b : s.bones) {
            SetupPoseEntry entry;
            static_cast<PoseFields&>(entry) = b.pose();
            pose[b.id] = entry;
        }
        s.setupPose = std::move(pose);
    });
}

void SkeletonStore::restoreSetupPose() {
    set([](SkeletonState& s) {
        for (Bone& b : s.bones) {
            auto it = s.setupPose.find(b.id);
            // Bones without an entry, such as those added since the last save, keep their current
            // pose.
            if (it != s.setupPose.end()) b.setPose(it->second);
        }
    });
}

}  // namespace quorvant
