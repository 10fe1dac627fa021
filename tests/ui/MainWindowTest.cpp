#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../project/TestDoubles.h"
#include "core/Document.h"
#include "host/ProjectFileCommands.h"
#include "host/Startup.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "ui/MainWindow.h"
#include "ui/Toolbar.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    test::MemoryStore store;
    RecentProjects recent{&store};
    host::HostState host;
    host::HostEvents events;
    std::unique_ptr<MainWindow> window;

    void open() {
        window = std::make_unique<MainWindow>(doc, dialogs, &recent, &host, &events);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    std::string writeProject(const char* name) {
        Document source;
        Bone b;
        b.name = "from_file";
        source.skeleton.addBone(b);
        auto package = writePackage(serialize(source));
        const std::string path = dir.filePath(name).toStdString();
        EXPECT_TRUE(host::writeProjectFile(path, package->bytes));
        return path;
    }
};

TEST(WindowTitle, FollowsTheProjectPath) {
    EXPECT_EQ(windowTitleFor(std::nullopt), "Quorvant");
    EXPECT_EQ(windowTitleFor("/work/walk.qvp"), "walk.qvp - Quorvant");
    EXPECT_EQ(windowTitleFor("/work/dir/"), "/work/dir/ - Quorvant");
}

TEST_F(MainWindowTest, RegionsTitleAndStatusBar) {
    open();
    EXPECT_EQ(window->windowTitle(), "Quorvant");
    EXPECT_TRUE(window->statusText().contains("Untitled"));
    EXPECT_TRUE(window->statusText().startsWith("Quorvant v0.1.4"));
    EXPECT_EQ(window->toolbar()->height(), 48);
    EXPECT_EQ(window->viewport()->width(), window->width() - 500);
    EXPECT_EQ(doc.camera.state().canvasWidth, window->viewport()->width());
    doc.editor.setCurrentProjectPath("/work/walk.qvp");
    EXPECT_EQ(window->windowTitle(), "walk.qvp - Quorvant");
    EXPECT_TRUE(window->statusText().contains("walk.qvp"));
}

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
    EXPECT_TRUE(bar->button("Rotate")->property("current").toBool());
}

TEST_F(MainWindowTest, KeysReachTheEditorUnlessATextFieldHasFocus) {
    open();
    QTest::keyClick(window.get(), Qt::Key_B);
    EXPECT_EQ(doc.editor.state().tool, "bone");
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ShiftModifier);
    EXPECT_EQ(doc.editor.state().tool, "scale");
    QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);  // bone indicators, not the bone tool
    EXPECT_FALSE(doc.editor.state().showBoneIndicators);
    EXPECT_EQ(doc.editor.state().tool, "scale");

    auto* field = new QLineEdit(window->centralWidget());
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Q);
    EXPECT_EQ(field->text(), "q");
    EXPECT_EQ(doc.editor.state().tool, "scale");
}

TEST_F(MainWindowTest, LaunchFileOpensAndKeepsTheBrowserClosed) {
    const std::string path = writeProject("launch.qvp");
    host.launchProjectPath.update([&](auto& v) { v = path; });
    open();
    window->startLaunchHandling();
    EXPECT_EQ(doc.editor.state().currentProjectPath, path);
    EXPECT_EQ(window->windowTitle(), "launch.qvp - Quorvant");
    QTest::qWait(800);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
}

TEST_F(MainWindowTest, WithoutALaunchFileTheBrowserOpensAfter700Ms) {
    open();
    window->startLaunchHandling();
    QTest::qWait(300);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc.editor.state().showProjectBrowser; }, 2000));
}

TEST_F(MainWindowTest, AProjectOpenedWithin700MsKeepsTheBrowserClosed) {
    open();
    window->startLaunchHandling();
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
    ASSERT_TRUE(host::updateLaunchProjectPath(host, events, dir.filePath("missing.qvp").toStdString()));
    QTest::qWait(50);
    EXPECT_EQ(doc.editor.state().currentProjectPath, path);
    QTest::qWait(800);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser) << "a launch open was attempted";
}

TEST_F(MainWindowTest, MenuItemsRunTheirActions) {
    open();
    auto trigger = [&](const char* id) {
        auto* action = window->findChild<QAction*>(id);
        ASSERT_NE(action, nullptr) << id;
        action->trigger();
    };
    trigger("view-toggle-bone-indicators");
    EXPECT_FALSE(doc.editor.state().showBoneIndicators);
    trigger("view-toggle-bone-indicators");
    EXPECT_TRUE(doc.editor.state().showBoneIndicators);
    trigger("help-user-guide");
    EXPECT_TRUE(doc.editor.state().showHelpDialog);
    trigger("file-open-project-browser");
    EXPECT_TRUE(doc.editor.state().showProjectBrowser);
    Bone b;
    doc.skeleton.addBone(b);
    doc.history.captureSnapshot();
    dialogs.saveChoices.push_back(SaveChoice::DontSave);
    trigger("file-new-project");
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save-changes:Untitled"}));
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_TRUE(doc.history.state().past.empty());
    EXPECT_EQ(window->findChild<QAction*>("file-save-as")->shortcut(), QKeySequence("Ctrl+Shift+S"));
}

TEST_F(MainWindowTest, FailedFileActionsAreReportedLikeTheToolbarDoes) {
    open();
    dialogs.answers.push_back(dir.filePath("nope.qvp").toStdString());
    window->openProject();
    EXPECT_EQ(dialogs.alerts, (std::vector<std::string>{"Failed to load project. Check console for details."}));
}

}  // namespace
}  // namespace quorvant
