// The side panels as the window shows them: the bone list, the properties and the slots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>

#include "../Fixtures.h"
#include "../project/TestDoubles.h"
#include "WindowTest.h"
#include "core/Document.h"
#include "core/Pose.h"
#include "export/Export.h"
#include "project/ProjectDocument.h"
#include "ui/DropDown.h"
#include "ui/EditField.h"
#include "ui/ElidedLabel.h"
#include "ui/HierarchyPanel.h"
#include "ui/MainWindow.h"
#include "ui/PropertiesPanel.h"
#include "ui/SlotsPanel.h"
#include "ui/Toolbar.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

class PanelsTest : public ::testing::Test {
protected:
    test::FreshSettings freshSettings;
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    MainWindow window{doc, dialogs, nullptr, nullptr, nullptr};

    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    HierarchyPanel* list() { return window.hierarchy(); }
    // The bone panel opens on the tree; the groups have a tab of their own.
    void showGroups() { click(list()->viewButton(HierarchyPanel::View::Groups)); }
    PropertiesPanel* properties() { return window.properties(); }
    SlotsPanel* slotsPanel() { return window.slotsPanel(); }

    // Writes to the skeleton directly, which adds no undo step: tests that build bones this way
    // and then count steps start from zero. Only the name, parent, x and rotation are set; the
    // other fields keep the defaults of Bone.
    BoneId addBone(const std::string& name, std::optional<BoneId> parent = std::nullopt, double x = 0, double rotation = 0) {
        Bone b;
        b.name = name;
        b.parentId = parent;
        b.x = x;
        b.rotation = rotation;
        return doc.skeleton.addBone(b).id;
    }
    // A null widget ends only this helper, not the test that called it: the failure is recorded
    // and the test runs on. The same holds for the assertions in type, menuItem and drop.
    void click(QWidget* w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, modifiers, w->rect().center());
    }
    // Keys go where a real key press goes: to the focused widget, or the window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The overload that takes a window leaves the choice of receiver to Qt. The handle exists
        // because SetUp has already shown the window.
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }
    // Selecting all makes the first key replace the old text instead of adding to it. Bone fields
    // apply at each change, so one call can make several edits: "80" is applied as 8 and then as
    // 80, two undo steps.
    void type(QLineEdit* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, text);
        press(Qt::Key_Return);
    }
    // The press alone has to open the menu; no release is sent. Items are found by object name,
    // and a wrong name gives a null button, which click reports.
    void menuItem(BoneId row, const char* item) {
        QTest::mousePress(list()->boneRow(row), Qt::RightButton);
        ASSERT_NE(list()->contextMenu(), nullptr);
        click(list()->contextMenu()->findChild<QPushButton*>(item));
    }
    // Sends the two events straight to the target, with no real drag running. The events only
    // point at the mime data, which is why it lives on the stack until both sends, which are
    // synchronous, have returned.
    void drop(QWidget* target, const QString& text) {
        ASSERT_NE(target, nullptr);
        QMimeData data;
        data.setText(text);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // Counts only what can still be undone, so Ctrl+Z lowers the number. Tests that have already
    // made edits compare it with a value taken just before the action.
    std::size_t undoSteps() const { return doc.history.state().past.size(); }
    // Writes a solid image of the given size into the temporary folder and returns its full path.
    // The name may hold a subfolder, but that folder must exist already; a failed save is recorded
    // and the path is returned all the same.
    std::string png(const char* name, int w, int h) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path.toStdString();
    }
};

TEST_F(PanelsTest, NewGroupsAreNamedByTheirCountAndRenamedInPlace) {
    showGroups();
    EXPECT_NE(list()->ungroupedBox()->findChild<QLabel*>("emptyText"), nullptr) << "Drop bones here";
    doc.skeleton.addBoneGroup("Group 1");
    doc.skeleton.addBoneGroup("Group 2");
    click(list()->addGroupButton());
    const int third = doc.skeleton.state().boneGroups.back().id;
    EXPECT_EQ(doc.skeleton.state().boneGroups.back().name, "Group 3");
    ASSERT_NE(list()->renameField(), nullptr);
    EXPECT_TRUE(list()->renameField()->hasFocus()) << "its name opens for editing at once";
    EXPECT_EQ(undoSteps(), 1u);

    // Spaces only: the old name stays and no undo step is added.
    QTest::keyClicks(list()->renameField(), "   ");
    list()->renameField()->selectAll();
    QTest::keyClicks(list()->renameField(), "   ");
    press(Qt::Key_Return);
    EXPECT_EQ(list()->renameField(), nullptr);
    EXPECT_EQ(doc.skeleton.state().boneGroups.back().name, "Group 3");
    EXPECT_EQ(undoSteps(), 1u);

    QTest::mouseDClick(list()->groupNameLabel(third), Qt::LeftButton);
    ASSERT_NE(list()->renameField(), nullptr);
    list()->renameField()->selectAll();
    QTest::keyClicks(list()->renameField(), "  Legs ");
    press(Qt::Key_Return);
    EXPECT_EQ(doc.skeleton.state().boneGroups.back().name, "Legs");
    EXPECT_EQ(undoSteps(), 2u);
    QTest::mouseDClick(list()->groupNameLabel(third), Qt::LeftButton);
    QTest::keyClicks(list()->renameField(), "Arms");
    press(Qt::Key_Escape);
    EXPECT_EQ(doc.skeleton.state().boneGroups.back().name, "Legs") << "Escape cancels";

    // After the first group goes, the next new one is again the third.
    const std::size_t beforeDelete = undoSteps();
    click(list()->groupRemoveButton(doc.skeleton.state().boneGroups.front().id));
    EXPECT_EQ(undoSteps(), beforeDelete + 1);
    click(list()->addGroupButton());
    press(Qt::Key_Return);
    EXPECT_EQ(doc.skeleton.state().boneGroups.back().name, "Group 3");
    EXPECT_EQ(doc.skeleton.state().boneGroups.size(), 3u);

    // The group whose name is open goes: the edit ends with it.
    const int last = doc.skeleton.state().boneGroups.back().id;
    QTest::mouseDClick(list()->groupNameLabel(last), Qt::LeftButton);
    ASSERT_NE(list()->renameField(), nullptr);
    doc.skeleton.deleteBoneGroup(last);
    EXPECT_EQ(list()->renameField(), nullptr);
    QApplication::processEvents();
}

TEST_F(PanelsTest, RightClickActsOnTheSelectionOrOnTheBoneAlone) {
    const BoneId a = addBone("a");
    const BoneId b = addBone("b");
    const BoneId c = addBone("c");
    click(list()->boneRow(a));
    // A click with Shift extends the selection from a to b, and the ids are kept in the order of
    // the rows.
    click(list()->boneRow(b), Qt::ShiftModifier);
    ASSERT_EQ(doc.editor.state().selectedBoneIds, (std::vector<BoneId>{a, b}));

    menuItem(c, "remove");  // c was not selected: it is selected alone, and only it goes
    EXPECT_EQ(undoSteps(), 1u);
    EXPECT_EQ(doc.skeleton.state().bones.size(), 2u);
    EXPECT_FALSE(doc.skeleton.state().findBone(c));
    EXPECT_TRUE(doc.editor.state().selectedBoneIds.empty());

    // The removal left the selection empty, so both bones have to be picked again.
    click(list()->boneRow(a));
    click(list()->boneRow(b), Qt::ShiftModifier);
    const std::size_t before = undoSteps();
    menuItem(a, "duplicate");  // a is one of the two selected: both are duplicated
    // Two bones were left, so two copies make four. The copies are appended in the order of their
    // originals, at indices 2 and 3; they become the new selection, and the last of them is the
    // bone that selectedBoneId names.
    ASSERT_EQ(doc.skeleton.state().bones.size(), 4u);
    EXPECT_EQ(doc.skeleton.state().bones[2].name, "a_copy");
    EXPECT_EQ(doc.skeleton.state().bones[3].name, "b_copy");
    EXPECT_EQ(doc.editor.state().selectedBoneIds,
              (std::vector<BoneId>{doc.skeleton.state().bones[2].id, doc.skeleton.state().bones[3].id}));
    EXPECT_EQ(doc.editor.state().selectedBoneId, doc.skeleton.state().bones[3].id);
    EXPECT_EQ(undoSteps(), before + 1);
    EXPECT_EQ(list()->contextMenu(), nullptr) << "the menu closes";
}

