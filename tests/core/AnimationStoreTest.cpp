/*
 * Checks the key and audio edits behind doc.animation: a test edits a fresh Document, then reads
 * the state back or counts the changes a subscriber hears. Keys are stored per bone and then per
 * frame. Several tests use bone ids such as 1 and 2 without adding any bone, which those edits
 * accept. The pose tests do add bones, because applyKeyframes writes its result into the skeleton
 * and the parent remap depends on where the old and new parents stand.
 */
#include <gtest/gtest.h>

#include "Helpers.h"
#include "core/Document.h"
#include "core/Pose.h"

namespace quorvant {
namespace {

using test::boneFields;
using test::keyAt;
using test::pose;

TEST(AnimationStore, InitialValues) {
    Document doc;
    const auto& a = doc.animation.state();
    EXPECT_TRUE(a.keyframes.empty());
    EXPECT_EQ(a.frame, 0);
    EXPECT_EQ(a.duration, 60);
    EXPECT_EQ(a.fps, 24);
    EXPECT_FALSE(a.playing);
    EXPECT_TRUE(a.audioData.isNull());
    EXPECT_FALSE(a.audioName);
    EXPECT_DOUBLE_EQ(a.audioVolume, 0.8);
    EXPECT_EQ(a.audioOffsetFrames, 0);
}

// The second insertion at frame 4 replaces the whole key, easing included: nothing of "easeOut" is
// carried over to the new key.
TEST(AnimationStore, InsertReplacesTheKeyAndNormalisesEasing) {
    Document doc;
    keyAt(doc, 1, 4, pose(1, 0, 0, 1, 1, "easeOut"));
    keyAt(doc, 1, 4, pose(2));
    const Keyframe& k = doc.animation.state().keysOf(1)->at(4);
    EXPECT_EQ(k.x, 2);
    EXPECT_EQ(k.easing, "linear");
}

// A bone without keys has no entry at all, rather than an empty one, so contains() is enough to
// ask whether a bone is keyed. Asking for the frames of such a bone gives an empty list.
TEST(AnimationStore, DeleteLastKeyRemovesTheEntry) {
    Document doc;
    keyAt(doc, 1, 4, pose(1));
    doc.animation.deleteKeyframe(1, 4);
    EXPECT_FALSE(doc.animation.state().keyframes.contains(1));
    EXPECT_TRUE(doc.animation.getKeyframesForBone(1).empty());
}

TEST(AnimationStore, MoveKeyframe) {
    Document doc;
    keyAt(doc, 1, 2, pose(2));
    keyAt(doc, 1, 8, pose(8));
    int published = 0;
    auto sub = doc.animation.subscribe([&](const AnimationState&, const AnimationState&) { ++published; });
    // Neither a move from an empty frame nor a move onto the same frame may notify subscribers.
    // The counter starts after both keys are in, so it sees the moves alone.
    doc.animation.moveKeyframe(1, 5, 9);  // no key there
    doc.animation.moveKeyframe(1, 2, 2);
    EXPECT_EQ(published, 0);
    doc.animation.moveKeyframe(1, 2, 8);  // replaces the key at 8
    EXPECT_EQ(published, 1);
    EXPECT_EQ(doc.animation.getKeyframesForBone(1), (std::vector<int>{8}));
    EXPECT_EQ(doc.animation.state().keysOf(1)->at(8).x, 2);
}

TEST(AnimationStore, EasingUpdateOnlyWhereAKeyExists) {
    Document doc;
    keyAt(doc, 1, 3, pose(0));
    int published = 0;
    auto sub = doc.animation.subscribe([&](const AnimationState&, const AnimationState&) { ++published; });
    doc.animation.updateKeyframeEasing(1, 4, "easeIn");
    EXPECT_EQ(published, 0);
    doc.animation.updateKeyframeEasing(1, 3, "easeIn");
    EXPECT_EQ(doc.animation.state().keysOf(1)->at(3).easing, "easeIn");
}

TEST(AnimationStore, EditsShareUntouchedBonesKeys) {
    Document doc;
    keyAt(doc, 1, 0, pose(0));
    keyAt(doc, 2, 0, pose(0));
    const auto before = doc.animation.state().keyframes.at(2);
    keyAt(doc, 1, 5, pose(5));
    // The map holds a pointer to each bone's keys, so this compares identity, not content: editing
    // bone 1 must leave bone 2 with the very same key object.
    EXPECT_EQ(doc.animation.state().keyframes.at(2), before);
}

TEST(AnimationStore, AudioFields) {
    Document doc;
    struct Case {
        double given;
        int stored;
    };
    // Offsets are rounded to whole frames with halves going up (2.5 gives 3, not the even 2), and
    // negative ones are raised to 0.
    for (const Case& c : {Case{2.6, 3}, Case{-4, 0}, Case{2.5, 3}, Case{12, 12}}) {
        doc.animation.setAudioOffsetFrames(c.given);
        EXPECT_EQ(doc.animation.state().audioOffsetFrames, c.stored) << c.given;
    }
    doc.animation.setAudioVolume(0.3);
    // The loop above leaves the offset at 12; setting a track puts it back to 0. The volume of 0.3
    // survives both this call and clearAudioTrack.
    doc.animation.setAudioTrack(Blob("data:audio/wav;base64,AAAA"), "a.wav");
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 0);
    EXPECT_EQ(doc.animation.state().audioName, "a.wav");
    doc.animation.setAudioOffsetFrames(5);
    doc.animation.clearAudioTrack();
    EXPECT_TRUE(doc.animation.state().audioData.isNull());
    EXPECT_FALSE(doc.animation.state().audioName);
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 0);
    EXPECT_DOUBLE_EQ(doc.animation.state().audioVolume, 0.3);
}

