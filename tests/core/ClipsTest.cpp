// Several animations (clips) on one skeleton: switching, duplicating, renaming, deleting, what undo
// takes back, and the edits of the skeleton that reach every clip.
#include <gtest/gtest.h>

#include "Helpers.h"
#include "core/Document.h"
#include "core/Geometry.h"

namespace quorvant {
namespace {

using test::boneFields;
using test::keyAt;
using test::pose;

// Gives each test a document with one bone. The members' order matters: bone is initialised by
// adding to doc, so doc must be declared first.
class ClipsTest : public ::testing::Test {
protected:
    Document doc;
    BoneId bone = doc.skeleton.addBone(boneFields(std::nullopt, 0, 0)).id;

    // Fetches the state anew at each call, so checks made after an edit or a clip switch see the
    // result without holding an old reference.
    const AnimationState& an() const { return doc.animation.state(); }
    std::vector<std::string> names() const { return an().clipNames(); }
    std::vector<int> keyFrames() const { return doc.animation.getKeyframesForBone(bone); }
    // Keys at `frames` in the active clip, with x = frame.
    void keyFramesAt(std::initializer_list<int> frames) {
        for (int f : frames) keyAt(doc, bone, f, pose(f));
    }
};

TEST_F(ClipsTest, ANewProjectHasOneClipNamedAnimation) {
    EXPECT_EQ(names(), std::vector<std::string>{"animation"});
    EXPECT_EQ(an().activeClip, 0);
    // Clip edits return an optional that is empty on success and holds a value when they are
    // refused, so here a refusal is expected.
    EXPECT_FALSE(doc.animation.deleteClip(0) == std::nullopt) << "the last clip cannot go";
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(ClipsTest, EachClipKeepsItsOwnKeysTimingAndAudioAcrossSwitches) {
    keyFramesAt({0, 10});
    doc.animation.setDuration(40);
    doc.animation.setAudioTrack(Blob("data:audio/wav;base64,UklGRg=="), "idle.wav");
    ASSERT_EQ(doc.animation.createClip("walk", false), std::nullopt);
    // A new clip is empty, has the default timing and no audio, and is shown.
    EXPECT_EQ(an().activeClipName(), "walk");
    EXPECT_TRUE(an().keyframes.empty());
    EXPECT_EQ(an().duration, kDefaultDuration);
    EXPECT_TRUE(an().audioData.isNull());
    keyFramesAt({5});
    doc.animation.setFps(12);

    // Switching parks the keys, timing and audio of "walk" and brings back those of the first
    // clip. The 12 fps were set while "walk" was shown, so the first clip still has the default.
    doc.animation.setActiveClip(0);
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 10}));
    EXPECT_EQ(an().duration, 40);
    EXPECT_EQ(an().fps, kDefaultFps);
    EXPECT_EQ(an().audioName, "idle.wav");
    doc.animation.setActiveClip(1);
    EXPECT_EQ(keyFrames(), (std::vector<int>{5}));
    EXPECT_EQ(an().fps, 12);
    EXPECT_FALSE(an().audioName.has_value());
    // contentOf reads a parked clip without showing it.
    EXPECT_EQ(an().contentOf(0).duration, 40);
    EXPECT_EQ(an().contentOf(0).keyframes.at(bone)->size(), 2u);
}

TEST_F(ClipsTest, SwitchingKeepsTheFrameWhereItCanAndStopsPlayback) {
    doc.animation.setDuration(100);
    // The new clip is active at once, so the duration of 20 below goes to it and the first clip
    // keeps its 100.
    ASSERT_EQ(doc.animation.createClip("short", false), std::nullopt);
    doc.animation.setDuration(20);
    doc.animation.setActiveClip(0);
    doc.animation.setFrame(50);
    doc.animation.play();
    doc.animation.setActiveClip(1);
    EXPECT_EQ(an().frame, 20) << "clamped to the shorter clip";
    EXPECT_FALSE(an().playing);
    doc.animation.setFrame(7);
    doc.animation.setActiveClip(0);
    // The frame belongs to the editor's position, not to a clip: going back keeps 7 and does not
    // restore the 50 the first clip was left at.
    EXPECT_EQ(an().frame, 7);
}