// hip → torso → {head, arm}, a slot with an image on head and keys in two clips (walk parked): what a
// deleted branch takes along, and one undo step brings back.
TEST_F(PanelsTest, RemovingABoneFromTheListOrWithTheKeyTakesItsWholeBranchAsOneStep) {
    struct {
        BoneId hip, torso, head, arm, tail;
        int headSlot;
    } r;
    r.hip = addBone("hip");
    r.torso = addBone("torso", r.hip, 10);
    r.head = addBone("head", r.torso, 10);
    r.arm = addBone("arm", r.torso, 5, 90);
    r.tail = addBone("tail");
    r.headSlot = doc.slots.addSlot(r.head, "head_slot_0").id;
    Attachment art;
    art.name = "face";
    art.imageData = Blob(test::pngDataUrl(4, 4, Qt::red));
    doc.slots.addAttachment(r.headSlot, art);
    doc.slots.setSlotAttachment(r.headSlot, "face");
    doc.animation.setFrame(3);
    doc.animation.insertKeyframe(r.head, LocalPose{{10, 0, 30, 1, 1}, std::nullopt});
    doc.animation.createClip("walk", false);
    doc.animation.insertKeyframe(r.arm, LocalPose{{5, 0, 45, 1, 1}, std::nullopt});
    doc.animation.setActiveClip(0);
    doc.history.clearHistory();
    const auto slotsBefore = doc.slots.shared();
    const auto keyed = [&](int clip) {
        std::vector<BoneId> ids;
        for (const auto& [id, keys] : doc.animation.state().contentOf(clip).keyframes) ids.push_back(id);
        return ids;
    };

    // Through the context menu: the hip goes with every bone below it.
    menuItem(r.hip, "remove");
    std::vector<BoneId> left;
    for (const Bone& b : doc.skeleton.state().bones) left.push_back(b.id);
    EXPECT_EQ(left, (std::vector<BoneId>{r.tail}));
    EXPECT_TRUE(doc.slots.state().slots.empty());
    EXPECT_TRUE(doc.slots.state().attachments.empty());
    EXPECT_TRUE(keyed(0).empty());
    EXPECT_TRUE(keyed(1).empty()) << "the parked clip's keys go too";
    EXPECT_EQ(list()->boneRow(r.head), nullptr);
    EXPECT_EQ(undoSteps(), 1u);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc.skeleton.state().bones.size(), 5u);
    EXPECT_EQ(doc.slots.shared(), slotsBefore);
    EXPECT_EQ(keyed(0), (std::vector<BoneId>{r.head}));
    EXPECT_EQ(keyed(1), (std::vector<BoneId>{r.arm}));
    EXPECT_NE(list()->boneRow(r.head), nullptr);

    // The row's own mark removes that bone's branch without selecting it.
    const std::size_t before = undoSteps();
    doc.editor.selectBone(r.tail);
    click(list()->rowRemoveButton(r.torso));
    EXPECT_FALSE(doc.skeleton.state().findBone(r.head));
    EXPECT_TRUE(doc.slots.state().slots.empty());
    EXPECT_EQ(doc.editor.state().selectedBoneId, r.tail);
    EXPECT_EQ(undoSteps(), before + 1);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc.skeleton.state().bones.size(), 5u);
    EXPECT_EQ(doc.slots.shared(), slotsBefore);

    // The window's Delete key on the selected torso: one step, and one Ctrl+Z brings it all back.
    click(list()->boneRow(r.torso));
    window.viewport()->setFocus();
    press(Qt::Key_Delete);
    EXPECT_FALSE(doc.skeleton.state().findBone(r.torso));
    EXPECT_FALSE(doc.skeleton.state().findBone(r.arm));
    EXPECT_TRUE(doc.skeleton.state().findBone(r.hip));
    EXPECT_TRUE(doc.slots.state().slots.empty());
    EXPECT_TRUE(keyed(1).empty());
    for (const Bone& b : doc.skeleton.state().bones)
        EXPECT_FALSE(b.parentId && !doc.skeleton.state().findBone(*b.parentId)) << b.name;
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc.skeleton.state().bones.size(), 5u);
    EXPECT_EQ(doc.slots.shared(), slotsBefore);
    EXPECT_EQ(keyed(1), (std::vector<BoneId>{r.arm}));
}

TEST_F(PanelsTest, DropsReorderAndRegroupAndChangeNothingWhenTheyMeanNothing) {
    const BoneId a = addBone("a");
    const BoneId b = addBone("b");
    const BoneId c = addBone("c");
    const int legs = doc.skeleton.addBoneGroup("Legs").id;
    doc.skeleton.assignBoneToGroup(c, legs);
    doc.skeleton.assignBoneToGroup(b, legs);
    doc.history.clearHistory();
    showGroups();

    for (const QString& nothing : {QString("[%1]").arg(a), QString("hello"), QString("[1,\"x\"]"), QString("{\"a\":1}")}) {
        drop(list()->boneRow(a), nothing);
        EXPECT_EQ(undoSteps(), 0u) << nothing.toStdString();
    }
    drop(list()->groupHeader(legs), "not ids");
    drop(list()->groupHeader(legs), "[999]");              // no such bone
    drop(list()->ungroupedBox(), QString("[%1]").arg(a));  // already ungrouped
    EXPECT_EQ(undoSteps(), 0u);
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].boneIds, (std::vector<BoneId>{c, b}));

    drop(list()->boneRow(a), QString("[%1]").arg(c));  // c moves up to a's place
    EXPECT_EQ(doc.skeleton.state().bones[0].id, c);
    EXPECT_EQ(undoSteps(), 1u);

    drop(list()->groupHeader(legs), QString("[%1]").arg(c));  // into its own group: to its end
    EXPECT_EQ(doc.skeleton.state().boneGroups[0].boneIds, (std::vector<BoneId>{b, c}));
    drop(list()->ungroupedBox(), QString("[%1,%2]").arg(b).arg(c));
    EXPECT_TRUE(doc.skeleton.state().boneGroups[0].boneIds.empty());
    EXPECT_NE(list()->boneRow(b), nullptr);
    EXPECT_EQ(undoSteps(), 3u);

    // What a drag carries.
    std::unique_ptr<QMimeData> data(HierarchyPanel::dragData({3, 5}));
    EXPECT_EQ(data->text(), "[3,5]");
}

TEST_F(PanelsTest, ACollapsedGroupShowsOpenWhileItHoldsTheSelection) {
    const BoneId a = addBone("a");
    const int g = doc.skeleton.addBoneGroup("G").id;
    doc.skeleton.assignBoneToGroup(a, g);
    showGroups();
    click(list()->groupToggle(g));
    EXPECT_EQ(list()->boneRow(a), nullptr);
    doc.editor.selectBone(a);
    EXPECT_NE(list()->boneRow(a), nullptr);
    doc.editor.selectBone(std::nullopt);
    EXPECT_EQ(list()->boneRow(a), nullptr);
}

