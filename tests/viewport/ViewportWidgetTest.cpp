/*
 * Sends synthetic mouse and wheel events to a shown ViewportWidget and reads the result back from
 * the Document it edits: bones, selection, camera, keys and undo steps. The fixture owns both
 * objects; a test places bones straight into the skeleton, sets selection, tool and mode through
 * the editor, then presses or drags at screen positions that screen() derives from world ones.
 * Tests that change the zoom or leave the surface give raw pixels instead. The last test stands
 * apart with a document and widget of its own, because it depends on the shared image cache being
 * filled before the widget exists.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include "../Fixtures.h"
#include "../PixelHelpers.h"
#include "core/Document.h"
#include "render/ImageCache.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

// An 800 × 600 viewport with the camera at the origin: world (x, y) is at screen (400 + x, 300 + y).
class ViewportWidgetTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so doc and alerts must stay above
    // widget: its constructor receives doc, and its callback appends to alerts.
    Document doc;
    std::vector<std::string> alerts;
    ViewportWidget widget{doc, [this](const std::string& m) { alerts.push_back(m); }};

    // The last assertion checks that the resize has reached the camera. Without that the centre
    // would not be (400, 300), and the positions from screen() would miss their bones.
    void SetUp() override {
        widget.resize(800, 600);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        ASSERT_EQ(doc.camera.state().canvasWidth, 800);
    }
    // Holds only at zoom 1 with the camera at the origin; it does not read the camera. For
    // example, world (120, -40) gives pixel (520, 260).
    static QPoint screen(double wx, double wy) { return QPoint(qRound(400 + wx), qRound(300 + wy)); }
    // Bypasses the tools and takes no undo step, which the tests that count history entries rely
    // on. With a parent, x, y and rotation are relative to it: a child at (100, 0) of a bone at
    // (100, 0) stands at world (200, 0).
    BoneId addBone(double x, double y, std::optional<BoneId> parent = std::nullopt, double rotation = 0) {
        Bone b;
        b.name = "b";
        b.x = x;
        b.y = y;
        b.rotation = rotation;
        b.parentId = parent;
        return doc.skeleton.addBone(b).id;
    }
    // Dereferences the lookup unchecked, so the id must exist. Looking the bone up again on each
    // call lets a test read the current state after an edit.
    const Bone& bone(BoneId id) { return *doc.skeleton.state().findBone(id); }
    // Goes through the midpoint, so a gesture sees an intermediate position as well as the final
    // one. With equal ends the pointer does not travel, and the gesture amounts to a click.
    void drag(Qt::MouseButton button, QPoint from, QPoint to) {
        QTest::mousePress(&widget, button, Qt::NoModifier, from);
        QTest::mouseMove(&widget, (from + to) / 2);
        QTest::mouseMove(&widget, to);
        QTest::mouseRelease(&widget, button, Qt::NoModifier, to);
    }
    // angleY is in eighths of a degree, so 120 is one notch of an ordinary wheel. sendEvent
    // delivers before it returns, and the camera can be read on the next line.
    void wheel(int angleY) {
        QWheelEvent event(QPointF(400, 300), widget.mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, angleY), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&widget, &event);
    }
};

TEST_F(ViewportWidgetTest, EmptySpacePansWithoutASelectionAndClearsOneOtherwise) {
    // The view follows the pointer: 20 px to the right at zoom 1 takes the camera from 0 to -20.
    drag(Qt::LeftButton, screen(100, 100), screen(120, 100));
    EXPECT_DOUBLE_EQ(doc.camera.state().x, -20);

    const BoneId a = addBone(0, 0);
    doc.editor.selectBone(a);
    // The pointer travels 50 px here, so a pan would have left the camera at -70.
    drag(Qt::LeftButton, screen(100, 100), screen(150, 100));
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
    EXPECT_DOUBLE_EQ(doc.camera.state().x, -20) << "the clearing press does not pan";

    doc.editor.selectBone(a);
    // Bone a is selected again, yet this drag pans by 10, from -20 to -30, where a left drag would
    // have cleared the selection.
    drag(Qt::RightButton, screen(100, 100), screen(110, 100));  // a secondary drag always pans
    EXPECT_DOUBLE_EQ(doc.camera.state().x, -30);
}

TEST_F(ViewportWidgetTest, BoneToolCreatesRootsAndChildren) {
    doc.editor.setTool("bone");
    // This bone is the parent for the second click. Its 30° turn makes a child's local rotation
    // differ from its world rotation.
    addBone(-200, 0, std::nullopt, 30);
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(120, -40));
    // A reference into the bone vector, which the next click may reallocate; it is read only
    // before that click.
    const Bone& root = doc.skeleton.state().bones.back();
    EXPECT_EQ(root.name, "bone_1");
    EXPECT_EQ(root.x, 120);
    EXPECT_EQ(root.y, -40);
    EXPECT_EQ(root.rotation, 0);
    EXPECT_EQ(root.length, 50);
    EXPECT_FALSE(root.parentId);
    EXPECT_EQ(doc.editor.state().selectedBoneId, root.id);

    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(-200, 0));
    const Bone& child = doc.skeleton.state().bones.back();
    // The parent is the bone under the press, id 0, although the root made by the first click is
    // the selected one.
    EXPECT_EQ(child.parentId, 0);
    EXPECT_EQ(child.x, 0);
    EXPECT_EQ(child.y, 0);
    // The new bone points along world 0°, so under a parent turned by 30° its local rotation is 0
    // - 30 = -30.
    EXPECT_NEAR(child.rotation, -30, 1e-9);
    // One undo step for each click; the addBone above contributes none.
    EXPECT_EQ(doc.history.state().past.size(), 2u);
}

// The bone tool names a bone by the count of bones, and never with a name a bone already has.
TEST_F(ViewportWidgetTest, BoneToolNamesAreFree) {
    doc.editor.setTool("bone");
    // One bone exists, so the count proposes bone_1. Giving that bone the very same name forces
    // the tool on to the next number.
    doc.skeleton.updateBone(addBone(-200, 0), BonePatch{.name = "bone_1"});
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(120, -40));
    EXPECT_EQ(doc.skeleton.state().bones.back().name, "bone_2") << "bone_1 is taken";
}

TEST_F(ViewportWidgetTest, SecondaryPressReparentsInSetupModeOnly) {
    const BoneId a = addBone(100, 50, std::nullopt, 90);
    const BoneId b = addBone(-100, -50, std::nullopt, 30);
    doc.editor.selectBone(a);
    // The selected bone a becomes the child of the bone under the press, b.
    QTest::mouseClick(&widget, Qt::RightButton, Qt::NoModifier, screen(-100, -50));
    EXPECT_EQ(bone(a).parentId, b);
    // The _w fields hold computed world values, so they are brought up to date before being read.
    // They show that a kept its world place and angle, while its local values now count from b,
    // which is turned by 30°.
    updateWorldTransforms(doc.skeleton.state().bones);
    EXPECT_NEAR(bone(a)._wx, 100, 1e-9);
    EXPECT_NEAR(bone(a)._wrot, 90, 1e-9);
    // A second press on the bone that is already the parent detaches a, and its local x is its
    // world x, 100, again.
    QTest::mouseClick(&widget, Qt::RightButton, Qt::NoModifier, screen(-100, -50));
    EXPECT_FALSE(bone(a).parentId);
    EXPECT_NEAR(bone(a).x, 100, 1e-9);

    doc.editor.setMode("animate");
    QTest::mouseClick(&widget, Qt::RightButton, Qt::NoModifier, screen(-100, -50));
    EXPECT_FALSE(bone(a).parentId);
    // Exactly one message: the two setup mode clicks raised none, and the refused one in animate
    // mode raised one.
    EXPECT_EQ(alerts, (std::vector<std::string>{"Parent relationships can only be changed in Setup mode."}));
}

TEST_F(ViewportWidgetTest, MoveToolDragsTheSelectionAtAnyZoom) {
    const BoneId a = addBone(0, 0);
    doc.camera.set([](CameraState& c) { c.zoom = 2; });
    doc.editor.selectBone(a);
    doc.editor.setTool("move");
    // 50 px at zoom 2 are 25 world units. The press is at world (100, -100), well away from the
    // bone.
    drag(Qt::LeftButton, QPoint(600, 100), QPoint(650, 100));  // empty space moves the selection
    EXPECT_NEAR(bone(a).x, 25, 1e-9);
    EXPECT_EQ(doc.history.state().past.size(), 1u);

    doc.editor.setTool("pose");
    drag(Qt::LeftButton, QPoint(600, 100), QPoint(650, 100));
    EXPECT_NEAR(bone(a).x, 25, 1e-9);
    EXPECT_FALSE(doc.editor.state().selectedBoneId) << "with the pose tool empty space clears the selection";
}

// The rotation is read between two moves, so the events are sent one by one instead of through
// drag(). Crossing the left direction jumps from about -179.4 to 179.4; a turn summed up step by
// step would have gone on to about -180.6 and failed the last check.
TEST_F(ViewportWidgetTest, RotateAngleIsTakenAsItComesAcrossTheLeftDirection) {
    const BoneId a = addBone(0, 0);
    doc.editor.selectBone(a);
    doc.editor.setTool("rotate");
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, screen(100, 0));  // on the bone: 0°
    QTest::mouseMove(&widget, screen(-100, -1));                                 // just above left: −179.4°
    const double above = bone(a).rotation;
    QTest::mouseMove(&widget, screen(-100, 1));  // just below left: +179.4°
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, screen(-100, 1));
    EXPECT_LT(above, -179);
    EXPECT_GT(bone(a).rotation, 179);
}

TEST_F(ViewportWidgetTest, ScaleDoublesAtTwiceTheDistance) {
    const BoneId a = addBone(0, 0);
    const BoneId b = addBone(200, 0);
    // Both bones are selected, and the one toggled last, b, is the primary.
    doc.editor.toggleBoneSelection(a);
    doc.editor.toggleBoneSelection(b);
    doc.editor.setTool("scale");
    // The press is 100 px above b's origin and the pointer does not travel, so the scale stays 1
    // and the next drag can arrive at exactly 80 / 40 = 2.
    drag(Qt::LeftButton, QPoint(600, 300 - 100), QPoint(600, 300 - 100));  // nothing hit: anchor is the primary (b)
    drag(Qt::LeftButton, screen(240, 0), screen(280, 0));                  // 40 px from b's origin, then 80 px
    EXPECT_NEAR(bone(b).scaleX, 2, 1e-9);
    EXPECT_NEAR(bone(b).scaleY, 2, 1e-9);
}

// In animate mode a drag keys the dragged bones and their descendants on release; a gesture that
// changes nothing (a click, with any tool) writes no key and leaves no undo step.
TEST_F(ViewportWidgetTest, AGestureKeysTheBoneAndItsDescendantsOnlyWhenItChangesSomething) {
    // The chain lies along the x axis with origins at world 0, 100 and 200. The bone called other
    // is the control that must stay without keys.
    const BoneId a = addBone(0, 0);
    const BoneId child = addBone(100, 0, a);
    const BoneId grandchild = addBone(100, 0, child);
    const BoneId other = addBone(-300, 0);
    doc.editor.selectBone(a);
    doc.editor.setMode("animate");
    doc.animation.setFrame(7);
    for (const char* tool : {"pose", "move", "rotate", "scale"}) {
        doc.editor.setTool(tool);
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(30, 0));
        EXPECT_FALSE(doc.animation.state().keysOf(a)) << tool << ": a click keys nothing";
        // An empty history here also relies on addBone, setMode and setFrame taking no undo step.
        EXPECT_TRUE(doc.history.state().past.empty()) << tool << ": and takes no undo step";
        // A drag that comes back to where it began changes nothing either.
        QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, screen(30, 0));
        QTest::mouseMove(&widget, screen(30, 40));
        QTest::mouseMove(&widget, screen(30, 0));
        QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, screen(30, 0));
        EXPECT_FALSE(doc.animation.state().keysOf(a)) << tool;
        EXPECT_TRUE(doc.history.state().past.empty()) << tool;
    }
    doc.editor.setTool("rotate");
    // Around a's origin the pointer goes from 0° to 90°, since y grows downwards. That is the
    // rotation expected in the key at frame 7.
    drag(Qt::LeftButton, screen(30, 0), screen(0, 30));
    for (BoneId id : {a, child, grandchild}) EXPECT_EQ(doc.animation.getKeyframesForBone(id), (std::vector<int>{7})) << id;
    EXPECT_TRUE(doc.animation.getKeyframesForBone(other).empty());
    EXPECT_NEAR(doc.animation.state().keysOf(a)->at(7).rotation, 90, 1e-9);
    // Three bones were keyed, but the gesture is undone in one step.
    EXPECT_EQ(doc.history.state().past.size(), 1u);
}

// A press on a bone that was not selected selects it, and the same drag moves, turns or scales it
// (in animate mode keying it); the bone selected before stays where it was.
TEST_F(ViewportWidgetTest, ADragFromAnUnselectedBoneSelectsAndMovesIt) {
    struct Case {
        const char* tool;
        QPoint to;  // from (130, 0) on the bone at (100, 0), 30 px along it
        PoseFields expected;
    };
    // Moving from (130, 0) to (150, 20) adds 20 to both x and y. Turning goes from 0° to 90° about
    // (100, 0). Scaling goes from 30 px to 60 px from the origin, a factor of 2.
    const Case cases[] = {
        {"move", screen(150, 20), {120, 20, 0, 1, 1}},
        {"pose", screen(150, 20), {120, 20, 0, 1, 1}},
        {"rotate", screen(100, 30), {100, 0, 90, 1, 1}},
        {"scale", screen(160, 0), {100, 0, 0, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // Both states are emptied for each tool, so the bones and keys of the previous case cannot
        // satisfy the checks of this one. The fresh animation stands at frame 0, where the key is
        // expected.
        doc.skeleton.replace(SkeletonState{});
        doc.animation.replace(AnimationState{});
        const BoneId first = addBone(-200, 0);
        const BoneId target = addBone(100, 0);
        doc.editor.selectBone(first);
        doc.editor.setMode("animate");
        doc.editor.setTool(c.tool);
        drag(Qt::LeftButton, screen(130, 0), c.to);
        EXPECT_EQ(doc.editor.state().selectedBoneId, target);
        const PoseFields got = bone(target).pose();
        EXPECT_NEAR(got.x, c.expected.x, 1e-9);
        EXPECT_NEAR(got.y, c.expected.y, 1e-9);
        EXPECT_NEAR(got.rotation, c.expected.rotation, 1e-9);
        EXPECT_NEAR(got.scaleX, c.expected.scaleX, 1e-9);
        EXPECT_NEAR(got.scaleY, c.expected.scaleY, 1e-9);
        EXPECT_EQ(bone(first).pose(), (PoseFields{-200, 0, 0, 1, 1}));
        EXPECT_EQ(doc.animation.getKeyframesForBone(target), (std::vector<int>{0}));
        EXPECT_TRUE(doc.animation.getKeyframesForBone(first).empty());
    }
}

TEST_F(ViewportWidgetTest, IkDragStartsNearTheTargetWithAnyTool) {
    const BoneId root = addBone(0, 0);
    const BoneId child = addBone(100, 0, root);
    // The child starts at (100, 0), so a length of 100 puts the tip of the chain at (200, 0).
    doc.skeleton.updateBone(child, BonePatch{.length = 100.0});
    doc.skeleton.toggleIkChain(root);
    doc.editor.selectBone(child);
    doc.editor.setTool("bone");
    // The offset (8, 5) is about 9.4 px from the tip. The bone tool is active, so a press that did
    // not start the IK drag would create a bone.
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, screen(200 + 8, 5));  // within 12 px of the tip
    EXPECT_EQ(widget.interaction().gesture(), ViewportInteraction::Gesture::IkDrag);
    QTest::mouseMove(&widget, screen(100, 100));
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, screen(100, 100));
    // With the root at 0° the child starts at (100, 0), and turned to 90° its 100 units end at the
    // target (100, 100). A root at 90° with a child at -90° would reach it too, so these checks
    // also fix the side of the bend.
    EXPECT_NEAR(bone(root).rotation, 0, 1e-6);
    EXPECT_NEAR(bone(child).rotation, 90, 1e-6);
    EXPECT_EQ(doc.skeleton.state().bones.size(), 2u) << "no bone was created";
}

TEST_F(ViewportWidgetTest, WheelStepsZoomAboutTheCentre) {
    wheel(-120);  // towards the user: out
    EXPECT_NEAR(doc.camera.state().zoom, 0.9, 1e-12);
    wheel(120);
    // Each step multiplies the zoom by 0.9 or 1.1, so one step out and one in give 0.99 and not 1.
    EXPECT_NEAR(doc.camera.state().zoom, 0.99, 1e-12);
    wheel(0);  // no vertical movement: in
    EXPECT_NEAR(doc.camera.state().zoom, 1.089, 1e-12);
}

TEST_F(ViewportWidgetTest, ADragContinuesOutsideTheSurfaceAndEndsWithItsButton) {
    const BoneId a = addBone(0, 0);
    doc.editor.selectBone(a);
    doc.editor.setTool("move");
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, screen(0, 0));
    QTest::mouseMove(&widget, QPoint(-50, 300));  // left of the surface
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(-50, 300));
    // From pixel 400 to pixel -50 is 450 to the left, and the bone follows beyond the edge of the
    // view at world -400.
    EXPECT_NEAR(bone(a).x, -450, 1e-9);
    EXPECT_EQ(widget.interaction().gesture(), ViewportInteraction::Gesture::Idle);
}

TEST_F(ViewportWidgetTest, HiddenIndicatorsStillHitAndHover) {
    const BoneId a = addBone(0, 0);
    doc.editor.setShowBoneIndicators(false);
    // No button is held, so this move only updates the hovered bone; it lies 2 px off the bone's
    // axis.
    QTest::mouseMove(&widget, screen(30, 2));  // along the bone's length
    EXPECT_EQ(widget.interaction().hoveredBone(), a);
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(30, 2));
    EXPECT_EQ(doc.editor.state().selectedBoneId, a);
}

TEST_F(ViewportWidgetTest, APressPicksABoneAlongItsDrawnShape) {
    // A long bone from (0, 0) to (300, 0): its kite is 8 px wide on each side at 20 px along and
    // narrows to its tip.
    const BoneId longBone = addBone(0, 0);
    doc.skeleton.updateBone(longBone, BonePatch{.length = 300.0});
    struct Case {
        double x, y;
        bool hits;
        const char* where;
    };
    // The half width falls from 8 at 20 along to 0 at 300, which is about 4.3 at 150: there an
    // offset of 3 hits and one of 9 misses.
    const Case cases[] = {
        {290, 0, true, "near the tip"},    {20, 7, true, "on the widest part"}, {150, 3, true, "on the body"},
        {0, 8, true, "on the joint ring"}, {290, 6, false, "beside the tip"},   {150, 9, false, "beside the body"},
        {320, 0, false, "beyond the tip"},
    };
    for (const Case& c : cases) {
        // Cleared before each case, so a miss cannot pass for a hit through the selection left by
        // the case before.
        doc.editor.selectBone(std::nullopt);
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(c.x, c.y));
        EXPECT_EQ(doc.editor.state().selectedBoneId == longBone, c.hits) << c.where;
    }
}

TEST_F(ViewportWidgetTest, WhereShapesOverlapTheSmallerBoneWins) {
    // A short bone lying along a long one, listed before it (so drawn under it).
    const BoneId shortBone = addBone(100, 0);
    doc.skeleton.updateBone(shortBone, BonePatch{.length = 60.0});
    const BoneId longBone = addBone(0, 0);
    doc.skeleton.updateBone(longBone, BonePatch{.length = 300.0});
    // The short bone covers x from 100 to 160 and the long one 0 to 300, so x = 130 lies on both
    // and x = 250 on the long one alone.
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(130, 1));
    EXPECT_EQ(doc.editor.state().selectedBoneId, shortBone);
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, screen(250, 0));
    EXPECT_EQ(doc.editor.state().selectedBoneId, longBone) << "past the short bone's tip";
    QTest::mouseMove(&widget, screen(130, 1));
    EXPECT_EQ(widget.interaction().hoveredBone(), shortBone) << "hovering picks as pressing does";
}

// Opening a project whose background was drawn before: the viewport's callback reads the cache.
TEST(ImageCache, AViewportShowsABackgroundDecodedBefore) {
    const std::string red = test::pngDataUrl(8, 8, Qt::red);
    // Decodes into the shared cache before any viewport exists, so the widget below finds the
    // image there already.
    ASSERT_TRUE(ImageCache::instance().loadNow(Blob(red)));
    Document doc;
    ViewportWidget widget(doc, [](const std::string&) {});
    widget.resize(400, 300);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // A baseline from the same pixel, 7 px right of and below the centre, taken before the
    // background is set. The check asks for a clear rise in red and not for an exact colour.
    const int darkRed = widget.grab().toImage().pixelColor(207, 157).red();
    doc.editor.setBackgroundImage(Blob(red));  // a buffer of its own with the same content
    // Grabbed straight after the change with no wait in between, so the image has to be available
    // at once.
    const QImage shown = widget.grab().toImage();
    EXPECT_GT(shown.pixelColor(207, 157).red(), darkRed + 40) << test::describe(shown, 207, 157);
}

}  // namespace
}  // namespace quorvant
