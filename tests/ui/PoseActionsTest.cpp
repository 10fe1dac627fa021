// Select All, Copy and Paste of poses and Mirror Pose, through the window's keys and Edit menu as the
// window wires them.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <map>

#include "../core/Helpers.h"
#include "WindowTest.h"
#include "core/BoneEditing.h"
#include "core/Pose.h"
#include "timeline/TimelineSurface.h"
#include "ui/EditorActions.h"
#include "ui/TimelinePanel.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

// Fixture for tests that drive the real window: bones are built straight in the document's stores,
// the keys then go through the window, and the outcome is read back from the stores, the undo
// history and the status line.
class PoseActionsTest : public test::WindowTest {
protected:
    BoneId add(const char* name, std::optional<BoneId> parent, double x, double y, double rotation) {
        Bone b = test::boneFields(parent, x, y, rotation);
        b.name = name;
        return doc.skeleton.addBone(b).id;
    }
    // A key press as a person makes it, with the focus on `target` (the viewport or the timeline).
    void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        target->setFocusPolicy(Qt::ClickFocus);
        target->setFocus();
        // The focus can arrive later than the call, so it is waited for. A failed ASSERT returns
        // from press only: the test itself goes on, without the key having been sent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return target->hasFocus(); }, 1000));
        // Sent to the window's native handle and not to the target, so that Qt takes it through
        // its normal shortcut and focus handling, which is what is under test.
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    QWidget* timelineSurface() { return window->timeline()->surface(); }
    // Moves the frame and then poses the bones from the keys, so that a copy or paste that follows
    // starts from the pose the clip gives there.
    void showFrame(int frame) {
        doc.animation.setFrame(frame);
        poseBonesFromKeys(doc);
    }
    // Empty when the bone has no keys at all or none at this frame. A key with rotation 0 still
    // counts as present, because the optional then holds a value.
    std::optional<double> keyedRotation(BoneId id, int frame) const {
        const BoneKeys* keys = doc.animation.state().keysOf(id);
        if (!keys || !keys->contains(frame)) return std::nullopt;
        return keys->at(frame).rotation;
    }
};

TEST_F(PoseActionsTest, APoseCopiedAtFrameZeroIsPastedAsKeysAtFrameTenAndInAnotherClip) {
    const BoneId hip = add("hip", std::nullopt, 0, 0, 0);
    const BoneId arm = add("arm", hip, 50, 0, 0);
    open();
    switchToAnimateMode(doc);
    LocalPose raised;
    // x repeats the arm's setup value of 50, so the key differs from the setup pose in its
    // rotation alone: 30 against 0.
    raised.x = 50;
    raised.rotation = 30;
    doc.animation.insertKeyframe(arm, raised);
    poseBonesFromKeys(doc);
    doc.editor.selectBone(arm);

    press(window->viewport(), Qt::Key_C);
    EXPECT_EQ(window->statusMessage(), "Copied the pose of 1 bone at frame 0 of animation");
    // The base for the later counts. The key above went straight into the store and left no undo
    // step, so it is 0.
    const std::size_t steps = doc.history.state().past.size();
    EXPECT_EQ(steps, 0u) << "a copy changes nothing";

    showFrame(10);
    press(timelineSurface(), Qt::Key_V);
    EXPECT_EQ(keyedRotation(arm, 10), 30);
    EXPECT_FALSE(keyedRotation(hip, 10)) << "only the copied bone is keyed";
    EXPECT_EQ(window->statusMessage(), "Pasted the pose of 1 bone at frame 10 of animation");
    EXPECT_EQ(doc.history.state().past.size(), steps + 1);

    // Into another clip: it is shown, and the same keys land in it.
    addClip(doc, false);
    // Frame 4 has no key yet, so one found there can only come from this paste.
    showFrame(4);
    press(window->viewport(), Qt::Key_V);
    EXPECT_EQ(doc.animation.state().activeClipName(), "clip 2");
    EXPECT_EQ(keyedRotation(arm, 4), 30);
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->rotation, 30);
    // The arm's two keys are the direct insert at frame 0 and the first paste at frame 10; a paste
    // into the wrong clip would make three.
    EXPECT_EQ(doc.animation.state().contentOf(0).keyframes.at(arm)->size(), 2u) << "the first clip keeps its own keys";

    // Each paste is one step: undo takes the last back, and then the one before.
    press(window->viewport(), Qt::Key_Z);
    EXPECT_FALSE(keyedRotation(arm, 4));
    showClip(doc, 0);
    // Undo walks back through the paste at frame 4, the clip's creation and the paste at frame 10.
    // The key at frame 0 was inserted outside the history, so it outlives all three.
    press(window->viewport(), Qt::Key_Z);  // the new clip
    press(window->viewport(), Qt::Key_Z);
    EXPECT_FALSE(keyedRotation(arm, 10));
    EXPECT_EQ(keyedRotation(arm, 0), 30);
}

