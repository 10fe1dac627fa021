// The agent command executor's key commands: writing keys at a frame (inside the clip or lengthening
// it), lists of keys, removing, moving, copying, easing, clearing and looping.
#include "ExecutorTest.h"

#include <string>
#include <utility>
#include <vector>

#include "mcp/CommandContext.h"
#include "mcp/Snapshot.h"

namespace quorvant::mcp {
namespace {

// ---------------------------------------------------------------------------------------------------
// Keys

TEST_F(ExecutorTest, SetKeyframeWritesAtTheFrameAndStaysThere) {
    // Makes frame 120 the last frame of the clip. The range includes both ends, so the key below
    // is still inside.
    ok(command("set_duration", {{"duration", 120}}));
    EXPECT_EQ(ok(command("set_keyframe", {{"boneId", kArm}, {"frame", 120}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"frame", 120}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{120}));
    // Writing a key moves the current frame to it and selects its bone, which is what the next two
    // checks pin down.
    EXPECT_EQ(doc.animation.state().frame, 120);
    EXPECT_EQ(doc.editor.state().selectedBoneId, kArm);

    // One command with the key it must produce. Pose members the command does not give are
    // expected from the bone's pose at that moment, not from zero.
    struct Case {
        const char* type;
        Json fields;
        int frame;
        PoseFields pose;
        std::string easing;
    };
    // clang-format off
    const Case cases[] = {
        // `transform` holds the values and the easing; members beside it are not read.
        {"set_keyframe",
         {{"boneName", " Arm"}, {"frame", 4}, {"transform", {{"x", 5}, {"rotation", 10}, {"easing", "easeIn"}}},
          {"y", 99}, {"easing", "stepped"}},
         4, {5, 0, 10, 1, 1}, "easeIn"},
        // Without `transform`, the command's own members; no frame: the current one (4).
        {"set_keyframe", {{"boneId", kArm}, {"x", 7}, {"scaleY", 3}, {"easing", "stepped"}}, 4, {7, 0, 0, 1, 3}, "stepped"},
        {"add_keyframe_for_specific_bone", {{"boneId", kArm}, {"frame", 9.5}, {"transform", {{"y", 2}}}},
         10, {100, 2, 0, 1, 1}, "linear"},
        {"add_keyframe_for_specific_bone", {{"boneId", kArm}, {"frame", 0}, {"easing", 3}},
         0, {100, 0, 0, 1, 1}, "linear"},
    };
    // clang-format on
    doc.editor.setMode("animate");  // where the key written poses the bone (setup mode keeps the setup pose)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // The row that gives no frame relies on this: its key has to land at 4.
        doc.animation.setFrame(4);
        // An x of 100 makes inherited values visible. A transform with only y 2 must give {100, 2,
        // 0, 1, 1}, so x came from the bone.
        doc.skeleton.set([](SkeletonState& s) { s.bones[kArm].setPose(PoseFields{100, 0, 0, 1, 1}); });
        // Without this, keys of the previous row would remain and could be mistaken for the one
        // written now.
        doc.animation.set([](AnimationState& s) { s.keyframes.clear(); });
        // The answer names the frame really used: 9.5 is rounded to 10.
        EXPECT_EQ(ok(command(c.type, c.fields))["frame"], c.frame);
        const auto written = keyAt(kArm, c.frame);
        ASSERT_TRUE(written);
        // The cast keeps just the pose part of the key, so the easing is compared on its own
        // below. An easing that is not text, such as 3, falls back to "linear".
        EXPECT_EQ(static_cast<PoseFields>(*written), c.pose);
        EXPECT_EQ(written->easing, c.easing);
        EXPECT_EQ(doc.animation.state().frame, c.frame);
        EXPECT_EQ(bone(kArm).pose(), c.pose);  // applied
    }
}

// A key is never written at another frame than the one asked for: outside the clip it is refused with
// the clip's range, or (extendDuration) the clip grows to reach it. The loop-closing key at the last
// frame stays as it was.
TEST_F(ExecutorTest, AKeyOutsideTheClipIsRefusedWithItsRangeOrLengthensTheClip) {
    executor->setBurstPause(std::chrono::milliseconds(0));  // every command its own step
    ok(command("set_duration", {{"duration", 48}}));
    key(kArm, 0, 1);
    key(kArm, 48, 2);
    // Builds the expected text with the range 0 to 48 written in, so it holds only while the clip
    // is 48 frames long. The refused commands must leave that length alone.
    const auto outside = [](long long frame, const std::string& type) {
        return "Frame " + std::to_string(frame) + " is outside clip \"animation\" for " + type + ": its frames are 0 to 48";
    };
    // The hint is expected only where lengthening would help: not for a negative frame, nor for a
    // removal. The frame is shown after conversion, so 48.5 appears as 49 and 3e12 as
    // kMaxFrameNumber.
    const auto orExtend = [&](long long frame, const std::string& type) {
        return outside(frame, type) + ". Give a frame within them, or extendDuration: true to lengthen the clip to " +
               std::to_string(frame) + " frames";
    };
    // clang-format off
    const ErrorCase refused[] = {
        {command("set_keyframe", {{"boneId", kArm}, {"frame", 500}}), orExtend(500, "set_keyframe")},
        {command("add_keyframe_for_specific_bone", {{"boneId", kArm}, {"frame", -8}, {"extendDuration", true}}), outside(-8, "set_keyframe")},
        {command("set_multiple_keyframes", {{"keyframes", {{{"boneId", kHand}, {"frame", 3}}, {{"boneId", kArm}, {"frame", 48.5}}}}}),
         orExtend(49, "set_multiple_keyframes")},
        {command("move_keyframe", {{"boneId", kArm}, {"frame", 0}, {"keyframeFrame", 60}}), orExtend(60, "move_keyframe")},
        {command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 0}, {"endFrame", 3e12}}), orExtend(kMaxFrameNumber, "duplicate_keyframe")},
        {command("copy_first_keyframe", {{"boneId", kArm}, {"frame", 50}}), orExtend(50, "copy_first_keyframe")},
        {command("remove_keyframe", {{"boneId", kArm}, {"frame", -1}}), outside(-1, "remove_keyframe")},
        {command("set_keyframe", {{"boneId", kArm}, {"frame", kMaxDuration + 1}, {"extendDuration", true}}),
         outside(kMaxDuration + 1, "set_keyframe") + ", and a clip is at most " + std::to_string(kMaxDuration) +
             " frames long, so extendDuration cannot reach it"},
    };
    // clang-format on
    for (const ErrorCase& c : refused) expectRefusedExactly(c.payload, c.error);
    // Had frame 500 been pulled back to the last frame, this key would have been overwritten or
    // its x of 2 changed.
    EXPECT_EQ(keyAt(kArm, 48)->x, 2);

    // extendDuration lengthens the clip to the key, as one undo step with it.
    EXPECT_EQ(ok(command("set_keyframe", {{"boneId", kArm}, {"frame", kMaxDuration}, {"x", 9}, {"extendDuration", true}})),
              (Json{{"ok", true},
                    {"boneId", kArm},
                    {"frame", kMaxDuration},
                    {"extendedDuration", {{"from", 48}, {"to", kMaxDuration}}}}));
    EXPECT_EQ(doc.animation.state().duration, kMaxDuration);
    // The old last key stays at 48 and becomes an ordinary key in the middle of the longer clip.
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 48, kMaxDuration}));
    EXPECT_EQ(keyAt(kArm, 48)->x, 2);
    // A single undo must take back both the key and the new length. It relies on the burst pause
    // of zero set at the top, which keeps the earlier commands out of this step.
    ok(command("undo"));
    EXPECT_EQ(doc.animation.state().duration, 48);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 48}));
    // No keyframeFrame is given, so endFrame is the target. Moving the key from 48 to 70 needs 22
    // more frames, and the clip grows to exactly 70.
    const Json moved = ok(command("move_keyframe",
                                  {{"boneId", kArm}, {"frame", 48}, {"endFrame", 70}, {"extendDuration", true}}));
    EXPECT_EQ(moved["extendedDuration"], (Json{{"from", 48}, {"to", 70}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 70}));
    // A key inside the clip changes no length; in another clip, that clip grows.
    EXPECT_FALSE(ok(command("set_multiple_keyframes",
                            {{"extendDuration", true}, {"keyframes", {{{"boneId", kHand}, {"frame", 5}}}}}))
                     .contains("extendedDuration"));
    ok(command("create_clip", {{"name", "walk"}}));
    // Makes the first clip active again, so that "walk" is then written to while it is not the
    // active one.
    ok(command("set_active_clip", {{"clip", "animation"}}));
    // The highest frame of the list decides the length: 2 and 90 make the clip 90 frames long.
    ok(command("set_multiple_keyframes",
               {{"clip", "walk"},
                {"extendDuration", true},
                {"keyframes", {{{"boneId", kHand}, {"frame", 2}}, {{"boneId", kHand}, {"frame", 90}}}}}));
    // Index 1 is "walk", the clip created second. The active clip keeps the 70 frames it got from
    // the move.
    EXPECT_EQ(doc.animation.state().contentOf(1).duration, 90);
    EXPECT_EQ(doc.animation.state().duration, 70);

    // A clip made shorter keeps its later keys: they can still be found, eased and removed.
    ok(command("set_duration", {{"duration", 20}}));
    // Frame 70 now lies outside 0 to 20, yet it is accepted because a key exists there. Frame -1
    // was refused above, where no key could be.
    ok(command("update_keyframe_easing", {{"boneId", kArm}, {"frame", 70}, {"easing", "easeIn"}}));
    EXPECT_EQ(ok(command("remove_keyframe", {{"boneId", kArm}, {"frame", 70}}))["frame"], 70);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0}));
}

