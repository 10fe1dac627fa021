// The agent command executor's clip commands: listing, creating, renaming, deleting and showing
// clips, and reading or editing a clip's keys and timing without showing it.
#include "ExecutorTest.h"

#include <chrono>
#include <string>
#include <vector>

namespace quorvant::mcp {
namespace {

// ---------------------------------------------------------------------------------------------------
// Clips

TEST_F(ExecutorTest, ClipsAreListedCreatedRenamedAndDeletedEachAnUndoStep) {
    executor->setBurstPause(std::chrono::milliseconds(0));  // every command its own step
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 4}, {"rotation", 10}}));
    ok(command("set_duration", {{"duration", 40}}));
    EXPECT_EQ(ok(command("create_clip", {{"name", " walk "}, {"duplicate", true}})), (Json{{"ok", true},
                                                                                           {"name", "walk"},
                                                                                           {"duplicate", true},
                                                                                           {"duplicatedFrom", "animation"},
                                                                                           {"clips", {"animation", "walk"}},
                                                                                           {"activeClip", "walk"}}));
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{4});
    EXPECT_EQ(doc.animation.state().duration, 40);
    ok(command("create_clip", {{"name", "run"}}));
    EXPECT_TRUE(doc.animation.state().keyframes.empty());

    const Json listed = ok(command("list_clips"));
    EXPECT_EQ(listed["activeClip"], "run");
    ASSERT_EQ(listed["clips"].size(), 3u);
    EXPECT_EQ(listed["clips"][1], (Json{{"name", "walk"},
                                        {"duration", 40},
                                        {"fps", 24},
                                        {"keyedBones", 1},
                                        {"keyCount", 1},
                                        {"hasAudio", false},
                                        {"active", false}}));

    EXPECT_EQ(ok(command("rename_clip", {{"clip", "walk"}, {"name", "stroll"}}))["clips"], (Json{"animation", "stroll", "run"}));
    EXPECT_EQ(ok(command("set_active_clip", {{"clip", "stroll"}}))["activeClip"], "stroll");
    EXPECT_EQ(ok(command("delete_clip", {{"clip", "run"}}))["clips"], (Json{"animation", "stroll"}));
    const auto& past = doc.history.state().past;
    const std::size_t steps = past.size();

    // Each clip command was one step (showing another clip is none): undo walks them back in order,
    // each showing the clip that was shown when the step was made.
    ok(command("undo"));
    EXPECT_EQ(doc.animation.state().clipNames(), (std::vector<std::string>{"animation", "stroll", "run"}));
    EXPECT_EQ(doc.animation.state().activeClipName(), "stroll");
    ok(command("undo"));
    EXPECT_EQ(doc.animation.state().clipNames(), (std::vector<std::string>{"animation", "walk", "run"}));
    EXPECT_EQ(doc.animation.state().activeClipName(), "run");
    ok(command("undo"));
    ok(command("undo"));
    EXPECT_EQ(doc.animation.state().clipNames(), (std::vector<std::string>{"animation"}));
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{4});
    EXPECT_EQ(doc.history.state().past.size(), steps - 4);

    // What they refuse, naming the clips there are; nothing changes.
    ok(command("create_clip", {{"name", "walk"}}));
    const struct {
        Json payload;
        std::string message;
    } refused[] = {
        {command("create_clip", {{"name", "walk"}}), "There is already a clip named \"walk\""},
        {command("create_clip", {{"name", "  "}}), "Missing \"name\""},
        {command("rename_clip", {{"clip", "Walk"}, {"name", "x"}}), "No clip is named 'Walk'; the clips are: walk, animation"},
        {command("rename_clip", {{"clip", "walk"}, {"name", "animation"}}), "There is already a clip named \"animation\""},
        {command("set_active_clip"), "Missing \"clip\""},
        {command("delete_clip", {{"clip", "nope"}}), "No clip is named 'nope'"},
        {command("set_keyframe", {{"boneName", "arm"}, {"clip", "nope"}}), "No clip is named 'nope'"},
    };
    for (const auto& c : refused) {
        const auto before = doc.animation.shared();
        const std::string error = failure(c.payload);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(doc.animation.shared(), before);
    }
    ok(command("delete_clip", {{"clip", "animation"}}));
    EXPECT_NE(failure(command("delete_clip", {{"clip", "walk"}})).find("The last clip cannot be deleted"), std::string::npos);
}