TEST_F(PoseActionsTest, InSetupModeAPasteSetsTheSetupPoseAndSkipsBonesThatWent) {
    const BoneId hip = add("hip", std::nullopt, 0, 0, 0);
    const BoneId arm = add("arm", hip, 50, 0, 20);
    const BoneId hand = add("hand", arm, 40, 0, 10);
    open();
    press(window->viewport(), Qt::Key_A);  // every bone
    EXPECT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{hip, arm, hand}));
    EXPECT_EQ(window->statusMessage(), "Selected 3 bones");
    press(window->viewport(), Qt::Key_C);
    EXPECT_EQ(window->statusMessage(), "Copied the pose of 3 bones in the setup pose");

    // The arm was copied at 20. Turning it to 90 afterwards makes the paste visible and gives the
    // later undo a value of its own to return to.
    doc.skeleton.updateBone(arm, BonePatch{.rotation = 90});
    doc.history.captureSnapshot();
    // The clipboard still knows hand after it has left the skeleton, which is how the status line
    // can name it.
    removeBones(doc, {hand});
    const std::size_t steps = doc.history.state().past.size();
    press(window->viewport(), Qt::Key_V);
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->rotation, 20);
    EXPECT_TRUE(doc.animation.state().keyframes.empty()) << "no keys in setup mode";
    EXPECT_EQ(window->statusMessage(), "Pasted the pose of 2 bones in the setup pose; skipped hand (no longer in the project)");
    EXPECT_EQ(doc.history.state().past.size(), steps + 1);
    window->findChild<QAction*>("edit-undo")->trigger();
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->rotation, 90);

    // Once every copied bone has gone, nothing is pasted and the status line says why.
    removeBones(doc, {hip});
    // Only hip was passed to removeBones, yet arm must be reported too: a removed bone takes its
    // children along.
    press(window->viewport(), Qt::Key_V);
    EXPECT_EQ(window->statusMessage(), "Nothing pasted: the copied bones are no longer in the project (hip, arm, hand)");
    // The undo above brought the count back to steps. It stays there only if neither the direct
    // removeBones nor the refused paste records a step.
    EXPECT_EQ(doc.history.state().past.size(), steps);
}

TEST_F(PoseActionsTest, ATextFieldKeepsItsCopyPasteAndSelectAll) {
    // There must be a bone to select: with an empty skeleton the selection checks below would pass
    // even if Ctrl+A reached the editor.
    add("hip", std::nullopt, 0, 0, 0);
    open();
    auto* field = new QLineEdit(window->centralWidget());
    field->setText("hip");
    field->show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 1000));
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), "hip");
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());
    EXPECT_TRUE(window->poseClipboard().empty());
    // A number field too (the timeline's audio start).
    auto* number = window->timeline()->findChild<QSpinBox*>();
    ASSERT_NE(number, nullptr);
    // The audio start is hidden while no audio is loaded, and a hidden or disabled widget cannot
    // take the keyboard focus, so both states are forced here.
    number->setEnabled(true);
    number->show();
    number->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return number->hasFocus(); }, 1000));
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());
}

TEST_F(PoseActionsTest, MirrorPoseSwapsLeftAndRightAndIsOneUndoStep) {
    // The mirror line runs through the hip at x 200, so a point at x must land at 400 - x: 188
    // goes to 212.
    const BoneId hip = add("hip", std::nullopt, 200, 100, -90);
    const BoneId spine = add("spine", hip, 0, 0, 10);
    add("arm_l", spine, 60, -20, -100);
    add("arm_r", spine, 60, 20, 60);
    add("LeftLeg", hip, 0, -12, 170);
    add("RightLeg", hip, 0, 12, -160);
    open();
    // Works out world placements by name from a copy of the bones. The tip is kept beside the
    // origin because a wrong rotation can leave the origin right and still move the tip.
    const auto world = [&] {
        const std::vector<Bone> bones = doc.skeleton.state().bones;
        updateWorldTransforms(bones);
        std::map<std::string, std::pair<Point, Point>> out;  // origin and tip
        for (const Bone& b : bones) out[b.name] = {{b._wx, b._wy}, boneTip(b)};
        return out;
    };
    const auto before = world();
    switchToAnimateMode(doc);
    showFrame(8);
    press(window->viewport(), Qt::Key_H);
    EXPECT_EQ(window->statusMessage(), "Mirrored the pose of 6 bones at frame 8 of animation (2 left/right pairs swapped)");
    const std::map<std::string, std::string> partner{
        {"arm_l", "arm_r"}, {"arm_r", "arm_l"}, {"LeftLeg", "RightLeg"}, {"RightLeg", "LeftLeg"}};
    for (const auto& [name, placement] : world()) {
        // A paired bone is compared with its partner's old placement, so arm_l must end where
        // arm_r stood, reflected; hip and spine have no partner and are compared with their own.
        const auto& [origin, tip] = before.at(partner.contains(name) ? partner.at(name) : name);
        EXPECT_NEAR(placement.first.x, 400 - origin.x, 1e-9) << name;
        EXPECT_NEAR(placement.first.y, origin.y, 1e-9) << name;
        EXPECT_NEAR(placement.second.x, 400 - tip.x, 1e-9) << name;
        EXPECT_NEAR(placement.second.y, tip.y, 1e-9) << name;
    }
    EXPECT_EQ(doc.animation.state().keyframes.size(), 6u) << "keyed at frame 8";
    // Six keys share one step, so the single undo below has to remove them all and put the bones
    // back.
    EXPECT_EQ(doc.history.state().past.size(), 1u);
    press(window->viewport(), Qt::Key_Z);
    EXPECT_TRUE(doc.animation.state().keyframes.empty());
    EXPECT_NEAR(world().at("arm_l").first.x, before.at("arm_l").first.x, 1e-9);
}

}  // namespace
}  // namespace quorvant
