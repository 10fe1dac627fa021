// The graph editor in the window, driven with the pointer: dragging a key and a handle, applying the
// control bar's presets to keys picked in the graph, channels shown and hidden, and undo of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include "../project/TestDoubles.h"
#include "WindowTest.h"
#include "ui/GraphEditor.h"
#include "ui/MainWindow.h"
#include "ui/TimelinePanel.h"

namespace quorvant {
namespace {

// Fixture with one bone keyed at frames 0, 10 and 20: x is 0, 100 and 40, and rotation is a
// quarter of that, 0, 25 and 10. The tests build on these numbers and on straight segments between
// the keys. Edits go in as pointer events on the graph's canvas and results are read back from the
// document, which covers the path from pointer to stored key.
class GraphEditorTest : public test::WindowTest {
protected:
    BoneId bone = 0;
    GraphEditor* graph = nullptr;

    void SetUp() override {
        Bone b;
        b.name = "arm";
        bone = doc.skeleton.addBone(b).id;
        doc.skeleton.saveSetupPose();
        doc.editor.setMode("animate");
        for (const auto& [frame, x] : {std::pair{0, 0.0}, std::pair{10, 100.0}, std::pair{20, 40.0}}) {
            doc.animation.setFrame(frame);
            doc.animation.insertKeyframe(bone, LocalPose{{x, 0, x / 4, 1, 1}, std::nullopt});
        }
        doc.animation.setFrame(5);
        doc.editor.selectBone(bone);
        open();
        window->resize(1280, 720);
        QTest::keyClick(window->windowHandle(), Qt::Key_G);
        ASSERT_TRUE(window->timeline()->graphShown());
        graph = window->timeline()->graphEditor();
        // Pending resize and layout events are handled first, because the fit depends on the
        // canvas size; the tests then ask the graph for points in this settled view.
        QApplication::processEvents();
        graph->frameAll();
    }
    const Keyframe& key(int frame) const { return doc.animation.state().keysOf(bone)->at(frame); }
    std::vector<int> frames() const { return doc.animation.getKeyframesForBone(bone); }
    // Sends a press, two moves and a release, with positions rounded to whole pixels. The moves
    // are separate events, so a drag that leaves one undo step shows that they are merged. With
    // equal end points this amounts to a click, which one test uses to select a key.
    void dragOnCanvas(QPointF from, QPointF to) {
        QWidget* canvas = graph->canvas();
        QTest::mousePress(canvas, Qt::LeftButton, {}, from.toPoint());
        const QPointF mid = (from + to) / 2;
        QTest::mouseMove(canvas, mid.toPoint());
        QTest::mouseMove(canvas, to.toPoint());
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, to.toPoint());
        QApplication::processEvents();
    }
    void undo() {
        window->findChild<QAction*>("edit-undo")->trigger();
        QApplication::processEvents();
    }
    // How far a value can be from where a whole pixel puts it.
    double valueTolerance() const { return std::abs(graph->valueAt(0) - graph->valueAt(1)); }
};

TEST_F(GraphEditorTest, DraggingAKeyMovesItInTimeAndValueAsOneUndoStep) {
    const auto from = graph->keyPoint(bone, 10, GraphEditor::X);
    ASSERT_TRUE(from);
    const std::size_t steps = doc.history.state().past.size();
    dragOnCanvas(*from, graph->pointOf(13.2, 60));
    EXPECT_EQ(frames(), (std::vector<int>{0, 13, 20})) << "snapped to a whole frame";
    EXPECT_NEAR(key(13).x, 60, valueTolerance());
    EXPECT_EQ(key(13).rotation, 25) << "the other channels keep their values";
    EXPECT_EQ(doc.history.state().past.size(), steps + 1);
    // The playhead is at frame 5. On a straight run from 0 at frame 0 to 60 at frame 13, x there
    // is 60 * 5 / 13, about 23.1; before the drag it was 50.
    EXPECT_NEAR(doc.skeleton.state().bones[0].x, 60 * 5.0 / 13, 0.5) << "the viewport's pose follows at once";
    undo();
    EXPECT_EQ(frames(), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(key(10).x, 100);
}

TEST_F(GraphEditorTest, AKeyDroppedOnAnotherReplacesItAndADragEndsWhenKeysChangeUnderIt) {
    // x can't tell the two keys apart after the drop, as the dragged key arrives at about 40, the
    // value already there. Rotation can: 25 comes from frame 10, while frame 20 held 10.
    dragOnCanvas(*graph->keyPoint(bone, 10, GraphEditor::X), *graph->keyPoint(bone, 20, GraphEditor::X));
    EXPECT_EQ(frames(), (std::vector<int>{0, 20}));
    EXPECT_EQ(key(20).rotation, 25) << "the dropped key is the one that stays";
    undo();
    EXPECT_EQ(frames(), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(key(20).x, 40);

    // Undo while the pointer is still down: the drag is over, later moves write nothing.
    QWidget* canvas = graph->canvas();
    const QPoint from = graph->keyPoint(bone, 10, GraphEditor::X)->toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, graph->pointOf(13, 70).toPoint());
    // The document already holds the moved key while the button is down: a drag writes as it goes,
    // not on release. So the undo below has something to take back in the middle of a drag.
    EXPECT_EQ(frames(), (std::vector<int>{0, 13, 20}));
    undo();
    EXPECT_EQ(frames(), (std::vector<int>{0, 10, 20}));
    QTest::mouseMove(canvas, graph->pointOf(15, 80).toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, graph->pointOf(15, 80).toPoint());
    EXPECT_EQ(frames(), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(key(10).x, 100);
}

TEST_F(GraphEditorTest, DraggingAHandleBendsTheSegmentIntoACustomCurve) {
    const std::size_t steps = doc.history.state().past.size();
    dragOnCanvas(*graph->keyPoint(bone, 0, GraphEditor::X), *graph->keyPoint(bone, 0, GraphEditor::X));  // select it
    EXPECT_EQ(window->timeline()->controller().selectedKeys(), (std::vector<KeyRef>{{bone, 0}}));
    EXPECT_EQ(doc.history.state().past.size(), steps) << "a click changes nothing";
    const auto handle = graph->handlePoint(bone, 0, GraphEditor::X, 0);
    ASSERT_TRUE(handle);
    dragOnCanvas(*handle, graph->pointOf(3, 130));  // x1 = 0.3, y1 = 1.3: overshoot
    ASSERT_EQ(key(0).easing, "bezier");
    ASSERT_TRUE(key(0).curve);
    EXPECT_NEAR((*key(0).curve)[0], 0.3, 0.02);
    // The segment climbs 100 units, so a value error of one pixel is divided by 100 to become an
    // error in y1; 0.01 is added as slack.
    EXPECT_NEAR((*key(0).curve)[1], 1.3, valueTolerance() / 100 + 0.01);
    EXPECT_NEAR((*key(0).curve)[2], 2.0 / 3, 1e-9) << "the other handle stays";
    QApplication::processEvents();
    EXPECT_EQ(qobject_cast<QComboBox*>(window->timeline()->control("easing"))->currentText(), "Custom");
    undo();
    EXPECT_EQ(key(0).easing, "linear");
    EXPECT_FALSE(key(0).curve);
}

TEST_F(GraphEditorTest, PresetsApplyToKeysPickedInTheGraphAndChannelsHide) {
    QWidget* canvas = graph->canvas();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, graph->keyPoint(bone, 0, GraphEditor::X)->toPoint());
    // The two keys are picked through different channels. A selected key is a bone and a frame,
    // without a channel, so a preset sets the easing of both keys as a whole.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, graph->keyPoint(bone, 10, GraphEditor::Rotation)->toPoint());
    EXPECT_EQ(window->timeline()->controller().selectedKeys().size(), 2u);
    auto* easing = qobject_cast<QComboBox*>(window->timeline()->control("easing"));
    ASSERT_TRUE(easing);
    QApplication::processEvents();
    // The control bar follows keys picked in the graph.
    EXPECT_TRUE(easing->isEnabled());
    EXPECT_EQ(easing->currentData().toString(), "linear");
    const int stepped = easing->findData("stepped");
    ASSERT_GE(stepped, 0);
    easing->setCurrentIndex(stepped);
    // QComboBox emits activated when a user picks an entry, not when code calls setCurrentIndex,
    // so the signal is sent by hand to act as the pick.
    Q_EMIT easing->activated(stepped);
    EXPECT_EQ(key(0).easing, "stepped");
    EXPECT_EQ(key(10).easing, "stepped");
    EXPECT_FALSE(graph->handlePoint(bone, 0, GraphEditor::X, 0)) << "a stepped segment has no handles";
    undo();
    EXPECT_EQ(key(0).easing, "linear");

    // A hidden channel's keys are not hit.
    QTest::mouseClick(graph->channelButton(GraphEditor::Rotation), Qt::LeftButton);
    EXPECT_FALSE(graph->channelShown(GraphEditor::Rotation));
    // keyPoint still gives the place of a hidden channel's key. Rotation is 10 there and x is 40,
    // so the click lands clear of the x key and, hitting nothing, empties the selection.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, graph->keyPoint(bone, 20, GraphEditor::Rotation)->toPoint());
    EXPECT_TRUE(window->timeline()->controller().selectedKeys().empty());
    // G again shows the keys.
    QTest::keyClick(window->windowHandle(), Qt::Key_G);
    EXPECT_FALSE(window->timeline()->graphShown());
}

TEST_F(GraphEditorTest, NormalisedCurvesShareTheHeightAndDragInTheirOwnUnits) {
    QTest::mouseClick(graph->normalizeButton(), Qt::LeftButton);
    ASSERT_TRUE(graph->normalized());
    // x runs 0..100 and rotation 0..25: both reach the same top and bottom.
    EXPECT_NEAR(graph->keyPoint(bone, 10, GraphEditor::X)->y(), graph->keyPoint(bone, 10, GraphEditor::Rotation)->y(), 0.5);
    EXPECT_NEAR(graph->keyPoint(bone, 0, GraphEditor::X)->y(), graph->keyPoint(bone, 0, GraphEditor::Rotation)->y(), 0.5);
    // Without a bone and a channel, pointOf takes the drawn height, so 1 and -1 are the top and
    // bottom of a normalised curve. At frame 20, x at 40 of 100 and rotation at 10 of 25 both come
    // to -0.2.
    EXPECT_NEAR(graph->keyPoint(bone, 10, GraphEditor::X)->y(), graph->pointOf(10, 1).y(), 0.5);
    EXPECT_NEAR(graph->keyPoint(bone, 0, GraphEditor::X)->y(), graph->pointOf(0, -1).y(), 0.5);

    // Dragging a rotation key writes degrees, not the drawn -1..1. (Rotation is x / 4 here, so the x
    // curve lies on top of it until hidden.)
    graph->setChannelShown(GraphEditor::X, false);
    dragOnCanvas(*graph->keyPoint(bone, 20, GraphEditor::Rotation), graph->pointOf(bone, GraphEditor::Rotation, 20, 5));
    EXPECT_NEAR(key(20).rotation, 5, 0.2);
    EXPECT_EQ(key(20).x, 40);
    undo();
    EXPECT_EQ(key(20).rotation, 10);
}

TEST_F(GraphEditorTest, ScrollingZoomsDraggingEmptySpacePansAndFrameAllFitsAgain) {
    QWidget* canvas = graph->canvas();
    const QPointF keyBefore = *graph->keyPoint(bone, 10, GraphEditor::X);
    const double spanBefore = graph->keyPoint(bone, 20, GraphEditor::X)->x() - keyBefore.x();
    const QPointF around = graph->pointOf(10, 50);
    // A wheel notch is 120 in Qt's angle delta, so 240 is two notches and the zoom is 1.15 * 1.15
    // = 1.3225. The pixel delta is left empty, as with a plain mouse wheel.
    QWheelEvent wheel(around, canvas->mapToGlobal(around), {}, {0, 240}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    EXPECT_NEAR(graph->frameAt(around.x()), 10, 1e-6) << "the point under the pointer stays";
    EXPECT_NEAR(graph->keyPoint(bone, 20, GraphEditor::X)->x() - graph->keyPoint(bone, 10, GraphEditor::X)->x(),
                spanBefore * 1.15 * 1.15, 0.01)
        << "two notches zoom in twice";

    const QPointF empty(canvas->width() - 20, canvas->height() - 15);
    const double frameBefore = graph->frameAt(empty.x());
    const auto keysBefore = doc.animation.state().keysOf(bone);
    // The corner point has whole coordinates and the drag is 50 pixels, so rounding loses nothing
    // and the result can be held to 1e-6. Dragging left brings later frames under the point, by 50
    // divided by the pixels per frame.
    dragOnCanvas(empty, empty - QPointF(50, 0));
    EXPECT_NEAR(graph->frameAt(empty.x()) - frameBefore, 50 / (graph->pointOf(1, 0).x() - graph->pointOf(0, 0).x()), 1e-6);
    EXPECT_EQ(doc.animation.state().keysOf(bone), keysBefore) << "panning changes no key";

    QTest::mouseClick(graph->findChild<QPushButton*>("graphFrameAll"), Qt::LeftButton);
    EXPECT_NEAR(graph->keyPoint(bone, 10, GraphEditor::X)->x(), keyBefore.x(), 0.5);
    EXPECT_NEAR(graph->keyPoint(bone, 10, GraphEditor::X)->y(), keyBefore.y(), 0.5);
}

}  // namespace
}  // namespace quorvant
