#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

#include "../Fixtures.h"
#include "../project/TestDoubles.h"
#include "../project/ZipEntries.h"
#include "core/Json.h"
#include "core/Document.h"
#include "export/Export.h"
#include "host/Startup.h"
#include "ui/ExportRunner.h"
#include "ui/MainWindow.h"
#include "ui/Toolbar.h"
#include "WindowTest.h"

namespace quorvant {
namespace {

// Collects the console lines written while it lives.
class ConsoleLines {
public:
    ConsoleLines() { previous_ = qInstallMessageHandler(&ConsoleLines::record); }
    ~ConsoleLines() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(mutex_);
        lines_.push_back(text.toStdString());
    }
    static inline std::mutex mutex_;
    static inline std::vector<std::string> lines_;
    QtMessageHandler previous_;
};

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class ExportRunnerTest : public test::WindowTest {
protected:
    ExportRunner& runner() { return window->toolbar()->exports(); }
    // A bone showing a w × h picture.
    BoneId addPicture(const std::string& image, int w = 40, int h = 40) {
        Bone b;
        b.name = "body";
        const BoneId id = doc.skeleton.addBone(b).id;
        const Slot slot = doc.slots.addSlot(id, "body_slot");
        Attachment a;
        a.name = "body";
        a.imageData = Blob(image);
        a.width = w;
        a.height = h;
        doc.slots.addAttachment(slot.id, a);
        doc.slots.setSlotAttachment(slot.id, "body");
        return id;
    }
    // Runs the menu item and waits for the export it starts to end; the spy holds its signal.
    std::unique_ptr<QSignalSpy> exportFromMenu(const char* item, const QString& target) {
        dialogs.answers.push_back(target.toStdString());
        auto spy = std::make_unique<QSignalSpy>(&runner(), &ExportRunner::finished);
        window->findChild<QAction*>(item)->trigger();
        EXPECT_TRUE(spy->wait(60000) || spy->count() == 1);
        return spy;
    }
    QStringList filesInDir() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(ExportRunnerTest, EachMenuItemAsksForItsDefaultNameAndWritesItsFile) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(3);
    open();
    struct Case {
        const char* item;
        const char* text;
        const char* defaultName;
        const char* file;
        QByteArray head;  // how the file starts
    } cases[] = {
        {"file-export-spritesheet", "Export Sprite Sheet", "quorvant-project-spritesheet.zip", "sheet.zip", "PK"},
        {"file-export-png-sequence", "Export PNG Sequence", "quorvant-project-png-sequence.zip", "frames.zip", "PK"},
        {"file-export-video", "Export Video", "quorvant-project-animation.webm", "clip.webm", "\x1a\x45\xdf\xa3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window->findChild<QAction*>(c.item)->text(), c.text);
        dialogs.asked.clear();
        ConsoleLines console;
        const QString target = dir.filePath(c.file);
        auto spy = exportFromMenu(c.item, target);
        ASSERT_EQ(spy->count(), 1) << c.item;
        EXPECT_TRUE(spy->at(0).at(1).toBool()) << c.item << ": " << spy->at(0).at(2).toString().toStdString();
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_TRUE(dialogs.asked[0].starts_with("save:")) << dialogs.asked[0];
        EXPECT_TRUE(dialogs.asked[0].ends_with(c.defaultName)) << dialogs.asked[0];
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.file;
        EXPECT_TRUE(f.read(4).startsWith(c.head)) << c.file;
        const bool video = std::string(c.item) == "file-export-video";
        EXPECT_EQ(contains(console.lines(), "Starting video export..."), video);
        EXPECT_EQ(contains(console.lines(), "Video export completed!"), video);
        // The window says where the file went.
        EXPECT_TRUE(window->statusMessage().endsWith(" exported to " + target)) << window->statusMessage().toStdString();
    }
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_EQ(filesInDir(), (QStringList{"clip.webm", "frames.zip", "sheet.zip"})) << "no temporary file is left";
}

TEST_F(ExportRunnerTest, TheMenuExportsTheActiveClipAndNamesTheFileAfterIt) {
    const BoneId body = addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(3);
    doc.animation.createClip("run/fast", false);
    doc.animation.setFrame(4);
    doc.animation.insertKeyframe(body, LocalPose{{30, 0, 0, 1, 1}, std::nullopt});
    open();
    auto spy = exportFromMenu("file-export-png-sequence", dir.filePath("run.zip"));
    ASSERT_EQ(spy->count(), 1);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].ends_with("quorvant-project-run_fast-png-sequence.zip")) << dialogs.asked[0];
    QFile f(dir.filePath("run.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json json = Json::parse(test::zipEntry(f.readAll(), "png-sequence.json").value_or("{}").toStdString());
    EXPECT_EQ(json["frameCount"], 5) << "frames 0 to the clip's last key";
}

// File ▸ Export ▸ Lottie… and DragonBones…: every clip, the file named after the project.
TEST_F(ExportRunnerTest, TheRuntimeExportsWriteEveryClip) {
    const BoneId body = addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(3);
    doc.animation.createClip("wave", false);
    doc.animation.setFrame(4);
    doc.animation.insertKeyframe(body, LocalPose{{30, 0, 0, 1, 1}, std::nullopt});
    open();
    const auto exportAs = [&](const char* item, const char* text, const QString& target, const std::string& suggested) {
        SCOPED_TRACE(item);
        dialogs.asked.clear();
        EXPECT_EQ(window->findChild<QAction*>(item)->text(), QString::fromUtf8(text));
        auto spy = exportFromMenu(item, target);
        EXPECT_EQ(spy->count(), 1);
        if (spy->count() == 1) {
            EXPECT_TRUE(spy->at(0).at(1).toBool()) << spy->at(0).at(2).toString().toStdString();
        }
        EXPECT_EQ(dialogs.asked.size(), 1u);
        if (!dialogs.asked.empty()) {
            EXPECT_TRUE(dialogs.asked[0].ends_with(suggested)) << dialogs.asked[0];
        }
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    const Json lottie = Json::parse(exportAs("file-export-lottie", "Lottie\u2026", dir.filePath("skeleton.json"), "quorvant-project-lottie.json").toStdString(), nullptr, false);
    ASSERT_EQ(lottie["markers"].size(), 2u);
    EXPECT_EQ(lottie["markers"][0]["cm"], "animation");
    EXPECT_EQ(lottie["markers"][1]["cm"], "wave");
    EXPECT_EQ(lottie["markers"][1]["tm"], 3);
    EXPECT_EQ(lottie["op"], 8) << "3 frames, then 0 to the wave's last key";
    EXPECT_EQ(lottie["assets"].size(), 1u);

    const QByteArray zip = exportAs("file-export-dragonbones", "DragonBones\u2026", dir.filePath("hero.zip"), "quorvant-project-dragonbones.zip");
    const auto ske = test::zipEntry(zip, "quorvant-project_ske.json");
    ASSERT_TRUE(ske);
    EXPECT_TRUE(test::zipEntry(zip, "quorvant-project_tex.json"));
    EXPECT_TRUE(test::zipEntry(zip, "quorvant-project_tex.png"));
    const Json skeleton = Json::parse(ske->toStdString());
    const Json& animations = skeleton["armature"][0]["animation"];
    ASSERT_EQ(animations.size(), 2u);
    EXPECT_EQ(animations[0]["name"], "animation");
    EXPECT_EQ(animations[0]["duration"], 3);
    EXPECT_EQ(animations[1]["name"], "wave");
    EXPECT_EQ(animations[1]["duration"], 5) << "0 to the wave's last key";
}

TEST_F(ExportRunnerTest, TheExportWorksOnTheDocumentAsItWasWhenItStarted) {
    const BoneId body = addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(2);
    open();
    dialogs.answers.push_back(dir.filePath("sheet.zip").toStdString());
    QSignalSpy spy(&runner(), &ExportRunner::finished);
    window->findChild<QAction*>("file-export-spritesheet")->trigger();
    doc.skeleton.deleteBone(body);  // the editor goes on while the export runs
    ASSERT_TRUE(spy.wait(60000));
    QFile f(dir.filePath("sheet.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json sheet = Json::parse(test::zipEntry(f.readAll(), "spritesheet.json").value_or("{}").toStdString());
    EXPECT_EQ(sheet["frames"]["frame_0000"]["trimmed"], true) << "the deleted bone's picture is in the sheet";
}

TEST_F(ExportRunnerTest, AFailureIsShownAndLeavesNothingAtThePath) {
    addPicture("data:image/png;base64,AAAAAAAA");
    open();
    const struct {
        const char* item;
        const char* alert;
        const char* consoleLine;
    } cases[] = {
        {"file-export-spritesheet", "Sprite sheet export failed. Check console for details.",
         "Sprite sheet export failed: Failed to preload image for sprite sheet export"},
        {"file-export-png-sequence", "PNG sequence export failed. Check console for details.",
         "PNG sequence export failed: Failed to preload image for PNG sequence export"},
        {"file-export-video", "Video export failed. Check console for details.",
         "Video export failed: Failed to load attachment image: body"},
    };
    for (const auto& c : cases) {
        ConsoleLines console;
        auto spy = exportFromMenu(c.item, dir.filePath("out"));
        ASSERT_EQ(spy->count(), 1);
        EXPECT_FALSE(spy->at(0).at(1).toBool());
        ASSERT_FALSE(dialogs.alerts.empty());
        EXPECT_EQ(dialogs.alerts.back(), c.alert);
        EXPECT_TRUE(contains(console.lines(), c.consoleLine)) << c.consoleLine;
    }
    EXPECT_EQ(dialogs.alerts.size(), 3u);
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(", ").toStdString();

    // A path that cannot be written says where and why.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = dir.filePath("file/clip.webm");
    doc.slots.deleteAttachment(doc.slots.state().slots[0].id, "body");  // nothing left to fail on
    auto spy = exportFromMenu("file-export-video", blocked);
    ASSERT_EQ(spy->count(), 1);
    EXPECT_EQ(dialogs.alerts.back(), "Video export failed. Check console for details.");
    EXPECT_EQ(dialogs.alertDetails.back(), "Could not write " + blocked.toStdString() + ": Not a directory");
}

TEST_F(ExportRunnerTest, CancelInTheProgressDialogStopsSilentlyAndWritesNothing) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(2000);  // far longer than the test waits
    open();
    const QString target = dir.filePath("long.webm");
    QFile old(target);  // an earlier export under that name stays as it was
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();
    dialogs.answers.push_back(target.toStdString());
    QSignalSpy spy(&runner(), &ExportRunner::finished);
    window->findChild<QAction*>("file-export-video")->trigger();
    QProgressDialog* progress = runner().progressDialog();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->maximum(), 2000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() >= 2; }, 30000)) << "frames are counted as they are done";
    EXPECT_TRUE(progress->labelText().contains("/ 2000 frames")) << progress->labelText().toStdString();
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(spy.wait(30000));
    EXPECT_FALSE(spy.at(0).at(1).toBool());
    EXPECT_EQ(spy.at(0).at(2).toString(), kExportCancelled);
    EXPECT_TRUE(dialogs.alerts.empty()) << "a cancelled export says nothing";
    EXPECT_EQ(filesInDir(), QStringList{"long.webm"}) << "no temporary file is left";
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "earlier");
    EXPECT_EQ(runner().running(), 0);
    EXPECT_FALSE(progress->isVisible()) << "the dialog goes with its export";
}

TEST_F(ExportRunnerTest, ClosingTheWindowStopsARunningExport) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(2000);
    open();
    dialogs.answers.push_back(dir.filePath("long.webm").toStdString());
    window->findChild<QAction*>("file-export-video")->trigger();
    ASSERT_EQ(runner().running(), 1);
    window.reset();  // waits for the export's thread, which stops at the next frame
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(", ").toStdString();
}

}  // namespace
}  // namespace quorvant
