// The agent command executor's bone commands: adding, naming, deleting, reordering, transforms,
// mirroring, parents, the setup pose and IK; and bone groups and skins.
#include "ExecutorTest.h"

#include <string>
#include <vector>

#include "core/Pose.h"
#include "project/Package.h"

namespace quorvant::mcp {
namespace {

// A copy of the bone with its world placement, computed from the bones as they are now.
Bone world(const Document& d, BoneId id) {
    const std::vector<Bone> bones = d.skeleton.state().bones;
    updateWorldTransforms(bones);
    for (const Bone& b : bones) {
        if (b.id == id) return b;
    }
    ADD_FAILURE() << "no bone " << id;
    return Bone{};
}

// ---------------------------------------------------------------------------------------------------
// Bone commands

TEST_F(ExecutorTest, AddBoneTakesItsFieldsOrTheirDefaultsAndSelectsTheBone) {
    ok(command("create_skin", {{"name", "red"}}));
    ok(command("set_active_skin", {{"skinId", 1}}));
    struct Case {
        Json fields;
        Json expected;  // members of the new bone record
    };
    // clang-format off
    const Case cases[] = {
        {{{"name", "  elbow "}, {"x", 10}, {"y", 20}, {"value", 80}, {"rotation", 10},
          {"transform", {{"rotation", 30}, {"scaleX", 2}, {"x", 99}}}, {"parentBoneName", " ARM "}},
         {{"id", 4}, {"name", "elbow"}, {"parentId", kArm}, {"x", 10}, {"y", 20}, {"rotation", 30}, {"scaleX", 2},
          {"scaleY", 1}, {"length", 80}, {"skinId", 1}, {"worldX", 110}, {"worldY", 20}, {"worldRotation", 30}}},
        {Json::object(),
         {{"id", 5}, {"name", "bone_5"}, {"parentId", nullptr}, {"x", 0}, {"y", 0}, {"rotation", 0}, {"scaleX", 1},
          {"scaleY", 1}, {"length", 50}, {"skinId", 1}}},
        {{{"name", " "}, {"rotation", 45}, {"value", 0}, {"parentBoneId", kRoot}, {"parentBoneName", "ghost"}},
         {{"id", 6}, {"name", "bone_6"}, {"parentId", kRoot}, {"rotation", 45}, {"length", 50}, {"worldRotation", 45}}},
        {{{"value", -20}, {"x", "5"}, {"transform", {{"scaleY", 0.5}}}},
         {{"id", 7}, {"x", 0}, {"length", -20}, {"scaleX", 1}, {"scaleY", 0.5}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        Json added = ok(command("add_bone", c.fields))["bone"];
        for (const auto& [member, value] : c.expected.items()) EXPECT_EQ(added[member], value) << member;
        const BoneId id = added["id"];
        ASSERT_EQ(boneOrder().back(), id);
        // The bone as the state lists it: its record, with its world placement under the state's names
        // in place of the cached world fields.
        Json record = toJson(bone(id));
        for (const char* cached : {"_wx", "_wy", "_wrot"}) {
            EXPECT_FALSE(added.contains(cached)) << cached;
            record.erase(cached);
        }
        for (const char* world : {"worldX", "worldY", "worldRotation"}) added.erase(world);
        EXPECT_EQ(record, added);
        EXPECT_EQ(doc.editor.state().selectedBoneId, id);
        const auto setup = setupOf(id);
        ASSERT_TRUE(setup);
        EXPECT_EQ(static_cast<const PoseFields&>(*setup), bone(id).pose());
    }
}

// A person adds a bone and a slot on it, and the agent's undo takes the bone back to the person's last
// step (its slot and the id counter go back with it): the next add_bone starts bare, without the undone
// bone's slot or keys, and a save holds nothing of the bone that is gone.
TEST_F(ExecutorTest, ANewBoneNeverAdoptsTheSlotOfABoneThatWasUndone) {
    doc.history.captureSnapshot();  // the person's last step
    const BoneId gone = addBone("hat", 0, 0);
    doc.slots.addSlot(gone, "hat_slot");  // the person's upload
    key(gone, 3, 0, 0, 9);
    ok(command("undo"));
    ASSERT_FALSE(doc.skeleton.state().findBone(gone));
    ASSERT_EQ(doc.skeleton.state().boneIdCounter, gone) << "undo put the counter back";
    EXPECT_TRUE(doc.slots.getSlotsByBone(gone).empty()) << "and the bone's slot with it";
    const Json added = ok(command("add_bone"))["bone"];
    EXPECT_EQ(added["name"], "bone_" + added["id"].dump()) << "named after the id it really has";
    EXPECT_TRUE(doc.slots.getSlotsByBone(added["id"].get<BoneId>()).empty());
    EXPECT_FALSE(doc.animation.state().keysOf(added["id"].get<BoneId>()));

    const std::string file = path("saved.qvp");
    ok(command("save_project", {{"path", file}}));
    QFile saved(QString::fromStdString(file));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const auto document = readDocument(saved.readAll(), "saved.qvp");
    ASSERT_TRUE(document) << document.error();
    for (const Json& slot : (*document)["slots"]) EXPECT_NE(slot["boneId"], gone) << slot.dump();
    EXPECT_FALSE((*document)["keyframes"].contains(std::to_string(gone)));
}

TEST_F(ExecutorTest, RenameDeleteAndReorderBones) {
    EXPECT_EQ(ok(command("rename_bone", {{"boneName", "ARM"}, {"name", "  upper arm "}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"name", "upper arm"}}));
    EXPECT_EQ(bone(kArm).name, "upper arm");

    // Reordering: value rounded and limited to the list; absent keeps the place.
    const SkeletonState rig = doc.skeleton.state();
    struct Case {
        Json fields;
        int from, to;
        std::vector<BoneId> order;
    };
    const Case cases[] = {
        {{{"boneId", kTail}, {"value", 0}}, 3, 0, {kTail, kRoot, kArm, kHand}},
        {{{"boneId", kRoot}, {"value", 99}}, 0, 3, {kArm, kHand, kTail, kRoot}},
        {{{"boneId", kHand}, {"value", -4}}, 2, 0, {kHand, kRoot, kArm, kTail}},
        {{{"boneId", kRoot}, {"value", 1.5}}, 0, 2, {kArm, kHand, kRoot, kTail}},
        {{{"boneId", kArm}, {"value", "3"}}, 1, 1, {kRoot, kArm, kHand, kTail}},
        {{{"boneId", kArm}}, 1, 1, {kRoot, kArm, kHand, kTail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        doc.skeleton.replace(rig);
        Json r = ok(command("reorder_bone", c.fields));
        EXPECT_EQ(r["fromIndex"], c.from);
        EXPECT_EQ(r["toIndex"], c.to);
        EXPECT_EQ(boneOrder(), c.order);
    }

    doc.skeleton.replace(rig);
    doc.editor.selectBone(kHand);
    EXPECT_EQ(ok(command("delete_bone", {{"boneId", kArm}}))["boneId"], kArm);
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kTail}));  // with its child
    // The selected child went with it: nothing is left selected that is gone.
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());
    EXPECT_EQ(doc.editor.state().selectedBoneId, std::nullopt);
}

// delete_bone takes the bone's branch with everything on it, or with keepChildren gives the children to
// its parent where they stand; either way one agent step that undo takes back.
TEST_F(ExecutorTest, DeleteBoneTakesTheBranchOrKeepsTheChildrenWhereTheyStand) {
    setBone(kArm, BonePatch{.rotation = 30, .scaleX = 2});
    doc.skeleton.saveSetupPose();
    const int handSlot = doc.slots.addSlot(kHand, "hand_slot").id;
    key(kHand, 0, 100);
    key(kHand, 10, 120, 0, 45);
    ok(command("create_clip", {{"name", "wave"}}));
    key(kHand, 5, 90, 10);
    ok(command("set_active_clip", {{"clip", "animation"}}));
    const Json before = fingerprint();
    const auto worldOfHand = [&](int clip, int frame) {
        const AnimationState& an = doc.animation.state();
        for (const Bone& b :
             poseAtFrame(doc.skeleton.state().bones, an.contentOf(clip).keyframes, doc.skeleton.state().setupPose, frame))
            if (b.id == kHand) return Point{b._wx, b._wy};
        return Point{};
    };

    Json r = ok(command("delete_bone", {{"boneName", "arm"}}));
    EXPECT_EQ(r["deletedBoneIds"], (Json{kArm, kHand}));
    EXPECT_FALSE(r.contains("reparentedBoneIds"));
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kTail}));
    EXPECT_FALSE(slot(handSlot));
    EXPECT_TRUE(keyFrames(kHand).empty());
    EXPECT_FALSE(doc.animation.state().contentOf(1).keyframes.contains(kHand)) << "the parked clip's keys go too";
    ok(command("undo"));
    EXPECT_EQ(fingerprint(), before);
    ASSERT_TRUE(slot(handSlot));

    updateWorldTransforms(doc.skeleton.state().bones);
    const Point setupBefore{bone(kHand)._wx, bone(kHand)._wy};
    const Point at10 = worldOfHand(0, 10), inWave = worldOfHand(1, 5);
    r = ok(command("delete_bone", {{"boneId", kArm}, {"keepChildren", true}}));
    EXPECT_EQ(r["deletedBoneIds"], (Json{kArm}));
    EXPECT_EQ(r["reparentedBoneIds"], (Json{kHand}));
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kHand, kTail}));
    EXPECT_EQ(bone(kHand).parentId, kRoot);
    ASSERT_TRUE(slot(handSlot)) << "the child keeps its slot";
    updateWorldTransforms(doc.skeleton.state().bones);
    EXPECT_NEAR(bone(kHand)._wx, setupBefore.x, 1e-9);
    EXPECT_NEAR(bone(kHand)._wy, setupBefore.y, 1e-9);
    EXPECT_NEAR(worldOfHand(0, 10).x, at10.x, 1e-9);
    EXPECT_NEAR(worldOfHand(0, 10).y, at10.y, 1e-9);
    EXPECT_NEAR(worldOfHand(1, 5).x, inWave.x, 1e-9);
    EXPECT_NEAR(worldOfHand(1, 5).y, inWave.y, 1e-9);
    ok(command("undo"));
    EXPECT_EQ(fingerprint(), before);
}

