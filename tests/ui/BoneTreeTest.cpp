// The bone tree and the drawing order list as the window shows them: nesting and folding, reparenting
// by dragging one bone onto another, and reordering the drawing in its own list.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "../Fixtures.h"
#include "../PixelHelpers.h"
#include "WindowTest.h"
#include "core/ModeSwitch.h"
#include "core/Pose.h"
#include "render/ImageCache.h"
#include "ui/DrawOrderPanel.h"
#include "ui/HierarchyPanel.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

class BoneTreeTest : public test::WindowTest {
protected:
    BoneId hip = 0, torso = 0, head = 0, arm = 0;

    // hip → torso → {head, arm}, turned and moved so that a parent change shows in the local numbers.
    void SetUp() override {
        hip = addBone("hip", std::nullopt, 100, 40, 30);
        torso = addBone("torso", hip, 20, 0, 15);
        head = addBone("head", torso, 30, 5, -10);
        arm = addBone("arm", torso, 8, 12, 80);
        doc.history.clearHistory();
        open();
    }
    BoneId addBone(const std::string& name, std::optional<BoneId> parent, double x, double y, double rotation) {
        Bone b;
        b.name = name;
        b.parentId = parent;
        b.x = x;
        b.y = y;
        b.rotation = rotation;
        b.scaleX = parent ? 1.0 : 1.5;  // a scaled root: the local offsets of its children are scaled
        return doc.skeleton.addBone(b).id;
    }
    HierarchyPanel* tree() { return window->hierarchy(); }
    void click(QWidget* w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, modifiers, w->rect().center());
    }
    // What a drag of these bones leaves when dropped on `target`.
    void drop(QWidget* target, std::unique_ptr<QMimeData> data) {
        ASSERT_NE(target, nullptr);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    void dropBones(QWidget* target, std::vector<BoneId> ids) {
        drop(target, std::unique_ptr<QMimeData>(HierarchyPanel::dragData(ids)));
    }
    // The tree's rows from top to bottom, with their indent.
    std::vector<std::pair<BoneId, int>> shownRows() {
        std::vector<std::tuple<int, BoneId, int>> rows;
        for (const Bone& b : doc.skeleton.state().bones) {
            if (QWidget* row = tree()->boneRow(b.id)) rows.emplace_back(row->y(), b.id, row->layout()->contentsMargins().left());
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::pair<BoneId, int>> out;
        for (const auto& [y, id, indent] : rows) out.emplace_back(id, indent);
        return out;
    }
    std::vector<BoneId> order(const std::vector<std::pair<BoneId, int>>& rows) {
        std::vector<BoneId> ids;
        for (const auto& [id, indent] : rows) ids.push_back(id);
        return ids;
    }
    Point worldOf(BoneId id) {
        const auto& bones = doc.skeleton.state().bones;
        updateWorldTransforms(bones);
        const Bone* b = doc.skeleton.state().findBone(id);
        return {b->_wx, b->_wy};
    }
    double worldRotationOf(BoneId id) {
        updateWorldTransforms(doc.skeleton.state().bones);
        return doc.skeleton.state().findBone(id)->_wrot;
    }
    std::size_t undoSteps() const { return doc.history.state().past.size(); }
    void settle() { QTest::qWait(60); }  // the panels' paced refresh
};

TEST_F(BoneTreeTest, TheTreeNestsChildrenAndKeepsItsFoldsAcrossUpdates) {
    EXPECT_EQ(tree()->view(), HierarchyPanel::View::Tree) << "the panel opens on the tree";
    const auto rows = shownRows();
    ASSERT_EQ(order(rows), (std::vector<BoneId>{hip, torso, head, arm}));
    EXPECT_LT(rows[0].second, rows[1].second) << "torso indented under hip";
    EXPECT_LT(rows[1].second, rows[2].second) << "head indented under torso";
    EXPECT_EQ(rows[2].second, rows[3].second) << "head and arm side by side";
    EXPECT_NE(tree()->treeToggle(torso), nullptr);
    EXPECT_EQ(tree()->treeToggle(head), nullptr) << "a leaf has no fold mark";

    click(tree()->treeToggle(torso));
    EXPECT_EQ(order(shownRows()), (std::vector<BoneId>{hip, torso}));
    EXPECT_EQ(undoSteps(), 0u) << "folding is no edit";

    // A store update (a new bone, a rename), a trip to the groups and back: the fold stays.
    const BoneId tail = addBone("tail", hip, 0, 0, 0);
    doc.skeleton.updateBone(hip, BonePatch{.name = std::string("pelvis")});
    settle();
    click(tree()->viewButton(HierarchyPanel::View::Groups));
    EXPECT_NE(tree()->ungroupedBox(), nullptr);
    click(tree()->viewButton(HierarchyPanel::View::Tree));
    EXPECT_EQ(order(shownRows()), (std::vector<BoneId>{hip, torso, tail}));

    // Picking a hidden bone elsewhere opens the way to it, once; folding it again holds.
    doc.editor.selectBone(arm);
    settle();
    EXPECT_EQ(order(shownRows()), (std::vector<BoneId>{hip, torso, head, arm, tail}));
    click(tree()->treeToggle(torso));
    doc.skeleton.updateBone(arm, BonePatch{.x = 9.0});
    settle();
    EXPECT_EQ(order(shownRows()), (std::vector<BoneId>{hip, torso, tail}));

    // The rows select as the list's do: a click one bone, Shift or Ctrl add and take away.
    click(tree()->boneRow(hip));
    click(tree()->boneRow(tail), Qt::ControlModifier);
    click(tree()->boneRow(torso), Qt::ShiftModifier);
    EXPECT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{hip, tail, torso}));
    click(tree()->boneRow(tail), Qt::ControlModifier);
    EXPECT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{hip, torso}));
}