// Fields apply as the text changes, so the viewport follows the typing (and in animate mode the key at
// the current frame with it); the typing in a field, from its first change to Enter or leaving the
// field, is one undo step. Escape puts it all back.
TEST_F(PanelsTest, BoneFieldsEditAsTypedAndKeyInAnimateMode) {
    const BoneId arm = addBone("arm", std::nullopt, 10);
    doc.editor.selectBone(arm);
    EXPECT_EQ(properties()->boneField("X")->text(), "10.0");
    EXPECT_EQ(properties()->boneField("Scale X")->text(), "1.00");

    doc.editor.setMode("animate");
    doc.animation.setFrame(12);
    EditField* rotation = properties()->boneField("Rotation");
    QTest::mouseClick(rotation, Qt::LeftButton);
    rotation->selectAll();
    QTest::keyClicks(rotation, "4");
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->rotation, 4) << "applied at the first key press";
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(12).rotation, 4);
    QTest::keyClicks(rotation, "5");
    EXPECT_EQ(undoSteps(), 1u) << "one undo step for the whole typing";
    EXPECT_EQ(rotation->text(), "45") << "what is typed stays as typed";
    press(Qt::Key_Return);
    EXPECT_EQ(undoSteps(), 1u) << "Enter only ends the typing";
    EXPECT_EQ(rotation->text(), "45.0");
    const Keyframe& key = doc.animation.state().keysOf(arm)->at(12);
    EXPECT_EQ(key.rotation, 45);
    EXPECT_EQ(key.x, 10);
    type(rotation, "50deg");  // another field edit: one more step
    EXPECT_EQ(undoSteps(), 2u);
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(12).rotation, 50);

    type(properties()->boneField("Length"), "80");
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->length, 80);
    EXPECT_EQ(doc.animation.state().keysOf(arm)->size(), 1u) << "the length is not keyed";
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(12).extra, Json());

    type(properties()->boneField("X"), "abc");  // not a number: nothing changes
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->x, 10);
    EXPECT_EQ(properties()->boneField("X")->text(), "10.0");

    // Undo shows at once, the whole typing at a time; leaving the field untouched commits nothing.
    const std::size_t steps = undoSteps();
    EXPECT_EQ(steps, 3u);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(properties()->boneField("Length")->text(), "50.0");
    QTest::mouseClick(properties()->boneField("Length"), Qt::LeftButton);
    properties()->boneField("Length")->clearFocus();
    EXPECT_EQ(undoSteps(), steps - 1);

    // Names are taken as typed; typing "q" in a field names the bone and leaves the tool alone.
    doc.editor.setTool("bone");
    type(properties()->boneField("Name"), " q ");
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->name, " q ");
    EXPECT_EQ(doc.editor.state().tool, "bone");
}

// Bone names are unique: while the name typed is another bone's, the bone keeps the name it had and
// the note under the field says why, with a free name; a name is at most 200 characters.
TEST_F(PanelsTest, TheNameFieldRefusesANameAnotherBoneHas) {
    addBone("arm");
    const BoneId leg = addBone("leg");
    doc.editor.selectBone(leg);
    EditField* name = properties()->boneField("Name");
    type(name, "arm");
    EXPECT_EQ(doc.skeleton.state().findBone(leg)->name, "leg") << "not \"ar\", the last name typed on the way";
    EXPECT_EQ(name->text(), "leg");
    ASSERT_NE(properties()->nameNote(), nullptr);
    EXPECT_TRUE(properties()->nameNote()->isVisible());
    EXPECT_EQ(properties()->nameNote()->text().toStdString(),
              "There is already a bone named \"arm\" (id 0); \"arm_2\" is free. The name stays \"leg\".");

    type(name, "arm_2");
    EXPECT_EQ(doc.skeleton.state().findBone(leg)->name, "arm_2");
    EXPECT_FALSE(properties()->nameNote()->isVisible());

    EXPECT_EQ(name->maxLength(), 200);
    type(name, QString(205, 'x'));
    EXPECT_EQ(doc.skeleton.state().findBone(leg)->name, std::string(200, 'x'));
}

// Escape cancels a typing whose changes were already applied: the bone, its keys and the undo history
// are as they were before the first key press.
TEST_F(PanelsTest, EscapePutsBackWhatTheTypingApplied) {
    const BoneId arm = addBone("arm", std::nullopt, 10);
    doc.editor.selectBone(arm);
    doc.editor.setMode("animate");
    doc.animation.setFrame(6);
    const auto skeleton = doc.skeleton.shared();
    const auto animation = doc.animation.shared();
    EditField* y = properties()->boneField("Y");
    QTest::mouseClick(y, Qt::LeftButton);
    y->selectAll();
    QTest::keyClicks(y, "123");
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->y, 123);
    EXPECT_EQ(undoSteps(), 1u);
    press(Qt::Key_Escape);
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->y, 0);
    EXPECT_FALSE(doc.animation.state().keysOf(arm)) << "the keys the typing wrote are gone";
    EXPECT_EQ(undoSteps(), 0u);
    EXPECT_EQ(y->text(), "0.0");
    EXPECT_FALSE(y->hasFocus());
    EXPECT_EQ(toJson(*doc.skeleton.state().findBone(arm)), toJson(*skeleton->findBone(arm)));
    EXPECT_EQ(doc.animation.state().keyframes, animation->keyframes);

    // When something else changed the document meanwhile, only the field's exact value and the key at
    // this frame go back (one more edit), and the other change stays.
    doc.skeleton.updateBone(arm, BonePatch{.y = 0.04});
    QTest::mouseClick(y, Qt::LeftButton);
    y->selectAll();
    QTest::keyClicks(y, "7");
    ASSERT_TRUE(doc.animation.state().keysOf(arm));
    doc.skeleton.updateBone(arm, BonePatch{.x = 99});
    press(Qt::Key_Escape);
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->y, 0.04) << "not the 0.0 the field showed";
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->x, 99);
    EXPECT_FALSE(doc.animation.state().keysOf(arm) && doc.animation.state().keysOf(arm)->contains(6))
        << "the key the typing wrote is gone";

    // A clip switched meanwhile (an agent, say) keeps its keys: the key the typing wrote was another clip's.
    doc.animation.createClip("other", false);
    doc.animation.setFrame(6);
    doc.animation.insertKeyframe(arm, LocalPose{{1, 2, 0, 1, 1}, std::nullopt});
    doc.animation.setActiveClip(0);
    QTest::mouseClick(y, Qt::LeftButton);
    y->selectAll();
    QTest::keyClicks(y, "5");
    doc.animation.setActiveClip(1);
    press(Qt::Key_Escape);
    ASSERT_TRUE(doc.animation.state().keysOf(arm));
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(6).y, 2) << "the shown clip's key is untouched";

    // The attachment fields apply as typed too, and Escape puts the offset back.
    click(slotsPanel()->addButton());
    const int slot = doc.slots.state().slots[0].id;
    Attachment image;
    image.name = "img";
    doc.slots.addAttachment(slot, image);
    doc.slots.setSlotAttachment(slot, "img");
    EditField* offset = properties()->attachmentField("Offset X");
    ASSERT_NE(offset, nullptr);
    QTest::mouseClick(offset, Qt::LeftButton);
    offset->selectAll();
    QTest::keyClicks(offset, "25");
    EXPECT_EQ(doc.slots.state().attachments[0].x, 25);
    press(Qt::Key_Escape);
    EXPECT_EQ(doc.slots.state().attachments[0].x, 0);
}

// A click in the bone list moves no focus: what was typed for one bone is not lost, nor given to the next.
TEST_F(PanelsTest, TypingForOneBoneThenPickingAnotherCommitsToTheFirst) {
    const BoneId a = addBone("a", std::nullopt, 1);
    const BoneId b = addBone("b", std::nullopt, 2);
    click(list()->boneRow(a));
    EditField* x = properties()->boneField("X");
    QTest::mouseClick(x, Qt::LeftButton);
    x->selectAll();
    QTest::keyClicks(x, "42");
    click(list()->boneRow(b));
    EXPECT_EQ(doc.skeleton.state().findBone(a)->x, 42);
    // A 42 here would mean that the typed text was applied after the selection had moved on to b.
    // The field is then looked up again and must show b's own value.
    EXPECT_EQ(doc.skeleton.state().findBone(b)->x, 2);
    EXPECT_EQ(properties()->boneField("X")->text(), "2.0");
}