// Bone names are unique: a name another bone has is refused, the nearest free one suggested; names of
// bones, slots, attachments, groups and skins have at most 200 characters.
TEST_F(ExecutorTest, NamesAreUniqueForBonesAndAtMost200Characters) {
    addBone("arm_2", 0, 0);
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", kHand}, {"name", " arm "}})),
              "There is already a bone named \"arm\" (id 1); \"arm_3\" is free");
    EXPECT_EQ(bone(kHand).name, "hand");
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", kHand}, {"name", "tail"}})),
              "There is already a bone named \"tail\" (id 3); \"tail_2\" is free");
    EXPECT_EQ(ok(command("rename_bone", {{"boneId", kArm}, {"name", "arm"}}))["name"], "arm") << "its own name is free to it";
    EXPECT_EQ(failure(command("add_bone", {{"name", "root"}})),
              "There is already a bone named \"root\" (id 0); \"root_2\" is free");
    EXPECT_EQ(boneOrder().size(), 5u);
    // The default name is never one a bone has: the next id is 6, but bone_6 is taken.
    EXPECT_EQ(addBone("bone_6", 0, 0), 5);
    EXPECT_EQ(ok(command("add_bone"))["bone"]["name"], "bone_7");

    const std::string longest(200, 'x');
    const std::string tooLong = std::string(199, 'x') + "\u00e9\u00e9";  // 201 characters, 203 bytes
    EXPECT_EQ(ok(command("rename_bone", {{"boneId", kHand}, {"name", longest}}))["name"], longest);
    EXPECT_EQ(failure(command("rename_bone", {{"boneId", kHand}, {"name", tooLong}})),
              "A bone's name has at most 200 characters; this one has 201");
    const struct {
        Json command;
        std::string what;
    } refused[] = {
        {command("add_bone", {{"name", tooLong}}), "A bone"},
        {command("add_slot", {{"boneId", kTail}, {"name", tooLong}}), "A slot"},
        {command("rename_slot", {{"slotId", kBody}, {"name", tooLong}}), "A slot"},
        {command("update_attachment", {{"slotId", kBody}, {"attachmentName", "img"}, {"name", tooLong}}), "An attachment"},
        {command("create_attachment",
                 {{"slotId", kBody}, {"attachmentName", tooLong}, {"data", test::pngDataUrl(4, 4, Qt::red)}}),
         "An attachment"},
        {command("create_bone_group", {{"name", tooLong}}), "A group"},
        {command("create_skin", {{"name", tooLong}}), "A skin"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.command.dump().substr(0, 60));
        const Json unchanged = fingerprint();
        EXPECT_EQ(failure(c.command), c.what + "'s name has at most 200 characters; this one has 201");
        EXPECT_EQ(fingerprint(), unchanged);
    }
    const int group = ok(command("create_bone_group", {{"name", longest}}))["group"]["id"];
    EXPECT_EQ(failure(command("rename_bone_group", {{"groupId", group}, {"name", tooLong}})),
              "A group's name has at most 200 characters; this one has 201");
    EXPECT_EQ(failure(command("rename_skin", {{"skinId", 0}, {"name", tooLong}})),
              "A skin's name has at most 200 characters; this one has 201");
}

