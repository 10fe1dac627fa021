/*
 * Copies poses out of a small document, matches them against a skeleton and writes them back,
 * checking each stage. A fixture gives every test two bones, the arm parented to the hip, with ids
 * handed out by the store. The document generation saved with a copy decides whether matching goes
 * by id or by name, and the editor mode decides whether writing touches keys or bones.
 */
#include <gtest/gtest.h>

#include "Helpers.h"
#include "core/PoseClipboard.h"

namespace quorvant {
namespace {

using test::boneFields;
using test::keyAt;
using test::pose;

class PoseClipboardTest : public ::testing::Test {
protected:
    Document doc;
    BoneId hip = 0, arm = 0;
    // The hip goes in first because the arm's fields need the id the store gave it.
    void SetUp() override {
        Bone h = boneFields(std::nullopt, 10, 20, 30);
        h.name = "hip";
        hip = doc.skeleton.addBone(h).id;
        Bone a = boneFields(hip, 50, 0, 45);
        a.name = "arm";
        arm = doc.skeleton.addBone(a).id;
    }
};

TEST_F(PoseClipboardTest, CopiesTheShownPoseOfTheSelectionOrOfEveryBone) {
    // With nothing selected, the targets are all bones in list order.
    EXPECT_EQ(poseTargets(doc), (std::vector<BoneId>{hip, arm}));
    doc.editor.selectBone(arm);
    EXPECT_EQ(poseTargets(doc), (std::vector<BoneId>{arm}));
    doc.editor.setMode("animate");
    keyAt(doc, arm, 0, pose(1, 2, 3));
    keyAt(doc, arm, 10, pose(11, 12, 13));
    doc.animation.setFrame(5);
    doc.animation.applyKeyframes();
    // Id 99 names no bone and is skipped, so one entry comes back; the 7 is stored as the copy's
    // generation.
    const PoseClipboard copied = copyPose(doc, {arm, 99}, 7);
    ASSERT_EQ(copied.bones.size(), 1u);
    EXPECT_EQ(copied.bones[0].name, "arm");
    EXPECT_EQ(copied.bones[0].pose, (PoseFields{6, 7, 8, 1, 1}));  // halfway between the keys
    EXPECT_EQ(copied.frame, 5);
    EXPECT_EQ(copied.documentGeneration, 7);
}

TEST_F(PoseClipboardTest, MatchesByIdInItsDocumentAndByNameInAnother) {
    const PoseClipboard copied = copyPose(doc, {hip, arm}, 1);
    // Renamed in the same document: still matched by id.
    doc.skeleton.updateBone(arm, BonePatch{.name = std::string("upper_arm")});
    PoseMatch same = matchPose(copied, doc.skeleton.state(), 1);
    EXPECT_EQ(same.poses.size(), 2u);
    EXPECT_TRUE(same.missing.empty());
    // Another document: by name, so the renamed bone is missing.
    PoseMatch other = matchPose(copied, doc.skeleton.state(), 2);
    // Generation 2 differs from the copy's 1, so ids are ignored: "hip" is found, while "arm" now
    // belongs to no bone.
    ASSERT_EQ(other.poses.size(), 1u);
    EXPECT_EQ(other.poses[0].first, hip);
    EXPECT_EQ(other.missing, (std::vector<std::string>{"arm"}));
    // A bone deleted since the copy is missing too.
    doc.skeleton.deleteBone(arm);
    same = matchPose(copied, doc.skeleton.state(), 1);
    EXPECT_EQ(same.missing, (std::vector<std::string>{"arm"}));
}

TEST_F(PoseClipboardTest, WritesKeysKeepingTheirEasingInAnimateModeAndTheBonesInSetupMode) {
    const PoseFields raised{1, 2, 90, 2, 2};
    writePoses(doc, {{arm, raised}});
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->pose(), raised);
    // Setup mode changes the bone itself and creates no key.
    EXPECT_EQ(doc.animation.state().keysOf(arm), nullptr);

    doc.editor.setMode("animate");
    keyAt(doc, arm, 10, pose(0, 0, 0, 1, 1, "easeIn"));
    const PoseFields lowered{3, 4, -90, 1, 1};
    writePoses(doc, {{arm, lowered}, {hip, lowered}});
    const BoneKeys& keys = *doc.animation.state().keysOf(arm);
    // The cast limits the comparison to the pose fields, as the key also carries its easing.
    EXPECT_EQ(static_cast<const PoseFields&>(keys.at(10)), lowered);
    EXPECT_EQ(keys.at(10).easing, "easeIn");
    EXPECT_EQ(doc.animation.state().keysOf(hip)->at(10).easing, "linear");
    EXPECT_EQ(doc.skeleton.state().findBone(hip)->pose(), lowered);  // posed from the keys at once
}

TEST_F(PoseClipboardTest, SelectAllSelectsEveryBoneInOrder) {
    selectAllBones(doc);
    EXPECT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{hip, arm}));
    // The primary selection ends on the last bone of the list.
    EXPECT_EQ(doc.editor.state().selectedBoneId, arm);
}

}  // namespace
}  // namespace quorvant
