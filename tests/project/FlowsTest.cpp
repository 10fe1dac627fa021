/*
 * Runs the save, open and recent-project flows against real files in a temporary folder, with
 * scripted dialogs and a list of recent projects kept in memory. A test queues answers for the
 * dialogs, calls a flow, and then compares the questions asked, the document, the bytes on disk
 * and the list. A dialog with no answer queued counts as cancelled, which save and openWithPicker
 * report as a success holding no path. The last chosen folder and the simulated write failure
 * outlive a single test, so the fixture resets them around each one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "../Fixtures.h"
#include "TestDoubles.h"
#include "ZipEntries.h"
#include "host/ProjectFileCommands.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFlows.h"

namespace quorvant {
namespace {

// Gives an empty array if the file cannot be opened. The unnamed namespace keeps it apart from the
// helper of the same name in another test file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The order of the members matters: recent is built from store, files from dialogs, and flows from
// doc, files and recent.
class FlowsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    test::MemoryStore store;
    RecentProjects recent{&store};
    FileAccess files{dialogs};
    ProjectFlows flows{doc, files, &recent};

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    void addBone(double x) {
        Bone b;
        b.name = "b";
        b.x = x;
        doc.skeleton.addBone(b);
    }
    // Paths come in the order of the list, the latest used first.
    std::vector<std::string> recentPaths() const {
        std::vector<std::string> out;
        for (const Json& r : recent.listRecent()) out.push_back(r["path"]);
        return out;
    }
    // Dialogs start in the user's documents folder until a folder has been chosen in one.
    void SetUp() override {
        // This setting is stored outside the process, so a folder left by an earlier test or run
        // would change where the dialogs are expected to start.
        QSettings("Quorvant", "Quorvant").remove("quorvant:last-folder");
        QDir().mkpath(QString::fromStdString(documents()));
    }
    // The write failure is a switch shared by the whole process; -1 turns it off. TearDown runs
    // even when an ASSERT has ended the test early, so a later test never inherits it.
    void TearDown() override { host::testing::failWritesAfter(-1); }
    static std::string documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString(); }
};

TEST_F(FlowsTest, SaveAsksWithoutAPathAndWritesInPlaceWithOne) {
    addBone(5);
    // No answer is queued, so the dialog is cancelled. The result is true but empty, and the
    // project still has no path.
    auto cancelled = flows.save(false);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save:" + documents() + "/quorvant-project.qvp"}));
    EXPECT_FALSE(doc.editor.state().currentProjectPath);

    dialogs.answers.push_back(path("walk.qvp"));
    auto saved = flows.save(false);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(**saved, path("walk.qvp"));
    EXPECT_EQ(doc.editor.state().currentProjectPath, path("walk.qvp"));
    EXPECT_EQ(recentPaths(), (std::vector<std::string>{path("walk.qvp")}));
    EXPECT_TRUE(recent.listRecent().front()["thumbnailDataUrl"].is_string());

    dialogs.asked.clear();
    addBone(6);
    ASSERT_TRUE(flows.save(false));
    EXPECT_TRUE(dialogs.asked.empty());  // written in place
    auto reread = readDocument(readAll(dir.filePath("walk.qvp")), "walk.qvp");
    ASSERT_TRUE(reread);
    // The second bone was added after the first save, so finding two in the file proves that the
    // silent save did write.
    EXPECT_EQ((*reread)["bones"].size(), 2u);

    // Nothing is queued for this dialog either, so the call ends as a cancellation. What counts is
    // the path it proposed.
    ASSERT_TRUE(flows.save(true));  // Save As asks at the current path
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save:" + path("walk.qvp")}));
}

TEST_F(FlowsTest, ALegacyFileIsNeverOverwrittenInPlace) {
    QFile legacy(dir.filePath("walk.json"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.write(R"({"bones":[{"id":0,"name":"a","x":3}]})");
    // Closing flushes the text to disk before openPath reads it.
    legacy.close();
    ASSERT_TRUE(flows.openPath(path("walk.json")));
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);

    dialogs.answers.push_back(path("walk.qvp"));
    // The open project has a path, yet the dialog appears, because that path is not a package. It
    // proposes the same name with the suffix changed, walk.json becoming walk.qvp.
    auto saved = flows.save(false);
    ASSERT_TRUE(saved);
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save:" + path("walk.qvp")}));
    EXPECT_EQ(readAll(dir.filePath("walk.json")), QByteArray(R"({"bones":[{"id":0,"name":"a","x":3}]})"));
    EXPECT_EQ(recentPaths(), (std::vector<std::string>{path("walk.qvp"), path("walk.json")}));
}

TEST_F(FlowsTest, AFailedOpenChangesNothing) {
    addBone(1);
    // Everything but the manifest is valid. The project in the archive has no bones while the open
    // document has one, so even a partial load would show in the bone count.
    const QByteArray noManifest = test::makeZip({{"project.json", R"({"bones":[]})"}}, ZIP_CM_STORE);
    ASSERT_TRUE(host::writeProjectFile(path("old.qvp"), noManifest));
    auto opened = flows.openPath(path("old.qvp"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Project archive is missing manifest.json");
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_TRUE(recentPaths().empty());
}

TEST_F(FlowsTest, AFailedSaveKeepsTheFileThePathAndTheList) {
    addBone(1);
    dialogs.answers.push_back(path("keep.qvp"));
    ASSERT_TRUE(flows.save(false));
    // The first save succeeds so that there is a file, a path and a list entry to lose. All three
    // are compared with this state after the failed save.
    const QByteArray before = readAll(dir.filePath("keep.qvp"));
    const auto listBefore = recent.listRecent();

    // Changes the document, so that a completed write would leave different bytes in the file.
    doc.editor.setBackgroundImage(Blob(test::pngDataUrl(600, 600, Qt::green)));
    host::testing::failWritesAfter(100);
    auto saved = flows.save(false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to write project file '" + path("keep.qvp") + "': No space left on device");
    EXPECT_EQ(readAll(dir.filePath("keep.qvp")), before);
    EXPECT_EQ(doc.editor.state().currentProjectPath, path("keep.qvp"));
    EXPECT_EQ(recent.listRecent(), listBefore);
}

TEST_F(FlowsTest, OpenRecentFallsBackToAPickerAtTheOldPlace) {
    addBone(1);
    dialogs.answers.push_back(path("moved.qvp"));
    ASSERT_TRUE(flows.save(false));
    // Empties the document, so that the one bone found at the end can only have come from the
    // file.
    newProject(doc);
    dialogs.asked.clear();

    dialogs.answers.push_back(path("moved.qvp"));
    // No file was ever made at this path. The failed read leads to a picker that starts there, and
    // the path returned is the one picked, not the one asked for.
    auto opened = flows.openRecent(path("gone.qvp"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(**opened, path("moved.qvp"));
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"open:" + path("gone.qvp")}));
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);

    // Cancelling this picker gives back the original read error instead of the empty success that
    // openWithPicker gives, because the project that was asked for did fail to open.
    auto cancelled = flows.openRecent(path("gone.qvp"));
    ASSERT_FALSE(cancelled);
    // Only the start of the message is compared; the system's reason follows it.
    EXPECT_EQ(cancelled.error().rfind("Failed to read project file '" + path("gone.qvp") + "'", 0), 0u);
}

TEST_F(FlowsTest, OpenWithPicker) {
    auto cancelled = flows.openWithPicker();
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"open:" + documents()}));
}

// Dialogs never start in the program's working directory: beside the open project, else in the
// folder last chosen in a dialog, else in the documents (projects, exports) or pictures (images) folder.
TEST_F(FlowsTest, DialogsStartBesideTheProjectElseInTheLastFolderElseInTheUsersFolders) {
    const std::string pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    QDir().mkpath(QString::fromStdString(pictures));
    // All three dialogs are cancelled. The third still starts in the documents folder, so a
    // cancelled dialog leaves no last folder behind.
    EXPECT_TRUE(files.pickImage({}));
    EXPECT_TRUE(files.pickAudio({}));
    EXPECT_TRUE(flows.save(true));
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"open:" + pictures, "open:" + documents(),
                                                       "save:" + documents() + "/quorvant-project.qvp"}));

    // A folder chosen in any dialog is where the next one starts, in a later run too (the settings).
    QDir().mkpath(dir.filePath("art"));
    dialogs.asked.clear();
    dialogs.answers.push_back(dir.filePath("art/none.png").toStdString());
    EXPECT_FALSE(files.pickImage({}));  // the file is not there: an error, but the folder was chosen
    // A second FileAccess shares no members with the first, so it can know the folder only from
    // the settings. This stands for a later run of the program.
    FileAccess later(dialogs);
    EXPECT_TRUE(later.askForTarget("walk-animation.webm", {}, std::nullopt, "webm") == std::nullopt);
    EXPECT_EQ(dialogs.asked.back(), "save:" + path("art/walk-animation.webm"));

    // With a project open, beside it, whatever was chosen last.
    addBone(1);
    dialogs.answers.push_back(path("walk.qvp"));
    ASSERT_TRUE(flows.save(true));
    // Until this call, files knows nothing of an open project. It is given a function rather than
    // a path, so it can ask for the current one.
    files.setProjectPathSource([this] { return doc.editor.state().currentProjectPath; });
    // Saving walk.qvp made its folder the last one chosen, the same as the project's. Choosing in
    // "art" sets the two apart, so the dialogs below can start beside the project only if the
    // project takes precedence. The failed open leaves walk.qvp as the current project.
    dialogs.answers.push_back(path("art/other.qvp"));
    EXPECT_FALSE(flows.openWithPicker()) << "no such file; the folder is still the last one chosen";
    dialogs.asked.clear();
    EXPECT_TRUE(files.pickImage({}));
    EXPECT_TRUE(files.askForTarget("walk-spritesheet.zip", {}, std::nullopt, "zip") == std::nullopt);
    EXPECT_EQ(dialogs.asked,
              (std::vector<std::string>{"open:" + dir.path().toStdString(), "save:" + path("walk-spritesheet.zip")}));
}

// Opened media are held as their bytes: saving again writes the same entries, and their data URL
// texts (what agents are shown) are those the media had before.
TEST_F(FlowsTest, AnOpenedPackageSavesAgainEntryForEntry) {
    addBone(0);
    const std::string red = test::pngDataUrl(12, 8, Qt::red);
    const std::string song = encodeDataUrl(QByteArray("ID3-not-really-mp3"), "audio/mpeg");
    // Slots 0 and 1 get the red picture and slot 2 the blue one. With the background set below,
    // red is used three times, so the reopened document can be checked for sharing one buffer
    // among them.
    for (int i = 0; i < 3; ++i) {
        const int slot = doc.slots.addSlot(0, "s" + std::to_string(i)).id;
        Attachment a;
        a.name = "art";
        a.imageData = Blob(i == 2 ? test::pngDataUrl(4, 4, Qt::blue) : red);
        a.width = a.height = 8;
        doc.slots.addAttachment(slot, a);
        doc.slots.setSlotAttachment(slot, "art");
    }
    doc.editor.setBackgroundImage(Blob(red));
    doc.animation.setAudioTrack(Blob(song), "song.mp3");
    ASSERT_TRUE(flows.saveTo(path("first.qvp")));

    Document opened;
    ProjectFlows reopened(opened, files, nullptr);
    ASSERT_TRUE(reopened.openPath(path("first.qvp")));
    const auto& attachments = opened.slots.state().attachments;
    ASSERT_EQ(attachments.size(), 3u);
    // A medium opened from a package holds raw bytes, and its data URL text must still come out
    // exactly as it was before the save.
    EXPECT_NE(attachments[0].imageData.bytes(), nullptr) << "held as bytes";
    EXPECT_TRUE(attachments[0].imageData.sharesBufferWith(attachments[1].imageData)) << "one asset, one medium";
    EXPECT_TRUE(attachments[0].imageData.sharesBufferWith(opened.editor.state().backgroundImage));
    EXPECT_EQ(attachments[0].imageData.str(), red);
    EXPECT_EQ(opened.animation.state().audioData.str(), song);
    EXPECT_FALSE(reopened.hasUnsavedChanges());

    ASSERT_TRUE(reopened.saveTo(path("second.qvp")));
    const auto first = test::zipEntries(readAll(dir.filePath("first.qvp")));
    const auto second = test::zipEntries(readAll(dir.filePath("second.qvp")));
    // Stops the test if the counts differ, since the loop uses one index for both lists. Names are
    // compared by position, so the order of the entries must be the same too.
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, second[i].name);
        if (first[i].name != "manifest.json") {  // the manifest's time differs
            EXPECT_EQ(first[i].data, second[i].data) << first[i].name;
        }
    }
}

}  // namespace
}  // namespace quorvant