TEST_F(ExecutorTest, SetBoneTransformReadsTransformElseItsOwnMembers) {
    // Setup mode: the bone and its setup pose take the values; absent ones stay.
    EXPECT_EQ(ok(command("set_bone_transform", {{"boneName", " ARM "}, {"transform", {{"x", 5}, {"rotation", 30}}}, {"y", 77}})),
              (Json{{"ok", true}, {"boneId", kArm}}));
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{5, 0, 30, 1, 1}));  // `y` beside `transform` is not read
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kArm)), (PoseFields{5, 0, 30, 1, 1}));
    EXPECT_EQ(doc.editor.state().selectedBoneId, kArm);

    ok(command("set_bone_transform", {{"boneId", kArm}, {"x", 7}, {"scaleY", 2}, {"rotation", "9"}}));
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{7, 0, 30, 1, 2}));
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kArm)), (PoseFields{7, 0, 30, 1, 2}));

    ok(command("set_bone_transform", {{"boneId", kArm}, {"x", 1e9}, {"y", -1e9}}));  // the limit itself is fine
    EXPECT_EQ(bone(kArm).x, 1e9);
    EXPECT_EQ(bone(kArm).y, -1e9);
}

// In animate mode the frame's keys (or the setup pose of a bone without keys) pose the bones again at
// once: a transform that would be lost at once is refused, saying why and what to use instead.
TEST_F(ExecutorTest, SetBoneTransformInAnimateModeSaysWhenThePoseWouldNotStay) {
    key(kTail, 0, -50);
    key(kArm, 20, 100);
    const BoneId loose = addBone("loose", 7, 7);  // in no setup pose until animate mode saves it
    ok(command("set_mode", {{"mode", "animate"}}));
    ASSERT_TRUE(setupOf(loose)) << "entering animate mode keeps every bone's setup pose";
    ok(command("set_frame", {{"frame", 10}}));
    const std::string instead =
        ". Nothing was changed: use set_keyframe to key the pose at this frame, or set_mode setup to change the setup pose";
    // clang-format off
    const ErrorCase refused[] = {
        {command("set_bone_transform", {{"boneId", kHand}, {"x", 3}}),
         "In animate mode set_bone_transform changes no pose: hand has no keys, so it stands in its setup pose" + instead},
        {command("set_bone_transform", {{"boneId", kArm}, {"transform", {{"rotation", 90}}}}),
         "In animate mode set_bone_transform changes no pose: arm has no key at frame 10: its keys at frames 20 pose it" + instead},
        {command("set_bone_transform", {{"boneId", kHand}, {"x", 3}, {"length", 20}}),
         "In animate mode set_bone_transform changes no pose: hand has no keys, so it stands in its setup pose" + instead +
             " (the length alone may be set in any mode)"},
        {command("set_multiple_bone_transforms", {{"transforms", {{{"boneId", kHand}, {"x", 1}}, {{"boneId", loose}, {"x", 2}}, {{"boneId", kArm}, {"y", 4}}}}}),
         "In animate mode set_multiple_bone_transforms changes no pose: hand has no keys, so it stands in its setup pose; loose has no "
         "keys, so it stands in its setup pose; arm has no key at frame 10: its keys at frames 20 pose it. Nothing was changed: use set_multiple_keyframes to key the poses at this frame, "
         "or set_mode setup to change the setup pose"},
    };
    // clang-format on
    for (const ErrorCase& c : refused) expectRefusedExactly(c.payload, c.error);
    ok(command("set_frame", {{"frame", 0}}));
    EXPECT_EQ(failure(command("set_bone_transform", {{"boneId", kTail}, {"x", 3}})).substr(0, 84),
              "In animate mode set_bone_transform changes no pose: tail's key at frame 0 poses it. ");

    // What does stay is taken: the length, values the pose already has.
    EXPECT_EQ(ok(command("set_bone_transform", {{"boneId", kHand}, {"length", 33}}))["boneId"], kHand);
    EXPECT_EQ(bone(kHand).length, 33);
    ok(command("set_bone_transform", {{"boneId", kTail}, {"x", -50}, {"rotation", 0}}));
    EXPECT_EQ(doc.editor.state().selectedBoneId, kTail);
}

