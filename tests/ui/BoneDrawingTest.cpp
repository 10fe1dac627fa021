// Drawing bones with the Bone tool in the window: a drag sets the origin and the tip, a press near a
// tip or with a bone selected makes a child, Shift keeps to angle steps, Escape and animate mode make
// nothing, and each bone is one undo step.
#include <QTest>

#include <cmath>
#include <numbers>

#include "../core/Helpers.h"
#include "WindowTest.h"
#include "core/Pose.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

class BoneDrawingTest : public test::WindowTest {
protected:
    void SetUp() override {
        open();
        doc.editor.setTool("bone");
    }
    ViewportWidget* viewport() { return window->viewport(); }
    QPoint at(double wx, double wy) {
        const Point s = doc.camera.state().worldToScreen(wx, wy);
        return QPoint(qRound(s.x), qRound(s.y));
    }
    BoneId addBone(double x, double y, double rotation, double scaleX = 1, double scaleY = 1,
                   std::optional<BoneId> parent = std::nullopt) {
        return doc.skeleton.addBone(test::boneFields(parent, x, y, rotation, scaleX, scaleY, 80)).id;
    }
    const Bone& last() { return doc.skeleton.state().bones.back(); }
    // The screen points of a bone's origin and tip, from fresh world fields.
    std::pair<Point, Point> onScreen(const Bone& bone) {
        updateWorldTransforms(doc.skeleton.state().bones);
        const Point tip = boneTip(bone);
        return {doc.camera.state().worldToScreen(bone._wx, bone._wy), doc.camera.state().worldToScreen(tip.x, tip.y)};
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers atRelease = Qt::NoModifier) {
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(viewport(), (from + to) / 2);
        QTest::mouseMove(viewport(), to);
        QTest::mouseRelease(viewport(), Qt::LeftButton, atRelease, to);
    }
    static double distance(Point a, QPoint b) { return std::hypot(a.x - b.x(), a.y - b.y()); }
};

