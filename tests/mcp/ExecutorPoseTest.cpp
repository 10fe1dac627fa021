// The agent command executor's pose commands: selecting every bone, copying and pasting a pose
// between frames, clips and modes, and mirroring it by left/right pairs.
#include "ExecutorTest.h"

#include <map>

#include "core/Pose.h"

namespace quorvant::mcp {
namespace {

// Drives the pose commands through the shared fixture and checks the answers, the bones and the
// keys they leave. A copied pose is held by bone name outside the document, so a later paste looks
// its bones up in whatever project is open then and skips those that are gone. The mode decides
// where a paste or a mirror lands: in keys at a frame in animate mode, in the setup pose in setup
// mode. Each test first copies or poses, then changes the frame, clip, mode or project, and then
// pastes. The mirror test compares world origins worked out here on a copy of the bones.
std::map<std::string, Point> worldOrigins(const Document& d) {
    const std::vector<Bone> bones = d.skeleton.state().bones;
    updateWorldTransforms(bones);
    std::map<std::string, Point> out;
    for (const Bone& b : bones) out[b.name] = {b._wx, b._wy};
    return out;
}

TEST_F(ExecutorTest, SelectAllBonesSelectsEveryBoneInOrder) {
    const Json r = ok(command("select_all_bones"));
    EXPECT_EQ(r["selectedBoneIds"], (Json{kRoot, kArm, kHand, kTail}));
    // The last bone of the list becomes the single selected bone, here tail with id 3, which
    // commands taking one selected bone would work on.
    EXPECT_EQ(doc.editor.state().selectedBoneId, kTail);
}

TEST_F(ExecutorTest, APoseCopiedAtFrameZeroIsPastedAsKeysAtAnotherFrameAndInAnotherClip) {
    ok(command("set_mode", {{"mode", "animate"}}));
    key(kArm, 0, 100, 5, 30);
    key(kHand, 0, 100, 0, -45);
    // In animate mode set_frame poses the bones from the frame's keys, so the copy that follows,
    // given no frame, finds arm at 30 degrees and hand at -45.
    ok(command("set_frame", {{"frame", 0}}));
    ok(command("select_multiple_bones", {{"boneIds", {kArm, kHand}}}));
    const Json copied = ok(command("copy_pose"));
    EXPECT_EQ(copied["boneNames"], (Json{"arm", "hand"}));
    EXPECT_EQ(copied["frame"], 0);

    const Json pasted = ok(command("paste_pose", {{"frame", 10}}));
    EXPECT_EQ(pasted["pastedBoneIds"], (Json{kArm, kHand}));
    EXPECT_EQ(pasted["frame"], 10);
    EXPECT_EQ(doc.animation.state().frame, 10);  // the frame stays where the keys went, as set_keyframe's
    ASSERT_TRUE(keyAt(kArm, 10));
    EXPECT_EQ(static_cast<PoseFields>(*keyAt(kArm, 10)), (PoseFields{100, 5, 30, 1, 1}));
    EXPECT_EQ(keyAt(kHand, 10)->rotation, -45);

    // Into another clip, without showing it.
    ok(command("create_clip", {{"name", "run"}}));
    // Creating a clip also shows it. The first clip is shown again so that the paste has to reach
    // a clip that is not on the timeline.
    ok(command("set_active_clip", {{"clip", "animation"}}));
    const Json intoRun = ok(command("paste_pose", {{"clip", "run"}, {"frame", 4}}));
    EXPECT_EQ(intoRun["clip"], "run");
    EXPECT_EQ(doc.animation.state().activeClipName(), "animation");
    const ClipContent run = doc.animation.state().contentOf(1);
    ASSERT_TRUE(run.keyframes.contains(kArm));
    EXPECT_EQ(run.keyframes.at(kArm)->at(4).rotation, 30);
    EXPECT_FALSE(keyAt(kArm, 4)) << "the clip shown has no key there";

    // A frame outside the clip is refused rather than written at its end.
    EXPECT_NE(failure(command("paste_pose", {{"frame", 500}})).find("extendDuration"), std::string::npos);
    // copy_pose reads another frame's pose from the keys.
    key(kArm, 20, 0, 0, 90);
    EXPECT_EQ(ok(command("copy_pose", {{"boneName", "arm"}, {"frame", 20}}))["frame"], 20);
    EXPECT_EQ(doc.animation.state().frame, 10);
    // The one-bone copy replaced the earlier two-bone pose. With no frame given the paste goes to
    // the current frame 10, where arm's rotation of 30 gives way to the 90 read from frame 20.
    ok(command("paste_pose"));
    EXPECT_EQ(keyAt(kArm, 10)->rotation, 90);
}

TEST_F(ExecutorTest, InSetupModeAPasteSetsTheSetupPoseAndFramesOrClipsAreRefused) {
    expectRefusedExactly(command("paste_pose"),
                         "Nothing to paste for paste_pose: copy a pose first (copy_pose, or Ctrl+C in the editor)");
    ok(command("copy_pose", {{"boneIds", {kArm}}}));
    setBone(kArm, BonePatch{.rotation = 75});
    const Json r = ok(command("paste_pose"));
    EXPECT_EQ(r["mode"], "setup");
    EXPECT_EQ(bone(kArm).rotation, 0);
    EXPECT_TRUE(doc.animation.state().keyframes.empty());
    expectRefusedExactly(
        command("paste_pose", {{"frame", 3}}),
        "paste_pose into a frame or a clip needs animate mode (set_mode animate); in setup mode it sets the setup pose");
    // One id that no bone has fails the whole copy, although arm in the same list exists.
    EXPECT_NE(failure(command("copy_pose", {{"boneIds", {kArm, 42}}})).find("Bone not found for copy_pose"), std::string::npos);
}

TEST_F(ExecutorTest, BonesGoneSinceTheCopyAreSkippedAndNamed) {
    ok(command("copy_pose"));  // nothing selected: every bone
    ok(command("delete_bone", {{"boneName", "hand"}}));
    setBone(kArm, BonePatch{.x = 1});
    const Json r = ok(command("paste_pose"));
    EXPECT_EQ(r["skippedBones"], (Json{"hand"}));
    EXPECT_EQ(r["pastedBoneIds"], (Json{kRoot, kArm, kTail}));
    EXPECT_EQ(bone(kArm).x, 100);
    // Replaces the clipboard with tail alone. Once tail is deleted nothing of the copy is left to
    // paste, so the command fails instead of answering with skipped bones.
    ok(command("copy_pose", {{"boneName", "tail"}}));
    ok(command("delete_bone", {{"boneName", "tail"}}));
    const Json before = fingerprint();
    EXPECT_NE(failure(command("paste_pose")).find("None of the copied bones is in the project any more for paste_pose (tail)"),
              std::string::npos);
    EXPECT_EQ(fingerprint(), before);
}

TEST_F(ExecutorTest, APoseCopiedBeforeANewProjectFindsItsBonesByName) {
    ok(command("copy_pose", {{"boneName", "hand"}}));
    ok(command("new_project"));
    addBone("spare", 0, 0);
    const BoneId hand = addBone("hand", 7, 7);  // a new id
    const Json r = ok(command("paste_pose"));
    EXPECT_EQ(r["pastedBoneIds"], (Json{hand}));
    EXPECT_EQ(bone(hand).x, 100);
}

TEST_F(ExecutorTest, MirrorPoseSwapsPairsAndMirrorsTheFigureAboutItsRoot) {
    const BoneId armL = addBone("arm_l", 10, -20, kRoot, -60);
    const BoneId armR = addBone("arm_r", 10, 20, kRoot, 80);
    addBone("LeftLeg", -10, -5, kRoot, 170);
    addBone("RightLeg", -10, 5, kRoot, -150);
    setBone(kRoot, BonePatch{.x = 40, .y = 30, .rotation = -80});
    setBone(kArm, BonePatch{.rotation = 25});
    const std::map<std::string, Point> before = worldOrigins(doc);
    const Json r = ok(command("mirror_pose"));
    EXPECT_EQ(r["axis"], "horizontal");
    EXPECT_EQ(r["pairs"], Json::array({Json::array({"arm_l", "arm_r"}), Json::array({"LeftLeg", "RightLeg"})}));
    const std::map<std::string, std::string> source{
        {"arm_l", "arm_r"}, {"arm_r", "arm_l"}, {"LeftLeg", "RightLeg"}, {"RightLeg", "LeftLeg"}};
    for (const auto& [name, at] : worldOrigins(doc)) {
        // A bone of a pair is compared with where its partner stood, one without a partner with
        // its own former place. For arm_l that is the old origin of arm_r.
        const Point was = before.at(source.contains(name) ? source.at(name) : name);
        EXPECT_NEAR(at.x, 2 * 40 - was.x, 1e-9) << name;  // across the root's vertical line
        EXPECT_NEAR(at.y, was.y, 1e-9) << name;
    }
    // Each side takes the other's local turn with the sign changed: arm_r's 80 becomes -80 here,
    // and arm_l's -60 becomes 60 on the right.
    EXPECT_EQ(bone(armL).rotation, -80);
    EXPECT_EQ(bone(armR).rotation, 60);

    expectRefusedExactly(command("mirror_pose", {{"axis", "diagonal"}}),
                         "axis must be \"horizontal\" or \"vertical\" for mirror_pose, not \"diagonal\"");
    // Vertically nothing swaps sides.
    EXPECT_EQ(ok(command("mirror_pose", {{"axis", "vertical"}, {"boneIds", {armL}}}))["boneIds"], (Json{armL}));
    EXPECT_EQ(bone(armL).rotation, 80);
}

TEST_F(ExecutorTest, MirrorPoseInAnimateModeKeysTheCurrentFrame) {
    addBone("arm_l", 10, -20, kRoot, -60);
    addBone("arm_r", 10, 20, kRoot, 80);
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("set_frame", {{"frame", 6}}));
    ok(command("mirror_pose", {{"boneName", "arm_r"}}));
    // Ids 4 and 5 follow the fixture's four bones. Naming arm_r alone still keys both sides,
    // because the pair swaps its poses.
    EXPECT_EQ(keyFrames(4), (std::vector<int>{6}));
    EXPECT_EQ(keyAt(4, 6)->rotation, -80);
    EXPECT_EQ(keyAt(5, 6)->rotation, 60);
}

TEST_F(ExecutorTest, TheClipboardCanBeTheWindows) {
    // Declared before the executor that is given its address, so it is destroyed after it.
    PoseClipboard shared;
    ExecutorEnvironment env;
    env.flows = &flows;
    env.poseClipboard = &shared;
    Executor withShared(doc, std::move(env));
    EXPECT_EQ(runOn(withShared, command("copy_pose", {{"boneName", "tail"}}))["ok"], true);
    ASSERT_EQ(shared.bones.size(), 1u);
    EXPECT_EQ(shared.bones[0].name, "tail");
    EXPECT_EQ(shared.documentGeneration, flows.documentGeneration());
}

}  // namespace
}  // namespace quorvant::mcp