TEST(AnimationStore, ApplyKeyframesPublishesTheWholePoseAsOneChange) {
    Document doc;
    const BoneId a = doc.skeleton.addBone(boneFields(std::nullopt, 0, 0)).id;
    const BoneId b = doc.skeleton.addBone(boneFields(std::nullopt, 0, 0)).id;
    const BoneId untouched = doc.skeleton.addBone(boneFields(std::nullopt, 7, 7)).id;
    const BoneId setupOnly = doc.skeleton.addBone(boneFields(std::nullopt, 1, 1)).id;
    doc.skeleton.updateSetupPoseBone(setupOnly, SetupPosePatch{.x = 40.0});
    keyAt(doc, a, 0, pose(0));
    keyAt(doc, a, 10, pose(100));
    keyAt(doc, b, 4, pose(0, 0, 30));
    doc.animation.setFrame(20);

    int changes = 0;
    auto sub = doc.skeleton.subscribe([&](const SkeletonState&, const SkeletonState&) { ++changes; });
    doc.animation.applyKeyframes();
    EXPECT_EQ(changes, 1);
    // Indexing by id works because the bones were added to an empty document and never reordered,
    // so each id equals its position in the list.
    const auto& bones = doc.skeleton.state().bones;
    EXPECT_EQ(bones[a].x, 100);  // after the last key: the last key
    EXPECT_EQ(bones[b].rotation, 30);
    EXPECT_EQ(bones[untouched].x, 7);  // no keys and no setup entry: unchanged
    EXPECT_EQ(bones[setupOnly].x, 40);

    doc.animation.setFrame(5);
    doc.animation.applyKeyframes();
    // Frame 5 is halfway between the keys at 0 (x 0) and 10 (x 100), which gives 50 with linear
    // easing.
    EXPECT_EQ(doc.skeleton.state().bones[a].x, 50);
}

TEST(AnimationStore, ShiftKeyframesAddsDeltasIncludingScales) {
    Document doc;
    keyAt(doc, 1, 0, pose(1, 2, 3, 2, 1, "easeIn"));
    keyAt(doc, 1, 5, pose(0));
    keyAt(doc, 2, 0, pose(9));
    // Bone 7 has a delta but no keys, and bone 2 has keys but no delta. Bone 1's delta goes to
    // each of its keys: x 1 becomes 11 at frame 0, and x 0 becomes 10 at frame 5.
    doc.animation.shiftKeyframes({{1, KeyDelta{10, 20, 30, 0.5, -0.5}}, {7, KeyDelta{1, 1, 1, 1, 1}}});
    const Keyframe& k = doc.animation.state().keysOf(1)->at(0);
    // The cast drops the easing, so the five pose values are compared alone; scales are added to
    // as well, not multiplied (2 + 0.5 = 2.5).
    EXPECT_EQ(static_cast<PoseFields>(k), (PoseFields{11, 22, 33, 2.5, 0.5}));
    EXPECT_EQ(k.easing, "easeIn");
    EXPECT_EQ(doc.animation.state().keysOf(1)->at(5).x, 10);
    EXPECT_EQ(doc.animation.state().keysOf(2)->at(0).x, 9);
}

// The old parent turns from 0 to 90 degrees between the two keys while the new one stands still,
// so no single correction fits both keys: each needs its own, worked out at its own frame.
TEST(AnimationStore, RemapForParentChangeKeepsWorldPlacementAtEveryKey) {
    Document doc;
    const BoneId oldParent = doc.skeleton.addBone(boneFields(std::nullopt, 0, 0, 0)).id;
    const BoneId newParent = doc.skeleton.addBone(boneFields(std::nullopt, 100, 50, 30, 2, 0.5)).id;
    const BoneId bone = doc.skeleton.addBone(boneFields(oldParent, 20, 0, 10)).id;
    doc.skeleton.saveSetupPose();
    keyAt(doc, oldParent, 0, pose(0, 0, 0));
    keyAt(doc, oldParent, 10, pose(0, 0, 90));
    keyAt(doc, bone, 0, pose(20, 0, 10, 1, 1, "easeOut"));
    keyAt(doc, bone, 10, pose(30, 5, -20));

    auto worldAt = [&](int frame) {
        const auto& s = doc.skeleton.state();
        const auto posed = poseAtFrame(s.bones, doc.animation.state().keyframes, s.setupPose, frame);
        return posed[2];
    };
    const Bone before0 = worldAt(0);
    const Bone before10 = worldAt(10);

    // The remap runs while the bone still names its old parent, which it needs to find the
    // placement to keep. Changing parentId first would lose that.
    doc.animation.remapBoneKeyframesForParentChange(bone, newParent);
    doc.skeleton.updateBone(bone, BonePatch{.parentId = std::optional<BoneId>(newParent)});

    for (auto [frame, before] : {std::pair{0, before0}, std::pair{10, before10}}) {
        const Bone after = worldAt(frame);
        EXPECT_NEAR(after._wx, before._wx, 1e-9) << frame;
        EXPECT_NEAR(after._wy, before._wy, 1e-9) << frame;
        EXPECT_NEAR(after._wrot, before._wrot, 1e-9) << frame;
    }
    EXPECT_EQ(doc.animation.state().keysOf(bone)->at(0).easing, "easeOut");
}

}  // namespace
}  // namespace quorvant
