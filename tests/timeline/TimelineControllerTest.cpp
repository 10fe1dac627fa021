/*
 * Drives the timeline through the calls a widget would make, with pixel positions in place of real
 * mouse events, and checks the result in the document. Positions come from the controller's own
 * geometry, so a press lands on the intended frame and row. A gesture runs as press, any number of
 * moves, then release, and its effects show in the document while the drag is still going. Keys
 * and settings are put straight into the document first, since the controller and the test share
 * that one object.
 */
#include <gtest/gtest.h>

#include "core/Document.h"
#include "timeline/TimelineController.h"

namespace quorvant {
namespace {

// Width 1000, duration 60: 13.83 px per frame; bone rows start at y 20 (no audio).
class TimelineControllerTest : public ::testing::Test {
protected:
    // The order of these members matters: the controller is built on doc, and the initialisers of
    // a and b add bones to it, so doc must come first. The bones take rows 0 and 1 in the order
    // they are added.
    Document doc;
    TimelineController tl{doc};
    BoneId a = addBone("a"), b = addBone("b");

    void SetUp() override { tl.setWidth(1000); }
    BoneId addBone(const char* name) {
        Bone bone;
        bone.name = name;
        return doc.skeleton.addBone(bone).id;
    }
    // Keys are inserted at the current frame, so this moves the playhead and leaves it there. A
    // test that cares about the playhead has to set it after its last key.
    void key(BoneId id, int frame, double x = 0) {
        doc.animation.setFrame(frame);
        LocalPose p;
        p.x = x;
        doc.animation.insertKeyframe(id, p);
    }
    double xOf(double frame) const { return tl.geometry().xOfFrame(frame); }
    // 14 px below the row's top, so that a press falls inside the row and not on its border.
    double yOf(int row) const { return tl.geometry().rowTop(row) + 14; }
    std::vector<int> frames(BoneId id) const { return doc.animation.getKeyframesForBone(id); }
};

TEST_F(TimelineControllerTest, RulerClickClearsTheKeySelectionKeepsTheBoneAndScrubs) {
    key(a, 5);
    tl.press(xOf(5), yOf(0), false, false);
    tl.release();
    ASSERT_EQ(tl.selectedKeys().size(), 1u);
    ASSERT_EQ(doc.editor.state().selectedBoneId, a);
    tl.press(xOf(30), 10, false, false);  // the ruler
    EXPECT_TRUE(tl.selectedKeys().empty());
    EXPECT_EQ(doc.editor.state().selectedBoneId, a) << "scrubbing keeps the bone being animated";
    EXPECT_EQ(doc.animation.state().frame, 30);
    tl.move(xOf(42), 10);
    EXPECT_EQ(doc.animation.state().frame, 42);
    tl.release();
}

// x 40 lies in the name column, left of the frames, so the press picks row 1's bone and the
// playhead stays at 7.
TEST_F(TimelineControllerTest, NameClickSelectsTheBoneWithoutScrubbing) {
    doc.animation.setFrame(7);
    tl.press(40, yOf(1), false, false);
    tl.release();
    EXPECT_EQ(doc.editor.state().selectedBoneId, b);
    EXPECT_EQ(doc.animation.state().frame, 7);
}

TEST_F(TimelineControllerTest, ShiftClickThenDragMovesBothKeys) {
    key(a, 10, 1);
    key(b, 20, 2);
    tl.press(xOf(10), yOf(0), false, false);
    tl.release();
    tl.press(xOf(20), yOf(1), true, false);  // Shift adds the second key; the drag moves both
    EXPECT_EQ(tl.selectedKeys().size(), 2u);
    tl.move(xOf(21), yOf(1));
    tl.release();
    // The pressed key is the anchor: it goes from 20 to 21, and that step of +1 is applied to the
    // other selected key, 10 to 11. The playhead follows the anchor, and the selection must name
    // the new frames or a later drag would miss the keys.
    EXPECT_EQ(frames(a), (std::vector<int>{11}));
    EXPECT_EQ(frames(b), (std::vector<int>{21}));
    EXPECT_EQ(doc.animation.state().frame, 21);
    EXPECT_EQ(tl.selectedKeys(), (std::vector<KeyRef>{{a, 11}, {b, 21}}));
    EXPECT_EQ(doc.history.state().past.size(), 2u);  // one per press on a key
}

TEST_F(TimelineControllerTest, AnchorIsClampedToTheTimelineAndReplacesUnselectedKeys) {
    key(a, 5, 1);
    key(a, 8, 2);
    tl.press(xOf(5), yOf(0), false, false);
    tl.move(-100, yOf(0));
    EXPECT_EQ(frames(a), (std::vector<int>{0, 8}));
    tl.move(5000, yOf(0));
    EXPECT_EQ(frames(a), (std::vector<int>{8, 60}));
    tl.move(xOf(8), yOf(0));  // onto the unselected key at 8: it is replaced
    tl.release();
    EXPECT_EQ(frames(a), (std::vector<int>{8}));
    // x 1 belongs to the dragged key; the key that stood at 8 had x 2.
    EXPECT_EQ(doc.animation.state().keysOf(a)->at(8).x, 1);
}

// Both keys shift by one, so the key from 10 lands on 11, where its neighbour stood. Moved one at
// a time from the left, it would wipe out that neighbour before it reached 12.
TEST_F(TimelineControllerTest, KeysOfOneGroupNeverReplaceEachOther) {
    key(a, 10, 1);
    key(a, 11, 2);
    tl.press(xOf(10), yOf(0), false, false);
    tl.release();
    tl.press(xOf(11), yOf(0), true, false);
    tl.move(xOf(12), yOf(0));
    tl.release();
    EXPECT_EQ(frames(a), (std::vector<int>{11, 12}));
    EXPECT_EQ(doc.animation.state().keysOf(a)->at(11).x, 1);
    EXPECT_EQ(doc.animation.state().keysOf(a)->at(12).x, 2);
}

TEST_F(TimelineControllerTest, DeletingKeys) {
    key(a, 3);
    key(a, 6);
    key(b, 6);
    tl.contextClick(xOf(3), yOf(0));
    EXPECT_EQ(frames(a), (std::vector<int>{6}));
    tl.press(xOf(6), yOf(0), false, true);  // the second press of a double click
    EXPECT_TRUE(frames(a).empty());
    tl.press(xOf(6), yOf(1), false, false);
    tl.release();
    EXPECT_TRUE(tl.keyPressed("backspace"));
    EXPECT_TRUE(frames(b).empty());
    EXPECT_TRUE(tl.selectedKeys().empty());
    EXPECT_FALSE(tl.keyPressed("delete")) << "nothing selected or hovered: left to the editor";
}

// Text that is no number gives 1, fractions are cut off and leading spaces are skipped. Both
// fields start at 1 but end differently: "500" is held to 120 as a rate and kept whole as a
// duration, which stops at 100000.
TEST_F(TimelineControllerTest, FieldCommits) {
    struct Case {
        const char* text;
        int fps, duration;
    };
    for (const Case& c : {Case{"abc", 1, 1}, Case{"500", 120, 500}, Case{"12.7", 12, 12}, Case{"5", 5, 5}, Case{" 30", 30, 30},
                          Case{"0", 1, 1}, Case{"100000", 120, 100000}, Case{"250000", 120, 100000}}) {
        tl.commitFps(c.text);
        tl.commitDuration(c.text);
        EXPECT_EQ(doc.animation.state().fps, c.fps) << c.text;
        EXPECT_EQ(doc.animation.state().duration, c.duration) << c.text;
    }
}

TEST_F(TimelineControllerTest, LoopMirrorsKeysAfterTheLastOne) {
    for (int f : {0, 10, 20}) {
        key(a, f, f);
        key(b, f, -f);
    }
    tl.loop();
    // The key at 20 is the turning point and is not copied: 10 comes back at 30 and 0 at 40, each
    // with its own x.
    EXPECT_EQ(frames(a), (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_EQ(doc.animation.state().keysOf(a)->at(30).x, 10);
    EXPECT_EQ(doc.animation.state().keysOf(a)->at(40).x, 0);
    EXPECT_EQ(doc.animation.state().frame, 0);

    Document other;
    TimelineController second(other);
    Bone bone;
    const BoneId c = other.skeleton.addBone(bone).id;
    const BoneId d = other.skeleton.addBone(bone).id;
    other.animation.setFrame(0);
    other.animation.insertKeyframe(c, LocalPose{});
    other.animation.setFrame(15);
    other.animation.insertKeyframe(c, LocalPose{});
    other.animation.setFrame(20);
    other.animation.insertKeyframe(d, LocalPose{});
    second.loop();
    // Copies start from the last key of all bones, here d's at 20, but keep the spacing of their
    // own bone: c's key at 0 lies 15 before c's last, so it lands on 20 + 15 = 35.
    EXPECT_EQ(other.animation.getKeyframesForBone(c), (std::vector<int>{0, 15, 35}));
}

TEST_F(TimelineControllerTest, AudioOffsetDragInTheLane) {
    doc.animation.setAudioTrack(Blob("data:audio/wav;base64,AAAA"), "a.wav");
    const double x12 = tl.geometry().xOfFrame(12);  // 0.5 s at 24 fps
    tl.press(x12, 40, false, false);
    EXPECT_EQ(tl.dragKind(), TimelineController::DragKind::AudioOffset);
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 12);
    tl.move(tl.geometry().xOfFrame(20), 40);
    tl.release();
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 20);
    doc.animation.setAudioTrack(Blob("data:audio/wav;base64,BBBB"), "b.wav");
    EXPECT_EQ(doc.animation.state().audioOffsetFrames, 0) << "importing resets the offset";
}

// Inserting keys selects no bone, so the first two calls have no row to search and leave the
// playhead at 8. Past the last key there is nowhere to go, so it stays at 12.
TEST_F(TimelineControllerTest, PreviousAndNextKeyNeedASelectedBone) {
    key(a, 4);
    key(a, 12);
    doc.animation.setFrame(8);
    tl.previousKey();
    tl.nextKey();
    EXPECT_EQ(doc.animation.state().frame, 8);
    doc.editor.selectBone(a);
    tl.nextKey();
    EXPECT_EQ(doc.animation.state().frame, 12);
    tl.nextKey();
    EXPECT_EQ(doc.animation.state().frame, 12);
    tl.previousKey();
    EXPECT_EQ(doc.animation.state().frame, 4);
}

TEST_F(TimelineControllerTest, EasingSelectorAndSelectFrameKeys) {
    key(a, 6);
    key(b, 6);
    // An empty string stands for no single answer: nothing is selected here, and at the end the
    // two selected keys differ.
    EXPECT_EQ(tl.selectedEasing(), "");
    doc.animation.setFrame(6);
    tl.selectFrameKeys();
    EXPECT_EQ(tl.selectedKeys().size(), 2u);
    EXPECT_EQ(tl.selectedEasing(), "linear");
    tl.setEasing("easeOut");
    EXPECT_EQ(tl.selectedEasing(), "easeOut");
    doc.animation.updateKeyframeEasing(b, 6, "easeIn");
    EXPECT_EQ(tl.selectedEasing(), "") << "mixed";
}

}  // namespace
}  // namespace quorvant