TEST_F(ExecutorTest, BoneLengthIsSetAndShown) {
    ok(command("set_bone_transform", {{"boneId", kArm}, {"length", 75}}));
    EXPECT_EQ(bone(kArm).length, 75);
    ok(command("set_bone_transform", {{"boneId", kArm}, {"transform", {{"length", 60}, {"x", 3}}}}));
    EXPECT_EQ(bone(kArm).length, 60);
    EXPECT_EQ(bone(kArm).x, 3);
    EXPECT_EQ(failure(command("set_bone_transform", {{"boneId", kArm}, {"length", 0}})),
              "length must be above 0 for set_bone_transform");
    EXPECT_EQ(ok(command("add_bone", {{"name", "long"}, {"length", 120}}))["bone"]["length"], 120);
}

TEST_F(ExecutorTest, SetMultipleBoneTransformsAppliesEntriesInOrderOrNone) {
    Json r = ok(command("set_multiple_bone_transforms",
                        {{"transforms", Json::array({{{"boneName", "arm"}, {"x", 5}},
                                                     {{"boneId", kTail}, {"rotation", 45}, {"scaleX", 2}},
                                                     {{"boneId", kArm}, {"y", 6}}})}}));
    EXPECT_EQ(r["updatedBoneIds"], Json({kArm, kTail, kArm}));
    EXPECT_EQ(r["count"], 3);
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{5, 6, 0, 1, 1}));
    EXPECT_EQ(bone(kTail).pose(), (PoseFields{-50, 0, 45, 2, 1}));
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kTail)), (PoseFields{-50, 0, 45, 2, 1}));
    EXPECT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{kArm}));  // the last entry's bone

    // A failing entry fails the command, and the entries before it are taken back.
    EXPECT_TRUE(failure(command("set_multiple_bone_transforms",
                                {{"transforms", Json::array({{{"boneId", kHand}, {"x", 9}}, {{"boneName", "ghost"}}})}}))
                    .starts_with("Bone not found for set_multiple_bone_transforms: no bone is named 'ghost'"));
    EXPECT_EQ(bone(kHand).x, 100);
}

