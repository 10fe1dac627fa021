// The agent command executor's project commands: saving to a given path, opening, listing, and the
// saves that need a dialog (asked when one can be shown, refused headless).
#include "ExecutorTest.h"

#include <string>
#include <vector>

namespace quorvant::mcp {
namespace {

// ---------------------------------------------------------------------------------------------------
// Project commands

TEST_F(ExecutorTest, ProjectsAreSavedToAGivenPathOpenedAndListed) {
    const std::string walk = path("walk.qvp");
    EXPECT_EQ(ok(command("save_project", {{"path", walk}})), (Json{{"ok", true}, {"path", walk}}));
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(readAll(QString::fromStdString(walk)).left(2), "PK");
    EXPECT_EQ(ok(command("get_project_info")),
              (Json{{"ok", true}, {"currentProjectPath", walk}, {"suggestedProjectFileName", "walk.qvp"}}));
    Json listed = ok(command("list_recent_projects"))["recentProjects"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], walk);

    // Never a package under a ".json" name: it would not open again, and a legacy project there would
    // be lost.
    const QByteArray legacyText = R"({"bones":[{"id":0,"name":"old"}]})";
    const std::string legacy = writeFile("old.json", legacyText);
    const std::string upper = path("new.JSON");
    for (const std::string& target : {legacy, upper}) {
        for (const char* type : {"save_project", "save_project_as"}) {
            SCOPED_TRACE(std::string(type) + " " + target);
            EXPECT_EQ(failure(command(type, {{"path", target}})),
                      "Projects are saved as .qvp packages, not under a .json name: " + target);
        }
    }
    EXPECT_EQ(readAll(QString::fromStdString(legacy)), legacyText);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(upper)));
    EXPECT_EQ(doc.editor.state().currentProjectPath, walk);

    // save_project_as with a path: also no dialog.
    const std::string copy = path("copy.qvp");
    EXPECT_EQ(ok(command("save_project_as", {{"path", copy}, {"forceDialog", true}}))["path"], copy);
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(doc.editor.state().currentProjectPath, copy);

    // Opening puts the saved project back and closes the project browser.
    ok(command("delete_bone", {{"boneId", kRoot}}));
    doc.editor.setShowProjectBrowser(true);
    EXPECT_EQ(ok(command("open_project", {{"path", walk}})), (Json{{"ok", true}, {"path", walk}}));
    EXPECT_EQ(boneOrder(), (std::vector<BoneId>{kRoot, kArm, kHand, kTail}));
    EXPECT_EQ(doc.slots.state().attachments.size(), 1u);
    EXPECT_EQ(doc.editor.state().currentProjectPath, walk);
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    listed = ok(command("list_recent_projects"))["recentProjects"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["path"], walk);
    EXPECT_EQ(listed[1]["path"], copy);

    // A file that cannot be opened: an error, the document stays.
    const Json before = fingerprint();
    EXPECT_FALSE(failure(command("open_project", {{"path", path("nothing.qvp")}})).empty());
    EXPECT_FALSE(failure(command("open_project", {{"path", writeFile("junk.qvp", "junk")}})).empty());
    EXPECT_EQ(fingerprint(), before);

    EXPECT_EQ(ok(command("remove_recent_project", {{"path", copy}})), (Json{{"ok", true}, {"path", copy}}));
    listed = ok(command("list_recent_projects"))["recentProjects"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], walk);
    EXPECT_EQ(ok(command("clear_recent_projects")), (Json{{"ok", true}}));
    EXPECT_EQ(ok(command("list_recent_projects"))["recentProjects"], Json::array());

    // A new project empties the document, forgets the file and closes the browser.
    doc.editor.setShowProjectBrowser(true);
    EXPECT_EQ(ok(command("new_project")), (Json{{"ok", true}}));
    EXPECT_TRUE(doc.skeleton.state().bones.empty());
    EXPECT_TRUE(doc.slots.state().slots.empty());
    EXPECT_FALSE(doc.editor.state().showProjectBrowser);
    EXPECT_EQ(ok(command("get_project_info")),
              (Json{{"ok", true}, {"currentProjectPath", nullptr}, {"suggestedProjectFileName", "quorvant-project.qvp"}}));
}

TEST_F(ExecutorTest, SavesThatNeedTheDialogAskWhenOneCanBeShownAndFailHeadless) {
    // With dialogs: a project without a file asks; an answer is saved, and a cancel is the person's
    // answer, not a failure.
    EXPECT_EQ(ok(command("save_project")), (Json{{"ok", true}, {"cancelled", true}, {"path", nullptr}}));
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].ends_with("/quorvant-project.qvp")) << dialogs.asked[0];
    dialogs.asked.clear();
    const std::string walk = path("walk.qvp");
    dialogs.answers.push_back(walk);
    EXPECT_EQ(ok(command("save_project"))["path"], walk);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(walk)));
    dialogs.asked.clear();
    EXPECT_EQ(ok(command("save_project"))["path"], walk);  // in place
    EXPECT_TRUE(dialogs.asked.empty());
    const std::string other = path("other.qvp");
    dialogs.answers.push_back(other);
    EXPECT_EQ(ok(command("save_project", {{"forceDialog", true}}))["path"], other);
    dialogs.answers.push_back(walk);
    EXPECT_EQ(ok(command("save_project_as"))["path"], walk);
    EXPECT_EQ(dialogs.asked.size(), 2u);

    // Headless: a save that would need the dialog fails at once; one in place or to a path is fine.
    auto headless = makeExecutor(false);
    dialogs.asked.clear();
    const std::string needsDialog =
        "Saving needs the save dialog, which the headless editor cannot show: give the target file in \"path\"";
    EXPECT_EQ(runOn(*headless, command("save_project", {{"forceDialog", true}})), (Json{{"ok", false}, {"error", needsDialog}}));
    EXPECT_EQ(runOn(*headless, command("save_project_as")), (Json{{"ok", false}, {"error", needsDialog}}));
    EXPECT_EQ(runOn(*headless, command("save_project")), (Json{{"ok", true}, {"path", walk}}));
    doc.editor.setCurrentProjectPath(path("old.json"));  // a legacy file is never written in place
    EXPECT_EQ(runOn(*headless, command("save_project")), (Json{{"ok", false}, {"error", needsDialog}}));
    runOn(*headless, command("new_project"));
    EXPECT_EQ(runOn(*headless, command("save_project")), (Json{{"ok", false}, {"error", needsDialog}}));
    const std::string fresh = path("fresh.qvp");
    EXPECT_EQ(runOn(*headless, command("save_project_as", {{"path", fresh}})), (Json{{"ok", true}, {"path", fresh}}));
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("old.json"))));
}

}  // namespace
}  // namespace quorvant::mcp