// A damaged file whose parents run in a loop: its bones still show, once each, and selecting one
// (which opens the bones above it) ends.
TEST_F(BoneTreeTest, BonesInAParentLoopShowAtTheTopOnce) {
    doc.skeleton.set([&](SkeletonState& s) {
        s.bones[0].parentId = head;  // hip under head, which is under torso, which is under hip
    });
    doc.editor.selectBone(hip);
    settle();
    const auto rows = shownRows();
    ASSERT_EQ(order(rows), (std::vector<BoneId>{hip, torso, head, arm})) << "the loop opened at its first bone";
    EXPECT_LT(rows[0].second, rows[1].second);
}

TEST_F(BoneTreeTest, DraggingABoneOntoAnotherReparentsItWhereItStandsInOneStep) {
    const Point armAt = worldOf(arm);
    const double armTurn = worldRotationOf(arm);
    const Bone armBefore = *doc.skeleton.state().findBone(arm);

    dropBones(tree()->boneRow(hip), {arm});
    ASSERT_EQ(doc.skeleton.state().findBone(arm)->parentId, hip);
    EXPECT_NEAR(worldOf(arm).x, armAt.x, 1e-6);
    EXPECT_NEAR(worldOf(arm).y, armAt.y, 1e-6);
    EXPECT_NEAR(worldRotationOf(arm), armTurn, 1e-6);
    EXPECT_NEAR(doc.skeleton.state().setupPose.at(arm).x, doc.skeleton.state().findBone(arm)->x, 1e-9)
        << "the setup pose holds the new placement";
    EXPECT_EQ(undoSteps(), 1u);
    settle();
    EXPECT_EQ(order(shownRows()), (std::vector<BoneId>{hip, torso, head, arm})) << "arm now beside torso";
    EXPECT_EQ(shownRows()[3].second, shownRows()[1].second);

    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    const Bone& back = *doc.skeleton.state().findBone(arm);
    EXPECT_EQ(back.parentId, torso);
    EXPECT_DOUBLE_EQ(back.x, armBefore.x);
    EXPECT_DOUBLE_EQ(back.rotation, armBefore.rotation);

    // The ground of the tree: a root, still where it stood.
    dropBones(tree()->treeSpace(), {arm});
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->parentId, std::nullopt);
    EXPECT_NEAR(worldOf(arm).x, armAt.x, 1e-6);
    EXPECT_NEAR(worldOf(arm).y, armAt.y, 1e-6);
    EXPECT_EQ(undoSteps(), 1u) << "the undone step is replaced by this one";
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);

    // Refused, with no step: onto its own descendant, onto itself, onto the parent it has.
    const auto before = doc.skeleton.shared();
    dropBones(tree()->boneRow(head), {hip});
    EXPECT_TRUE(window->statusMessage().contains("own child")) << window->statusMessage().toStdString();
    dropBones(tree()->boneRow(arm), {arm});
    dropBones(tree()->boneRow(torso), {arm});
    EXPECT_EQ(doc.skeleton.shared(), before);
    EXPECT_EQ(undoSteps(), 0u);

    // Two bones dragged together under a third, one step; arm rides along with torso.
    dropBones(tree()->boneRow(head), {arm});
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->parentId, head);
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);

    // In animate mode parents do not change, and the status line says why.
    switchToAnimateMode(doc);
    const auto animated = doc.skeleton.shared();
    const std::size_t steps = undoSteps();
    dropBones(tree()->boneRow(hip), {arm});
    dropBones(tree()->treeSpace(), {arm});
    EXPECT_EQ(doc.skeleton.shared(), animated);
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_TRUE(window->statusMessage().contains("Setup mode")) << window->statusMessage().toStdString();
}