TEST_F(ExecutorTest, MirrorNegatesOneScaleOfEachListedBone) {
    Json r = ok(command("mirror_horizontal", {{"boneIds", {kArm, kArm, 99, kTail}}}));
    EXPECT_EQ(r["axis"], "horizontal");
    EXPECT_EQ(r["boneIds"], Json({kArm, 99, kTail}));
    for (const BoneId id : {kArm, kTail}) {
        EXPECT_EQ(bone(id).scaleX, -1);
        EXPECT_EQ(setupOf(id)->scaleX, -1);
        EXPECT_EQ(bone(id).scaleY, 1);
    }
    EXPECT_EQ(bone(kRoot).scaleX, 1);
    EXPECT_EQ(ok(command("mirror_vertical", {{"boneName", " arm"}}))["axis"], "vertical");
    EXPECT_EQ(bone(kArm).pose(), (PoseFields{100, 0, 0, -1, -1}));
    EXPECT_TRUE(doc.animation.state().keyframes.empty());

    // Animate mode: a key at the current frame holds the mirrored pose; the setup pose stays.
    ok(command("set_mode", {{"mode", "animate"}}));
    doc.animation.setFrame(5);
    ok(command("mirror_horizontal", {{"boneId", kHand}}));
    const auto mirrored = keyAt(kHand, 5);
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(static_cast<PoseFields>(*mirrored), (PoseFields{100, 0, 0, -1, 1}));
    EXPECT_EQ(setupOf(kHand)->scaleX, 1);
    EXPECT_EQ(bone(kHand).scaleX, -1);  // the key applied again
}