TEST_F(ExecutorTest, SetMultipleKeyframesWritesEachEntryAndGoesBackToTheFrame) {
    // The second entry gives no frame and so must land here, even though the entry before it was
    // written at 10.
    doc.animation.setFrame(2);
    Json r = ok(command("set_multiple_keyframes",
                        {{"keyframes", Json::array({{{"boneName", "arm"}, {"frame", 10}, {"x", 1}},
                                                    {{"boneId", kTail}, {"rotation", 5}, {"easing", "easeOut"}},
                                                    {{"boneId", kArm}, {"frame", 60}, {"y", 2}}})}}));
    EXPECT_EQ(r["count"], 3);
    // The result follows the order of the entries and holds resolved values: the id for the name
    // "arm", and frame 2 for the entry without one.
    EXPECT_EQ(
        r["written"],
        Json::array({{{"boneId", kArm}, {"frame", 10}}, {{"boneId", kTail}, {"frame", 2}}, {{"boneId", kArm}, {"frame", 60}}}));
    // Unlike a single set_keyframe, a list leaves the current frame where it was.
    EXPECT_EQ(doc.animation.state().frame, 2);
    EXPECT_EQ(doc.editor.state().selectedBoneId, kArm);
    EXPECT_EQ(static_cast<PoseFields>(*keyAt(kArm, 10)), (PoseFields{1, 0, 0, 1, 1}));
    EXPECT_EQ(keyAt(kArm, 10)->easing, "linear");
    // The x of -50 is the tail's own; the entry gave only the rotation.
    EXPECT_EQ(static_cast<PoseFields>(*keyAt(kTail, 2)), (PoseFields{-50, 0, 5, 1, 1}));
    EXPECT_EQ(keyAt(kTail, 2)->easing, "easeOut");
    // The x is the bone's 100, not the 1 written at frame 10 by the first entry. Entries do not
    // build on each other.
    EXPECT_EQ(static_cast<PoseFields>(*keyAt(kArm, 60)), (PoseFields{100, 2, 0, 1, 1}));

    // Failing at its second entry: nothing is written and the frame stays where it was.
    EXPECT_TRUE(failure(command("set_multiple_keyframes",
                                {{"keyframes", Json::array({{{"boneId", kHand}, {"frame", 15}, {"x", 4}},
                                                            {{"boneName", "ghost"}, {"frame", 20}}})}}))
                    .starts_with("Bone not found for set_multiple_keyframes: no bone is named 'ghost'"));
    // The hand's entry came first and was valid in itself, so this shows that the whole list
    // stands or falls together.
    EXPECT_TRUE(keyFrames(kHand).empty());
    EXPECT_EQ(doc.animation.state().frame, 2);
}