// A press on a control that takes no focus ends the typing first, in the mode it was typed in.
TEST_F(PanelsTest, TypingThenSwitchingModesCommitsInTheModeTypedIn) {
    const BoneId a = addBone("a", std::nullopt, 1);
    doc.editor.selectBone(a);
    EditField* x = properties()->boneField("X");
    QTest::mouseClick(x, Qt::LeftButton);
    x->selectAll();
    QTest::keyClicks(x, "42");
    // The order matters: the typing has to end while the mode is still setup. The switch stores
    // the setup pose, so 42 must be in the skeleton by then; ended after the switch, it could be
    // written as a key instead.
    QTest::mouseClick(window.toolbar()->button("ANIMATE"), Qt::LeftButton);
    EXPECT_EQ(doc.editor.state().mode, "animate");
    EXPECT_EQ(doc.skeleton.state().findBone(a)->x, 42);
    EXPECT_EQ(doc.skeleton.state().setupPose.at(a).x, 42) << "a setup edit, stored by the switch";
    EXPECT_FALSE(doc.animation.state().keysOf(a)) << "not keyed";

    // A field's own context menu (to paste) takes the focus for a moment: the typing goes on.
    QTest::mouseClick(x, Qt::LeftButton);
    x->selectAll();
    QTest::keyClicks(x, "7");
    // Only the event is sent and no menu is opened. Its reason is what counts: a focus loss caused
    // by a popup must not end the typing, while other losses may.
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(x, &popup);
    EXPECT_TRUE(x->isTyping());
    // Had the typing ended, the field would have been formatted again and would show "7.0".
    EXPECT_EQ(x->text(), "7");
}