// Two overlapping squares (sampled below the joint marks), red on "back" and blue on "front" (drawn last, so in front).
TEST_F(BoneTreeTest, TheDrawingOrderHasItsOwnListAndTheViewportFollowsIt) {
    const auto square = [&](BoneId bone, QColor color) {
        const int slot = doc.slots.addSlot(bone, doc.skeleton.state().findBone(bone)->name + "_slot_0").id;
        Attachment a;
        a.name = "square";
        a.imageData = Blob(test::pngDataUrl(120, 120, color));
        a.width = a.height = 120;
        ASSERT_TRUE(ImageCache::instance().loadNow(a.imageData));
        doc.slots.addAttachment(slot, a);
        doc.slots.setSlotAttachment(slot, "square");
    };
    const BoneId back = addBone("back", std::nullopt, 0, 0, 0);
    const BoneId front = addBone("front", std::nullopt, 0, 0, 0);
    square(back, Qt::red);
    square(front, Qt::blue);
    const int backSlot = doc.slots.state().slots[0].id;
    const int frontSlot = doc.slots.state().slots[1].id;
    doc.history.clearHistory();
    settle();
    DrawOrderPanel* list = window->drawOrder();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->shownOrder(), (std::vector<int>{frontSlot, backSlot})) << "the front at the top";
    click(list->slotRow(backSlot));
    EXPECT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{back})) << "a slot's row picks its bone";

    ViewportWidget* viewport = window->viewport();
    const auto centre = [&] {
        const Point at = doc.camera.state().worldToScreen(0, 0);
        return viewport->grab().toImage().pixelColor(static_cast<int>(at.x), static_cast<int>(at.y) + 25);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return centre().blue() > 200; }, 3000)) << test::describe(viewport->grab().toImage(), 0, 0);
    const auto treeBefore = shownRows();

    // The back square dragged onto the front one's row: drawn in front, in one step.
    drop(list->slotRow(frontSlot), std::unique_ptr<QMimeData>(DrawOrderPanel::dragData(backSlot)));
    EXPECT_EQ(DrawOrderPanel::drawnSlots(doc.skeleton.state(), doc.slots.state()), (std::vector<int>{frontSlot, backSlot}));
    EXPECT_EQ(undoSteps(), 1u);
    settle();
    EXPECT_EQ(list->shownOrder(), (std::vector<int>{backSlot, frontSlot}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return centre().red() > 200 && centre().blue() < 50; }, 3000));
    EXPECT_EQ(order(shownRows()), order(treeBefore)) << "the tree does not move with the drawing";

    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(DrawOrderPanel::drawnSlots(doc.skeleton.state(), doc.slots.state()), (std::vector<int>{backSlot, frontSlot}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return centre().blue() > 200; }, 3000));

    // Two slots of one bone trade places through the slot order; a bone drag or itself is no drop.
    const int second = doc.slots.addSlot(front, "front_slot_1").id;
    settle();
    drop(list->slotRow(frontSlot), std::unique_ptr<QMimeData>(DrawOrderPanel::dragData(second)));
    EXPECT_EQ(DrawOrderPanel::drawnSlots(doc.skeleton.state(), doc.slots.state()),
              (std::vector<int>{backSlot, second, frontSlot}));
    const std::size_t steps = undoSteps();
    drop(list->slotRow(frontSlot), std::unique_ptr<QMimeData>(HierarchyPanel::dragData({back})));
    drop(list->slotRow(frontSlot), std::unique_ptr<QMimeData>(DrawOrderPanel::dragData(frontSlot)));
    EXPECT_EQ(undoSteps(), steps);
}

}  // namespace
}  // namespace quorvant