TEST_F(ExecutorTest, RemoveMoveAndDuplicateKeyframes) {
    key(kArm, 10, 1);
    key(kArm, 30, 3);
    // The removal below gives no frame, so it takes the key at the current one, 30, and leaves the
    // key at 10.
    doc.animation.setFrame(30);
    EXPECT_EQ(ok(command("remove_keyframe", {{"boneId", kArm}})), (Json{{"ok", true}, {"boneId", kArm}, {"frame", 30}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{10}));
    // An empty frame inside the clip is an error too, and the message lists the frames that do
    // have keys.
    EXPECT_EQ(failure(command("remove_keyframe", {{"boneId", kArm}, {"frame", 55}})),
              "No keyframe at frame 55 for remove_keyframe: arm has keys at frames 10");
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{10}));

    // move: keyframeFrame before endFrame.
    EXPECT_EQ(ok(command("move_keyframe", {{"boneId", kArm}, {"frame", 10}, {"keyframeFrame", 20}, {"endFrame", 40}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"fromFrame", 10}, {"toFrame", 20}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{20}));
    // With keyframeFrame absent, endFrame is used as the target.
    EXPECT_EQ(ok(command("move_keyframe", {{"boneId", kArm}, {"frame", 20}, {"endFrame", 60}}))["toFrame"], 60);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{60}));
    // Source and target both default to the current frame. Moving a key onto itself must keep it,
    // which a plain write followed by a removal would not do.
    doc.animation.setFrame(60);
    EXPECT_EQ(ok(command("move_keyframe", {{"boneId", kArm}}))["toFrame"], 60);  // nowhere to go
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{60}));

    // duplicate: a copy at the target; the current frame stays.
    doc.animation.setFrame(33);
    // 5.4 is rounded to 5, and the answer reports the rounded target.
    EXPECT_EQ(ok(command("duplicate_keyframe", {{"boneId", kArm}, {"frame", 60}, {"endFrame", 5.4}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"sourceFrame", 60}, {"targetFrame", 5}}));
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{5, 60}));
    // Still the x of the key first set at frame 10, carried along through the moves to 20 and 60
    // and then copied.
    EXPECT_EQ(keyAt(kArm, 5)->x, 1);
    EXPECT_EQ(doc.animation.state().frame, 33);
    // keyframeFrame wins over endFrame here as well, and its 0 counts as a given frame, not as a
    // missing one.
    EXPECT_EQ(ok(command("duplicate_keyframe",
                         {{"boneId", kArm}, {"frame", 5}, {"keyframeFrame", 0}, {"endFrame", 7}}))["targetFrame"],
              0);
    EXPECT_EQ(keyFrames(kArm), (std::vector<int>{0, 5, 60}));
}