TEST_F(PanelsTest, NumberFieldsStepWithTheFocusAndCancelWithEscape) {
    const BoneId arm = addBone("arm");
    doc.editor.selectBone(arm);
    EditField* scale = properties()->boneField("Scale X");
    QWheelEvent wheel(QPointF(5, 5), scale->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(scale, &wheel);
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->scaleX, 1) << "without the focus the wheel scrolls the panel";
    QTest::mouseClick(scale, Qt::LeftButton);
    QApplication::sendEvent(scale, &wheel);
    EXPECT_DOUBLE_EQ(doc.skeleton.state().findBone(arm)->scaleX, 1.1);
    QTest::keyClick(scale, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(doc.skeleton.state().findBone(arm)->scaleX, 1.2);
    EXPECT_EQ(scale->text(), "1.20");
    scale->selectAll();
    QTest::keyClicks(scale, "7");
    press(Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(doc.skeleton.state().findBone(arm)->scaleX, 1.2);
    EXPECT_EQ(scale->text(), "1.20");
    EXPECT_FALSE(scale->hasFocus());
}

TEST_F(PanelsTest, ParentListInBothModesAndNoneKeepsTheWorldPlacement) {
    const BoneId root = addBone("root", std::nullopt, 100, 90);
    const BoneId child = addBone("child", root, 50, 10);
    doc.editor.selectBone(child);
    DropDown* parents = properties()->parentList();
    ASSERT_NE(parents, nullptr);
    EXPECT_TRUE(parents->isEnabled());
    EXPECT_EQ(parents->count(), 2);  // "None" and the other bone
    EXPECT_EQ(parents->currentText(), "root");
    EXPECT_EQ(properties()->parentNote(), nullptr);
    // A wheel turned over the list on the way down the panel does not choose another parent.
    QWheelEvent wheel(QPointF(5, 5), parents->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(parents, &wheel);
    EXPECT_EQ(doc.skeleton.state().findBone(child)->parentId, root);
    EXPECT_EQ(undoSteps(), 0u);

    updateWorldTransforms(doc.skeleton.state().bones);
    const Bone placed = *doc.skeleton.state().findBone(child);
    parents->setCurrentIndex(0);
    Q_EMIT parents->activated(0);
    const Bone& now = *doc.skeleton.state().findBone(child);
    EXPECT_FALSE(now.parentId);
    EXPECT_NEAR(now.x, placed._wx, 1e-9);
    EXPECT_NEAR(now.y, placed._wy, 1e-9);
    EXPECT_NEAR(now.rotation, placed._wrot, 1e-9);
    EXPECT_EQ(undoSteps(), 1u);

    doc.editor.setMode("animate");
    parents = properties()->parentList();
    EXPECT_FALSE(parents->isEnabled());
    EXPECT_EQ(parents->toolTip(), "Parent changes are only available in Setup mode");
    ASSERT_NE(properties()->parentNote(), nullptr);
    EXPECT_EQ(properties()->parentNote()->text(), "Parent relationships can only be changed in Setup mode.");
}

TEST_F(PanelsTest, TwoBoneIkNamesItsChainAndStoresTheRoot) {
    const BoneId upper = addBone("upper_arm");
    const BoneId fore = addBone("forearm", upper);
    addBone("hand", fore);
    // Selecting the middle bone is enough: the chain is read from its parent, the bone itself and
    // its only child. What gets stored is the chain's root, upper_arm, and not the bone that was
    // selected.
    doc.editor.selectBone(fore);
    ASSERT_NE(properties()->ikCaption(), nullptr);
    EXPECT_EQ(properties()->ikCaption()->text(), "Target on upper_arm -> forearm -> hand");
    click(properties()->ikBox());
    EXPECT_EQ(doc.skeleton.state().ikChainRootIds, (std::vector<BoneId>{upper}));
    EXPECT_TRUE(properties()->ikBox()->isChecked());
    EXPECT_EQ(undoSteps(), 1u);
    // The check box is an input: keys aimed at it are not the editor's.
    properties()->ikBox()->setFocus();
    doc.editor.setTool("bone");
    press(Qt::Key_Q);
    EXPECT_EQ(doc.editor.state().tool, "bone");
    // A drop-down list is not: Q picks the Pose tool.
    properties()->parentList()->setFocus();
    press(Qt::Key_Q);
    EXPECT_EQ(doc.editor.state().tool, "pose");

    const BoneId lone = addBone("lone");
    addBone("kid1", lone);
    addBone("kid2", lone);
    doc.editor.selectBone(lone);
    EXPECT_EQ(properties()->ikBox(), nullptr) << "two children: no chain";
}

// Duplicating a bone with an image, undoing, then making a new bone with the Bone tool: undo takes the
// copy away with its slot, and the new bone starts without the copy's image. A save holds the arm's
// slot only.
TEST_F(PanelsTest, ANewBoneAfterAnUndoneDuplicateStartsBare) {
    const BoneId arm = addBone("arm", std::nullopt, 40);
    doc.editor.selectBone(arm);
    click(slotsPanel()->addButton());
    const int slot = doc.slots.state().slots[0].id;
    dialogs.answers.push_back(png("arm.png", 20, 10));
    click(slotsPanel()->slotButton(slot, "upload"));
    menuItem(arm, "duplicate");
    ASSERT_EQ(doc.skeleton.state().bones.size(), 2u);
    const BoneId copy = doc.skeleton.state().bones[1].id;
    ASSERT_EQ(doc.slots.getSlotsByBone(copy).size(), 1u);
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(doc.skeleton.state().bones.size(), 1u);
    ASSERT_EQ(doc.slots.state().slots.size(), 1u) << "undo takes the copy's slot back with it";

    doc.editor.setTool("bone");
    const Point empty = doc.camera.state().worldToScreen(-150, -120);
    QTest::mouseClick(window.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(qRound(empty.x), qRound(empty.y)));
    ASSERT_EQ(doc.skeleton.state().bones.size(), 2u);
    const Bone& fresh = doc.skeleton.state().bones.back();
    EXPECT_TRUE(doc.slots.getSlotsByBone(fresh.id).empty()) << "no image of another bone";
    EXPECT_EQ(doc.editor.state().selectedBoneId, fresh.id);
    EXPECT_TRUE(slotsPanel()->addButton()->isEnabled());
    EXPECT_EQ(slotsPanel()->bodyText(), "No slots. Click + to add one.");

    const Json saved = serialize(doc);
    ASSERT_EQ(saved["slots"].size(), 1u) << "the arm's slot only";
    EXPECT_EQ(saved["slots"][0]["boneId"], arm);
    EXPECT_EQ(saved["attachments"].size(), 1u);
    for (const auto& [id, entry] : saved["setupPose"].items()) {
        EXPECT_TRUE(id == std::to_string(arm) || id == std::to_string(fresh.id)) << id;
    }
}

// A bone made with the Bone tool has a setup pose, where it was made: the keys written on it later in
// animate mode pose it at their frames, but setup mode, a save and an export find it where it was
// made, whatever frame is shown.
TEST_F(PanelsTest, ABoneMadeWithTheBoneToolKeepsTheSetupPoseItWasMadeIn) {
    addBone("hip");
    doc.editor.setTool("bone");
    const Point empty = doc.camera.state().worldToScreen(-150, -120);
    QTest::mouseClick(window.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(qRound(empty.x), qRound(empty.y)));
    ASSERT_EQ(doc.skeleton.state().bones.size(), 2u);
    press(Qt::Key_E);
    ASSERT_EQ(doc.editor.state().mode, "animate");
    const BoneId made = doc.skeleton.state().bones.back().id;
    const double madeAt = doc.skeleton.state().bones.back().x;
    for (const auto& [frame, x] : {std::pair{0, madeAt}, std::pair{10, madeAt + 50}}) {
        doc.animation.setFrame(frame);
        LocalPose key;
        key.x = x;
        doc.animation.insertKeyframe(made, key);
    }
    for (const int frame : {0, 10}) {
        SCOPED_TRACE(frame);
        doc.animation.setFrame(frame);
        doc.animation.applyKeyframes();
        EXPECT_EQ(serialize(doc)["bones"][1]["x"], madeAt) << "a save holds the setup pose, whatever the frame";
        EXPECT_EQ(exportInputsFrom(doc).bones.back().x, madeAt) << "and so does an export";
    }
    press(Qt::Key_W);
    EXPECT_EQ(doc.skeleton.state().findBone(made)->x, madeAt) << "setup mode shows the bone where it was made";
}

// Escape during a drag in the viewport puts back everything the drag moved and takes back its undo
// step; the bone stays selected and the release that follows changes nothing (nor keys anything).
TEST_F(PanelsTest, EscapeDuringAViewportDragCancelsIt) {
    const BoneId arm = addBone("arm", std::nullopt, 0, 0);
    // Turns world coordinates into viewport pixels with the camera as it is at the time of the
    // call, so the points below can be written in the units of the bones.
    const auto at = [&](double x, double y) {
        const Point s = doc.camera.state().worldToScreen(x, y);
        return QPoint(qRound(s.x), qRound(s.y));
    };
    ViewportWidget* viewport = window.viewport();
    struct Case {
        const char* mode;
        const char* tool;
    };
    for (const Case& c : {Case{"setup", "move"}, Case{"setup", "rotate"}, Case{"setup", "scale"}, Case{"animate", "move"}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.tool);
        doc.editor.setMode(c.mode);
        doc.editor.setTool(c.tool);
        doc.editor.selectBone(arm);
        // A copy of the pose, not a reference, so it still holds the starting values after the
        // drag has changed the bone.
        const PoseFields start = doc.skeleton.state().findBone(arm)->pose();
        const std::size_t steps = undoSteps();
        // Two moves make the drag change the bone more than once, so Escape has to return to the
        // start of the drag and not just to the move before. The release comes after Escape on
        // purpose: it must not finish a drag that is already cancelled.
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(30, 0));
        QTest::mouseMove(viewport, at(60, 40));
        QTest::mouseMove(viewport, at(90, 70));
        ASSERT_NE(doc.skeleton.state().findBone(arm)->pose(), start) << "the drag moved the bone";
        press(Qt::Key_Escape);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(90, 70));
        EXPECT_EQ(doc.skeleton.state().findBone(arm)->pose(), start);
        EXPECT_EQ(undoSteps(), steps) << "no undo step for a drag that was cancelled";
        EXPECT_EQ(doc.editor.state().selectedBoneId, arm) << "Escape cancels the drag only";
        EXPECT_FALSE(doc.animation.state().keysOf(arm)) << "nothing keyed";
    }
    // Without a drag, Escape clears the selection as before.
    press(Qt::Key_Escape);
    EXPECT_FALSE(doc.editor.state().selectedBoneId);

    // An IK drag goes back too: both bones of the chain.
    const BoneId lower = addBone("lower", arm, 50);
    // The bone begins at x 50 and is 100 long, so it ends at x 150. It has no child, so this end
    // is the tip that the press below takes hold of.
    doc.skeleton.updateBone(lower, BonePatch{.length = 100.0});
    doc.skeleton.toggleIkChain(arm);
    doc.editor.setMode("setup");
    doc.editor.selectBone(lower);
    updateWorldTransforms(doc.skeleton.state().bones);
    const PoseFields upperStart = doc.skeleton.state().findBone(arm)->pose();
    const PoseFields lowerStart = doc.skeleton.state().findBone(lower)->pose();
    const std::size_t steps = undoSteps();
    // The chain runs along +x to its tip at (150, 0); pull the tip down and in.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(150 + 6, 3));
    QTest::mouseMove(viewport, at(110, 40));
    QTest::mouseMove(viewport, at(90, 60));
    ASSERT_NE(doc.skeleton.state().findBone(arm)->pose(), upperStart) << "the IK drag bent the chain";
    press(Qt::Key_Escape);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(90, 60));
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->pose(), upperStart);
    EXPECT_EQ(doc.skeleton.state().findBone(lower)->pose(), lowerStart);
    EXPECT_EQ(undoSteps(), steps);
    // Takes the chain and its lower bone away again, so that the attachment part below works on
    // the arm alone.
    doc.skeleton.toggleIkChain(arm);
    doc.skeleton.deleteBone(lower);

    // A canvas drag of an attachment goes back too.
    doc.editor.setMode("setup");
    doc.editor.selectBone(arm);
    click(slotsPanel()->addButton());
    const int slot = doc.slots.state().slots[0].id;
    dialogs.answers.push_back(png("arm.png", 60, 60));
    click(slotsPanel()->slotButton(slot, "upload"));
    doc.editor.setAttachmentDragEnabled(true);
    // The cancelled drags left the arm at the origin, and its image, 60 by 60, lies there too, so
    // a press at (0, 0) lands on the image.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(0, 0));
    QTest::mouseMove(viewport, at(20, 20));
    QTest::mouseMove(viewport, at(40, 30));
    ASSERT_NE(doc.slots.state().attachments[0].x, 0);
    press(Qt::Key_Escape);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(40, 30));
    EXPECT_EQ(doc.slots.state().attachments[0].x, 0);
    EXPECT_EQ(doc.slots.state().attachments[0].y, 0);
}