TEST_F(ExecutorTest, ReparentingKeepsTheWorldPlacementAtTheSetupPoseAndAtEveryKey) {
    // root turned a quarter and doubled: arm's world origin is (0, 200), hand's (0, 300), both at 90°.
    BonePatch turned;
    turned.rotation = 90;
    turned.scaleX = 2;
    turned.scaleY = 2;
    setBone(kRoot, turned);
    doc.skeleton.saveSetupPose();
    key(kArm, 10, 100, 0, 0);

    // No parent field: the bone becomes a root where it stands.
    Json r = ok(command("set_bone_parent", {{"boneName", "hand"}}));
    EXPECT_EQ(r, (Json{{"ok", true}, {"boneId", kHand}, {"boneName", "hand"}, {"parentId", nullptr}, {"parentName", nullptr}}));
    EXPECT_FALSE(bone(kHand).parentId);
    EXPECT_NEAR(bone(kHand).x, 0, 1e-9);
    EXPECT_NEAR(bone(kHand).y, 300, 1e-9);
    EXPECT_NEAR(bone(kHand).rotation, 90, 1e-9);
    EXPECT_NEAR(setupOf(kHand)->y, 300, 1e-9);
    EXPECT_EQ(doc.editor.state().selectedBoneId, kHand);

    // Under tail (at (-50, 0), unturned): local values from the world placement.
    Json under = ok(command("set_bone_parent", {{"boneId", kHand}, {"parentBoneName", " TAIL "}}));
    EXPECT_EQ(under["parentId"], kTail);
    EXPECT_EQ(under["parentName"], "tail");
    EXPECT_EQ(bone(kHand).parentId, kTail);
    EXPECT_NEAR(bone(kHand).x, 50, 1e-9);
    EXPECT_NEAR(bone(kHand).y, 300, 1e-9);
    const Bone placed = world(doc, kHand);
    EXPECT_NEAR(placed._wx, 0, 1e-9);
    EXPECT_NEAR(placed._wy, 300, 1e-9);

    // The same parent again: nothing to do.
    EXPECT_EQ(ok(command("set_bone_parent", {{"boneId", kHand}, {"parentBoneId", kTail}})),
              (Json{{"ok", true}, {"boneId", kHand}, {"parentId", kTail}, {"unchanged", true}}));

    // clear_bone_parent ignores parent fields; a key of the bone keeps its world placement too.
    Json cleared = ok(command("clear_bone_parent", {{"boneName", "arm"}, {"parentBoneId", kTail}}));
    EXPECT_EQ(cleared["parentId"], nullptr);
    EXPECT_FALSE(bone(kArm).parentId);
    EXPECT_NEAR(bone(kArm).x, 0, 1e-9);
    EXPECT_NEAR(bone(kArm).y, 200, 1e-9);
    const auto remapped = keyAt(kArm, 10);
    ASSERT_TRUE(remapped);
    EXPECT_NEAR(remapped->x, 0, 1e-9);
    EXPECT_NEAR(remapped->y, 200, 1e-9);
    EXPECT_NEAR(remapped->rotation, 90, 1e-9);
}