TEST_F(ExecutorTest, EasingClearingAndCopyingTheFirstKey) {
    key(kArm, 10, 1);
    key(kArm, 20, 2);
    key(kArm, 60, 6);
    EXPECT_EQ(ok(command("update_keyframe_easing", {{"boneId", kArm}, {"frame", 10}, {"transform", {{"easing", "bounce"}}}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"frame", 10}, {"easing", "bounce"}}));
    EXPECT_EQ(keyAt(kArm, 10)->easing, "bounce");
    // When both are given, the command's own easing wins over the one in transform, the reverse of
    // set_keyframe. The name is stored as given, even if it is no known easing.
    ok(command("update_keyframe_easing",
               {{"boneId", kArm}, {"frame", 10}, {"easing", "any name"}, {"transform", {{"easing", "x"}}}}));
    EXPECT_EQ(keyAt(kArm, 10)->easing, "any name");
    EXPECT_EQ(ok(command("update_keyframe_easing", {{"boneId", kArm}, {"frame", 60}, {"easing", "easeIn"}}))["frame"], 60);
    EXPECT_EQ(keyAt(kArm, 60)->easing, "easeIn");

    // copy_first_keyframe: the lowest key to the target, where the frame then stays (and in animate
    // mode the bone takes the key's pose).
    doc.editor.setMode("animate");
    // Differs from every frame used below, so the move to the target at 40 can be seen.
    doc.animation.setFrame(3);
    EXPECT_EQ(ok(command("copy_first_keyframe", {{"boneName", "arm"}, {"frame", 40}})),
              (Json{{"ok", true}, {"boneId", kArm}, {"sourceFrame", 10}, {"targetFrame", 40}}));
    EXPECT_EQ(keyAt(kArm, 40)->x, 1);
    // The easing is copied together with the pose; it is the name given to the key at 10 above.
    EXPECT_EQ(keyAt(kArm, 40)->easing, "any name");
    EXPECT_EQ(doc.animation.state().frame, 40);
    EXPECT_EQ(bone(kArm).x, 1);
    // Frame 60 already has a key with x 6. The copy replaces it, so its x becomes 1.
    EXPECT_EQ(ok(command("copy_first_keyframe", {{"boneId", kArm}, {"frame", 60}}))["targetFrame"], 60);
    EXPECT_EQ(keyAt(kArm, 60)->x, 1);

    EXPECT_EQ(ok(command("clear_bone_keyframes", {{"boneId", kArm}})), (Json{{"ok", true}, {"boneId", kArm}}));
    EXPECT_TRUE(keyFrames(kArm).empty());
}