// Every image edit of a person is one undo step, taken back by Ctrl+Z in order, with the keys made
// before them staying: the slot, each upload, the image shown, a typed offset, a canvas drag, and
// deleting the slot.
TEST_F(PanelsTest, ImageEditsAreUndoneOneStepAtATime) {
    const BoneId arm = addBone("arm");
    const auto at = [&](double x, double y) {
        const Point p = doc.camera.state().worldToScreen(x, y);
        return QPoint(qRound(p.x), qRound(p.y));
    };
    doc.editor.selectBone(arm);
    doc.editor.setMode("animate");
    doc.animation.setFrame(5);
    press(Qt::Key_K);
    ASSERT_EQ(undoSteps(), 1u);
    click(slotsPanel()->addButton());
    const int slot = doc.slots.state().slots[0].id;
    dialogs.answers.push_back(png("a.png", 60, 60));
    click(slotsPanel()->slotButton(slot, "upload"));
    dialogs.answers.push_back(png("b.png", 40, 40));
    click(slotsPanel()->slotButton(slot, "upload"));
    ASSERT_EQ(doc.slots.state().slots[0].attachmentName, "b");
    click(slotsPanel()->slotButton(slot, "a"));
    click(slotsPanel()->slotButton(slot, "a"));  // already shown: no step
    ASSERT_EQ(doc.slots.state().slots[0].attachmentName, "a");
    EXPECT_EQ(undoSteps(), 5u);
    type(properties()->attachmentField("Offset X"), "100");
    EXPECT_EQ(doc.slots.state().attachments[0].x, 100);
    EXPECT_EQ(undoSteps(), 6u) << "the typed offset is one step";

    press(Qt::Key_D);
    ASSERT_TRUE(doc.editor.state().attachmentDragEnabled);
    doc.editor.setTool("move");
    ViewportWidget* viewport = window.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(100, 0));  // the image, off the bone
    QTest::mouseMove(viewport, at(115, 10));
    QTest::mouseMove(viewport, at(130, 20));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(130, 20));
    EXPECT_EQ(doc.slots.state().attachments[0].x, 130);
    EXPECT_EQ(doc.slots.state().attachments[0].y, 20);
    EXPECT_EQ(undoSteps(), 7u) << "the drag is one step";

    const auto shown = [&] {
        return doc.slots.state().slots.empty() ? std::optional<std::string>() : doc.slots.state().slots[0].attachmentName;
    };
    const auto undo = [&] { press(Qt::Key_Z, Qt::ControlModifier); };
    undo();
    EXPECT_EQ(doc.slots.state().attachments[0].x, 100) << "the drag is taken back";
    EXPECT_EQ(doc.slots.state().attachments[0].y, 0);
    EXPECT_EQ(doc.animation.getKeyframesForBone(arm), (std::vector<int>{5})) << "and the key made before stays";
    undo();
    EXPECT_EQ(doc.slots.state().attachments[0].x, 0);
    undo();
    EXPECT_EQ(shown(), "b");
    undo();
    EXPECT_EQ(doc.slots.state().attachments.size(), 1u);
    undo();
    EXPECT_TRUE(doc.slots.state().attachments.empty());
    undo();
    EXPECT_TRUE(doc.slots.state().slots.empty());
    EXPECT_EQ(doc.animation.getKeyframesForBone(arm), (std::vector<int>{5}));
    undo();
    EXPECT_TRUE(doc.animation.getKeyframesForBone(arm).empty());

    for (int i = 0; i < 7; ++i) press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(doc.slots.state().attachments.size(), 2u);
    EXPECT_EQ(doc.slots.state().attachments[0].x, 130) << "redo brings every step back";
    EXPECT_EQ(shown(), "a");
    click(slotsPanel()->slotButton(slot, "delete"));
    EXPECT_TRUE(doc.slots.state().slots.empty());
    undo();
    ASSERT_EQ(doc.slots.state().slots.size(), 1u) << "the deleted slot comes back";
    EXPECT_EQ(doc.slots.state().attachments.size(), 2u) << "with its images";
    EXPECT_EQ(shown(), "a");
}

// The canvas drag moves only the image of the bone it was turned on for, and only with the pose and
// move tools: choosing another bone turns it off, and the rotate and scale tools keep their gestures
// (keyed in animate mode, the image's offset untouched). The toolbar and the status bar show it.
TEST_F(PanelsTest, CanvasDragIsForTheSelectedBonesImageAndNeverTakesOverRotateOrScale) {
    const auto at = [&](double x, double y) {
        const Point p = doc.camera.state().worldToScreen(x, y);
        return QPoint(qRound(p.x), qRound(p.y));
    };
    const BoneId left = addBone("left", std::nullopt, -150);
    const BoneId right = addBone("right", std::nullopt, 100);
    for (BoneId id : {left, right}) {
        doc.editor.selectBone(id);
        click(slotsPanel()->addButton());
        dialogs.answers.push_back(png(id == left ? "left.png" : "right.png", 60, 60));  // 30 × 30 about the origin
        click(slotsPanel()->slotButton(doc.slots.getSlotsByBone(id)[0].id, "upload"));
    }
    doc.editor.setMode("animate");
    doc.animation.setFrame(3);
    doc.editor.selectBone(left);
    QPushButton* canvasDrag = window.toolbar()->button("Canvas Drag");
    ASSERT_NE(canvasDrag, nullptr);
    EXPECT_TRUE(canvasDrag->isEnabled());
    EXPECT_FALSE(canvasDrag->property("current").toBool());
    press(Qt::Key_D);
    ASSERT_TRUE(doc.editor.state().attachmentDragEnabled);
    EXPECT_TRUE(canvasDrag->property("current").toBool()) << "the toolbar shows the drag is on";
    EXPECT_TRUE(window.statusText().contains("CANVAS DRAG ON")) << window.statusText().toStdString();

    // Choosing the other bone in the list turns it off.
    click(list()->boneRow(right));
    EXPECT_FALSE(doc.editor.state().attachmentDragEnabled);
    EXPECT_FALSE(canvasDrag->property("current").toBool());
    EXPECT_FALSE(window.statusText().contains("CANVAS DRAG ON"));

    // On for the right bone's image, the rotate and scale tools still turn and scale the bone.
    press(Qt::Key_D);
    ASSERT_TRUE(doc.editor.state().attachmentDragEnabled);
    ViewportWidget* viewport = window.viewport();
    const auto dragFrom = [&](QPoint from, QPoint to) {
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
    };
    const auto offsetsUntouched = [&] {
        for (const Attachment& a : doc.slots.state().attachments) {
            EXPECT_EQ(a.x, 0) << a.name;
            EXPECT_EQ(a.y, 0) << a.name;
        }
    };
    std::size_t steps = undoSteps();
    doc.editor.setTool("rotate");
    dragFrom(at(110, 0), at(100, 10));  // on the image and the bone: a quarter turn about its origin
    EXPECT_NEAR(doc.skeleton.state().findBone(right)->rotation, 90, 1e-6);
    EXPECT_NEAR(doc.animation.state().keysOf(right)->at(3).rotation, 90, 1e-6) << "keyed";
    offsetsUntouched();
    EXPECT_EQ(undoSteps(), ++steps);
    doc.editor.setTool("scale");
    dragFrom(at(100, 10), at(100, 20));
    EXPECT_NEAR(doc.skeleton.state().findBone(right)->scaleX, 2, 1e-6);
    offsetsUntouched();
    EXPECT_EQ(undoSteps(), ++steps);

    // The rotate tool pressed on the other bone's image (and bone) turns that bone, selected by the press.
    doc.editor.setTool("rotate");
    dragFrom(at(-140, 0), at(-150, 10));
    EXPECT_EQ(doc.editor.state().selectedBoneId, left);
    EXPECT_NEAR(doc.skeleton.state().findBone(left)->rotation, 90, 1e-6);
    EXPECT_NEAR(doc.animation.state().keysOf(left)->at(3).rotation, 90, 1e-6);
    EXPECT_FALSE(doc.editor.state().attachmentDragEnabled);
    offsetsUntouched();

    // The move tool drags the image once the drag is on for it, as one step.
    press(Qt::Key_D);
    doc.editor.setTool("move");
    steps = undoSteps();
    dragFrom(at(-150, 12), at(-150, 32));  // on the image, off the bone
    const Attachment moved = doc.slots.getAttachmentsBySlot(doc.slots.getSlotsByBone(left)[0].id)[0];
    EXPECT_NEAR(moved.x, 20, 1e-6) << "along the image's turned axes";
    EXPECT_NEAR(moved.y, 0, 1e-6);
    EXPECT_NEAR(doc.skeleton.state().findBone(left)->rotation, 90, 1e-6) << "the bone stays";
    EXPECT_EQ(undoSteps(), steps + 1);
    press(Qt::Key_Z, Qt::ControlModifier);
    offsetsUntouched();
}