TEST_F(ClipsTest, DuplicateCopiesKeysTimingAndAudioAndTheCopyIsIndependent) {
    keyFramesAt({0, 8});
    doc.animation.setFps(30);
    doc.animation.setAudioTrack(Blob("data:audio/wav;base64,UklGRg=="), "a.wav");
    // With true the new clip starts as a copy of the active one; with false it starts empty.
    ASSERT_EQ(doc.animation.createClip("copy", true), std::nullopt);
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 8}));
    EXPECT_EQ(an().fps, 30);
    EXPECT_EQ(an().audioName, "a.wav");
    doc.animation.deleteKeyframe(bone, 8);
    keyFramesAt({3});
    doc.animation.setActiveClip(0);
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 8})) << "editing the copy leaves the original alone";
}

TEST_F(ClipsTest, NamesAreUniqueNonEmptyAndBounded) {
    ASSERT_EQ(doc.animation.createClip("walk", false), std::nullopt);
    // The names are checked against "animation" and "walk". Case counts, so "Walk" is accepted
    // beside "walk". The accented letter takes two bytes in UTF-8: 200 of them pass although they
    // fill 400 bytes, and 201 are refused.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {{"walk", false},
                 {"", false},
                 {std::string(kMaxClipNameLength + 1, 'x'), false},
                 {"Walk", true},
                 {"run fast", true},
                 // Measured in characters, not bytes.
                 {[] {
                      std::string s;
                      for (int i = 0; i < 200; ++i) s += "\u00e9";
                      return s;
                  }(),
                  true},
                 {[] {
                      std::string s;
                      for (int i = 0; i < 201; ++i) s += "\u00e9";
                      return s;
                  }(),
                  false}};
    for (const auto& c : cases) {
        // This asks about a name without using it, so the accepted ones are not added and the list
        // at the end still has two clips.
        EXPECT_EQ(clipNameProblem(an(), c.name) == std::nullopt, c.accepted) << c.name;
    }
    EXPECT_NE(doc.animation.createClip("walk", false), std::nullopt);
    EXPECT_NE(doc.animation.renameClip(0, "walk"), std::nullopt);
    EXPECT_EQ(doc.animation.renameClip(1, "walk"), std::nullopt) << "a clip may keep its own name";
    EXPECT_EQ(doc.animation.renameClip(0, "idle"), std::nullopt);
    EXPECT_EQ(names(), (std::vector<std::string>{"idle", "walk"}));
}

// Lengths count whole characters, so a cut cannot split one: three characters of the first string
// are four bytes in UTF-8. The last string has characters of two, three and four bytes and still
// counts as 3.
TEST(ClipNames, AreCutBetweenCharacters) {
    EXPECT_EQ(cutToCharacters("ab\u00e9cd", 3), "ab\u00e9");
    EXPECT_EQ(cutToCharacters("ab\u00e9cd", 2), "ab");
    EXPECT_EQ(cutToCharacters("ab", 5), "ab");
    EXPECT_EQ(characterCount("\u00e9\u4e2d\U0001F600"), 3u);
}

TEST_F(ClipsTest, DeletingTheActiveClipShowsTheNextOrThePreviousOne) {
    for (const char* name : {"b", "c"}) ASSERT_EQ(doc.animation.createClip(name, false), std::nullopt);
    keyFramesAt({4});  // in "c"
    doc.animation.setActiveClip(1);
    // Deleting "b" at index 1 moves "c" into its place, and the index stays 1. Deleting "c" next
    // leaves nothing at 1, so the previous clip is shown.
    ASSERT_EQ(doc.animation.deleteClip(1), std::nullopt);
    EXPECT_EQ(names(), (std::vector<std::string>{"animation", "c"}));
    EXPECT_EQ(an().activeClipName(), "c");
    EXPECT_EQ(keyFrames(), std::vector<int>{4});
    ASSERT_EQ(doc.animation.deleteClip(1), std::nullopt);
    EXPECT_EQ(an().activeClipName(), "animation");
    EXPECT_TRUE(an().keyframes.empty());
    // A clip that is not shown goes without changing what is shown.
    ASSERT_EQ(doc.animation.createClip("d", false), std::nullopt);
    doc.animation.setActiveClip(1);
    ASSERT_EQ(doc.animation.deleteClip(0), std::nullopt);
    EXPECT_EQ(an().activeClipName(), "d");
    // The same clip is still shown, but its index drops from 1 to 0 because a clip before it went.
    // An index kept unchanged would point past the end.
    EXPECT_EQ(an().activeClip, 0);
}