TEST_F(ExecutorTest, KeysTakeSteppedAndCustomEasingsWithTheirHandles) {
    // Hides the fixture's helper of the same name in this test and returns the key itself. Nothing
    // is checked for null, so the bone must already have keys and one at that frame.
    const auto keyAt = [&](BoneId id, int frame) { return doc.animation.state().keysOf(id)->at(frame); };
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 0}, {"easing", "stepped"}}));
    EXPECT_EQ(keyAt(kArm, 0).easing, "stepped");
    // The second and fourth numbers may leave 0 to 1, which lets a curve overshoot. The first and
    // third may not, as the refused 1.5 below shows.
    ok(command("set_keyframe", {{"boneName", "arm"}, {"frame", 4}, {"transform", {{"curve", {0.2, -0.4, 0.8, 1.4}}}}}));
    EXPECT_EQ(keyAt(kArm, 4).easing, "bezier") << "handles alone mean a custom curve";
    EXPECT_EQ(keyAt(kArm, 4).curve, (BezierCurve{0.2, -0.4, 0.8, 1.4}));
    // An entry of a list can hold the handles as its own member. The values 0 and 1 are themselves
    // allowed for the first and third number.
    ok(command("set_multiple_keyframes",
               {{"keyframes", {{{"boneName", "hand"}, {"frame", 2}, {"easing", "bezier"}, {"curve", {0, 1, 1, 0}}}}}}));
    EXPECT_EQ(keyAt(kHand, 2).curve, (BezierCurve{0, 1, 1, 0}));
    // The key was "stepped" before; giving handles without an easing turns it into a custom curve,
    // as it does when a key is written.
    EXPECT_EQ(ok(command("update_keyframe_easing",
                         {{"boneName", "arm"}, {"frame", 0}, {"curve", {0.1, 0.2, 0.3, 0.4}}}))["curve"],
              Json::parse("[0.1,0.2,0.3,0.4]"));
    EXPECT_EQ(keyAt(kArm, 0).easing, "bezier");
    // Changing to a named easing must drop the old handles, or the key would hold a curve that
    // does not belong to its easing.
    ok(command("update_keyframe_easing", {{"boneName", "arm"}, {"frame", 0}, {"easing", "easeOut"}}));
    EXPECT_FALSE(keyAt(kArm, 0).curve.has_value());
    // The snapshot carries the handles.
    const Json state = Json::parse(buildSnapshotText(doc));
    // Bone ids and frames are object keys in the snapshot and therefore text, hence the "4".
    EXPECT_EQ(state["keyframes"][std::to_string(kArm)]["4"]["curve"], Json::parse("[0.2,-0.4,0.8,1.4]"));

    const struct {
        Json payload;
        // Only a part of the expected error; it is searched for, so the wording around it may
        // change.
        std::string message;
    } refused[] = {
        {command("set_keyframe", {{"boneName", "arm"}, {"easing", "bezier"}}), "Easing \"bezier\" needs its handles"},
        {command("set_keyframe", {{"boneName", "arm"}, {"curve", {1.5, 0, 0.5, 1}}}), "x1 and x2 within 0..1"},
        {command("set_keyframe", {{"boneName", "arm"}, {"curve", {0.5, 0, 0.5}}}), "four numbers"},
        {command("set_keyframe", {{"boneName", "arm"}, {"easing", "easeIn"}, {"curve", {0.5, 0, 0.5, 1}}}),
         "goes with easing \"bezier\""},
        {command("update_keyframe_easing", {{"boneName", "arm"}, {"frame", 4}, {"easing", "bezier"}}), "needs its handles"},
    };
    for (const auto& c : refused) {
        // Kept to compare after the refusal. A refused command must not put a new animation state
        // in place, not even one with the same keys.
        const auto before = doc.animation.shared();
        const std::string error = failure(c.payload);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(doc.animation.shared(), before);
    }
}

