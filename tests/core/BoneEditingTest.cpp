/*
 * Checks the bone edits that reach across a Document: duplicating and removing several bones at
 * once, and the names given to copies and new groups. A duplicate has to bring along the bone's
 * setup pose entry, group membership, keys, slots and attachments, so the tests fill those stores
 * first and then look up the copies by the ids duplicateBones returns. Removal is checked against
 * both the bone tree and the editor's selection.
 */
#include <gtest/gtest.h>

#include "Helpers.h"
#include "core/BoneEditing.h"

namespace quorvant {
namespace {

using test::boneFields;

// Each bone gets the same unusual rotation, scales and length, so a copy that lost one of these
// fields would show.
BoneId add(Document& doc, const std::string& name, std::optional<BoneId> parent, double x, double y) {
    Bone b = boneFields(parent, x, y, 30, 1.5, 0.5, 42);
    b.name = name;
    b.skinId = 0;
    return doc.skeleton.addBone(b).id;
}

// Dereferences without a check, so the id must exist. The reference points into the current
// skeleton state; use it before the next edit.
const Bone& bone(const Document& doc, BoneId id) { return *doc.skeleton.state().findBone(id); }

TEST(BoneEditing, CopyNames) {
    // The suffix is "_copy", then "_copy_2" and upwards, taking the first free number: in the last
    // case 3 is taken but 2 is not, so the gap is filled.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"arm"}, "arm_copy"},
        {{"arm", "arm_copy"}, "arm_copy_2"},
        {{"arm", "arm_copy", "arm_copy_2"}, "arm_copy_3"},
        {{"arm", "arm_copy", "arm_copy_3"}, "arm_copy_2"},
    };
    for (const auto& [taken, expected] : cases) EXPECT_EQ(copyName("arm", taken), expected);
    // An existing suffix counts as part of the name and is not continued.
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
    // Makes the setup entry (11) differ from the bone's own x (10), so the checks below can tell
    // which of the two each copied value came from.
    doc.skeleton.updateSetupPoseBone(upper, SetupPosePatch{.x = 11});
    test::keyAt(doc, lower, 4, test::pose(1, 2, 3));

    const auto copies = duplicateBones(doc, {lower, upper});  // the list order decides, not the ids given
    ASSERT_EQ(copies.size(), 2u);
    const Bone& upperCopy = bone(doc, copies[0]);
    const Bone& lowerCopy = bone(doc, copies[1]);
    EXPECT_EQ(upperCopy.name, "upper_copy");
    EXPECT_EQ(upperCopy.parentId, root) << "the parent was not copied: the original's parent";
    EXPECT_EQ(lowerCopy.parentId, copies[0]) << "parented to the copy of its parent";
    // Copies move by 16 in x and y: 10 becomes 26. The child's own fields move as well (20, 5 to
    // 36, 21), even though its parent's copy has already moved.
    EXPECT_EQ(upperCopy.x, 26);
    EXPECT_EQ(lowerCopy.x, 36);
    EXPECT_EQ(lowerCopy.y, 21);
    EXPECT_EQ(lowerCopy.rotation, 30);
    EXPECT_EQ(lowerCopy.scaleX, 1.5);
    EXPECT_EQ(lowerCopy.length, 42);
    EXPECT_EQ(doc.skeleton.state().setupPose.at(copies[0]).x, 27) << "the setup pose entry plus 16";
    const auto& members = doc.skeleton.state().boneGroups.front().boneIds;
    // The copy joins its original's group, after it.
    EXPECT_EQ(members, (std::vector<BoneId>{lower, copies[1]}));
    const Keyframe& key = doc.animation.state().keysOf(copies[1])->at(4);
    // Keys move by the same 16, from 1, 2 to 17, 18, or the copy would jump back onto its original
    // when animated. The rotation stays.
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
    // `lower` now stands first in the list, so early[0] is its copy and early[1] is the copy of
    // `upper`.
    const auto early = duplicateBones(doc, {upper, lower});
    EXPECT_FALSE(bone(doc, early[0]).parentId) << "its parent is among them but not copied yet";
    EXPECT_EQ(bone(doc, early[1]).parentId, root);
    // An id without a bone is skipped, leaving nothing to copy.
    EXPECT_TRUE(duplicateBones(doc, {999}).empty());
}

TEST(BoneEditing, ACopyGetsTheSlotsItsOriginalShows) {
    Document doc;
    const BoneId arm = add(doc, "arm", std::nullopt, 0, 0);
    const int slot = doc.slots.addSlot(arm, "arm_slot_0").id;
    doc.slots.addSlot(arm, "arm_slot_0_copy");  // takes the first copy name
    doc.slots.updateSlot(slot, SlotPatch{.color = "#ff0000"});
    for (const char* name : {"hand", "fist"}) {
        Attachment a;
        a.name = name;
        a.imageData = Blob(std::string("data:image/png;base64,") + name);
        a.width = 7;
        doc.slots.addAttachment(slot, a);
    }
    // Shows the second attachment, so a copy that fell back to the first would be noticed.
    doc.slots.setSlotAttachment(slot, "fist");

    const BoneId copy = duplicateBones(doc, {arm}).front();
    const auto slots = doc.slots.getSlotsByBone(copy);
    // The slot that only took up the name sits on the same bone, so it is copied too.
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
    // The image data is shared with the original's attachment, not duplicated.
    EXPECT_TRUE(attachments[1].imageData.sharesBufferWith(doc.slots.getAttachmentsBySlot(slot)[1].imageData));
}

TEST(BoneEditing, RemovingAParentWithItsChildRemovesThroughTheParent) {
    Document doc;
    const BoneId parent = add(doc, "parent", std::nullopt, 0, 0);
    const BoneId child = add(doc, "child", parent, 0, 0);
    const BoneId grandchild = add(doc, "grandchild", child, 0, 0);
    const BoneId other = add(doc, "other", std::nullopt, 0, 0);
    doc.editor.selectBone(other);
    // Removing a bone takes its direct children along. If `child` were removed on its own as well,
    // `grandchild` would go with it, so an id whose parent is also listed must be left to that
    // parent's removal.
    removeBones(doc, {child, parent});
    // One removal, the parent's: it takes its child along; the grandchild stays (as an orphan).
    EXPECT_FALSE(doc.skeleton.state().findBone(parent));
    EXPECT_FALSE(doc.skeleton.state().findBone(child));
    EXPECT_TRUE(doc.skeleton.state().findBone(grandchild));
    EXPECT_EQ(doc.editor.state().selectedBoneId, other) << "nothing removed was selected";
    // Removing the selected bone clears the selection, so it cannot point at a missing bone.
    removeBones(doc, {other});
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
}

TEST(BoneEditing, NewGroupNamesCountTheGroups) {
    Document doc;
    EXPECT_EQ(nextGroupName(doc.skeleton.state()), "Group 1");
    const int first = doc.skeleton.addBoneGroup("a").id;
    doc.skeleton.addBoneGroup("b");
    // The number is the group count plus one, whatever the groups are called: two groups give 3,
    // and after a deletion the one left gives 2.
    EXPECT_EQ(nextGroupName(doc.skeleton.state()), "Group 3");
    doc.skeleton.deleteBoneGroup(first);
    EXPECT_EQ(nextGroupName(doc.skeleton.state()), "Group 2");
}

}  // namespace
}  // namespace quorvant
