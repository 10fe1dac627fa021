// The View menu's bone toggles and Frame All, through the window's menu and keys as the window wires them.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include "../core/Helpers.h"
#include "WindowTest.h"
#include "core/Pose.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

class ViewMenuTest : public test::WindowTest {
protected:
    BoneId add(std::optional<BoneId> parent, double x, double y, double rotation, double length) {
        Bone b = test::boneFields(parent, x, y, rotation);
        b.length = length;
        return doc.skeleton.addBone(b).id;
    }
    QAction* action(const char* id) {
        auto* a = window->findChild<QAction*>(id);
        EXPECT_NE(a, nullptr) << id;
        return a;
    }
    // Whether the world point lies on the viewport's surface, `margin` pixels in from its edges.
    bool inView(Point world, double margin = 0) const {
        const Point s = doc.camera.worldToScreen(world.x, world.y);
        const CameraState& c = doc.camera.state();
        return s.x >= margin && s.y >= margin && s.x <= c.canvasWidth - margin && s.y <= c.canvasHeight - margin;
    }
    // Every origin and tip of the bones, in world space.
    std::vector<Point> bounds(const std::vector<BoneId>& ids) const {
        updateWorldTransforms(doc.skeleton.state().bones);
        std::vector<Point> points;
        for (BoneId id : ids) {
            const Bone& b = *doc.skeleton.state().findBone(id);
            points.push_back({b._wx, b._wy});
            points.push_back(boneTip(b));
        }
        return points;
    }
};

TEST_F(ViewMenuTest, FrameAllFitsTheRigOrTheSelectionByMenuAndKey) {
    // A rig far off to the right and below, larger than the view at zoom 1.
    const BoneId hip = add(std::nullopt, 2000, 1500, 0, 100);
    const BoneId arm = add(hip, 100, 0, -90, 900);  // up to (2100, 600)
    const BoneId leg = add(hip, 0, 0, 150, 700);
    open();
    const std::vector<BoneId> all{hip, arm, leg};
    for (const Point& p : bounds(all)) ASSERT_FALSE(inView(p)) << p.x << "," << p.y;

    action("view-frame-all")->trigger();
    for (const Point& p : bounds(all)) EXPECT_TRUE(inView(p, 20)) << p.x << "," << p.y;
    EXPECT_LT(doc.camera.state().zoom, 1) << "zoomed out to fit";
    EXPECT_EQ(window->statusMessage(), "Framed 3 bones");

    // The selection alone, with the A key in the viewport: zoomed in on the short hip bone.
    doc.camera.set([](CameraState& c) {
        c.x = -5000;
        c.zoom = 0.2;
    });
    doc.editor.selectBone(hip);
    window->viewport()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->viewport()->hasFocus(); }, 1000));
    QTest::keyClick(window->windowHandle(), Qt::Key_A);
    for (const Point& p : bounds({hip})) EXPECT_TRUE(inView(p, 20)) << p.x << "," << p.y;
    EXPECT_GT(doc.camera.state().zoom, 1);
    EXPECT_FALSE(inView(bounds({arm})[1])) << "the arm's tip is out of the selection's frame";
}

TEST_F(ViewMenuTest, FrameAllWithoutBonesSaysSoAndLeavesTheCamera) {
    open();
    doc.camera.set([](CameraState& c) { c.x = 123; });
    action("view-frame-all")->trigger();
    EXPECT_EQ(doc.camera.state().x, 123);
    EXPECT_EQ(window->statusMessage(), "No bones to frame");
}

TEST_F(ViewMenuTest, BoneTogglesFollowTheStateWhoeverChangesIt) {
    open();
    QAction* bones = action("view-show-bones");
    QAction* names = action("view-show-bone-names");
    EXPECT_TRUE(bones->isChecked());
    EXPECT_FALSE(names->isChecked());
    names->trigger();
    EXPECT_TRUE(doc.editor.state().showBoneNames);
    EXPECT_TRUE(names->isChecked());
    QTest::keyClick(window->windowHandle(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(doc.editor.state().showBoneIndicators);
    EXPECT_FALSE(bones->isChecked());
    doc.editor.setShowBoneIndicators(true);  // as an agent's set_bone_indicators does
    EXPECT_TRUE(bones->isChecked());
}

}  // namespace
}  // namespace quorvant