TEST_F(ExecutorTest, ClearAnimationRangeRemovesTheKeysInTheRange) {
    // The fields sent, the range the answer must report after rounding and limiting, and what is
    // left. The removed count covers the keys of both bones.
    struct Case {
        Json fields;
        int start, end, removed;
        std::vector<int> arm, tail;
    };
    // clang-format off
    const Case cases[] = {
        {{{"startFrame", 10}, {"endFrame", 25}}, 10, 25, 3, {0, 30}, {5}},
        {{{"startFrame", -5}, {"endFrame", 4.5}}, 0, 5, 2, {10, 20, 30}, {25}},
        {{{"startFrame", 20}, {"endFrame", 3}}, 20, 20, 1, {0, 10, 30}, {5, 25}},
        {Json::object(), 0, 60, 6, {}, {}},
        {{{"startFrame", 26}}, 26, 60, 1, {0, 10, 20}, {5, 25}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        doc.animation.set([](AnimationState& s) { s.keyframes.clear(); });
        // Set anew for each row, six keys in all, so that the counts do not depend on the rows
        // before.
        for (const int f : {0, 10, 20, 30}) key(kArm, f, f);
        for (const int f : {5, 25}) key(kTail, f, f);
        // Both ends belong to the range. -5 to 4.5 becomes 0 to 5 and removes arm's 0 and tail's
        // 5. An end of 3 before the start of 20 is raised to 20. A missing start means 0, a
        // missing end the last frame, 60.
        EXPECT_EQ(ok(command("clear_animation_range", c.fields)),
                  (Json{{"ok", true}, {"startFrame", c.start}, {"endFrame", c.end}, {"removedCount", c.removed}}));
        EXPECT_EQ(keyFrames(kArm), c.arm);
        EXPECT_EQ(keyFrames(kTail), c.tail);
    }
}

TEST_F(ExecutorTest, LoopKeyframesPlaysEachBonesMotionBackAfterTheLastKey) {
    struct Case {
        std::vector<int> arm;                          // arm's key frames (key x = frame)
        std::vector<int> tail;                         // tail's
        std::vector<std::pair<int, double>> armAfter;  // frame, x
    };
    // clang-format off
    const Case cases[] = {
        {{0, 10, 20}, {}, {{0, 0}, {10, 10}, {20, 20}, {30, 10}, {40, 0}}},
        // The highest key of the whole animation sets where the copies start.
        {{0, 10, 20}, {50}, {{0, 0}, {10, 10}, {20, 20}, {60, 10}, {70, 0}}},
        {{5, 12}, {3, 50}, {{5, 5}, {12, 12}, {57, 5}}},
        {{8}, {}, {{8, 8}}},  // one key: nothing to loop
    };
    // clang-format on
    for (const Case& c : cases) {
        doc.animation.set([](AnimationState& s) { s.keyframes.clear(); });
        // With x equal to the frame, each copy shows in its x which key it was made from.
        for (const int f : c.arm) key(kArm, f, f);
        for (const int f : c.tail) key(kTail, f, f);
        // Any frame but 0 will do; it makes the return to 0 at the end of the pass visible.
        doc.animation.setFrame(17);
        EXPECT_EQ(ok(command("loop_keyframes")), (Json{{"ok", true}}));
        std::vector<std::pair<int, double>> armAfter;
        for (const int f : keyFrames(kArm)) armAfter.emplace_back(f, keyAt(kArm, f)->x);
        // A copy lands at the last key of all plus its distance from the bone's own last key. For
        // 0, 10, 20 that is 20 + 10 = 30 and 20 + 20 = 40; with a tail key at 50 it is 60 and 70.
        // The bone's last key is not repeated.
        EXPECT_EQ(armAfter, c.armAfter);
        EXPECT_EQ(doc.animation.state().frame, 0);
    }
}

// In setup mode the bones show the setup pose whatever the frame: a key command writes its keys and
// poses nothing, so the next switch to animate mode finds no setup edit to carry into the keys.
TEST_F(ExecutorTest, KeyCommandsInSetupModeLeaveTheSetupPoseAlone) {
    // clang-format off
    const Json commands[] = {
        command("set_keyframe", {{"boneName", "arm"}, {"frame", 5}, {"x", 7}, {"rotation", 77}}),
        command("set_multiple_keyframes", {{"keyframes", {{{"boneName", "arm"}, {"frame", 5}, {"x", 7}}}}}),
        command("remove_keyframe", {{"boneName", "arm"}, {"frame", 10}}),
        command("move_keyframe", {{"boneName", "arm"}, {"frame", 10}, {"keyframeFrame", 20}}),
        command("duplicate_keyframe", {{"boneName", "arm"}, {"frame", 0}, {"keyframeFrame", 5}}),
        command("copy_first_keyframe", {{"boneName", "arm"}, {"frame", 5}}),
        command("clear_animation_range", {{"startFrame", 9}, {"endFrame", 11}}),
        command("loop_keyframes"),
    };
    // clang-format on
    for (const Json& c : commands) {
        SCOPED_TRACE(c.dump());
        // The pass before ended in animate mode, so the mode is set back first and the setup pose
        // is restored after it.
        doc.editor.setMode("setup");
        doc.skeleton.restoreSetupPose();
        doc.animation.clearKeyframes(kArm);
        // The keys hold x 33 and 10, far from the setup pose's 100, so a command that posed the
        // bone from them would be noticed.
        key(kArm, 0, 33);
        key(kArm, 10, 10);
        // Lies between the two keys, where animate mode would show a pose blended from them.
        doc.animation.setFrame(5);
        ok(c);
        EXPECT_EQ(bone(kArm).x, 100) << "the bone shows the setup pose";
        EXPECT_EQ(bone(kArm).rotation, 0);
        // Copied after the command and before the switch, because the switch is the step that
        // could carry a changed pose into the keys.
        const KeyframeMap keys = doc.animation.state().keyframes;
        ok(command("set_mode", {{"mode", "animate"}}));
        EXPECT_EQ(setupOf(kArm)->x, 100) << "the setup pose is kept";
        // Compared as JSON, so that the contents of the keys count and not where they are stored.
        EXPECT_EQ(keyframeMapToJson(doc.animation.state().keyframes), keyframeMapToJson(keys)) << "no key shifted";
    }
}

}  // namespace
}  // namespace quorvant::mcp
