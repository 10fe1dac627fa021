// The skeleton of the open project: bones in list order, groups, skins, the setup pose, IK chain
// roots and the id counters, with the operations every editor part changes them through.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Records.h"
#include "core/Store.h"

namespace quorvant {

inline constexpr const char* kDefaultSkinName = "default";
inline constexpr const char* kDefaultSkinColor = "#7c3aed";

struct SkeletonState {
    std::vector<Bone> bones;
    std::vector<BoneGroup> boneGroups;
    SetupPose setupPose;
    std::vector<Skin> skins{Skin{0, kDefaultSkinName, kDefaultSkinColor, {}}};
    int activeSkinId = 0;
    std::vector<BoneId> ikChainRootIds;
    int boneIdCounter = 0;
    int boneGroupIdCounter = 0;
    int skinIdCounter = 1;

    const Bone* findBone(BoneId id) const;
};

class SkeletonStore : public Store<SkeletonState> {
public:
    using Store::Store;

    // Appends a bone with the next id (never below `lowestId`); the caller's id and world fields are
    // replaced.
    Bone addBone(Bone fields, BoneId lowestId = 0);
    void updateBone(BoneId id, const BonePatch& patch);
    // Removes the bone and every bone below it, with their setup-pose entries, group memberships (a
    // group left empty and unnamed goes too) and IK chain roots.
    void deleteBone(BoneId id);
    void reorderBones(std::size_t from, std::size_t to);

    BoneGroup addBoneGroup(const std::string& name);
    void deleteBoneGroup(int groupId);
    void renameBoneGroup(int groupId, const std::string& name);
    void assignBoneToGroup(BoneId boneId, std::optional<int> groupId);

    void addSkin(const std::string& name, const std::string& color);
    void setActiveSkin(int skinId);
    void toggleIkChain(BoneId id);

    std::optional<Bone> getBoneById(BoneId id) const;

    void updateSetupPoseBone(BoneId id, const SetupPosePatch& patch);
    void saveSetupPose();
    void restoreSetupPose();
};

}  // namespace quorvant