// Showing another clip is a view change: no undo step, and what was undone can still be redone.
TEST_F(ExecutorTest, ShowingAnotherClipKeepsTheStepsThatCanBeRedone) {
    executor->setBurstPause(std::chrono::milliseconds(0));  // every command its own step
    ok(command("create_clip", {{"name", "walk"}}));
    ok(command("set_active_clip", {{"clip", "animation"}}));
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 3}, {"rotation", 10}}));
    ok(command("undo"));
    const std::size_t past = doc.history.state().past.size();
    ASSERT_EQ(doc.history.state().future.size(), 1u);

    ok(command("set_active_clip", {{"clip", "walk"}}));
    EXPECT_EQ(doc.history.state().past.size(), past);
    EXPECT_EQ(doc.history.state().future.size(), 1u);
    // The redo brings the key back in the clip it was written in, and shows that clip.
    ok(command("redo"));
    EXPECT_EQ(doc.animation.state().activeClipName(), "animation");
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{3});
}

// Another clip's keys are read without showing it: nothing in the editor changes.
TEST_F(ExecutorTest, GetKeyframesReadsAnyClipWithoutShowingIt) {
    key(kArm, 4, 1);
    ok(command("create_clip", {{"name", "walk"}}));
    ok(command("set_fps", {{"fps", 12}}));
    ok(command("set_keyframe", {{"boneName", "hand"}, {"frame", 6}, {"x", 3}, {"easing", "stepped"}}));
    ok(command("set_active_clip", {{"clip", "animation"}}));
    const auto animationBefore = doc.animation.shared();
    const auto skeletonBefore = doc.skeleton.shared();
    const std::size_t steps = doc.history.state().past.size();
    const Json handKey = toJson(doc.animation.state().contentOf(1).keyframes.at(kHand)->at(6));
    EXPECT_EQ(handKey["easing"], "stepped");

    EXPECT_EQ(ok(command("get_keyframes", {{"clip", "walk"}})),
              (Json{{"ok", true},
                    {"clip", "walk"},
                    {"shown", false},
                    {"duration", kDefaultDuration},
                    {"fps", 12},
                    {"bones", {{{"boneId", kHand}, {"boneName", "hand"}, {"keyframes", {{"6", handKey}}}}}}}));
    EXPECT_EQ(ok(command("get_keyframes", {{"clip", "walk"}, {"boneName", "ARM"}}))["bones"],
              (Json{{{"boneId", kArm}, {"boneName", "arm"}, {"keyframes", Json::object()}}}));
    // Without a clip: the one shown.
    const Json shown = ok(command("get_keyframes", {{"boneId", kArm}}));
    EXPECT_EQ(shown["clip"], "animation");
    EXPECT_EQ(shown["shown"], true);
    EXPECT_EQ(shown["bones"][0]["keyframes"]["4"]["x"], 1);
    EXPECT_NE(failure(command("get_keyframes", {{"clip", "run"}})).find("No clip is named 'run'; the clips are: "),
              std::string::npos);
    EXPECT_EQ(
        failure(command("get_keyframes", {{"clip", "walk"}, {"boneName", "leg"}})).rfind("Bone not found for get_keyframes", 0),
        0u);

    EXPECT_EQ(doc.animation.shared(), animationBefore);
    EXPECT_EQ(doc.skeleton.shared(), skeletonBefore);
    EXPECT_EQ(doc.history.state().past.size(), steps);
}