TEST_F(ExecutorTest, SaveSetupPoseAndToggleIkChain) {
    BonePatch moved;
    moved.x = 12;
    setBone(kTail, moved);
    EXPECT_EQ(ok(command("save_setup_pose")), (Json{{"ok", true}}));
    for (const Bone& b : doc.skeleton.state().bones) EXPECT_EQ(static_cast<PoseFields>(*setupOf(b.id)), b.pose());

    const Json chain = {{"rootId", kRoot},    {"rootName", "root"}, {"childId", kArm},
                        {"childName", "arm"}, {"endId", kHand},     {"endName", "hand"}};
    const Json lone = {{"rootId", kTail},      {"rootName", "tail"}, {"childId", nullptr},
                       {"childName", nullptr}, {"endId", nullptr},   {"endName", nullptr}};
    EXPECT_EQ(ok(command("toggle_ik_chain", {{"boneId", kRoot}}))["ikRoots"], Json::array({chain}));
    EXPECT_EQ(ok(command("toggle_ik_chain", {{"boneName", "TAIL"}}))["ikRoots"], Json::array({chain, lone}));
    EXPECT_EQ(ok(command("toggle_ik_chain", {{"boneId", kRoot}}))["ikRoots"], Json::array({lone}));
    EXPECT_EQ(doc.skeleton.state().ikChainRootIds, (std::vector<BoneId>{kTail}));
}

TEST_F(ExecutorTest, SetIkTargetTurnsTheChainToReachTheTarget) {
    // root (0,0) → arm (100,0) → hand (100 further): the chain's end is hand's origin, now at (200,0).
    Json r = ok(command("set_ik_target", {{"boneName", "root"}, {"x", 100}, {"y", 100}}));
    EXPECT_EQ(r, (Json{{"ok", true}, {"rootId", kRoot}, {"childId", kArm}, {"targetX", 100}, {"targetY", 100}}));
    Bone end = world(doc, kHand);
    EXPECT_NEAR(end._wx, 100, 1e-6);
    EXPECT_NEAR(end._wy, 100, 1e-6);
    // Setup mode: root and arm keep their new pose as their setup pose.
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kRoot)), bone(kRoot).pose());
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kArm)), bone(kArm).pose());
    EXPECT_NE(bone(kRoot).rotation, 0);

    // Absent coordinates: the chain's present target, so the end stays where it is.
    Json stay = ok(command("set_ik_target", {{"boneId", kRoot}}));
    EXPECT_NEAR(stay["targetX"].get<double>(), 100, 1e-6);
    EXPECT_NEAR(stay["targetY"].get<double>(), 100, 1e-6);

    // Animate mode: keys for root and arm at the current frame; the setup pose stays.
    ok(command("set_mode", {{"mode", "animate"}}));
    const SetupPoseEntry rootSetup = *setupOf(kRoot);
    doc.animation.setFrame(7);
    ok(command("set_ik_target", {{"boneId", kRoot}, {"x", 0}, {"y", 150}}));
    EXPECT_EQ(keyFrames(kRoot), (std::vector<int>{7}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{7}));
    EXPECT_TRUE(keyFrames(kHand).empty());
    EXPECT_EQ(static_cast<PoseFields>(*setupOf(kRoot)), static_cast<PoseFields>(rootSetup));
    end = world(doc, kHand);
    EXPECT_NEAR(end._wx, 0, 1e-6);
    EXPECT_NEAR(end._wy, 150, 1e-6);
}