// Wherever the drag starts, the new bone's origin is where it starts (the press, or the tip pressed
// near) and its tip where the pointer was released, within a pixel, under a parent turned, scaled
// unevenly and nested; the bone is selected and is one undo step.
TEST_F(BoneDrawingTest, ADragMakesABoneFromItsOriginToTheRelease) {
    const BoneId hip = addBone(-150, 40, 20, 1.5, 0.8);
    const BoneId thigh = addBone(30, -10, 40, 1.2, 2, hip);
    updateWorldTransforms(doc.skeleton.state().bones);
    const Point thighTip = boneTip(*doc.skeleton.state().findBone(thigh));
    // A bone that starts at the thigh's tip, added after it: a press there finds both.
    Bone foot;
    foot.name = "foot";
    foot._wx = thighTip.x;
    foot._wy = thighTip.y;
    foot = localFromWorld(foot, doc.skeleton.state().findBone(thigh), foot);
    foot.parentId = thigh;
    doc.skeleton.addBone(foot);

    struct Case {
        const char* what;
        std::optional<BoneId> selected;
        QPoint press;
        Point expectedOrigin;  // world
        std::optional<BoneId> expectedParent;
        QPoint release;
    };
    const Case cases[] = {
        {"a root from empty space", std::nullopt, at(200, 150), {200, 150}, std::nullopt, at(320, 30)},
        {"a child of the selected bone from empty space", thigh, at(250, -200), {250, -200}, thigh, at(180, -90)},
        {"a child from a tip, not of the bone starting there", std::nullopt, at(thighTip.x + 4, thighTip.y - 3), thighTip, thigh,
         at(thighTip.x + 60, thighTip.y + 110)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc.editor.selectBone(c.selected);
        const std::size_t bones = doc.skeleton.state().bones.size();
        const std::size_t steps = doc.history.state().past.size();
        drag(c.press, c.release);
        ASSERT_EQ(doc.skeleton.state().bones.size(), bones + 1);
        const Bone& made = last();
        EXPECT_EQ(made.name, "bone_" + std::to_string(bones));
        EXPECT_EQ(made.parentId, c.expectedParent);
        EXPECT_EQ(doc.editor.state().selectedBoneId, made.id);
        EXPECT_EQ(doc.history.state().past.size(), steps + 1) << "one undo step";
        const auto [origin, tip] = onScreen(made);
        EXPECT_NEAR(made._wx, c.expectedOrigin.x, 1e-6);
        EXPECT_NEAR(made._wy, c.expectedOrigin.y, 1e-6);
        EXPECT_LT(distance(tip, c.release), 1) << "the tip lands where the pointer was released";
        const Point released = doc.camera.state().screenToWorld(c.release.x(), c.release.y());
        const double dx = released.x - c.expectedOrigin.x, dy = released.y - c.expectedOrigin.y;
        EXPECT_NEAR(made.length, std::hypot(dx, dy), 1e-6);
        EXPECT_NEAR(made._wrot, std::atan2(dy, dx) * 180 / std::numbers::pi, 1e-6);
    }
}

// A click makes a bone of the usual length along the world x axis: a root under the pointer, a child on
// the origin of the bone clicked, a child at the tip clicked near, a child of the selected bone.
TEST_F(BoneDrawingTest, AClickMakesABoneOfTheUsualLength) {
    const BoneId turned = addBone(-200, 0, 30, 2, 0.5);
    updateWorldTransforms(doc.skeleton.state().bones);
    const Point turnedTip = boneTip(*doc.skeleton.state().findBone(turned));
    struct Case {
        const char* what;
        std::optional<BoneId> selected;
        Point click;  // world
        std::optional<BoneId> expectedParent;
        Point expectedOrigin;
    };
    const Case cases[] = {
        {"root", std::nullopt, {120, -40}, std::nullopt, {120, -40}},
        {"on a bone's body", std::nullopt, {-200 + 0.4 * (turnedTip.x + 200), 0.4 * turnedTip.y}, turned, {-200, 0}},
        {"near a tip", std::nullopt, {turnedTip.x - 3, turnedTip.y + 2}, turned, turnedTip},
        {"empty space with a selection", turned, {150, 150}, turned, {150, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc.editor.selectBone(c.selected);
        const QPoint p = at(c.click.x, c.click.y);
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseMove(viewport(), p + QPoint(2, 1));  // a tremble is still a click
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, p + QPoint(2, 1));
        const Bone& made = last();
        EXPECT_EQ(made.parentId, c.expectedParent);
        EXPECT_EQ(made.length, 50);
        onScreen(made);
        EXPECT_NEAR(made._wrot, 0, 1e-9) << "along the world x axis";
        EXPECT_NEAR(made._wx, c.expectedOrigin.x, 1);
        EXPECT_NEAR(made._wy, c.expectedOrigin.y, 1);
    }
    EXPECT_EQ(last().rotation, -30) << "in the parent's frame";
}

// Shift keeps the world angle to 15° steps at the distance dragged, from the moment it is held, under a
// turned parent too.
TEST_F(BoneDrawingTest, ShiftKeepsTheAngleToSteps) {
    const BoneId parent = addBone(-300, -200, 25, 1.5, 1.5);
    struct Case {
        std::optional<BoneId> selected;
        double angle;  // dragged
        double snapped;
    };
    for (const Case& c :
         {Case{std::nullopt, 37, 30}, Case{std::nullopt, 98, 105}, Case{parent, -52, -45}, Case{parent, 176, 180}}) {
        SCOPED_TRACE(c.angle);
        doc.editor.selectBone(c.selected);
        const double r = c.angle * std::numbers::pi / 180;
        const QPoint from = at(0, 0), to = at(150 * std::cos(r), 150 * std::sin(r));
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(viewport(), to);
        QTest::keyPress(viewport(), Qt::Key_Shift);
        const auto drawn = viewport()->interaction().boneBeingDrawn();
        ASSERT_TRUE(drawn);
        EXPECT_NEAR(std::atan2(drawn->tip.y, drawn->tip.x) * 180 / std::numbers::pi, c.snapped, 1e-6) << "at once";
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::ShiftModifier, to);
        QTest::keyRelease(viewport(), Qt::Key_Shift);
        const Bone& made = last();
        onScreen(made);
        EXPECT_NEAR(made._wrot, c.snapped, 1e-6);
        EXPECT_NEAR(made.length, 150, 1);
        EXPECT_NEAR(std::hypot(made._wx, made._wy), 0, 1);
    }
}

// Escape during the drag makes nothing and takes no undo step, and the bone being drawn leaves no
// paint behind; the selection stays.
TEST_F(BoneDrawingTest, EscapeCancelsTheBoneBeingDrawn) {
    const BoneId arm = addBone(-250, 100, 0);
    doc.editor.selectBone(arm);
    const QImage before = viewport()->grab().toImage();
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(0, 0));
    QTest::mouseMove(viewport(), at(100, 0));
    QTest::mouseMove(viewport(), at(200, 0));
    const QImage drawing = viewport()->grab().toImage();
    const QPoint along = at(100, 0);
    EXPECT_NE(drawing.pixel(along), before.pixel(along)) << "the bone is shown while it is drawn";
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(viewport()->grab().toImage(), before) << "nothing left on screen";
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(200, 0));
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_EQ(doc.editor.state().selectedBoneId, arm) << "Escape cancels the drawing only";
}

// Undo takes a drawn bone away in one step, and the selection back with it.
TEST_F(BoneDrawingTest, UndoRemovesTheDrawnBoneInOneStep) {
    const BoneId arm = addBone(-250, 100, 0);
    doc.editor.selectBone(arm);
    drag(at(0, 0), at(80, 60));
    ASSERT_EQ(doc.skeleton.state().bones.size(), 2u);
    drag(at(80, 60), at(80, 160));  // from the new bone's tip
    ASSERT_EQ(doc.skeleton.state().bones.size(), 3u);
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(doc.skeleton.state().bones.size(), 2u);
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_EQ(doc.editor.state().selectedBoneId, arm);
}

// In animate mode the Bone tool makes nothing, takes no undo step, and the status line says why; a
// press then starts no gesture.
TEST_F(BoneDrawingTest, AnimateModeMakesNoBoneAndSaysWhy) {
    addBone(-250, 100, 0);
    // Animate mode coming on during the drag: nothing is made at the release either.
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(0, 0));
    QTest::mouseMove(viewport(), at(80, 60));
    QTest::keyClick(window->windowHandle(), Qt::Key_E);
    ASSERT_EQ(doc.editor.state().mode, "animate");
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(80, 60));
    drag(at(0, 0), at(80, 60));
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at(-100, -100));
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_EQ(window->statusMessage(), "The Bone tool makes bones in Setup mode only: press W to switch to it.");
    EXPECT_EQ(viewport()->interaction().gesture(), ViewportInteraction::Gesture::Idle);
}

}  // namespace
}  // namespace quorvant