TEST_F(ClipsTest, UndoTakesBackEachClipEditAsOneStep) {
    keyFramesAt({0, 6});
    // Each snapshot is taken before its edit, so one undo reverts exactly one step. The five steps
    // below are undone one by one in reverse.
    const auto step = [&](auto&& edit) {
        doc.history.captureSnapshot();
        edit();
    };
    step([&] { doc.animation.createClip("walk", true); });
    step([&] { keyFramesAt({9}); });
    step([&] { doc.animation.renameClip(1, "stroll"); });
    step([&] { doc.animation.setActiveClip(0); });
    step([&] { doc.animation.deleteClip(1); });
    ASSERT_EQ(names(), std::vector<std::string>{"animation"});

    doc.history.undo();  // the deletion
    EXPECT_EQ(names(), (std::vector<std::string>{"animation", "stroll"}));
    EXPECT_EQ(an().activeClipName(), "animation");
    doc.history.undo();  // the switch
    // The active clip is part of what undo restores, so undoing the switch shows the renamed copy
    // again, with its own key at 9.
    EXPECT_EQ(an().activeClipName(), "stroll");
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 6, 9}));
    doc.history.undo();  // the rename
    EXPECT_EQ(names(), (std::vector<std::string>{"animation", "walk"}));
    doc.history.undo();  // the key in the copy
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 6}));
    doc.history.undo();  // the duplication
    EXPECT_EQ(names(), std::vector<std::string>{"animation"});
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 6}));

    // Five redos replay all the steps up to the deletion; the two undos after them take back the
    // deletion and then the switch.
    for (int i = 0; i < 5; ++i) doc.history.redo();
    EXPECT_EQ(names(), std::vector<std::string>{"animation"});
    doc.history.undo();
    doc.history.undo();
    EXPECT_EQ(an().activeClipName(), "stroll");
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 6, 9}));
    doc.animation.setActiveClip(0);
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 6})) << "the original clip came back unchanged";
}

TEST_F(ClipsTest, UndoSharesParkedClipsInsteadOfCopyingThem) {
    keyFramesAt({0, 1, 2});
    ASSERT_EQ(doc.animation.createClip("b", false), std::nullopt);
    doc.history.captureSnapshot();
    // The newest snapshot is at the back of the past list. The active clip has a null parked
    // pointer because its content lives in the animation state itself, not in a parked object.
    const EditorSnapshot& snapshot = *doc.history.state().past.back();
    ASSERT_EQ(snapshot.clips.size(), 2u);
    EXPECT_EQ(snapshot.clips[0].parked, an().clips[0].parked) << "the same object, not a copy";
    EXPECT_EQ(snapshot.clips[1].parked, nullptr);
}

TEST_F(ClipsTest, ShiftingForTheSetupPoseAndReparentingReachEveryClip) {
    const BoneId parent = doc.skeleton.addBone(boneFields(std::nullopt, 100, 0)).id;
    keyAt(doc, bone, 0, pose(10));
    ASSERT_EQ(doc.animation.createClip("b", false), std::nullopt);
    keyAt(doc, bone, 3, pose(20));
    // One call shifts the keys in both clips, although the first is parked: 20 becomes 25 in "b"
    // and 10 becomes 15 in "animation".
    doc.animation.shiftKeyframes({{bone, KeyDelta{5, 0, 0, 0, 0}}});
    EXPECT_EQ(an().keysOf(bone)->at(3).x, 25);
    EXPECT_EQ(an().contentOf(0).keyframes.at(bone)->at(0).x, 15);

    // The bone goes under a parent at x 100: its keys in both clips keep their world placement.
    ASSERT_TRUE(reparentKeepingWorldPlacement(doc.skeleton, doc.animation, nullptr, bone, parent));
    // The new parent stands at x 100 without keys of its own, so the same 100 comes off in each
    // clip: 25 becomes -75 and 15 becomes -85.
    EXPECT_NEAR(an().keysOf(bone)->at(3).x, 25 - 100, 1e-9);
    EXPECT_NEAR(an().contentOf(0).keyframes.at(bone)->at(0).x, 15 - 100, 1e-9);
}

}  // namespace
}  // namespace quorvant
