/*
 * Feeds key presses to the shortcut handler and checks what they do to the document: its tool,
 * selection, keyframes, skeleton, playback and undo history. A press travels as a plain key name
 * with two modifier flags, so no window takes part, and the file commands end in callbacks that
 * just record their names. The result tells whether the key was matched and whether the platform's
 * own reaction is to be suppressed. The last two tests call the mode switch and the mirror action
 * directly, where the setup pose and the keys have to stay in step.
 */
#include <gtest/gtest.h>

#include "core/Document.h"
#include "ui/EditorActions.h"
#include "ui/Shortcuts.h"

namespace quorvant {
namespace {

// GoogleTest builds a new fixture for each test, so documents are not shared between tests, but
// within one test a press builds on what the earlier presses left.
class ShortcutsTest : public ::testing::Test {
protected:
    Document doc;
    std::vector<std::string> fileCalls;
    // The callbacks append to one list, which therefore shows both which file commands ran and in
    // what order.
    FileActions files{[this](bool saveAs) { fileCalls.push_back(saveAs ? "saveAs" : "save"); },
                      [this] { fileCalls.push_back("open"); }, [this] { fileCalls.push_back("new"); }};

    ShortcutResult press(const std::string& key, bool cmd = false, bool shift = false) {
        return handleShortcut(doc, files, KeyPress{key, cmd, shift});
    }
    BoneId addBone(double x, std::optional<BoneId> parent = std::nullopt) {
        Bone b;
        b.name = "b";
        b.x = x;
        b.parentId = parent;
        return doc.skeleton.addBone(b).id;
    }
};

TEST_F(ShortcutsTest, ToolsAndModifiersFollowTheRuleOrder) {
    struct Case {
        std::string key;
        bool cmd, shift;
        std::string tool;
    };
    const Case cases[] = {{"q", false, false, "pose"},   {"b", false, false, "bone"}, {"m", false, false, "move"},
                          {"r", false, false, "rotate"}, {"s", false, true, "scale"},  // Shift+S is the Scale tool
                          {"r", true, false, "rotate"},  {"q", true, true, "pose"}};
    for (const Case& c : cases) {
        // Starts from a tool other than the expected one, so that a key that does nothing fails
        // the check instead of passing by chance.
        doc.editor.setTool("bone");
        if (c.tool == "bone") doc.editor.setTool("pose");
        press(c.key, c.cmd, c.shift);
        EXPECT_EQ(doc.editor.state().tool, c.tool) << c.key << c.cmd << c.shift;
    }
    doc.editor.setTool("pose");
    EXPECT_TRUE(press("s", true, false).suppressDefault);  // Cmd/Ctrl+S saves, never picks a tool
    press("s", true, true);
    press("o", true, true);
    press("n", true);
    EXPECT_EQ(fileCalls, (std::vector<std::string>{"save", "saveAs", "open", "new"}));
    EXPECT_EQ(doc.editor.state().tool, "pose");
    // With the modifier the same b toggles the bone indicators; they are on in a new document, so
    // one press hides them.
    press("b", true);
    EXPECT_FALSE(doc.editor.state().showBoneIndicators);
    EXPECT_FALSE(press("c", true).matched) << "Cmd/Ctrl+C is left to the platform";
    EXPECT_FALSE(press("x").matched);
}

TEST_F(ShortcutsTest, KeyingCopyingAndDeletingTakeOneUndoStepEach) {
    const BoneId a = addBone(1), b = addBone(2), c = addBone(3);
    // Toggling each unselected bone in turn builds a selection of three, which K then keys in a
    // single step.
    for (BoneId id : {a, b, c}) doc.editor.toggleBoneSelection(id);
    doc.animation.setFrame(4);
    press("k");  // keys in setup mode too
    for (BoneId id : {a, b, c}) EXPECT_EQ(doc.animation.getKeyframesForBone(id), (std::vector<int>{4}));
    EXPECT_EQ(doc.history.state().past.size(), 1u);

    doc.editor.selectBone(std::nullopt);
    doc.animation.setFrame(9);
    // F copies a first key to the current frame: the key of frame 4 appears again at frame 9 and
    // the original stays.
    press("f");  // no selection: every keyed bone's first key
    for (BoneId id : {a, b, c}) EXPECT_EQ(doc.animation.getKeyframesForBone(id), (std::vector<int>{4, 9}));
    EXPECT_EQ(doc.history.state().past.size(), 2u);

    Document empty;
    handleShortcut(empty, files, KeyPress{"f"});
    EXPECT_TRUE(empty.history.state().past.empty()) << "no keys: no undo step";

    doc.editor.toggleBoneSelection(a);
    doc.editor.toggleBoneSelection(c);
    // Two of the three bones go in one step, which leaves b alone and takes the history from 2 to
    // 3.
    EXPECT_TRUE(press("backspace", true).matched);  // the modifier is not tested
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
    EXPECT_EQ(doc.history.state().past.size(), 3u);
}

TEST_F(ShortcutsTest, IkToggleFindsTheChainRoot) {
    const BoneId top = addBone(0);
    const BoneId middle = addBone(10, top);
    addBone(10, middle);
    // From the middle of a chain of three, C has to walk up to its top: the id stored is that of
    // top, not of the selected bone.
    doc.editor.selectBone(middle);
    press("c");
    EXPECT_EQ(doc.skeleton.state().ikChainRootIds, (std::vector<BoneId>{top}));

    Document forked;
    Bone root;
    const BoneId r = forked.skeleton.addBone(root).id;
    Bone child;
    child.parentId = r;
    forked.skeleton.addBone(child);
    forked.skeleton.addBone(child);
    // A bone with two children gives no single chain to follow, so C changes nothing and leaves no
    // undo step.
    forked.editor.selectBone(r);
    handleShortcut(forked, files, KeyPress{"c"});
    EXPECT_TRUE(forked.skeleton.state().ikChainRootIds.empty());
    EXPECT_TRUE(forked.history.state().past.empty());
}

TEST_F(ShortcutsTest, FramesOnionDragAndPlayback) {
    doc.animation.setDuration(10);
    doc.animation.setFrame(10);
    press("arrowright");
    EXPECT_EQ(doc.animation.state().frame, 10);
    doc.animation.setFrame(0);
    press("arrowleft");
    EXPECT_EQ(doc.animation.state().frame, 0);

    const BoneId a = addBone(0);
    doc.animation.setFrame(0);
    LocalPose p;
    // The bone stands at x 0 and its key says 50, so the bone's x tells whether the keys have
    // posed it.
    p.x = 50;
    doc.animation.insertKeyframe(a, p);
    press("arrowright");  // setup mode: the frame changes, the pose does not
    EXPECT_EQ(doc.skeleton.state().bones[0].x, 0);

    press("o");
    EXPECT_FALSE(doc.editor.state().onionSkinEnabled) << "O does nothing in setup mode";
    doc.editor.setMode("animate");
    press("o");
    EXPECT_TRUE(doc.editor.state().onionSkinEnabled);
    // Steps from frame 1 back to 0. In animate mode a step also poses the bones, so x becomes the
    // key's 50.
    press("arrowleft");
    EXPECT_EQ(doc.skeleton.state().bones[0].x, 50);

    doc.editor.selectBone(a);
    press("d");
    EXPECT_FALSE(doc.editor.state().attachmentDragEnabled) << "no slot shows an attachment";
    const int slot = doc.slots.addSlot(a, "s").id;
    Attachment img;
    img.name = "i";
    doc.slots.addAttachment(slot, img);
    doc.slots.setSlotAttachment(slot, "i");
    press("d");
    EXPECT_TRUE(doc.editor.state().attachmentDragEnabled);

    EXPECT_TRUE(press(" ").suppressDefault);
    EXPECT_TRUE(doc.animation.state().playing);
    press(" ");
    EXPECT_FALSE(doc.animation.state().playing);
    press("escape");
    EXPECT_FALSE(doc.editor.state().selectedBoneId);
}

TEST(EditorActions, ModeSwitchShiftsKeysByTheSetupEdit) {
    Document doc;
    Bone b;
    const BoneId keyed = doc.skeleton.addBone(b).id;
    const BoneId plain = doc.skeleton.addBone(b).id;
    doc.skeleton.saveSetupPose();
    doc.animation.setFrame(5);
    LocalPose p;
    p.x = 30;
    p.easing = "easeIn";
    doc.animation.insertKeyframe(keyed, p);
    // The setup x goes from the saved 0 to 10. Entering animate mode adds that difference to the
    // bone's key, so 30 becomes 40 and the motion keeps its distance from the setup pose.
    doc.skeleton.updateBone(keyed, BonePatch{.x = 10.0});
    doc.skeleton.updateBone(plain, BonePatch{.y = 7.0});
    switchToAnimateMode(doc);
    EXPECT_EQ(doc.editor.state().mode, "animate");
    const Keyframe& k = doc.animation.state().keysOf(keyed)->at(5);
    EXPECT_EQ(k.x, 40);
    EXPECT_EQ(k.easing, "easeIn");
    EXPECT_EQ(doc.skeleton.state().setupPose.at(plain).y, 7);
    EXPECT_TRUE(doc.history.state().past.empty());

    doc.skeleton.updateBone(keyed, BonePatch{.x = 99.0});  // the pose of some frame
    // Going back restores the setup pose as it was on entering, x 10, and drops the 99.
    switchToSetupMode(doc);
    EXPECT_EQ(doc.skeleton.state().bones[0].x, 10);
    EXPECT_EQ(doc.editor.state().mode, "setup");
}

TEST(EditorActions, MirrorNegatesOwnScalesAndKeysInAnimateMode) {
    Document doc;
    Bone b;
    const BoneId a = doc.skeleton.addBone(b).id;
    mirrorSelection(doc, MirrorAxis::Horizontal);
    EXPECT_TRUE(doc.history.state().past.empty()) << "no selection: nothing";
    doc.editor.selectBone(a);
    // Each call negates scaleX, 1 to -1 and back to 1, but the two do not cancel in the history:
    // both steps stay.
    mirrorSelection(doc, MirrorAxis::Horizontal);
    mirrorSelection(doc, MirrorAxis::Horizontal);
    EXPECT_EQ(doc.skeleton.state().bones[0].scaleX, 1);
    EXPECT_EQ(doc.history.state().past.size(), 2u);
    doc.editor.setMode("animate");
    doc.animation.setFrame(3);
    // In animate mode the flip is also written as a key at the current frame; without it, the next
    // posing from keys would lose the change.
    mirrorSelection(doc, MirrorAxis::Vertical);
    EXPECT_EQ(doc.skeleton.state().bones[0].scaleY, -1);
    EXPECT_EQ(doc.animation.state().keysOf(a)->at(3).scaleY, -1);
}

}  // namespace
}  // namespace quorvant
