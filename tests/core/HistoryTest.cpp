/*
 * Tests undo and redo over a whole Document: bones, slots, attachments, keys, camera and
 * selection. The calling order matters: a snapshot is captured before an edit, undo returns to it
 * and keeps the present state for redo, and redo brings that state back. Past and future are lists
 * of shared snapshots, each holding JSON text with the audio track kept beside it. The fixture's
 * single bone at x 0 serves as the visible marker of which state is current.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Helpers.h"
#include "core/Document.h"

namespace quorvant {
namespace {

using test::boneFields;
using test::keyAt;
using test::pose;

class HistoryTest : public ::testing::Test {
protected:
    Document doc;
    BoneId bone = doc.skeleton.addBone(boneFields(std::nullopt, 0, 0)).id;

    void moveBone(double x) { doc.skeleton.updateBone(bone, BonePatch{.x = x}); }
    double boneX() const { return doc.skeleton.state().bones[0].x; }
};

// Subscribers must not be told of a change when there is nothing to undo or redo.
TEST_F(HistoryTest, UndoAndRedoWithEmptyListsChangeNothing) {
    int changes = 0;
    auto sub = doc.skeleton.subscribe([&](const SkeletonState&, const SkeletonState&) { ++changes; });
    doc.history.undo();
    doc.history.redo();
    EXPECT_EQ(changes, 0);
}

TEST_F(HistoryTest, CaptureEditUndoRedo) {
    doc.history.captureSnapshot();
    moveBone(10);
    doc.history.undo();
    EXPECT_EQ(boneX(), 0);
    EXPECT_TRUE(doc.history.state().past.empty());
    // Undo moves one step from past to future, and redo moves it back, so the two sizes go 1/0,
    // then 0/1, then 1/0.
    EXPECT_EQ(doc.history.state().future.size(), 1u);
    doc.history.redo();
    EXPECT_EQ(boneX(), 10);
    EXPECT_TRUE(doc.history.state().future.empty());
    EXPECT_EQ(doc.history.state().past.size(), 1u);
}

// A capture equal to the newest snapshot is not stored, as it would give an undo step with no
// visible effect.
TEST_F(HistoryTest, RepeatedCaptureOfTheSameStateIsDropped) {
    doc.history.captureSnapshot();
    doc.history.captureSnapshot();
    EXPECT_EQ(doc.history.state().past.size(), 1u);
}

TEST_F(HistoryTest, PastIsLimitedToTheNewestHundred) {
    // The loop runs 101 times and captures x 0, 1, up to 100. Moving the bone after each capture
    // keeps the snapshots different; equal ones would be dropped and the limit never reached. The
    // oldest, x 0, falls out, so undoing to the end stops at 1.
    for (int i = 0; i <= 100; ++i) {
        doc.history.captureSnapshot();
        moveBone(i + 1);
    }
    EXPECT_EQ(doc.history.state().past.size(), 100u);
    while (!doc.history.state().past.empty()) doc.history.undo();
    EXPECT_EQ(boneX(), 1);  // the state before the first edit (x 0) is gone
}

// The capture itself drops the redo step, before any new edit is made. Redoing after a new branch
// has begun would overwrite it with the old one.
TEST_F(HistoryTest, CaptureAfterUndoDiscardsRedo) {
    doc.history.captureSnapshot();
    moveBone(10);
    doc.history.undo();
    doc.history.captureSnapshot();
    EXPECT_TRUE(doc.history.state().future.empty());
}

TEST_F(HistoryTest, UndoRestoresCameraFrameSelectionAndStopsPlayback) {
    doc.camera.set([](CameraState& c) {
        c.x = 5;
        c.zoom = 2;
    });
    doc.animation.setFrame(7);
    doc.editor.selectBone(bone);
    doc.history.captureSnapshot();
    // Each value here differs from the captured one, so an assertion that finds the old value
    // proves it was restored. The canvas width and the tool are the exceptions: they belong to the
    // running editor and keep their newer values.
    doc.camera.set([](CameraState& c) {
        c.x = 50;
        c.zoom = 3;
        c.canvasWidth = 1234;
    });
    doc.animation.setFrame(20);
    doc.animation.play();
    doc.editor.selectBone(std::nullopt);
    doc.editor.setTool("bone");
    doc.history.undo();
    EXPECT_EQ(doc.camera.state().x, 5);
    EXPECT_EQ(doc.camera.state().zoom, 2);
    EXPECT_EQ(doc.camera.state().canvasWidth, 1234);  // not part of a snapshot
    EXPECT_EQ(doc.animation.state().frame, 7);
    EXPECT_FALSE(doc.animation.state().playing);
    EXPECT_EQ(doc.editor.state().selectedBoneId, bone);
    EXPECT_EQ(doc.editor.state().tool, "bone");
}

TEST_F(HistoryTest, SlotsAndAttachmentsUndoWithTheStep) {
    const int slot = doc.slots.addSlot(bone, "s").id;
    Attachment a;
    a.name = "img";
    doc.slots.addAttachment(slot, a);
    doc.history.captureSnapshot();
    moveBone(3);
    doc.slots.addSlot(bone, "later");
    doc.slots.deleteAttachment(slot, "img");
    doc.history.undo();
    ASSERT_EQ(doc.slots.state().slots.size(), 1u);
    ASSERT_EQ(doc.slots.state().attachments.size(), 1u);
    EXPECT_EQ(doc.slots.state().attachments[0].name, "img");
    // Redo returns to the state undo left, not to the captured one: the second slot is back and
    // the attachment is deleted again.
    doc.history.redo();
    EXPECT_EQ(doc.slots.state().slots.size(), 2u);
    EXPECT_TRUE(doc.slots.state().attachments.empty());
}

// Undo changes the skeleton, which calls the subscriber while the snapshot is still being applied.
// Without the guard, that nested capture would add a step to the past in the middle of the undo.
// The flag must be cleared again afterwards, or later captures would be ignored.
TEST_F(HistoryTest, CaptureWhileApplyingAddsNothing) {
    doc.history.captureSnapshot();
    moveBone(10);
    auto sub = doc.skeleton.subscribe([&](const SkeletonState&, const SkeletonState&) { doc.history.captureSnapshot(); });
    doc.history.undo();
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_FALSE(doc.history.state().isApplying);
}

TEST_F(HistoryTest, SnapshotKeepsAbsentMembersAbsentAndWritesNonFiniteAsNull) {
    keyAt(doc, bone, 0, pose(1));
    // A key read from a file may carry no easing and members the editor does not know.
    doc.animation.set([&](AnimationState& s) {
        // The map holds shared pointers to const key lists, so a key is changed by copying the
        // list, editing the copy and storing a new pointer. Other holders of the old list do not
        // see the edit.
        BoneKeys keys = *s.keyframes.at(bone);
        keys[0].easing.reset();
        keys[0].extra = Json{{"tension", 0.5}};
        s.keyframes[bone] = std::make_shared<const BoneKeys>(keys);
    });
    doc.skeleton.updateBone(bone, BonePatch{.y = std::numeric_limits<double>::quiet_NaN()});
    const EditorSnapshot snap = doc.history.buildSnapshot();
    const Json parsed = Json::parse(snap.json);
    // Keys are addressed by bone id and then by frame, both as strings. The unknown member is
    // written beside the known ones, not nested under a name of its own.
    const Json& key = parsed["animation"]["keyframes"]["0"]["0"];
    EXPECT_FALSE(key.contains("easing"));
    EXPECT_EQ(key["tension"], 0.5);
    EXPECT_TRUE(parsed["skeleton"]["bones"][0]["y"].is_null());
    // A missing audio name is written as an explicit null, unlike a missing easing, which is left
    // out.
    EXPECT_EQ(parsed["animation"]["audioName"], nullptr);

    // The round trip through undo must not fill in an easing or lose the unknown member.
    doc.history.captureSnapshot();
    keyAt(doc, bone, 3, pose(3));
    doc.history.undo();
    const Keyframe& restored = doc.animation.state().keysOf(bone)->at(0);
    EXPECT_FALSE(restored.easing);
    EXPECT_EQ(restored.extra["tension"], 0.5);
    EXPECT_EQ(doc.animation.state().keysOf(bone)->size(), 1u);
}

TEST_F(HistoryTest, AudioTrackIsSharedNotCopiedPerStep) {
    const std::string audio = "data:audio/wav;base64," + std::string(2'000'000, 'A');
    doc.animation.setAudioTrack(Blob(audio), "long.wav");
    for (int i = 0; i < 100; ++i) {
        doc.history.captureSnapshot();
        moveBone(i + 1);
    }
    const auto& past = doc.history.state().past;
    ASSERT_EQ(past.size(), 100u);
    std::size_t textBytes = 0;
    for (const auto& snap : past) {
        // Each snapshot refers to the same audio buffer as the live state. Copies would take about
        // 200 MB for these 100 steps.
        EXPECT_TRUE(snap->audioData.sharesBufferWith(doc.animation.state().audioData));
        textBytes += snap->json.size();
    }
    // The limit allows 2,000 bytes of text per step on average, so audio that slipped into the
    // JSON would exceed it at once.
    EXPECT_LT(textBytes, 200'000u);  // kilobytes of text for 100 steps over a 2 MB track

    // Same content in a different buffer still counts as equal; different content does not.
    EditorSnapshot a = doc.history.buildSnapshot();
    EditorSnapshot b = a;
    b.audioData = Blob(audio);
    EXPECT_EQ(a, b);
    b.audioData = Blob(audio + "B");
    EXPECT_NE(a, b);

    doc.history.undo();
    EXPECT_EQ(doc.animation.state().audioData.str(), audio);
}

// Undo goes back to the last capture, however many edits followed it. Both the move and the added
// bone disappear in one step, and one redo returns both.
TEST_F(HistoryTest, AgentEditsAfterTheLastCaptureUndoTogether) {
    doc.history.captureSnapshot();
    moveBone(10);                                          // the user's edit
    doc.skeleton.addBone(boneFields(std::nullopt, 1, 1));  // an agent edit, no capture
    doc.history.undo();
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    doc.history.redo();
    EXPECT_EQ(doc.skeleton.state().bones.size(), 2u);
    EXPECT_EQ(boneX(), 10);
}

TEST_F(HistoryTest, ClearHistoryEmptiesBothLists) {
    doc.history.captureSnapshot();
    moveBone(1);
    doc.history.captureSnapshot();
    moveBone(2);
    // One undo after two captures leaves a step in each list, so clearing is tested against two
    // lists that are not empty.
    doc.history.undo();
    doc.history.clearHistory();
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_TRUE(doc.history.state().future.empty());
}

}  // namespace
}  // namespace quorvant
