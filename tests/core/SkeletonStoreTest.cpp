/*
 * Drives the store that holds bones, groups, skins, IK chain roots and the setup pose, and reads
 * the results back from its published state. Ids come from counters in that state, one each for
 * bones, groups and skins. Deleting a bone has to clean up whatever refers to it, while a call
 * naming a missing id leaves the state as it was. The setup pose is kept apart from the bones and
 * reaches them only through a restore.
 */
#include <gtest/gtest.h>

#include "Helpers.h"
#include "core/SkeletonStore.h"

namespace quorvant {
namespace {

using test::boneFields;

TEST(SkeletonStore, FreshStoreHasDefaultSkinAndCounters) {
    SkeletonStore store;
    const auto& s = store.state();
    EXPECT_TRUE(s.bones.empty());
    ASSERT_EQ(s.skins.size(), 1u);
    EXPECT_EQ(s.skins[0].id, 0);
    EXPECT_EQ(s.skins[0].name, "default");
    EXPECT_EQ(s.skins[0].color, "#7c3aed");
    EXPECT_EQ(s.activeSkinId, 0);
    EXPECT_EQ(s.boneIdCounter, 0);
    EXPECT_EQ(s.boneGroupIdCounter, 0);
    // The default skin already holds id 0, so the skin counter starts at 1 while the other two
    // start at 0.
    EXPECT_EQ(s.skinIdCounter, 1);
}

TEST(SkeletonStore, IdsComeFromTheCounterAndAreNotReused) {
    SkeletonStore store;
    EXPECT_EQ(store.addBone(boneFields(std::nullopt, 0, 0)).id, 0);
    EXPECT_EQ(store.addBone(boneFields(std::nullopt, 0, 0)).id, 1);
    // Deleting the newest bone is the telling case: an id taken from the list size or the highest
    // id in use would hand out 1 again. The counter goes on to 2.
    store.deleteBone(1);
    EXPECT_EQ(store.addBone(boneFields(std::nullopt, 0, 0)).id, 2);
}

TEST(SkeletonStore, AddBoneOverwritesCallerIdAndWorldFields) {
    SkeletonStore store;
    Bone fields = boneFields(std::nullopt, 10, 20, 30);
    fields.id = 99;
    fields._wx = 500;
    fields._wy = 600;
    fields._wrot = 700;
    // A new root's world values are its local ones, so the stale 500, 600 and 700 must not
    // survive, nor the id 99.
    const Bone added = store.addBone(fields);
    EXPECT_EQ(added.id, 0);
    EXPECT_EQ(added._wx, 10);
    EXPECT_EQ(added._wy, 20);
    EXPECT_EQ(added._wrot, 30);
    EXPECT_EQ(store.state().bones[0]._wx, 10);
}

TEST(SkeletonStore, DeleteRemovesTheWholeBranchAndCleansGroupsIkAndSetupPose) {
    SkeletonStore store;
    const BoneId root = store.addBone(boneFields(std::nullopt, 0, 0)).id;
    const BoneId child = store.addBone(boneFields(root, 10, 0)).id;
    const BoneId grandchild = store.addBone(boneFields(child, 10, 0)).id;
    const BoneId other = store.addBone(boneFields(std::nullopt, 0, 0)).id;
    // One group has a name and the other doesn't, because that decides below whether a group
    // outlives its last bone.
    const int named = store.addBoneGroup("arms").id;
    const int unnamed = store.addBoneGroup("").id;
    store.assignBoneToGroup(grandchild, named);
    store.assignBoneToGroup(other, unnamed);
    store.toggleIkChain(root);
    store.toggleIkChain(child);
    store.toggleIkChain(other);
    // Saving before the delete gives all four bones an entry, so the single entry left afterwards
    // shows that the other three were removed.
    store.saveSetupPose();

    store.deleteBone(root);
    // The ids are collected afresh on each call, so the check sees the state as it is after the
    // delete.
    auto ids = [&] {
        std::vector<BoneId> out;
        for (const Bone& b : store.state().bones) out.push_back(b.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<BoneId>{other})) << "the grandchild goes too: no bone is left naming a missing parent";
    // Both groups remain at this point, as the unnamed one still contains the other root.
    ASSERT_EQ(store.state().boneGroups.size(), 2u);
    EXPECT_TRUE(store.state().boneGroups[0].boneIds.empty());  // named group stays, empty
    EXPECT_EQ(store.state().ikChainRootIds, (std::vector<BoneId>{other}));
    EXPECT_EQ(store.state().setupPose.size(), 1u);
    EXPECT_TRUE(store.state().setupPose.contains(other));

    store.deleteBone(other);
    ASSERT_EQ(store.state().boneGroups.size(), 1u);  // the empty unnamed group is dropped
    EXPECT_EQ(store.state().boneGroups[0].id, named);

    // Holding the shared state and comparing it afterwards shows whether a new state was
    // published, even one with equal contents.
    const auto unchanged = store.shared();
    store.deleteBone(42);
    EXPECT_EQ(store.shared(), unchanged) << "an id that names nothing publishes nothing";
}

TEST(SkeletonStore, AssignToGroupMovesAndUngroups) {
    SkeletonStore store;
    const int g1 = store.addBoneGroup("a").id;
    const int g2 = store.addBoneGroup("b").id;
    // The store has no bones here: group membership is handled by id alone and doesn't require the
    // bone to exist.
    store.assignBoneToGroup(1, g1);
    store.assignBoneToGroup(2, g1);
    store.assignBoneToGroup(1, g1);  // to the end of its own group
    EXPECT_EQ(store.state().boneGroups[0].boneIds, (std::vector<BoneId>{2, 1}));
    // A bone belongs to one group at a time, so joining g2 takes it out of g1.
    store.assignBoneToGroup(2, g2);
    EXPECT_EQ(store.state().boneGroups[0].boneIds, (std::vector<BoneId>{1}));
    EXPECT_EQ(store.state().boneGroups[1].boneIds, (std::vector<BoneId>{2}));
    store.assignBoneToGroup(2, std::nullopt);
    store.assignBoneToGroup(1, 42);  // no such group: ungrouped
    EXPECT_TRUE(store.state().boneGroups[0].boneIds.empty());
    EXPECT_TRUE(store.state().boneGroups[1].boneIds.empty());
}

TEST(SkeletonStore, MissingIdsChangeNothingAndPublishNothing) {
    SkeletonStore store;
    store.addBone(boneFields(std::nullopt, 0, 0));
    int published = 0;
    // The counter rises with each published state, so it also catches a call that publishes an
    // unchanged one.
    auto sub = store.subscribe([&](const SkeletonState&, const SkeletonState&) { ++published; });
    store.updateBone(7, BonePatch{.x = 5.0});
    store.renameBoneGroup(3, "x");
    store.deleteBoneGroup(3);
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(store.getBoneById(7).has_value());
}

TEST(SkeletonStore, ToggleIkChainTwiceRestores) {
    SkeletonStore store;
    store.toggleIkChain(4);
    store.toggleIkChain(2);
    // The second toggle of 4 removes it and leaves 2, which was added in between, in place.
    store.toggleIkChain(4);
    EXPECT_EQ(store.state().ikChainRootIds, (std::vector<BoneId>{2}));
}

TEST(SkeletonStore, ReorderMovesOneBone) {
    SkeletonStore store;
    for (int i = 0; i < 4; ++i) store.addBone(boneFields(std::nullopt, 0, 0));
    // The target is the index in the finished list: taking bone 0 out leaves 1, 2, 3, and
    // inserting at 2 gives 1, 2, 0, 3.
    store.reorderBones(0, 2);
    std::vector<BoneId> ids;
    for (const Bone& b : store.state().bones) ids.push_back(b.id);
    EXPECT_EQ(ids, (std::vector<BoneId>{1, 2, 0, 3}));
}

TEST(SkeletonStore, UpdateSetupPoseBoneTakesEachFieldFromFirstSource) {
    SkeletonStore store;
    const BoneId id = store.addBone(boneFields(std::nullopt, 3, 4, 10, 2, 5)).id;
    // No entry exists yet, so only the rotation comes from the patch and the other fields are
    // taken from the bone.
    store.updateSetupPoseBone(id, SetupPosePatch{.rotation = 45.0});
    SetupPoseEntry e = store.state().setupPose.at(id);
    EXPECT_EQ(static_cast<PoseFields>(e), (PoseFields{3, 4, 45, 2, 5}));

    store.updateBone(id, BonePatch{.x = 100.0});
    // The bone's x is now 100, but the entry already holds 3 and keeps it; otherwise editing one
    // setup field would pull in the bone's current pose.
    store.updateSetupPoseBone(id, SetupPosePatch{.y = 9.0});  // existing entry wins over the bone
    e = store.state().setupPose.at(id);
    EXPECT_EQ(static_cast<PoseFields>(e), (PoseFields{3, 9, 45, 2, 5}));

    store.updateSetupPoseBone(77, SetupPosePatch{.x = 1.0});  // no bone: defaults
    e = store.state().setupPose.at(77);
    EXPECT_EQ(static_cast<PoseFields>(e), (PoseFields{1, 0, 0, 1, 1}));
}

TEST(SkeletonStore, SaveAndRestoreSetupPose) {
    SkeletonStore store;
    const BoneId a = store.addBone(boneFields(std::nullopt, 1, 2, 3)).id;
    store.saveSetupPose();
    // Restoring straight after saving must change nothing, which shows that each field returns to
    // its own place.
    store.restoreSetupPose();
    EXPECT_EQ(store.state().bones[0].pose(), (PoseFields{1, 2, 3, 1, 1}));

    store.updateBone(a, BonePatch{.x = 50.0});
    // This bone is added after the save and so has no entry, which is why its later y of 80
    // survives the restore while the first bone's x goes from 50 back to 1.
    const BoneId later = store.addBone(boneFields(std::nullopt, 7, 8, 9)).id;
    store.updateBone(later, BonePatch{.y = 80.0});
    store.restoreSetupPose();
    EXPECT_EQ(store.state().bones[0].x, 1);
    EXPECT_EQ(store.state().bones[1].pose(), (PoseFields{7, 80, 9, 1, 1}));  // no entry: unchanged
}

TEST(SkeletonStore, SaveSetupPoseDropsEntriesOfRemovedBones) {
    SkeletonStore store;
    // An entry can be made for an id without a bone. Saving rebuilds the setup pose from the bones
    // present, so 12 disappears and the new bone's 0 appears.
    store.updateSetupPoseBone(12, SetupPosePatch{.x = 1.0});
    store.addBone(boneFields(std::nullopt, 0, 0));
    store.saveSetupPose();
    EXPECT_FALSE(store.state().setupPose.contains(12));
    EXPECT_TRUE(store.state().setupPose.contains(0));
}

TEST(SkeletonStore, SkinsAndGroupsUseTheirCounters) {
    SkeletonStore store;
    store.addSkin("red", "#ff0000");
    store.setActiveSkin(1);
    EXPECT_EQ(store.state().skins.back().id, 1);
    EXPECT_EQ(store.state().skinIdCounter, 2);
    EXPECT_EQ(store.state().activeSkinId, 1);
    // Groups count separately from skins: the skin added above took id 1, yet the first group
    // still gets 0.
    EXPECT_EQ(store.addBoneGroup("g").id, 0);
    EXPECT_EQ(store.addBoneGroup("h").id, 1);
    store.renameBoneGroup(1, "legs");
    // Renaming and deleting go by id, not position, so removing group 0 leaves the renamed group 1
    // as the sole entry.
    store.deleteBoneGroup(0);
    ASSERT_EQ(store.state().boneGroups.size(), 1u);
    EXPECT_EQ(store.state().boneGroups[0].name, "legs");
}

}  // namespace
}  // namespace quorvant