// ---------------------------------------------------------------------------------------------------
// Groups and skins

TEST_F(ExecutorTest, BoneGroupsAreCreatedRenamedAssignedAndDeleted) {
    EXPECT_EQ(ok(command("create_bone_group", {{"name", "  Arms "}}))["group"],
              (Json{{"id", 0}, {"name", "Arms"}, {"boneIds", Json::array()}}));
    EXPECT_EQ(ok(command("create_bone_group", {{"name", "   "}}))["group"]["name"], "Group 1");

    EXPECT_EQ(ok(command("assign_bone_to_group", {{"groupName", "arms"}, {"boneName", "hand"}})),
              (Json{{"ok", true}, {"groupId", 0}, {"boneId", kHand}}));
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].boneIds, (std::vector<BoneId>{kHand}));
    ok(command("assign_bone_to_group", {{"groupId", 1}, {"boneId", kHand}}));  // moves it
    EXPECT_TRUE(doc.skeleton.state().boneGroups[0].boneIds.empty());
    EXPECT_EQ(doc.skeleton.state().boneGroups[1].boneIds, (std::vector<BoneId>{kHand}));
    EXPECT_EQ(ok(command("unassign_bone_from_group", {{"groupId", 1}, {"boneId", kHand}})),
              (Json{{"ok", true}, {"groupId", 1}, {"boneId", kHand}}));
    EXPECT_TRUE(doc.skeleton.state().boneGroups[1].boneIds.empty());

    EXPECT_EQ(ok(command("rename_bone_group", {{"groupId", 0}, {"name", " Limbs "}})),
              (Json{{"ok", true}, {"groupId", 0}, {"name", "Limbs"}}));
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].name, "Limbs");
    EXPECT_EQ(ok(command("delete_bone_group", {{"groupName", "LIMBS"}})), (Json{{"ok", true}, {"groupId", 0}}));
    ASSERT_EQ(doc.skeleton.state().boneGroups.size(), 1u);
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].id, 1);
}

TEST_F(ExecutorTest, SkinsAreCreatedActivatedRenamedAndDeleted) {
    EXPECT_EQ(ok(command("create_skin"))["skin"], (Json{{"id", 1}, {"name", "skin_1"}, {"color", "#7c3aed"}}));
    EXPECT_EQ(ok(command("create_skin", {{"name", " Red "}, {"color", " #ff0000 "}}))["skin"],
              (Json{{"id", 2}, {"name", "Red"}, {"color", "#ff0000"}}));
    EXPECT_EQ(ok(command("set_active_skin", {{"skinName", "red"}})), (Json{{"ok", true}, {"skinId", 2}}));
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 2);
    EXPECT_EQ(ok(command("add_bone", {{"name", "cape"}}))["bone"]["skinId"], 2);

    EXPECT_EQ(ok(command("rename_skin", {{"skinId", 2}, {"name", " Crimson "}})),
              (Json{{"ok", true}, {"skinId", 2}, {"name", "Crimson"}}));
    EXPECT_EQ(doc.skeleton.state().skins.back().name, "Crimson");

    // Deleting the active skin: default skin active again, its bones back on the default skin.
    EXPECT_EQ(ok(command("delete_skin", {{"skinName", "crimson"}})), (Json{{"ok", true}, {"skinId", 2}}));
    ASSERT_EQ(doc.skeleton.state().skins.size(), 2u);
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 0);
    EXPECT_EQ(bone(4).skinId, 0);
    ok(command("set_active_skin", {{"skinId", 1}}));
    ok(command("delete_skin", {{"skinId", 1}}));
    EXPECT_EQ(doc.skeleton.state().activeSkinId, 0);
    ASSERT_EQ(doc.skeleton.state().skins.size(), 1u);
    EXPECT_EQ(doc.skeleton.state().skins[0].name, "default");
}

}  // namespace
}  // namespace quorvant::mcp
