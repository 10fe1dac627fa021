/*
 * Drives a real main window through simulated mouse clicks, key presses and menu actions, then
 * checks the document stores, the widgets and the questions put to the user. A test may fill the
 * document before it calls open(), which stands for a window opening on existing work, or
 * afterwards, to see the open window follow the change. File pickers, save questions and alerts go
 * through a scripted double: a test queues the answers first, acts, then reads what was asked.
 * Updates that come later are polled with a time limit, and where nothing should happen the test
 * waits past the moment it would have.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "../PixelHelpers.h"
#include "../project/TestDoubles.h"
#include "WindowTest.h"
#include "core/Document.h"
#include "host/ProjectFileCommands.h"
#include "host/Startup.h"
#include "mcp/Executor.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "timeline/TimelineSurface.h"
#include "ui/EditField.h"
#include "ui/HierarchyPanel.h"
#include "ui/MainWindow.h"
#include "ui/McpPanel.h"
#include "ui/PropertiesPanel.h"
#include "ui/Theme.h"
#include "ui/TimelinePanel.h"
#include "ui/Toolbar.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

// Fixture for the window tests. The window, the document, the scripted dialogs, the host state and
// the temporary directory used in the tests are inherited, so what a test does to one of them is
// seen by the others through the same objects.
class MainWindowTest : public test::WindowTest {
protected:
    // Writes a small project into the temporary directory and returns its path. It is built in a
    // Document of its own, so the document under test is untouched. The file holds exactly one
    // bone, which lets a test tell a loaded project from an emptied one or from one with two
    // bones.
    std::string writeProject(const char* name) {
        Document source;
        Bone b;
        b.name = "from_file";
        source.skeleton.addBone(b);
        auto package = writePackage(serialize(source));
        const std::string path = dir.filePath(name).toStdString();
        // A failed write marks the test as failed but does not stop it, since this function has to
        // return a value and so cannot use an ASSERT.
        EXPECT_TRUE(host::writeProjectFile(path, package->bytes));
        return path;
    }
};

// The title is the last part of the path, then Qt's "[*]" placeholder, which Qt shows as a star or
// hides according to the window's modified flag. A path that ends in a slash has no last part, so
// "/work/dir/" is shown whole.
TEST(WindowTitle, FollowsTheProjectPath) {
    EXPECT_EQ(windowTitleFor(std::nullopt), "Quorvant[*]");
    EXPECT_EQ(windowTitleFor("/work/walk.qvp"), "walk.qvp[*] - Quorvant");
    EXPECT_EQ(windowTitleFor("/work/dir/"), "/work/dir/[*] - Quorvant");
}

TEST_F(MainWindowTest, RegionsTitleAndStatusBar) {
    open();
    EXPECT_EQ(window->windowTitle(), "Quorvant[*]");
    EXPECT_TRUE(window->statusText().contains("Untitled"));
    // The version is the build's own (the project's VERSION in CMake), not a number of its own.
    EXPECT_TRUE(window->statusText().startsWith(QString("Quorvant v") + QUORVANT_BUILD_VERSION + "&nbsp;"))
        << window->statusText().toStdString();
    EXPECT_EQ(window->toolbar()->height(), 48);
    // The side columns start 250 px wide; the splitter handles between them and the viewport take 3 px each.
    EXPECT_EQ(window->hierarchy()->parentWidget()->width(), 250);
    EXPECT_EQ(window->properties()->parentWidget()->width(), 250);
    // The viewport gets what the side columns and the two handles leave: 250 + 250 + 3 + 3 = 506
    // px less than the window.
    EXPECT_EQ(window->viewport()->width(), window->width() - 506);
    // The camera's canvas has to be as wide as the viewport widget, so opening the window must
    // already have passed the size on.
    EXPECT_EQ(doc.camera.state().canvasWidth, window->viewport()->width());
    doc.editor.setCurrentProjectPath("/work/walk.qvp");
    EXPECT_EQ(window->windowTitle(), "walk.qvp[*] - Quorvant");
    EXPECT_TRUE(window->statusText().contains("walk.qvp"));
}

// The title carries Qt's "[*]": marked while the document differs from what was saved or opened, and
// clear again after a save or when undo brings back the saved document.
TEST_F(MainWindowTest, TheTitleMarksUnsavedChanges) {
    open();
    EXPECT_FALSE(window->isWindowModified()) << "a new project has nothing to lose";
    Bone b;
    b.name = "arm";
    // Mirror H is enabled only while a bone is selected, so the click below would do nothing
    // without this selection.
    doc.editor.selectBone(doc.skeleton.addBone(b).id);
    QTest::mouseClick(window->toolbar()->button("Mirror H"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isWindowModified(); }, 2000)) << "an edit marks the title";

    const std::string path = dir.filePath("marked.qvp").toStdString();
    // The document has no path yet, so the save asks for one. The answer must be queued before the
    // key is sent, because the dialog double replies during the key press.
    dialogs.answers.push_back(path);
    QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(doc.editor.state().currentProjectPath, path);
    EXPECT_FALSE(window->isWindowModified()) << "cleared by the save at once";
    EXPECT_EQ(window->windowTitle(), "marked.qvp[*] - Quorvant");

    doc.editor.setTool("rotate");
    doc.animation.setFrame(9);  // the tool and the frame are no document changes
    // The mark can arrive a little after a change, so a check right away could pass too early. The
    // wait gives a wrong mark time to appear.
    QTest::qWait(400);
    EXPECT_FALSE(window->isWindowModified());
    // The undo step is the mirroring, made before the save. Taking it back leaves a document that
    // differs from the file, so the title is marked although nothing new was edited.
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isWindowModified(); }, 2000)) << "undo past the save";
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isWindowModified(); }, 2000)) << "redo back to the saved document";

    // An open counts as saved.
    const std::string other = writeProject("other.qvp");
    doc.skeleton.addBone(b);
    // The added bone makes the document unsaved, so opening asks two things in turn: first whether
    // to save, answered here, then which file to open, answered by the path queued next.
    dialogs.saveChoices = {SaveChoice::DontSave};
    dialogs.answers.push_back(other);
    window->findChild<QAction*>("file-open")->trigger();
    ASSERT_EQ(doc.editor.state().currentProjectPath, other);
    QTest::qWait(400);
    EXPECT_FALSE(window->isWindowModified());
}

// Clicking the ruler moves the frame and leaves the bone being animated selected.
TEST_F(MainWindowTest, ARulerClickKeepsTheBoneSelection) {
    open();
    Bone b;
    const BoneId arm = doc.skeleton.addBone(b).id;
    doc.editor.selectBone(arm);
    TimelineSurface* surface = window->timeline()->surface();
    // The x position comes from the timeline's own geometry, so the test holds at any zoom or
    // header width. The 10 in the click is the height inside the ruler.
    const double x = window->timeline()->controller().geometry().xOfFrame(12);
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(qRound(x), 10));
    EXPECT_EQ(doc.animation.state().frame, 12);
    EXPECT_EQ(doc.editor.state().selectedBoneId, arm);
}

// In setup mode the bones show the setup pose at every frame: the timeline's Stop and key steps (its
// buttons, and the window events agents send) move the frame and pose nothing, so entering animate
// mode afterwards finds no setup edit to carry into the keys.
TEST_F(MainWindowTest, TheTimelinesStopAndKeyStepsKeepTheSetupPoseInSetupMode) {
    Bone b;
    // The setup pose puts the bone at x = 100, far from the keyed values 5 and 20, so a step that
    // posed the bone from a key would show at once.
    b.x = 100;
    const BoneId arm = doc.skeleton.addBone(b).id;
    doc.skeleton.saveSetupPose();
    for (const auto& [frame, x] : {std::pair{4, 5.0}, std::pair{12, 20.0}}) {
        LocalPose key;
        key.x = x;
        // insertKeyframe writes at the current frame, so the frame has to be set first.
        doc.animation.setFrame(frame);
        doc.animation.insertKeyframe(arm, key);
    }
    doc.editor.selectBone(arm);
    // Frame 8 lies between the keys at 4 and 12, so the next and the previous key are both real
    // moves.
    doc.animation.setFrame(8);
    open();
    ASSERT_EQ(doc.editor.state().mode, "setup");
    TimelinePanel* timeline = window->timeline();
    const auto click = [&](const char* name) {
        // The returned function copies the pointer and the name. It runs after this outer lambda
        // has returned, so a reference to the parameter would dangle.
        return [timeline, name] { QTest::mouseClick(static_cast<QPushButton*>(timeline->control(name)), Qt::LeftButton); };
    };
    // The steps run in order and each starts at the frame the one before it left: 8 to 12, back to
    // 4, stop at 0, then forward to 4 through the window event.
    const std::tuple<const char*, std::function<void()>, int> steps[] = {
        {"next key", click("next"), 12},
        {"previous key", click("prev"), 4},
        {"stop", click("stop"), 0},
        {"next key event", [&] { Q_EMIT window->editorEvents().timelineNextKey(); }, 4},
    };
    for (const auto& [what, step, frame] : steps) {
        SCOPED_TRACE(what);
        step();
        EXPECT_EQ(doc.animation.state().frame, frame);
        EXPECT_EQ(doc.skeleton.state().bones[0].x, 100) << "the bone shows the setup pose";
    }
    // Entering animate mode adds the difference between the bone and its stored setup pose to the
    // keys. Had the last step posed the bone from the key at frame 4, that difference would be 5 -
    // 100 = -95 and the key would end at -90.
    QTest::keyClick(window->windowHandle(), Qt::Key_E);
    ASSERT_EQ(doc.editor.state().mode, "animate");
    EXPECT_EQ(doc.skeleton.state().setupPose.at(arm).x, 100);
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(4).x, 5) << "keys not shifted";
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(12).x, 20);
}

// Each button depends on a different store: Mirror H on the selection, Undo and Redo on the
// history, Onion on the mode. The checks follow the changes without waiting, so the toolbar has to
// update while the store changes.
TEST_F(MainWindowTest, ToolbarEnabledStatesFollowTheStores) {
    open();
    Toolbar* bar = window->toolbar();
    EXPECT_FALSE(bar->button("Mirror H")->isEnabled());
    EXPECT_FALSE(bar->button("Undo")->isEnabled());
    EXPECT_FALSE(bar->button("Onion")->isEnabled());
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    doc.editor.selectBone(id);
    EXPECT_TRUE(bar->button("Mirror H")->isEnabled());
    QTest::mouseClick(bar->button("Mirror H"), Qt::LeftButton);
    // Mirroring negates the bone's horizontal scale, 1 to -1. The undo below has to bring back 1
    // and enable Redo.
    EXPECT_EQ(doc.skeleton.state().bones[0].scaleX, -1);
    EXPECT_TRUE(bar->button("Undo")->isEnabled());
    QTest::mouseClick(bar->button("Undo"), Qt::LeftButton);
    EXPECT_EQ(doc.skeleton.state().bones[0].scaleX, 1);
    EXPECT_TRUE(bar->button("Redo")->isEnabled());
    QTest::mouseClick(bar->button("ANIMATE"), Qt::LeftButton);
    EXPECT_EQ(doc.editor.state().mode, "animate");
    EXPECT_TRUE(bar->button("Onion")->isEnabled());
    QTest::mouseClick(bar->button("Rotate"), Qt::LeftButton);
    EXPECT_EQ(doc.editor.state().tool, "rotate");
    // The picked tool is marked by the dynamic property "current" on its button.
    EXPECT_TRUE(bar->button("Rotate")->property("current").toBool());
}

// Plain keys, Shift keys and Ctrl keys are separate rules: B picks the bone tool, while Ctrl+B
// toggles the bone indicators. The tool stays "scale" after Ctrl+B, which shows that the plain B
// rule did not match as well.
TEST_F(MainWindowTest, KeysReachTheEditorUnlessATextFieldHasFocus) {
    open();
    QTest::keyClick(window.get(), Qt::Key_B);
    EXPECT_EQ(doc.editor.state().tool, "bone");
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ShiftModifier);
    EXPECT_EQ(doc.editor.state().tool, "scale");
    QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);  // bone indicators, not the bone tool
    EXPECT_FALSE(doc.editor.state().showBoneIndicators);
    EXPECT_EQ(doc.editor.state().tool, "scale");

    // The field belongs to the central widget, which deletes it with the window.
    auto* field = new QLineEdit(window->centralWidget());
    field->show();
    field->setFocus();
    // Q alone would pick the pose tool. With a text field focused the letter has to land in the
    // field and the tool has to stay "scale".
    QTest::keyClick(field, Qt::Key_Q);
    EXPECT_EQ(field->text(), "q");
    EXPECT_EQ(doc.editor.state().tool, "scale");
}

TEST_F(MainWindowTest, LaunchFileOpensAndKeepsTheBrowserClosed) {
    const std::string path = writeProject("launch.qvp");
    // The path has to be in the host state before startLaunchHandling() runs, as it would be when
    // the program is started with a file.
    host.launchProjectPath.update([&](auto& v) { v = path; });
    open();
    window->startLaunchHandling();
    // Checked without a wait: the launch file is opened inside startLaunchHandling() itself.
    EXPECT_EQ(doc.editor.state().currentProjectPath, path);
    EXPECT_EQ(window->windowTitle(), "launch.qvp[*] - Quorvant");
    // The browser would open after 700 ms, so 800 ms is long enough to see that it stays closed.
    QTest::qWait(800);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
}

TEST_F(MainWindowTest, WithoutALaunchFileTheBrowserOpensAfter700Ms) {
    open();
    window->startLaunchHandling();
    // At 300 ms the delay is still running, so a browser already open here would mean it came too
    // early. The polling below then allows up to 2 s more.
    QTest::qWait(300);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc.editor.state().showProjectBrowser; }, 2000));
}

TEST_F(MainWindowTest, AProjectOpenedWithin700MsKeepsTheBrowserClosed) {
    open();
    window->startLaunchHandling();
    // Setting the path is enough to count as an open project; no file has to be read. The 900 ms
    // wait runs past the delay of 700 ms.
    doc.editor.setCurrentProjectPath("/opened/by/user.qvp");
    QTest::qWait(900);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
}

TEST_F(MainWindowTest, ALaunchEventReplacesTheOpenProjectAndAFailedOneChangesNothing) {
    open();
    window->startLaunchHandling();
    const std::string path = writeProject("event.qvp");
    ASSERT_TRUE(host::updateLaunchProjectPath(host, events, path));
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc.editor.state().currentProjectPath == path; }, 2000));
    // The hand-over succeeds for a missing file too, because it only passes the path on. The
    // failure comes later, when the window tries to open it, and the first project has to stay
    // open then.
    ASSERT_TRUE(host::updateLaunchProjectPath(host, events, dir.filePath("missing.qvp").toStdString()));
    QTest::qWait(50);
    EXPECT_EQ(doc.editor.state().currentProjectPath, path);
    QTest::qWait(800);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser) << "a launch open was attempted";
}

TEST_F(MainWindowTest, MenuItemsRunTheirActions) {
    open();
    // ASSERT_NE leaves only this lambda, not the whole test. A missing action is reported by its
    // id and the test goes on with the next one.
    auto trigger = [&](const char* id) {
        auto* action = window->findChild<QAction*>(id);
        ASSERT_NE(action, nullptr) << id;
        action->trigger();
    };
    trigger("view-show-bones");
    EXPECT_FALSE(doc.editor.state().showBoneIndicators);
    trigger("view-show-bones");
    EXPECT_TRUE(doc.editor.state().showBoneIndicators);
    trigger("help-user-guide");
    EXPECT_TRUE(doc.editor.state().showHelpDialog);
    trigger("file-open-project-browser");
    EXPECT_TRUE(doc.editor.state().showProjectBrowser);
    Bone b;
    doc.skeleton.addBone(b);
    // Puts a step into the undo history, so that the check for an empty history after New Project
    // proves it was cleared.
    doc.history.captureSnapshot();
    // The added bone is not saved, so New Project asks first. DontSave lets it go on and drop the
    // bone.
    dialogs.saveChoices.push_back(SaveChoice::DontSave);
    trigger("file-new-project");
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save-changes:Untitled"}));
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_EQ(window->findChild<QAction*>("file-save-as")->shortcut(), QKeySequence("Ctrl+Shift+S"));
}

// Each failure has to give a fixed message as the alert and the cause, with the path or file name,
// as its detail. The ways in are the open command, a file handed over, and a save.
TEST_F(MainWindowTest, FailedFileActionsShowTheirAlertWithTheError) {
    open();
    const std::string missing = dir.filePath("nope.qvp").toStdString();
    dialogs.answers.push_back(missing);
    window->openProject();
    EXPECT_EQ(dialogs.alerts, (std::vector<std::string>{"Failed to load project. Check console for details."}));
    EXPECT_EQ(dialogs.alertDetails.back(), "Failed to read project file '" + missing + "': No such file or directory");
    // A file that is no project says what it is.
    const QString song = dir.filePath("song.qvp");
    QFile wav(song);
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    // The length is given because the header contains zero bytes. Without it the text would end at
    // the first one, after 5 of the 16 bytes.
    wav.write(QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    wav.close();
    dialogs.answers.push_back(song.toStdString());
    window->openProject();
    EXPECT_EQ(dialogs.alertDetails.back(),
              "\"song.qvp\" is not a Quorvant project: its first bytes are those of a WAV sound file");
    // Cleared so that the wait for one alert below counts only the failure of the handed-over
    // file.
    dialogs.alerts.clear();

    // A file handed over at launch or by a later start fails the same way, in the window.
    window->startLaunchHandling();
    ASSERT_TRUE(host::updateLaunchProjectPath(host, events, missing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 1; }, 2000));
    EXPECT_EQ(dialogs.alerts.back(), "Failed to load project. Check console for details.");
    EXPECT_EQ(dialogs.alertDetails.back(), "Failed to read project file '" + missing + "': No such file or directory");

    // A save that fails on a full disk says so.
    Bone b;
    doc.skeleton.addBone(b);
    // The failure is armed after the earlier files were written, so it hits only the save. The
    // document has no path, so that save takes its target from the answer queued next.
    host::testing::failWritesAfter(10);
    dialogs.answers.push_back(dir.filePath("full.qvp").toStdString());
    EXPECT_FALSE(window->saveProject(false));
    // The switch is not part of the fixture, so it has to be put back here; otherwise later writes
    // in this test run would fail too.
    host::testing::failWritesAfter(-1);
    EXPECT_EQ(dialogs.alerts.back(), "Failed to save project. Check console for details.");
    EXPECT_EQ(dialogs.alertDetails.back(),
              "Failed to write project file '" + dir.filePath("full.qvp").toStdString() + "': No space left on device");
}

// Every way the open document is dropped asks first when it has changes that are not saved.
TEST_F(MainWindowTest, WorkNotSavedIsOfferedBeforeItIsDropped) {
    open();
    // One way to lose the open document: how to start it, how to tell that the document went, and
    // which file the open picker gives if the action shows one.
    struct Case {
        const char* how;
        std::function<void()> run;
        std::function<bool()> dropped;  // the document (or the window) went
        std::string pick;               // the file the open picker then gives
    };
    // The file is written once, up front. It holds one bone like the unsaved document does, so the
    // Open case is recognised by the project path and not by the number of bones.
    const std::string other = writeProject("other.qvp");
    const std::vector<Case> cases{
        {"New Project",
         [&] { window->findChild<QAction*>("file-new-project")->trigger(); },
         [&] { return doc.skeleton.state().bones.empty(); },
         {}},
        {"Reload",
         [&] { window->findChild<QAction*>("view-reload")->trigger(); },
         [&] { return doc.skeleton.state().bones.empty(); },
         {}},
        {"Ctrl+N",
         [&] { QTest::keyClick(window->windowHandle(), Qt::Key_N, Qt::ControlModifier); },
         [&] { return doc.skeleton.state().bones.empty(); },
         {}},
        {"Open", [&] { window->findChild<QAction*>("file-open")->trigger(); },
         [&] { return doc.editor.state().currentProjectPath == other; }, other},
        {"closing the window", [&] { window->close(); }, [&] { return !window->isVisible(); }, {}},
    };
    // Brings every round to the same start: a visible, active window with an untitled document,
    // and no questions or answers left over. The window has to be shown again because the case
    // before may have closed it, and made active so that it receives the shortcuts.
    auto fresh = [&](bool withChanges) {
        window->show();
        QApplication::setActiveWindow(window.get());
        window->flows().newProject();
        // Cleared after the new project, so that questions asked while resetting are not counted
        // against the action under test.
        dialogs.asked.clear();
        dialogs.answers.clear();
        Bone b;
        b.name = "unsaved";
        if (withChanges) doc.skeleton.addBone(b);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Runs the action with its picker answers queued in the order they are used: the save
        // target first, since saving comes before opening, then the file to open. Leftovers are
        // cleared so that they cannot answer a dialog of the next round.
        auto act = [&](std::optional<std::string> saveTarget) {
            if (saveTarget) dialogs.answers.push_back(*saveTarget);
            if (!c.pick.empty()) dialogs.answers.push_back(c.pick);
            c.run();
            dialogs.answers.clear();
        };
        // First round: the user cancels at the question, so the document and the window have to
        // stay as they are.
        fresh(true);
        dialogs.saveChoices = {SaveChoice::Cancel};
        act(std::nullopt);
        EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save-changes:Untitled"}));
        EXPECT_FALSE(c.dropped()) << "Cancel keeps the work";
        EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);

        // Save, but the save dialog is cancelled: nothing was saved, so nothing is dropped.
        dialogs.saveChoices = {SaveChoice::Save};
        // Runs the action directly instead of through act(). For the Open case act() would queue
        // other.qvp, and the save dialog would take it as its target. With no answer queued the
        // save dialog counts as cancelled.
        dialogs.answers.clear();
        c.run();
        EXPECT_FALSE(c.dropped());

        // A file name of its own for each case, "New Project" giving saved-New-Project.qvp, so a
        // file left by an earlier case cannot satisfy the check that it exists.
        const std::string target = dir.filePath(QString("saved-%1.qvp").arg(c.how).replace(' ', '-')).toStdString();
        dialogs.saveChoices = {SaveChoice::Save};
        act(target);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(target))) << "saved first";
        EXPECT_TRUE(c.dropped());

        fresh(true);
        dialogs.saveChoices = {SaveChoice::DontSave};
        act(std::nullopt);
        EXPECT_TRUE(c.dropped());

        // Last round: no unsaved changes and no save answer scripted. The action has to go through
        // at once.
        fresh(false);
        act(std::nullopt);
        // rfind with position 0 tests for a prefix. The Open case still asks which file to open,
        // so the list may hold other questions, just none about saving.
        for (const std::string& question : dialogs.asked) EXPECT_NE(question.rfind("save-changes:", 0), 0u) << "nothing to lose";
        EXPECT_TRUE(c.dropped());
    }
}

TEST_F(MainWindowTest, ALaunchFileReplacesTheDocumentWithoutAQuestion) {
    open();
    window->startLaunchHandling();
    Bone b;
    // Two bones against the one in the file: a count of 1 afterwards shows the document was
    // replaced, neither kept nor merged.
    doc.skeleton.addBone(b);
    doc.skeleton.addBone(b);
    const std::string path = writeProject("handed.qvp");
    // Minimized before the hand-over, so that the last check shows the window being restored by
    // it.
    window->showMinimized();
    ASSERT_TRUE(host::updateLaunchProjectPath(host, events, path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.editor.state().currentProjectPath == path; }, 2000));
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_FALSE(window->isMinimized()) << "a file handed over brings the window back";
}

// Every visible control of `area` that shows a text has the width its text needs, and no two visible
// controls overlap.
void expectWholeAndApart(QWidget* area, const char* where) {
    // Collects the controls that pass the filter while checking each one's own place and width,
    // then compares them pairwise. Failures are reported with EXPECT, so one run lists every clash
    // in the area.
    std::vector<QWidget*> shown;
    for (QWidget* w : area->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if the area did, so hidden alternatives
        // in the layout are skipped. Plain containers are left out because they are meant to lie
        // under their children.
        if (!w->isVisibleTo(area) || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                                       qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSlider*>(w)))
            continue;
        shown.push_back(w);
        // Controls can sit in nested containers, so positions are mapped into the area's
        // coordinates before they are compared.
        const QRect inArea(w->mapTo(area, QPoint(0, 0)), w->size());
        EXPECT_TRUE(area->rect().contains(inArea)) << where << ": " << w->objectName().toStdString() << " is cut by the edge";
        const auto* label = qobject_cast<QLabel*>(w);
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const QString text = label ? label->text() : button ? button->text() : QString();
        // An Ignored horizontal policy tells the layout to disregard the size hint. Such a control
        // gives up its width on purpose, so a text wider than the control is no failure there.
        // Labels that wrap are excused for the same reason.
        const bool elides = w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
        if (!text.isEmpty() && !elides && !(label && label->wordWrap())) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << where << ": \"" << text.toStdString() << "\" is cut";
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            // A control inside another one, such as the edit field of a combo box, overlaps it by
            // design.
            if (shown[i]->isAncestorOf(shown[j]) || shown[j]->isAncestorOf(shown[i])) continue;
            const QRect a(shown[i]->mapTo(area, QPoint(0, 0)), shown[i]->size());
            const QRect b(shown[j]->mapTo(area, QPoint(0, 0)), shown[j]->size());
            // Controls that merely touch do not intersect: one that covers x 0 to 9 and one that
            // starts at x 10 share no pixel.
            EXPECT_FALSE(a.intersects(b)) << where << ": " << shown[i]->objectName().toStdString() << " \""
                                          << (qobject_cast<QAbstractButton*>(shown[i])
                                                  ? qobject_cast<QAbstractButton*>(shown[i])->text().toStdString()
                                                  : "")
                                          << "\" overlaps " << shown[j]->objectName().toStdString();
        }
    }
}

// The window at the sizes people use, down to its minimum: nothing overlaps or is cut, the bone fields
// stay in reach, and the sizes the user gives the splitters and the MCP panel come back next time.
TEST_F(MainWindowTest, TheWindowWorksAtLaptopSizesAndKeepsItsLayout) {
    open();
    EXPECT_LE(window->minimumWidth(), 1280);
    EXPECT_LE(window->minimumHeight(), 680) << "room for a title bar on a 720 px screen";
    Bone b;
    b.name = "upper_arm_left";
    doc.editor.selectBone(doc.skeleton.addBone(b).id);
    // The minimum size comes last on purpose, because the check on the compact toolbar after the
    // loop relies on the window still having it.
    for (const QSize size : {QSize(1280, 680), QSize(1366, 728), QSize(1920, 1040), window->minimumSize()}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->resize(size);
        QTest::qWait(50);
        // Qt does not let a window go below its minimum size, so a size that was not reached would
        // make the checks below measure a different window.
        ASSERT_EQ(window->size(), size);
        expectWholeAndApart(window->toolbar(), "toolbar");
        expectWholeAndApart(window->timeline()->findChild<QWidget*>("timelineControls"), "timeline bar");
        // Heights of 680 px and more must leave the properties 150 px; below that, at a smaller
        // minimum height, 100 px are enough.
        EXPECT_GE(window->properties()->height(), size.height() >= 680 ? 150 : 100) << "the properties keep room";
        EXPECT_GE(window->timeline()->surface()->height(), 56) << "the ruler and a row";
    }
    EXPECT_GE(window->toolbar()->compact(), 1) << "the minimum width shows the actions by their icons";

    // A splitter dragged and the MCP panel folded come back in the next window.
    window->resize(1600, 1000);
    QTest::qWait(50);
    auto* work = window->findChild<QSplitter*>("workSplitter");
    ASSERT_NE(work, nullptr);
    // Handle 1 is the one between the first two parts of the splitter. Qt keeps handle 0 hidden.
    QSplitterHandle* handle = work->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(handle, grip + QPoint(60, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip + QPoint(60, 0));
    const int leftWidth = work->sizes()[0];
    // The left column starts at 250 px and is dragged 60 px to the right, so about 310 px, with 2
    // px allowed for rounding.
    EXPECT_NEAR(leftWidth, 310, 2);
    // Holds the state expected after the click, the opposite of the present one, so the test works
    // whether the panel starts folded or open.
    const bool folded = !window->mcpPanel()->collapsed();
    QTest::mouseClick(window->mcpPanel()->collapseButton(), Qt::LeftButton);
    EXPECT_EQ(window->mcpPanel()->collapsed(), folded);
    // The window is destroyed before the next one is opened. The new window can match the width
    // and the folded panel only through what was stored outside the old one.
    window.reset();
    open();
    EXPECT_EQ(window->findChild<QSplitter*>("workSplitter")->sizes()[0], leftWidth);
    EXPECT_EQ(window->mcpPanel()->collapsed(), folded);
}

// A rule that does not suppress the key's own action lets the menu accelerator run as well.
TEST_F(MainWindowTest, CtrlQPicksThePoseToolAndQuits) {
    open();
    doc.editor.setTool("bone");
    Bone b;
    // An unsaved bone makes quitting ask first, which gives the test a way to see that the menu's
    // Quit ran beside the tool rule.
    doc.skeleton.addBone(b);
    dialogs.saveChoices = {SaveChoice::Cancel};
    QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(doc.editor.state().tool, "pose");
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save-changes:Untitled"}));
    EXPECT_TRUE(window->isVisible());

    // Set back to "bone", so that the "pose" left from the first press cannot satisfy the second
    // check.
    doc.editor.setTool("bone");
    dialogs.saveChoices = {SaveChoice::DontSave};
    QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(doc.editor.state().tool, "pose");
    EXPECT_FALSE(window->isVisible()) << "quit";

    // Rules that suppress the default keep the menu out: Ctrl+Shift+O opens a project, not the browser.
    window->show();
    dialogs.asked.clear();
    // Drops the unsaved bone, so that the key below leads straight to the open picker. The count
    // of one question depends on this; with a changed document a save question would come first.
    window->flows().newProject();
    QTest::keyClick(window->windowHandle(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].starts_with("open:/"));
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
}

// A rule and a menu accelerator on one key each run once, wherever the focus is.
TEST_F(MainWindowTest, AKeyRunsItsRuleOnceBesideItsMenuAccelerator) {
    open();
    int triggered = 0;
    // Adds a menu item with the same key as the onion skin rule, which leaves both handlers
    // waiting for one key press.
    QAction* extra = window->menuBar()->actions().front()->menu()->addAction("Extra");
    extra->setShortcut(QKeySequence("O"));
    QObject::connect(extra, &QAction::triggered, [&] { ++triggered; });
    // Onion skin belongs to animate mode, so the mode is set before the key is sent.
    doc.editor.setMode("animate");
    window->timeline()->surface()->setFocusPolicy(Qt::ClickFocus);
    window->timeline()->surface()->setFocus();  // deep in the window: the key passes several parents
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->timeline()->surface()->hasFocus(); }, 1000));
    QTest::keyClick(window->windowHandle(), Qt::Key_O);
    // The rule is a toggle, so running it twice would leave onion skin off again. The counter
    // catches the same mistake on the menu side.
    EXPECT_TRUE(doc.editor.state().onionSkinEnabled) << "toggled once, not back again";
    EXPECT_EQ(triggered, 1);
}

TEST_F(MainWindowTest, EditUndoAndRedoAreTheDocuments) {
    open();
    auto* undo = window->findChild<QAction*>("edit-undo");
    auto* redo = window->findChild<QAction*>("edit-redo");
    ASSERT_TRUE(undo && redo);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    // captureSnapshot() stores the state before an edit, so it has to come first. Undo then
    // returns to the document without the bone.
    doc.history.captureSnapshot();
    Bone b;
    doc.skeleton.addBone(b);
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());
    redo->trigger();
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    // Ctrl+Z is one undo, not one from the key and one from the menu.
    doc.history.captureSnapshot();
    doc.skeleton.addBone(b);
    doc.history.captureSnapshot();
    doc.skeleton.addBone(b);
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    // One bone was there after the redo and two were added, each after its own snapshot, making
    // three. One undo leaves 2; a second one from the menu would leave 1.
    EXPECT_EQ(doc.skeleton.state().bones.size(), 2u);
}

// What agents did is one step that the person takes back from the Edit menu, which names it.
TEST_F(MainWindowTest, AgentsEditsAreUndoneFromTheEditMenuByName) {
    open();
    auto* undo = window->findChild<QAction*>("edit-undo");
    auto* redo = window->findChild<QAction*>("edit-redo");
    ASSERT_TRUE(undo && redo);
    // Commands run against the same document as the window, without the environment's hooks, as
    // only the history matters here.
    mcp::Executor agents(doc, mcp::ExecutorEnvironment{});
    agents.execute(Json{{"commandType", "add_bone"}, {"name", "arm"}});
    agents.execute(Json{{"commandType", "add_slot"}, {"boneName", "arm"}});
    // The two commands share one undo step, so a single Ctrl+Z below has to remove both the bone
    // and the slot. The label moves to Redo with the step.
    EXPECT_EQ(undo->text(), "Undo Agent Edits");
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_TRUE(doc.slots.state().slots.empty()) << "the agent's slot goes too";
    EXPECT_EQ(undo->text(), "Undo");
    EXPECT_EQ(redo->text(), "Redo Agent Edits");
    redo->trigger();
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_EQ(doc.slots.state().slots.size(), 1u);
    // A person's own step is plain.
    doc.history.captureSnapshot();
    EXPECT_EQ(undo->text(), "Undo");
}

// Agents' commands come faster than anyone can watch: while they run, the panels and the timeline
// show the outcome a few times a second instead of rebuilding for every command; a person's own
// changes still show at once.
TEST_F(MainWindowTest, PanelsFollowAgentsCommandsAFewTimesASecondAndAPersonAtOnce) {
    open();
    for (const char* name : {"hip", "knee", "toe"}) {
        Bone b;
        b.name = name;
        doc.skeleton.addBone(b);
    }
    // Looks a bone up by name and gives a default id if there is none.
    const auto idOf = [&](const char* name) {
        for (const Bone& b : doc.skeleton.state().bones)
            if (b.name == name) return b.id;
        return BoneId{};
    };
    // Reads what the panel shows, not what the store holds. With no bone selected there is no name
    // field, and the text is "(none)".
    const auto nameShown = [&] {
        EditField* field = window->properties()->boneField("Name");
        return field ? field->text().toStdString() : std::string("(none)");
    };
    doc.editor.selectBone(idOf("hip"));
    EXPECT_EQ(nameShown(), "hip") << "a person's selection shows at once";
    EXPECT_EQ(window->timeline()->control("key")->isEnabled(), true);

    // Wired as the editor wires its agents.
    mcp::ExecutorEnvironment environment;
    // Called with true before a command and false after it. This bracket lets the window tell an
    // agent's changes from a person's and hold back its refresh.
    environment.commandRunning = [this](bool running) {
        if (running) window->agentPacing().commandStarted();
        else window->agentPacing().commandEnded();
    };
    mcp::Executor agents(doc, std::move(environment));
    agents.execute(Json{{"commandType", "select_bone"}, {"boneName", "knee"}});
    agents.execute(Json{{"commandType", "select_bone"}, {"boneName", "toe"}});
    // Clearing the selection in between would make a panel that followed every command lose its
    // field and build it again. The last command decides what has to show in the end.
    agents.execute(Json{{"commandType", "clear_selection"}});
    agents.execute(Json{{"commandType", "select_bone"}, {"boneName", "toe"}});
    EXPECT_EQ(doc.editor.state().selectedBoneId, idOf("toe"));
    EXPECT_FALSE(window->agentPacing().commandRunning());
    // The store already has "toe" and no command is running, yet the panel still shows the old
    // name. The delayed refresh brings it up to date, which the next line waits for.
    EXPECT_EQ(nameShown(), "hip") << "not rebuilt for each command";
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(nameShown()), QString("toe"), 2000);

    // A person's change after the agents' shows at once again.
    doc.editor.selectBone(std::nullopt);
    EXPECT_EQ(nameShown(), "(none)");
    EXPECT_FALSE(window->timeline()->control("key")->isEnabled());
}

// Choosing the mode that is already on must not run the switch again. The switch carries setup
// edits into the keys, or restores the setup pose on the way back, and either would damage work in
// progress.
TEST_F(MainWindowTest, AModeSwitchInItsOwnModeDoesNothing) {
    open();
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    LocalPose pose;
    pose.x = 5;
    doc.animation.insertKeyframe(id, pose);
    QTest::mouseClick(window->toolbar()->button("ANIMATE"), Qt::LeftButton);
    ASSERT_EQ(doc.editor.state().mode, "animate");
    // If the switch to animate mode ran again, this value would be taken for a setup edit: the key
    // would move away from 5 and the stored setup pose would change.
    doc.skeleton.updateBone(id, BonePatch{.x = 40});  // the pose shown while animating
    const SkeletonState before = doc.skeleton.state();
    // Each lambda has a type of its own, so both are wrapped in std::function to share one list.
    // They cover the button and the E key.
    for (auto again : {std::function<void()>([&] { QTest::mouseClick(window->toolbar()->button("ANIMATE"), Qt::LeftButton); }),
                       std::function<void()>([&] { QTest::keyClick(window->windowHandle(), Qt::Key_E); })}) {
        again();
        EXPECT_EQ(doc.animation.state().keysOf(id)->at(0).x, 5) << "keys not shifted";
        EXPECT_EQ(doc.skeleton.state().setupPose.at(id).x, before.setupPose.at(id).x) << "setup pose kept";
        EXPECT_EQ(doc.skeleton.state().bones[0].x, 40);
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_W);
    EXPECT_EQ(doc.editor.state().mode, "setup");
    doc.skeleton.updateBone(id, BonePatch{.x = 70});  // a setup edit not yet stored
    // Going to setup mode restores the stored pose. Running that again here would throw away the
    // 70.
    QTest::keyClick(window->windowHandle(), Qt::Key_W);
    EXPECT_EQ(doc.skeleton.state().bones[0].x, 70) << "W in setup mode drops nothing";
}

TEST_F(MainWindowTest, ToolHintsNameTheKeysThatPickTheTools) {
    open();
    for (const auto& [label, key, tool] :
         {std::tuple{"Pose", Qt::Key_Q, "pose"}, std::tuple{"Bone", Qt::Key_B, "bone"}, std::tuple{"Move", Qt::Key_M, "move"},
          std::tuple{"Rotate", Qt::Key_R, "rotate"}, std::tuple{"Scale", Qt::Key_S, "scale"}}) {
        QPushButton* button = window->toolbar()->button(label);
        // The letter is made from the same key that is pressed below, so for Pose the hint must
        // read "Pose (Q)" and Q must pick the tool. A hint and a key that drift apart fail the
        // test.
        const QString letter = QKeySequence(key).toString();
        EXPECT_EQ(button->toolTip(), QString("%1 (%2)").arg(label, letter));
        QTest::keyClick(window->windowHandle(), key);
        EXPECT_EQ(doc.editor.state().tool, tool);
    }
}

TEST_F(MainWindowTest, TheCurrentToolKeepsItsAccentUnderThePointerAndDisabledIconsFade) {
    // The editor's look, as the program puts it on; taken off again for the tests that follow.
    struct Themed {
        // The three members read the application's present look before the constructor body
        // applies the theme. They have to be initialised there, or the theme itself would be
        // saved.
        QString sheet = qApp->styleSheet();
        QPalette palette = QApplication::palette();
        QString style = QApplication::style()->name();
        Themed() { theme::apply(*qApp); }
        // Runs when the test body ends, also after a failed ASSERT, so the application-wide style
        // does not reach later tests.
        ~Themed() {
            qApp->setStyleSheet(sheet);
            QApplication::setPalette(palette);
            QApplication::setStyle(style);
        }
    } themed;
    open();
    QPushButton* move = window->toolbar()->button("Move");
    // The click makes Move the current tool and the pointer then rests on it, so two looks
    // compete: the accent of the current tool and the highlight under the pointer.
    QTest::mouseClick(move, Qt::LeftButton);
    QTest::mouseMove(move, QPoint(move->width() / 2, move->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return move->underMouse(); }, 1000));
    const QImage hovered = move->grab().toImage();
    // The sample is taken 4 px from the left edge at half height, on the button's background
    // beside its content.
    EXPECT_EQ(hovered.pixelColor(4, move->height() / 2), QColor("#7c3aed")) << test::describe(hovered, 4, move->height() / 2);

    auto* key = static_cast<QPushButton*>(window->timeline()->control("key"));
    // No bone is selected, so the key button is disabled.
    ASSERT_FALSE(key->isEnabled());
    // Gives the highest opacity in the image. An icon is mostly transparent, so an average would
    // say more about its shape than about how strongly it is drawn.
    auto strongest = [](const QImage& image) {
        int alpha = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) alpha = std::max(alpha, qAlpha(image.pixel(x, y)));
        return alpha;
    };
    const int normal = strongest(key->icon().pixmap(QSize(12, 12), QIcon::Normal).toImage());
    const int disabled = strongest(key->icon().pixmap(QSize(12, 12), QIcon::Disabled).toImage());
    EXPECT_GT(normal, 150);
    // With a normal strength of 200, for example, the disabled icon has to stay below 100.
    EXPECT_LT(disabled, normal / 2) << "a disabled control's icon fades with its text";
}

// The clip selector and its buttons in the timeline bar, Page Down / Page Up, the Edit menu's undo and
// the mode switch, as the window wires them.
TEST_F(MainWindowTest, ClipsAreMadeSwitchedRenamedAndDeletedFromTheTimelineBarAndUndoneFromTheMenu) {
    Bone b;
    b.name = "arm";
    const BoneId arm = doc.skeleton.addBone(b).id;
    doc.skeleton.saveSetupPose();
    doc.editor.setMode("animate");
    doc.animation.setFrame(6);
    LocalPose key;
    key.rotation = 30;
    doc.animation.insertKeyframe(arm, key);
    open();
    TimelinePanel* timeline = window->timeline();
    auto* selector = qobject_cast<QComboBox*>(timeline->control("clips"));
    ASSERT_TRUE(selector);
    // Clicks a control of the timeline bar by name and then processes pending events, so that the
    // selector is up to date before it is read.
    const auto click = [&](const char* name) {
        auto* button = qobject_cast<QPushButton*>(timeline->control(name));
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    };
    // Returns the selector's entries and the current one together, so one comparison checks both
    // the order of the clips and which is shown.
    const auto shown = [&] {
        QStringList items;
        for (int i = 0; i < selector->count(); ++i) items << selector->itemText(i);
        return std::pair{items, selector->currentText()};
    };
    QAction* undo = window->findChild<QAction*>("edit-undo");
    ASSERT_TRUE(undo);
    EXPECT_FALSE(timeline->control("deleteClip")->isEnabled()) << "the only clip cannot go";

    // Selects the key at the current frame, 6, so that there is a selection for the duplication to
    // drop.
    timeline->controller().selectFrameKeys();
    ASSERT_EQ(timeline->controller().selectedKeys().size(), 1u);
    click("duplicateClip");
    EXPECT_EQ(shown(), (std::pair{QStringList{"animation", "animation copy"}, QString("animation copy")}));
    EXPECT_TRUE(timeline->controller().selectedKeys().empty()) << "keys selected in one clip are not the copy's";
    EXPECT_EQ(doc.animation.getKeyframesForBone(arm), std::vector<int>{6});
    // The copy is edited: a new key at frame 12 shows in it only.
    doc.history.captureSnapshot();
    // The snapshot before this edit makes the new key an undo step of its own. The undo sequence
    // at the end counts on it.
    doc.animation.setFrame(12);
    key.rotation = 90;
    doc.animation.insertKeyframe(arm, key);
    click("newClip");
    // The copy has keys at 6 and 12, while the new clip starts empty and becomes the one shown.
    EXPECT_EQ(shown(), (std::pair{QStringList{"animation", "animation copy", "clip 3"}, QString("clip 3")}));
    EXPECT_TRUE(doc.animation.state().keyframes.empty());

    // The selector and the keys switch clips; the pose on screen follows the clip shown.
    selector->activated(0);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice. The test
    // therefore sends the signal by hand and moves the index to match.
    selector->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_EQ(doc.animation.state().activeClipName(), "animation");
    EXPECT_EQ(doc.animation.state().frame, 12);
    // Frame 12 is past the only key of this clip, at frame 6, so its rotation of 30 is held. The
    // copy has a key of 90 right at frame 12, which Page Down shows next.
    EXPECT_EQ(doc.skeleton.state().bones[0].rotation, 30);
    QTest::keyClick(window->windowHandle(), Qt::Key_PageDown);
    EXPECT_EQ(shown().second, "animation copy");
    EXPECT_EQ(doc.skeleton.state().bones[0].rotation, 90);
    QTest::keyClick(window->windowHandle(), Qt::Key_PageUp);
    // From the second of three clips the first press reaches the first clip and the second press
    // wraps round to the last.
    QTest::keyClick(window->windowHandle(), Qt::Key_PageUp);
    EXPECT_EQ(shown().second, "clip 3") << "going round";

    // Rename in place: a field takes the selector's place; a taken name is refused with an alert.
    click("renameClip");
    auto* field = qobject_cast<QLineEdit*>(timeline->control("clipName"));
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_FALSE(selector->isVisible());
    EXPECT_EQ(field->text(), "clip 3");
    // Selects the old name so that the typed text replaces it instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, "animation");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alertDetails.back(), "There is already a clip named \"animation\"");
    EXPECT_TRUE(selector->isVisible());
    click("renameClip");
    field->selectAll();
    // The blanks around the name are typed on purpose: the clip must come out as "jump".
    QTest::keyClicks(field, "  jump ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(shown(), (std::pair{QStringList{"animation", "animation copy", "jump"}, QString("jump")}));
    EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget())) << "the keys go to the editor again, not to a field";

    // The last clip is shown, so after its deletion the one before it takes its place.
    click("deleteClip");
    EXPECT_EQ(shown(), (std::pair{QStringList{"animation", "animation copy"}, QString("animation copy")}));

    // Edit ▸ Undo takes each back, one step at a time; showing another clip was none of them.
    // clang-format off
    const std::vector<std::pair<QStringList, QString>> expected = {
        {{"animation", "animation copy", "jump"}, "jump"},             // the deletion
        {{"animation", "animation copy", "clip 3"}, "clip 3"},         // the rename
        {{"animation", "animation copy"}, "animation copy"},           // New
    };
    // clang-format on
    for (const auto& step : expected) {
        // After each undo both the clips and the current one have to match the entry, so restoring
        // a clip also shows it again.
        undo->trigger();
        QApplication::processEvents();
        EXPECT_EQ(shown(), step);
    }
    // Taking back New leads to the copy with both of its keys, since the key at frame 12 is still
    // an undo step ahead.
    EXPECT_EQ(doc.animation.getKeyframesForBone(arm), (std::vector<int>{6, 12}));
    undo->trigger();  // the key in the copy
    undo->trigger();  // Duplicate
    QApplication::processEvents();
    EXPECT_EQ(shown(), (std::pair{QStringList{"animation"}, QString("animation")}));
}

// Showing another clip, with the selector or Page Down, is a view change: what was undone stays redoable.
TEST_F(MainWindowTest, ShowingAnotherClipKeepsTheRedoSteps) {
    Bone b;
    b.name = "arm";
    const BoneId arm = doc.skeleton.addBone(b).id;
    doc.skeleton.saveSetupPose();
    doc.animation.createClip("walk", false);
    // Creating "walk" made it the active clip, so the first clip is made active again. The key
    // below has to go there.
    doc.animation.setActiveClip(0);
    open();
    auto* selector = qobject_cast<QComboBox*>(window->timeline()->control("clips"));
    ASSERT_TRUE(selector);
    QAction* undo = window->findChild<QAction*>("edit-undo");
    QAction* redo = window->findChild<QAction*>("edit-redo");
    ASSERT_TRUE(undo && redo);

    // One edit is made and undone, which leaves exactly the kind of redo step that a new history
    // entry would wipe out.
    doc.history.captureSnapshot();
    doc.animation.insertKeyframe(arm, LocalPose{});
    undo->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(doc.animation.getKeyframesForBone(arm).empty());
    ASSERT_TRUE(redo->isEnabled());
    // Counted after the undo, so the comparison below shows whether switching clips added a step.
    const std::size_t steps = doc.history.state().past.size();

    selector->activated(1);
    QApplication::processEvents();
    ASSERT_EQ(doc.animation.state().activeClipName(), "walk");
    // There are two clips, so two presses go from "walk" to "animation" and round to "walk" again.
    QTest::keyClick(window->windowHandle(), Qt::Key_PageDown);
    QTest::keyClick(window->windowHandle(), Qt::Key_PageDown);
    ASSERT_EQ(doc.animation.state().activeClipName(), "walk");
    EXPECT_EQ(doc.history.state().past.size(), steps) << "showing a clip is no undo step";
    EXPECT_TRUE(redo->isEnabled());
    redo->trigger();
    QApplication::processEvents();
    EXPECT_EQ(doc.animation.state().activeClipName(), "animation") << "the redo shows the clip the key was written in";
    // The default pose was keyed at frame 0, the frame the document started on, so the redo brings
    // back a key there.
    EXPECT_EQ(doc.animation.getKeyframesForBone(arm), std::vector<int>{0});
    EXPECT_EQ(selector->currentText(), "animation");
}

// Each clip stores its poses for the same skeleton, so a setup edit has to shift the clips that
// are not shown as well. Otherwise they would play from the old setup pose.
TEST_F(MainWindowTest, TheSwitchToAnimateModeShiftsTheKeysOfEveryClip) {
    Bone b;
    b.name = "arm";
    const BoneId arm = doc.skeleton.addBone(b).id;
    doc.skeleton.saveSetupPose();
    LocalPose key;
    key.x = 5;
    doc.animation.setFrame(0);
    doc.animation.insertKeyframe(arm, key);
    // The new clip becomes active at once, so the next key, x = 20 at frame 4, goes into "walk"
    // and the first one stays in the clip before it.
    doc.animation.createClip("walk", false);
    key.x = 20;
    doc.animation.setFrame(4);
    doc.animation.insertKeyframe(arm, key);
    open();
    // In setup mode the bone moves 100 to the right; entering animate mode (E) moves every clip's keys.
    doc.skeleton.updateBone(arm, BonePatch{.x = 100});
    QTest::keyClick(window->windowHandle(), Qt::Key_E);
    ASSERT_EQ(doc.editor.state().mode, "animate");
    // The active clip: 20 + 100 = 120.
    EXPECT_EQ(doc.animation.state().keysOf(arm)->at(4).x, 120);
    // The clip that is not shown is read by its index: 5 + 100 = 105.
    EXPECT_EQ(doc.animation.state().contentOf(0).keyframes.at(arm)->at(0).x, 105);
}

}  // namespace
}  // namespace quorvant