// A typed edit is one undo step from its first change to Enter, Tab or leaving the field, however many
// keys it took; Escape takes the typing back and leaves no step. So for renames.
TEST_F(PanelsTest, ATypedFieldEditIsOneUndoStep) {
    const BoneId arm = addBone("arm", std::nullopt, 10);
    doc.editor.selectBone(arm);
    const auto undo = [&] { press(Qt::Key_Z, Qt::ControlModifier); };
    EditField* x = properties()->boneField("X");
    type(x, "100");
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->x, 100);
    EXPECT_EQ(undoSteps(), 1u) << "not one for 1, 10 and 100";
    undo();
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->x, 10) << "undone in one step";
    EXPECT_EQ(undoSteps(), 0u);

    QTest::mouseClick(x, Qt::LeftButton);
    x->selectAll();
    QTest::keyClicks(x, "100");
    press(Qt::Key_Escape);
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->x, 10);
    EXPECT_EQ(undoSteps(), 0u) << "Escape leaves no step";
    EXPECT_EQ(doc.history.state().future.size(), 1u) << "nor drops the redo step";

    // Tab ends the edit: typing again in the field is the next step.
    EditField* y = properties()->boneField("Y");
    QTest::mouseClick(y, Qt::LeftButton);
    y->selectAll();
    QTest::keyClicks(y, "25");
    QTest::keyClick(y, Qt::Key_Tab);
    EXPECT_FALSE(y->hasFocus());
    type(properties()->boneField("Y"), "30");
    EXPECT_EQ(undoSteps(), 2u);
    undo();
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->y, 25);

    type(properties()->boneField("Name"), "forearm");
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->name, "forearm");
    EXPECT_EQ(undoSteps(), 2u);
    undo();
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->name, "arm") << "not letter by letter";

    // In animate mode the key the typing wrote goes with the same step.
    doc.editor.setMode("animate");
    doc.animation.setFrame(4);
    type(properties()->boneField("Rotation"), "180");
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(4).rotation, 180);
    EXPECT_EQ(undoSteps(), 2u);
    undo();
    EXPECT_FALSE(doc.animation.state().keysOf(arm));
    EXPECT_EQ(doc.skeleton.state().findBone(arm)->rotation, 0);
}

// A field edit that ends where it began leaves no undo step, and keeps the redo steps.
TEST_F(PanelsTest, AFieldEditThatChangesNothingInTheEndLeavesNoStep) {
    const BoneId arm = addBone("arm", std::nullopt, 10);
    addBone("hand");
    const int slot = doc.slots.addSlot(arm, "s").id;
    Attachment a;
    a.name = "sleeve";
    doc.slots.addAttachment(slot, a);
    doc.slots.setSlotAttachment(slot, "sleeve");
    doc.editor.selectBone(arm);
    // One step to undo, so that there is a redo step to keep.
    type(properties()->boneField("Length"), "80");
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(doc.history.state().future.size(), 1u);
    // Types `text` after selecting all, then takes `erase` characters back and types `more`; Enter.
    const auto typeBack = [&](EditField* field, const QString& text, int erase, const QString& more) {
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, text);
        for (int i = 0; i < erase; ++i) QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, more);
        press(Qt::Key_Return);
    };
    const struct {
        const char* edit;
        std::function<void()> run;
    } cases[] = {
        {"another bone's name", [&] { typeBack(properties()->boneField("Name"), "hand", 0, ""); }},
        {"a name typed and taken back", [&] { typeBack(properties()->boneField("Name"), "armour", 3, ""); }},
        {"a number typed and deleted back", [&] { typeBack(properties()->boneField("X"), "7", 1, "10"); }},
        {"an image's offset typed and deleted back", [&] { typeBack(properties()->attachmentField("Offset X"), "5", 1, "0"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        c.run();
        EXPECT_EQ(doc.skeleton.state().findBone(arm)->name, "arm");
        EXPECT_EQ(doc.skeleton.state().findBone(arm)->x, 10);
        EXPECT_EQ(doc.slots.state().attachments[0].x, 0);
        EXPECT_EQ(undoSteps(), 0u);
        EXPECT_EQ(doc.history.state().future.size(), 1u) << "the redo step stays";
    }

    // In animate mode, back to the key the frame already had: no step either; a key written where
    // there was none is an edit, and takes its step.
    doc.editor.setMode("animate");
    doc.animation.insertKeyframe(arm, LocalPose{{10, 0, 0, 1, 1}, std::nullopt});
    typeBack(properties()->boneField("Rotation"), "9", 1, "0");
    EXPECT_EQ(undoSteps(), 0u);
    doc.animation.setFrame(6);
    typeBack(properties()->boneField("Rotation"), "9", 1, "0");
    ASSERT_TRUE(doc.animation.state().keysOf(arm)->contains(6));
    EXPECT_EQ(undoSteps(), 1u);

    // A real edit keeps its one step.
    type(properties()->boneField("Y"), "4");
    EXPECT_EQ(undoSteps(), 2u);
}

// A damaged file may list a bone in two groups: it shows under the first only.
TEST_F(PanelsTest, ABoneListedByTwoGroupsShowsUnderTheFirst) {
    const BoneId a = addBone("a");
    doc.skeleton.set([&](SkeletonState& s) { s.boneGroups = {BoneGroup{0, "First", {a}, {}}, BoneGroup{1, "Second", {a}, {}}}; });
    showGroups();
    const auto rows = list()->findChildren<QWidget*>("boneRow");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](QWidget* r) { return r->isVisible(); }), 1);
    EXPECT_EQ(list()->boneRow(a)->parentWidget()->objectName(), "groupBox");
    QWidget* box = list()->boneRow(a)->parentWidget();
    EXPECT_TRUE(box->findChild<QWidget*>("groupName") != nullptr);
    EXPECT_EQ(box->findChild<ElidedLabel*>("groupName")->text(), "First");
}