TEST_F(ExecutorTest, KeyAndTimingCommandsEditTheClipNamedWithoutShowingIt) {
    ok(command("set_mode", {{"mode", "animate"}}));
    ok(command("create_clip", {{"name", "walk"}}));
    ok(command("set_active_clip", {{"clip", "animation"}}));
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 2}, {"rotation", 15}}));
    ok(command("set_frame", {{"frame", 2}}));
    const auto shownPose = bone(kArm).rotation;
    ASSERT_EQ(shownPose, 15);

    // Written into "walk": the timeline still shows "animation" at frame 2, posed by its own keys.
    const Json written = ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 8}, {"rotation", -40}, {"clip", "walk"}}));
    EXPECT_EQ(written["clip"], "walk");
    EXPECT_EQ(written["frame"], 8);
    ok(command("set_multiple_keyframes", {{"clip", "walk"}, {"keyframes", {{{"boneName", "hand"}, {"frame", 3}, {"x", 5}}}}}));
    ok(command("set_duration", {{"clip", "walk"}, {"duration", 90}}));
    ok(command("set_fps", {{"clip", "walk"}, {"fps", 12}}));
    ok(command("update_keyframe_easing", {{"clip", "walk"}, {"boneName", "arm"}, {"frame", 8}, {"easing", "easeIn"}}));
    const AnimationState& an = doc.animation.state();
    EXPECT_EQ(an.activeClipName(), "animation");
    EXPECT_EQ(an.frame, 2);
    EXPECT_EQ(keyFrames(kArm), std::vector<int>{2});
    EXPECT_FALSE(an.keysOf(kHand));
    EXPECT_EQ(an.duration, kDefaultDuration);
    EXPECT_EQ(bone(kArm).rotation, shownPose);
    const ClipContent walk = an.contentOf(1);
    EXPECT_EQ(walk.keyframes.at(kArm)->at(8).easing, "easeIn");
    EXPECT_EQ(walk.keyframes.at(kArm)->at(8).rotation, -40);
    EXPECT_EQ(walk.keyframes.at(kHand)->size(), 1u);
    EXPECT_EQ(walk.duration, 90);
    EXPECT_EQ(walk.fps, 12);

    // Naming the active clip is the same as naming none; a removal in another clip fails there.
    EXPECT_FALSE(ok(command("remove_keyframe", {{"clip", "animation"}, {"boneName", "arm"}, {"frame", 2}})).contains("clip"));
    EXPECT_TRUE(keyFrames(kArm).empty());
    EXPECT_NE(failure(command("remove_keyframe", {{"clip", "walk"}, {"boneName", "arm"}, {"frame", 2}}))
                  .find("No keyframe at frame 2 for remove_keyframe: arm has keys at frames 8"),
              std::string::npos);
    ok(command("clear_animation_range", {{"clip", "walk"}}));
    EXPECT_TRUE(doc.animation.state().contentOf(1).keyframes.empty());
    EXPECT_EQ(doc.animation.state().activeClipName(), "animation");

    // A key written into a clip without a frame goes to the current frame limited to that clip's length.
    ok(command("set_duration", {{"duration", 300}}));
    ok(command("set_frame", {{"frame", 250}}));
    ok(command("set_duration", {{"clip", "walk"}, {"duration", 20}}));
    EXPECT_EQ(ok(command("set_keyframe", {{"boneName", "hand"}, {"clip", "walk"}}))["frame"], 20);
    EXPECT_EQ(doc.animation.state().frame, 250);

    // In setup mode the bones keep their own values (the setup pose), whatever the other clip's keys say.
    ok(command("set_mode", {{"mode", "setup"}}));
    const double setupRotation = bone(kArm).rotation;
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 5}, {"rotation", 77}, {"clip", "walk"}}));
    EXPECT_EQ(bone(kArm).rotation, setupRotation);
    ok(command("set_mode", {{"mode", "animate"}}));

    // In a batch, the same.
    ok(Json{{"commandType", "batch"},
            {"commands",
             {command("set_keyframe", {{"boneName", "tail"}, {"frame", 1}, {"clip", "walk"}}),
              command("set_keyframe", {{"boneName", "tail"}, {"frame", 1}})}}});
    EXPECT_EQ(doc.animation.state().contentOf(1).keyframes.at(kTail)->size(), 1u);
    EXPECT_EQ(keyFrames(kTail), std::vector<int>{1});
}

}  // namespace
}  // namespace quorvant::mcp
