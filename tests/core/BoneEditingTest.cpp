/*
 * Checks the edits that act on whole bones across the skeleton, the slots and the keys at once:
 * duplicating, removing a branch, removing one bone but keeping its children, and drawing a new
 * bone. The tests build a Document, make one edit and then look at every store it should have
 * reached, parked clips included. The removal tests share BranchRig, a small skeleton with slots,
 * groups, an IK root and two clips. Where an edit must not move anything, world placements are
 * computed before and after it and compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "Helpers.h"
#include "core/BoneEditing.h"
#include "core/Pose.h"

namespace quorvant {
namespace {

using test::boneFields;

// Each bone gets a rotation of 30, scales of 1.5 and 0.5 and a length of 42, values unlike the
// usual defaults, so a copy that lost one of them would show.
BoneId add(Document& doc, const std::string& name, std::optional<BoneId> parent, double x, double y) {
    Bone b = boneFields(parent, x, y, 30, 1.5, 0.5, 42);
    b.name = name;
    b.skinId = 0;
    return doc.skeleton.addBone(b).id;
}

// The id must exist, as the result of the lookup is dereferenced unchecked. The reference points
// into the current state, so the tests call this again after an edit.
const Bone& bone(const Document& doc, BoneId id) { return *doc.skeleton.state().findBone(id); }

TEST(BoneEditing, CopyNames) {
    // The first free name wins, counting from "_copy" to "_copy_2" and up, so a gap is filled:
    // with "_copy" and "_copy_3" taken, "_copy_2" comes next.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"arm"}, "arm_copy"},
        {{"arm", "arm_copy"}, "arm_copy_2"},
        {{"arm", "arm_copy", "arm_copy_2"}, "arm_copy_3"},
        {{"arm", "arm_copy", "arm_copy_3"}, "arm_copy_2"},
    };
    for (const auto& [taken, expected] : cases) EXPECT_EQ(copyName("arm", taken), expected);
    // An existing "_copy" ending is not recognised as such: it counts as part of the name and gets
    // a suffix of its own.
    EXPECT_EQ(copyName("arm_copy", {"arm", "arm_copy"}), "arm_copy_copy");
}

TEST(BoneEditing, DuplicatingAParentAndItsChildKeepsThemTogether) {
    Document doc;
    const BoneId root = add(doc, "root", std::nullopt, 0, 0);
    const BoneId upper = add(doc, "upper", root, 10, 0);
    const BoneId lower = add(doc, "lower", upper, 20, 5);
    const int group = doc.skeleton.addBoneGroup("Arm").id;
    doc.skeleton.assignBoneToGroup(lower, group);
    doc.skeleton.saveSetupPose();
    // The setup entry (x 11) is made to differ from the bone's own x of 10, so that the test can
    // tell which of the two each part of the copy came from: 27 or 26.
    doc.skeleton.updateSetupPoseBone(upper, SetupPosePatch{.x = 11});
    test::keyAt(doc, lower, 4, test::pose(1, 2, 3));

    const auto copies = duplicateBones(doc, {lower, upper});  // the list order decides, not the ids given
    ASSERT_EQ(copies.size(), 2u);
    const Bone& upperCopy = bone(doc, copies[0]);
    const Bone& lowerCopy = bone(doc, copies[1]);
    EXPECT_EQ(upperCopy.name, "upper_copy");
    EXPECT_EQ(upperCopy.parentId, root) << "the parent was not copied: the original's parent";
    EXPECT_EQ(lowerCopy.parentId, copies[0]) << "parented to the copy of its parent";
    // Copies are moved by 16 on both axes in their local position: 10 becomes 26 for upper, 20 and
    // 5 become 36 and 21 for lower. The same 16 goes to the setup pose and to x and y of the keys,
    // while rotation, scale and length are kept.
    EXPECT_EQ(upperCopy.x, 26);
    EXPECT_EQ(lowerCopy.x, 36);
    EXPECT_EQ(lowerCopy.y, 21);
    EXPECT_EQ(lowerCopy.rotation, 30);
    EXPECT_EQ(lowerCopy.scaleX, 1.5);
    EXPECT_EQ(lowerCopy.length, 42);
    EXPECT_EQ(doc.skeleton.state().setupPose.at(copies[0]).x, 27) << "the setup pose entry plus 16";
    const auto& members = doc.skeleton.state().boneGroups.front().boneIds;
    EXPECT_EQ(members, (std::vector<BoneId>{lower, copies[1]}));
    const Keyframe& key = doc.animation.state().keysOf(copies[1])->at(4);
    EXPECT_EQ(key.x, 17);
    EXPECT_EQ(key.y, 18);
    EXPECT_EQ(key.rotation, 3);

    // A child duplicated alone stays with its own parent.
    const auto alone = duplicateBones(doc, {lower});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(bone(doc, alone[0]).parentId, upper);
    EXPECT_EQ(bone(doc, alone[0]).name, "lower_copy_2");
    // A child copied before its parent (reordered above it) gets no parent.
    doc.skeleton.reorderBones(2, 0);
    // With lower now first in the list, early[0] is the copy of lower and early[1] the copy of
    // upper, whatever order the ids are given in.
    const auto early = duplicateBones(doc, {upper, lower});
    EXPECT_FALSE(bone(doc, early[0]).parentId) << "its parent is among them but not copied yet";
    EXPECT_EQ(bone(doc, early[1]).parentId, root);
    // An id that names no bone is skipped and yields no copy.
    EXPECT_TRUE(duplicateBones(doc, {999}).empty());
}

TEST(BoneEditing, ACopyGetsTheSlotsItsOriginalShows) {
    Document doc;
    const BoneId arm = add(doc, "arm", std::nullopt, 0, 0);
    const int slot = doc.slots.addSlot(arm, "arm_slot_0").id;
    // This second slot also gives the copy two slots to receive, and makes 0 and 1 the draw orders
    // in use, so the first copied slot lands at 2.
    doc.slots.addSlot(arm, "arm_slot_0_copy");  // takes the first copy name
    doc.slots.updateSlot(slot, SlotPatch{.color = "#ff0000"});
    for (const char* name : {"hand", "fist"}) {
        Attachment a;
        a.name = name;
        a.imageData = Blob(std::string("data:image/png;base64,") + name);
        a.width = 7;
        doc.slots.addAttachment(slot, a);
    }
    doc.slots.setSlotAttachment(slot, "fist");

    const BoneId copy = duplicateBones(doc, {arm}).front();
    const auto slots = doc.slots.getSlotsByBone(copy);
    ASSERT_EQ(slots.size(), 2u);
    const Slot& copied = slots.front();
    EXPECT_EQ(copied.name, "arm_slot_0_copy_2");
    EXPECT_EQ(copied.color, "#ff0000");
    EXPECT_EQ(copied.attachmentName, "fist");
    EXPECT_EQ(copied.drawOrder, 2) << "drawn after every slot there was";
    const auto attachments = doc.slots.getAttachmentsBySlot(copied.id);
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[1].name, "fist");
    EXPECT_EQ(attachments[1].width, 7);
    // The copied attachment points at the same image bytes as the original, so duplicating a bone
    // does not duplicate its image data.
    EXPECT_TRUE(attachments[1].imageData.sharesBufferWith(doc.slots.getAttachmentsBySlot(slot)[1].imageData));
}

// hip → torso → {head, arm_l, arm_r}, and tail, a root of its own; a slot with an image on head, arm_l
// and tail; keys in two clips (walk parked); groups, an IK root and the setup pose.
struct BranchRig {
    Document doc;
    BoneId hip, torso, head, armL, armR, tail;
    int named, unnamed;

    // The order matters: keys go to the active clip, and createClip makes the new clip active. The
    // first three keys therefore land in the first clip and the next two in "walk".
    BranchRig() {
        hip = add(doc, "hip", std::nullopt, 100, 100);
        torso = add(doc, "torso", hip, 0, -40);
        head = add(doc, "head", torso, 0, -30);
        armL = add(doc, "arm_l", torso, -20, -10);
        armR = add(doc, "arm_r", torso, 20, -10);
        tail = add(doc, "tail", std::nullopt, 0, 0);
        for (BoneId id : {head, armL, tail}) {
            const int slot = doc.slots.addSlot(id, bone(doc, id).name + "_slot_0").id;
            Attachment a;
            a.name = "art";
            a.imageData = Blob(std::string("data:image/png;base64,AAAA"));
            doc.slots.addAttachment(slot, a);
            doc.slots.setSlotAttachment(slot, "art");
        }
        named = doc.skeleton.addBoneGroup("upper").id;
        unnamed = doc.skeleton.addBoneGroup("").id;
        doc.skeleton.assignBoneToGroup(head, named);
        doc.skeleton.assignBoneToGroup(tail, named);
        // The unnamed group holds arm_r alone, so removing the branch under hip empties it, while
        // "upper" still has tail and must stay.
        doc.skeleton.assignBoneToGroup(armR, unnamed);
        doc.skeleton.toggleIkChain(head);
        doc.skeleton.saveSetupPose();
        test::keyAt(doc, head, 0, test::pose(0, -30));
        test::keyAt(doc, head, 10, test::pose(5, -30, 20));
        test::keyAt(doc, tail, 0, test::pose(1));
        doc.animation.createClip("walk", false);
        test::keyAt(doc, armL, 5, test::pose(-20, -10, 45));
        test::keyAt(doc, tail, 5, test::pose(2));
        doc.animation.setActiveClip(0);  // walk is parked
    }

    // Ids in list order, so comparing them also checks that an edit or an undo keeps the order of
    // the bones.
    std::vector<BoneId> boneIds() const {
        std::vector<BoneId> out;
        for (const Bone& b : doc.skeleton.state().bones) out.push_back(b.id);
        return out;
    }
    // The bones keyed in each clip, in order.
    std::vector<std::vector<BoneId>> keyedBones() const {
        std::vector<std::vector<BoneId>> out;
        const AnimationState& an = doc.animation.state();
        // contentOf gives the keys of a clip whether it is active or parked, so the loop need not
        // switch clips and disturb the state under test.
        for (int i = 0; i < static_cast<int>(an.clips.size()); ++i) {
            std::vector<BoneId> keyed;
            for (const auto& [id, keys] : an.contentOf(i).keyframes) keyed.push_back(id);
            out.push_back(keyed);
        }
        return out;
    }
};

TEST(BoneEditing, RemovingABoneRemovesItsWholeBranchAndUndoBringsItAllBack) {
    BranchRig r;
    Document& doc = r.doc;
    doc.editor.selectBone(r.head);
    // Holding the shared states keeps the old versions available after the removal, for comparison
    // once it has been undone.
    const auto skeletonBefore = doc.skeleton.shared();
    const auto slotsBefore = doc.slots.shared();
    const auto keyedBefore = r.keyedBones();

    // The snapshot is taken before the removal, so a single undo must return all the stores to
    // this point together.
    doc.history.captureSnapshot();
    removeBones(doc, {r.hip});

    EXPECT_EQ(r.boneIds(), (std::vector<BoneId>{r.tail})) << "every descendant goes, not only the children";
    const SkeletonState& sk = doc.skeleton.state();
    ASSERT_EQ(sk.boneGroups.size(), 1u) << "the unnamed group left empty goes";
    EXPECT_EQ(sk.boneGroups[0].boneIds, (std::vector<BoneId>{r.tail}));
    EXPECT_TRUE(sk.ikChainRootIds.empty());
    EXPECT_EQ(sk.setupPose.size(), 1u);
    EXPECT_TRUE(sk.setupPose.contains(r.tail));
    ASSERT_EQ(doc.slots.state().slots.size(), 1u);
    EXPECT_EQ(doc.slots.state().slots[0].boneId, r.tail);
    ASSERT_EQ(doc.slots.state().attachments.size(), 1u);
    EXPECT_EQ(doc.slots.state().attachments[0].slotId, doc.slots.state().slots[0].id);
    EXPECT_EQ(r.keyedBones(), (std::vector<std::vector<BoneId>>{{r.tail}, {r.tail}})) << "keys go in the parked clip too";
    EXPECT_FALSE(doc.editor.state().selectedBoneId) << "the selected head went with the branch";

    doc.history.undo();
    EXPECT_EQ(r.boneIds(), (std::vector<BoneId>{r.hip, r.torso, r.head, r.armL, r.armR, r.tail}));
    const SkeletonState& back = doc.skeleton.state();
    for (const Bone& b : back.bones) EXPECT_EQ(b.parentId, skeletonBefore->findBone(b.id)->parentId) << b.name;
    EXPECT_EQ(back.boneGroups.size(), 2u);
    EXPECT_EQ(back.ikChainRootIds, skeletonBefore->ikChainRootIds);
    EXPECT_EQ(back.setupPose.size(), skeletonBefore->setupPose.size());
    // This compares pointers: undo puts back the same slot state object, not an equal rebuilt one.
    // The skeleton is compared field by field instead.
    EXPECT_EQ(doc.slots.shared(), slotsBefore) << "the slots and their images come back as they were";
    EXPECT_EQ(r.keyedBones(), keyedBefore);
}

TEST(BoneEditing, RemovingSeveralBonesTakesEachBranchOnce) {
    BranchRig r;
    // Torso's branch already contains head, so head is reached twice and must be removed once
    // without trouble. Hip and tail are left, and the empty list below changes nothing.
    removeBones(r.doc, {r.head, r.torso, 999});  // head lies in torso's branch; 999 names nothing
    EXPECT_EQ(r.boneIds(), (std::vector<BoneId>{r.hip, r.tail}));
    removeBones(r.doc, {});
    EXPECT_EQ(r.boneIds(), (std::vector<BoneId>{r.hip, r.tail}));
}

// The world placement of every bone of `bones` once they take `poseOf` (their sampled or setup pose).
std::map<BoneId, Point> worldOf(std::vector<Bone> bones, const std::function<PoseFields(const Bone&)>& poseOf) {
    // The bones are taken by value, so posing them here leaves the document alone. All local poses
    // must be set before updateWorldTransforms, which derives each bone's world values from them
    // and its parent's.
    for (Bone& b : bones) b.setPose(poseOf(b));
    updateWorldTransforms(bones);
    std::map<BoneId, Point> out;
    for (const Bone& b : bones) out[b.id] = {b._wx, b._wy};
    return out;
}

// The bone of a posed list has the world position and rotation it had in `was`.
void expectSamePlacement(const std::vector<Bone>& was, const std::vector<Bone>& now, BoneId id) {
    // The id has to be in both lists, since the result of the search is dereferenced without a
    // check for the end.
    const auto find = [id](const std::vector<Bone>& bones) -> const Bone& {
        return *std::find_if(bones.begin(), bones.end(), [id](const Bone& b) { return b.id == id; });
    };
    EXPECT_NEAR(find(now)._wx, find(was)._wx, 1e-9);
    EXPECT_NEAR(find(now)._wy, find(was)._wy, 1e-9);
    EXPECT_NEAR(find(now)._wrot, find(was)._wrot, 1e-9);
}

// Torso is removed and its children go to hip, with their local values rewritten so that their
// world placement holds. That must be true separately for the setup pose, for the pose now shown
// and for the keys of both clips, so each is measured before and after.
TEST(BoneEditing, RemovingABoneKeepingItsChildrenKeepsThemWhereTheyStand) {
    for (const std::string mode : {"setup", "animate"}) {
        SCOPED_TRACE(mode);
        BranchRig r;
        Document& doc = r.doc;
        // A turned, scaled torso with a moving key, so that its children's local values must change.
        doc.skeleton.updateBone(r.hip, BonePatch{.rotation = 30, .scaleX = 1.5});
        doc.skeleton.updateBone(r.torso, BonePatch{.rotation = 20, .scaleX = 0.5, .scaleY = 2});
        doc.skeleton.saveSetupPose();
        test::keyAt(doc, r.torso, 0, test::pose(0, -40, 20, 0.5, 2));
        test::keyAt(doc, r.torso, 10, test::pose(10, -40, 80, 0.5, 2));
        doc.animation.setActiveClip(1);
        test::keyAt(doc, r.torso, 0, test::pose(0, -40, -45, 1, 1));
        // The clip now has keys for torso and arm_l at the same frame, with torso turned
        // differently than in the first clip, so a correction taken from the wrong clip would move
        // the arm.
        test::keyAt(doc, r.armL, 0, test::pose(-20, -10, 45));
        doc.animation.setActiveClip(0);
        doc.editor.setMode(mode);
        if (mode == "animate") {
            doc.animation.setFrame(10);
            doc.animation.applyKeyframes();  // the bones show frame 10, not the setup pose
        }
        // This refers to the state before the removal, and both measurements that read it are
        // finished before removeBoneKeepingChildren runs.
        const auto& before = doc.skeleton.state();
        // Builds a pose lookup for one skeleton state: the setup entry where the bone has one,
        // else the bone's own pose. It holds the state by reference, so that state must outlive
        // the lookup.
        const auto setupPose = [&](const SkeletonState& sk) {
            return [&sk](const Bone& b) {
                auto it = sk.setupPose.find(b.id);
                return it != sk.setupPose.end() ? static_cast<PoseFields>(it->second) : b.pose();
            };
        };
        const auto inSetupBefore = worldOf(before.bones, setupPose(before));
        const auto shownBefore = worldOf(before.bones, [](const Bone& b) { return b.pose(); });
        // At each child's own key frames, in each clip.
        const auto atFrame = [&](int clip, double frame) {
            const AnimationState& an = doc.animation.state();
            return poseAtFrame(doc.skeleton.state().bones, an.contentOf(clip).keyframes, doc.skeleton.state().setupPose, frame);
        };
        // These are posed lists computed now and kept by value. atFrame reads the live document at
        // each call, so the same calls after the removal give the new placement.
        const auto headAt0 = atFrame(0, 0), headAt10 = atFrame(0, 10), armInWalk = atFrame(1, 0);

        removeBoneKeepingChildren(doc, r.torso);

        const SkeletonState& sk = doc.skeleton.state();
        EXPECT_EQ(r.boneIds(), (std::vector<BoneId>{r.hip, r.head, r.armL, r.armR, r.tail}));
        for (BoneId child : {r.head, r.armL, r.armR}) EXPECT_EQ(bone(doc, child).parentId, r.hip);
        const auto inSetup = worldOf(sk.bones, setupPose(sk));
        const auto shown = worldOf(sk.bones, [](const Bone& b) { return b.pose(); });
        for (BoneId child : {r.head, r.armL, r.armR}) {
            EXPECT_NEAR(inSetup.at(child).x, inSetupBefore.at(child).x, 1e-9);
            EXPECT_NEAR(inSetup.at(child).y, inSetupBefore.at(child).y, 1e-9);
            EXPECT_NEAR(shown.at(child).x, shownBefore.at(child).x, 1e-9);
            EXPECT_NEAR(shown.at(child).y, shownBefore.at(child).y, 1e-9);
        }
        expectSamePlacement(headAt0, atFrame(0, 0), r.head);
        expectSamePlacement(headAt10, atFrame(0, 10), r.head);
        expectSamePlacement(armInWalk, atFrame(1, 0), r.armL);  // the parked clip's keys keep it too
        // Torso's own keys are gone from both clips, while those of its children and of the
        // unrelated tail remain.
        EXPECT_EQ(r.keyedBones(), (std::vector<std::vector<BoneId>>{{r.head, r.tail}, {r.armL, r.tail}}));
        EXPECT_EQ(doc.slots.state().slots.size(), 3u) << "the children keep their slots";
    }
}

// Under a parent with a zero scale no local position reaches the drawn origin on that axis: the bone
// keeps 0 there rather than an infinity, and its length and angle are still the drawn ones.
TEST(BoneEditing, ABoneDrawnUnderAFlattenedParentStaysFinite) {
    std::vector<Bone> bones{test::boneWithId(0, std::nullopt, 10, 20, 30, 0, 2)};
    updateWorldTransforms(bones);
    // The drawn line goes 100 straight along y, so its length is 100 and its world angle 90.
    // Taking off the parent's 30 leaves a local rotation of 60; the parent's scales of 0 and 2 do
    // not enter the length.
    const Bone drawn = drawnBone({40, 60}, {40, 160}, &bones[0]);
    EXPECT_EQ(drawn.x, 0);
    EXPECT_TRUE(std::isfinite(drawn.y));
    EXPECT_DOUBLE_EQ(drawn.length, 100);
    EXPECT_NEAR(drawn.rotation, 90 - 30, 1e-9);
}

TEST(BoneEditing, NewGroupNamesCountTheGroups) {
    Document doc;
    EXPECT_EQ(nextGroupName(doc.skeleton.state()), "Group 1");
    const int first = doc.skeleton.addBoneGroup("a").id;
    doc.skeleton.addBoneGroup("b");
    // The number is the count of groups plus one and pays no heed to their names: two groups give
    // 3, and after one is deleted the remaining one gives 2.
    EXPECT_EQ(nextGroupName(doc.skeleton.state()), "Group 3");
    doc.skeleton.deleteBoneGroup(first);
    EXPECT_EQ(nextGroupName(doc.skeleton.state()), "Group 2");
}

}  // namespace
}  // namespace quorvant