TEST_F(PanelsTest, UploadsAreScaledNamedAndShown) {
    const BoneId arm = addBone("arm");
    doc.editor.selectBone(arm);
    EXPECT_EQ(slotsPanel()->title()->text(), QString::fromUtf8("\U0001F4CE Slots (arm)"));
    EXPECT_EQ(slotsPanel()->bodyText(), "No slots. Click + to add one.");
    EXPECT_EQ(properties()->attachmentHeader(), "Image");
    EXPECT_EQ(properties()->emptyText(), "No active attachment for this bone");
    click(slotsPanel()->addButton());
    ASSERT_EQ(doc.slots.state().slots.size(), 1u);
    const int slot = doc.slots.state().slots[0].id;
    EXPECT_EQ(doc.slots.state().slots[0].name, "arm_slot_0");
    EXPECT_FALSE(slotsPanel()->addButton()->isEnabled());
    EXPECT_EQ(slotsPanel()->addButton()->toolTip(), "Only one slot per bone allowed");

    dialogs.answers.push_back(png("wide.png", 1000, 500));
    click(slotsPanel()->slotButton(slot, "upload"));
    dialogs.answers.push_back(png("small.png", 150, 100));
    click(slotsPanel()->slotButton(slot, "upload"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("again"));
    dialogs.answers.push_back(png("again/wide.png", 4, 4));  // the same name again
    click(slotsPanel()->slotButton(slot, "upload"));
    const auto attachments = doc.slots.getAttachmentsBySlot(slot);
    ASSERT_EQ(attachments.size(), 3u);
    EXPECT_EQ(attachments[0].name, "wide");
    EXPECT_DOUBLE_EQ(attachments[0].scaleX, 0.2);
    EXPECT_DOUBLE_EQ(attachments[0].scaleY, 0.2);
    EXPECT_EQ(attachments[0].width, 1000);
    EXPECT_EQ(attachments[0].imagePath, dir.filePath("wide.png").toStdString());
    EXPECT_EQ(attachments[1].scaleX, 1);
    EXPECT_EQ(attachments[2].name, "wide_2") << "a name already taken gets a free one";
    EXPECT_EQ(doc.slots.state().slots[0].attachmentName, "wide_2") << "and is the one shown";
    EXPECT_TRUE(slotsPanel()->slotButton(slot, "wide_2")->property("shown").toBool());
    EXPECT_EQ(properties()->attachmentHeader(), "Image: wide_2");

    click(slotsPanel()->slotButton(slot, "small"));
    EXPECT_EQ(doc.slots.state().slots[0].attachmentName, "small");

    // Failures: a file that is no image, and one that cannot be read.
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    dialogs.answers.push_back(junk.fileName().toStdString());
    click(slotsPanel()->slotButton(slot, "upload"));
    EXPECT_EQ(dialogs.alerts.back(), "Failed to decode image.");
    dialogs.answers.push_back(dir.filePath("gone.png").toStdString());
    click(slotsPanel()->slotButton(slot, "upload"));
    EXPECT_EQ(dialogs.alerts.back(), "Failed to upload image. Check console for details.");
    EXPECT_EQ(doc.slots.getAttachmentsBySlot(slot).size(), 3u);

    click(slotsPanel()->slotButton(slot, "delete"));
    EXPECT_TRUE(doc.slots.state().slots.empty());
    EXPECT_TRUE(slotsPanel()->addButton()->isEnabled());
    click(slotsPanel()->addButton());
    EXPECT_EQ(doc.slots.state().slots[0].name, "arm_slot_0");
}

TEST_F(PanelsTest, AttachmentFieldsAndCanvasDrag) {
    const BoneId arm = addBone("arm");
    const int slot = doc.slots.addSlot(arm, "s").id;
    Attachment a;
    a.name = "hand";
    a.scaleX = 0.25;
    doc.slots.addAttachment(slot, a);
    doc.slots.setSlotAttachment(slot, "hand");
    doc.editor.selectBone(arm);
    EXPECT_EQ(properties()->attachmentField("Scale X")->text(), "0.25") << "shown unrounded";
    type(properties()->attachmentField("Scale X"), "0");
    EXPECT_EQ(doc.slots.state().attachments[0].scaleX, 1) << "0 means 1";
    type(properties()->attachmentField("Offset X"), "x");
    EXPECT_EQ(doc.slots.state().attachments[0].x, 0) << "no number means 0";
    type(properties()->attachmentField("Offset Y"), "12.345");
    EXPECT_EQ(doc.slots.state().attachments[0].y, 12.345);
    EXPECT_EQ(undoSteps(), 2u) << "one undo step per field edit that changed the value";

    QPushButton* toggle = properties()->dragToggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "Canvas Drag");
    EXPECT_EQ(toggle->toolTip(), "Enable canvas drag for this attachment");
    click(toggle);
    EXPECT_TRUE(doc.editor.state().attachmentDragEnabled);
    EXPECT_EQ(toggle->text(), "Drag On");
    EXPECT_EQ(toggle->toolTip(), "Disable canvas drag for this attachment");

    // A slot naming an attachment that is not there leaves the section out.
    doc.slots.setSlotAttachment(slot, "missing");
    EXPECT_EQ(properties()->attachmentHeader(), "");
    EXPECT_EQ(properties()->boneField("Name")->text(), "arm");
    doc.editor.selectBone(std::nullopt);
    EXPECT_EQ(properties()->emptyText(), "Select a bone to edit its properties");
    EXPECT_EQ(slotsPanel()->bodyText(), "Select a bone to manage its slots");
}

// The image's fields stand under a header of their own below the bone's rows, so the bone's rows stay
// where they are whether the bone shows an image or not; in animate mode the header says they edit the
// setup (the image's placement is never keyed). No row of the section widens the panel past its column.
TEST_F(PanelsTest, ImageFieldsStandBelowTheBoneRowsUnderTheirOwnHeader) {
    const BoneId arm = addBone("arm");
    addBone("hand", arm);  // a parent with one child: the IK row shows too
    doc.editor.selectBone(arm);
    const auto top = [&](QWidget* w) {
        QApplication::processEvents();
        return w ? w->mapTo(properties(), QPoint(0, 0)).y() : -1;
    };
    const auto boneRowTops = [&] {
        std::vector<int> tops;
        for (const char* label : {"Name", "X", "Rotation", "Scale Y"}) tops.push_back(top(properties()->boneField(label)));
        tops.push_back(top(properties()->parentList()));
        tops.push_back(top(properties()->ikBox()->parentWidget()));  // the IK row's control
        return tops;
    };
    // Whether the fields are cut at the right: the panel's content is wider than what shows of it.
    const auto fitsTheColumn = [&] {
        auto* scroll = properties()->findChild<QScrollArea*>();
        return scroll->widget()->width() <= scroll->viewport()->width();
    };
    const std::vector<int> bare = boneRowTops();
    ASSERT_EQ(properties()->attachmentHeader(), "Image");
    EXPECT_TRUE(fitsTheColumn());

    const int slot = doc.slots.addSlot(arm, "s").id;
    Attachment a;
    a.name = "arm_art";
    doc.slots.addAttachment(slot, a);
    doc.slots.setSlotAttachment(slot, "arm_art");
    ASSERT_NE(properties()->attachmentField("Offset X"), nullptr);
    EXPECT_EQ(properties()->attachmentHeader(), "Image: arm_art");
    EXPECT_EQ(boneRowTops(), bare) << "the bone's rows keep their place when the image's fields appear";
    EXPECT_GT(top(properties()->attachmentField("Offset X")), top(properties()->ikBox()))
        << "the image's fields come after the bone's";
    EXPECT_TRUE(fitsTheColumn());
    doc.slots.setSlotAttachment(slot, "missing");
    EXPECT_EQ(properties()->attachmentHeader(), "");
    EXPECT_EQ(boneRowTops(), bare) << "nor when the section goes";

    doc.slots.setSlotAttachment(slot, "arm_art");
    doc.editor.setMode("animate");
    EXPECT_EQ(properties()->attachmentHeader(), QString::fromUtf8("Image: arm_art \u2014 setup"));
    const std::vector<int> animated = boneRowTops();
    EXPECT_EQ(std::vector<int>(animated.begin(), animated.end() - 1), std::vector<int>(bare.begin(), bare.end() - 1))
        << "the rows down to the parent's stay put in animate mode too";
    EXPECT_GT(top(properties()->attachmentField("Offset X")), top(properties()->parentNote()));
    EXPECT_TRUE(fitsTheColumn());
    doc.slots.setSlotAttachment(slot, std::nullopt);
    EXPECT_EQ(properties()->attachmentHeader(), "Image") << "no fields, so nothing to say about the setup";
    EXPECT_EQ(boneRowTops(), animated);
    doc.editor.setMode("setup");
    doc.slots.setSlotAttachment(slot, "arm_art");
    EXPECT_EQ(properties()->attachmentHeader(), "Image: arm_art");
}

TEST_F(PanelsTest, AfterADialogOnlyTheRowUnderThePointerKeepsItsHover) {
    const BoneId a = addBone("a");
    const BoneId b = addBone("b");
    QWidget* rowA = list()->boneRow(a);
    QWidget* rowB = list()->boneRow(b);
    // What a menu item that opens a dialog can leave behind: rows entered and never left.
    for (QWidget* row : {rowA, rowB}) {
        // underMouse() reads this attribute, so setting it and sending an Enter event puts the row
        // in the state of one the pointer is over. Doing it for both rows gives a state that a
        // single pointer could not produce.
        row->setAttribute(Qt::WA_UnderMouse);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), row->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(row, &enter);
        ASSERT_FALSE(row->findChild<QToolButton*>()->isHidden()) << "the hover shows the row's remove mark";
    }
    // The real pointer is placed on b before the window is unblocked, because its position then
    // decides which row may keep its hover.
    QCursor::setPos(rowB->mapToGlobal(rowB->rect().center()));
    QEvent unblocked(QEvent::WindowUnblocked);  // the dialog has closed
    QApplication::sendEvent(&window, &unblocked);
    // The clean-up may come some time after the event, so the test waits up to two seconds for a's
    // hover to go. Row b must still have its own afterwards: clearing every row would be wrong
    // too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rowA->underMouse(); }, 2000));
    EXPECT_TRUE(rowA->findChild<QToolButton*>()->isHidden());
    EXPECT_TRUE(rowB->underMouse());
    EXPECT_FALSE(rowB->findChild<QToolButton*>()->isHidden());
}

}  // namespace
}  // namespace quorvant
