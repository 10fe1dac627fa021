/*
 * Triggers the export actions of a real main window and checks what comes out: files, alerts,
 * console lines, status text and the runner's finished signal. The fixture answers file dialogs
 * from a scripted queue and the video choices from a second one, so a test queues its answers
 * before it triggers a menu item. An empty file queue stands for a cancelled dialog. Exports go to
 * a temporary folder, whose listing shows stray or missing files. One test also runs ffprobe and
 * ffmpeg, which must then be on the path.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <deque>
#include <mutex>

#include "../Fixtures.h"
#include "../project/TestDoubles.h"
#include "../project/ZipEntries.h"
#include "WindowTest.h"
#include "core/Document.h"
#include "core/Json.h"
#include "export/Export.h"
#include "export/Video.h"
#include "host/Startup.h"
#include "project/ProjectDocument.h"
#include "ui/EditField.h"
#include "ui/ExportRunner.h"
#include "ui/MainWindow.h"
#include "ui/PropertiesPanel.h"
#include "ui/Toolbar.h"
#include "ui/VideoExportDialog.h"

namespace quorvant {
namespace {

// Collects the console lines written while it lives.
class ConsoleLines {
public:
    // The message handler belongs to the whole process, so installing this one hides the lines
    // from the handler before it, which is kept to be put back. Two of these must not overlap:
    // they would share one list, and the first to be destroyed would empty it for both.
    ConsoleLines() { previous_ = qInstallMessageHandler(&ConsoleLines::record); }
    ~ConsoleLines() {
        // The old handler goes back before the list is emptied. The list is static and outlives
        // this object, so without the clearing the next collector would start with lines from an
        // earlier export.
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Returns a copy made under the lock, so a test can search it while another thread is still
    // logging.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Qt takes a plain function pointer as its handler, so this has to be static and can reach
    // only static data. Qt calls it on whichever thread logs, which is why the list is guarded.
    static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(mutex_);
        lines_.push_back(text.toStdString());
    }
    static inline std::mutex mutex_;
    static inline std::vector<std::string> lines_;
    QtMessageHandler previous_;
};

// Matches a whole line, not a part of one: a line with anything before or after the text does not
// count.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The scripted dialogs, also keeping the filters each save dialog offered.
class FilterRecorder : public Dialogs {
public:
    // Keeps a reference, so the scripted dialogs must outlive the recorder. In the fixture they
    // do, being a member of its base class.
    explicit FilterRecorder(test::ScriptedDialogs& inner) : inner_(inner) {}
    std::vector<std::vector<FileFilter>> saveFilters;

    std::optional<std::string> openFile(const std::vector<FileFilter>& filters,
                                        const std::optional<std::string>& defaultPath) override {
        return inner_.openFile(filters, defaultPath);
    }
    std::optional<std::string> saveFile(const std::string& defaultPath, const std::vector<FileFilter>& filters) override {
        // Recorded before the call is passed on, so a save dialog that ends up cancelled leaves
        // its filters here too.
        saveFilters.push_back(filters);
        return inner_.saveFile(defaultPath, filters);
    }
    bool confirmReplace(const std::string& path) override { return inner_.confirmReplace(path); }
    SaveChoice askSaveChanges(const std::string& name) override { return inner_.askSaveChanges(name); }
    void alert(const std::string& message, const std::string& detail = {}) override { inner_.alert(message, detail); }

private:
    test::ScriptedDialogs& inner_;
};

// A 16-bit mono WAV of a 440 Hz tone, as a data URL.
std::string wavDataUrl(double seconds) {
    // With one second this gives 48000 samples of two bytes each, 96000 bytes of sound behind a
    // 44-byte header.
    constexpr int kRate = 48000;
    const int samples = static_cast<int>(seconds * kRate);
    QByteArray wav;
    // Writes the lowest byte first, as WAV requires, whatever the machine's own byte order. For
    // example 48000, which is 0xBB80, in four bytes becomes 80 BB 00 00.
    const auto le = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.append(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    wav.append("RIFF");
    // The RIFF size leaves out the eight bytes up to and including itself: 4 for "WAVE", 24 for
    // the format chunk with its header and 8 for the data chunk's header make 36, plus the
    // samples. One second gives 96036.
    le(36 + 2 * samples, 4);
    // The blank after "fmt" is part of the chunk's four-letter name; without it every later field
    // would be one byte off.
    wav.append("WAVEfmt ");
    le(16, 4);         // format chunk size
    le(1, 2);          // PCM
    le(1, 2);          // one channel
    le(kRate, 4);      // samples per second
    le(2 * kRate, 4);  // bytes per second
    le(2, 2);          // bytes per sample
    le(16, 2);         // bits per sample
    wav.append("data");
    le(2 * samples, 4);
    // The peak of 12000 stays well inside the 16-bit limit of 32767, so nothing clips. Going
    // through the signed type and then the unsigned one keeps the two's complement bits of the
    // negative half: -1 is written as FF FF.
    for (int i = 0; i < samples; ++i)
        le(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * i / kRate))), 2);
    return encodeDataUrl(wav, "audio/wav");
}

// ffprobe's view of a file's streams: each one's type and, for video, its size.
Json streams(const QString& path) {
    // Asks for JSON holding just the fields the tests read. An audio stream has no width or height
    // there, so readers must supply a default for them.
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,width,height", "-of", "json", path});
    // EXPECT rather than ASSERT, here and in the other helpers that return a value, because ASSERT
    // can be used only in functions returning void.
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return Json::parse(p.readAllStandardOutput().toStdString(), nullptr, false)["streams"];
}

// The video's first frame, decoded by ffmpeg.
QImage firstFrame(const QString& video, const QString& png) {
    // The frame goes through a PNG file, which -y lets ffmpeg overwrite. That file stays behind in
    // the folder it is given, so a test that uses this cannot also expect a listing with the
    // exports alone. If decoding fails the image is null, and the caller has to check for that.
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-y", "-i", video, "-frames:v", "1", png});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QImage(png);
}

// Tests mostly fill the document first and then call open(), which makes the window; helpers that
// reach the runner work only after that. The document, the scripted dialogs, the temporary folder
// and the window pointer come from the base class.
class ExportRunnerTest : public test::WindowTest {
protected:
    // Wraps the base class's scripted dialogs, so answers, questions asked and alerts are still
    // read from `dialogs`, while the filters are read from here.
    FilterRecorder recorder{dialogs};
    // What the video's choices are answered with, in turn; once none are left, the last choices as the
    // dialog would show them, accepted.
    std::deque<std::optional<VideoOptions>> videoAnswers;
    // What the runner passed when it wanted video choices: the options it would start from and
    // whether it found sound to include.
    struct VideoQuestion {
        VideoOptions last;
        bool hasAudio;
    };
    // Gets an entry whenever the choices are asked for, also when the answer comes from the
    // fallback, so its size shows how often the question was put.
    std::vector<VideoQuestion> videoQuestions;

    // The window as the application builds it, its video choices answered from videoAnswers.
    void open() {
        // The window gets the recorder, not the scripted dialogs directly; otherwise no save
        // filters would be seen.
        window = std::make_unique<MainWindow>(doc, recorder, &recent, &host, &events);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Some tests send key presses through the window, and these reach the focused field only
        // while the window is active. Hence the wait for activation as well as for exposure.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Takes the place of the modal dialog, which would hold up the trigger call until someone
        // answered it. Passing an empty asker later brings the real dialog back.
        runner().setVideoOptionsAsker([this](const VideoOptions& last, bool hasAudio) -> std::optional<VideoOptions> {
            videoQuestions.push_back({last, hasAudio});
            if (videoAnswers.empty()) return last;
            // Copied out before the pop, which destroys the queue's own element. An empty optional
            // in the queue is passed on as it is and means that the choices were cancelled.
            const auto answer = videoAnswers.front();
            videoAnswers.pop_front();
            return answer;
        });
    }
    // The runner belongs to the window's toolbar, so this needs a window and the reference must
    // not be kept beyond window.reset().
    ExportRunner& runner() { return window->toolbar()->exports(); }
    // A bone `name` at (x, 0) showing a w × h picture.
    BoneId addPicture(const std::string& image, int w = 40, int h = 40, double x = 0, const std::string& name = "body") {
        // Bone, slot and attachment are made in that order because each needs the one before: the
        // slot takes the bone's id, the attachment the slot's. The default name is not made
        // unique, so two plain calls give two bones called "body", which the DragonBones renaming
        // test uses.
        Bone b;
        b.name = name;
        b.x = x;
        const BoneId id = doc.skeleton.addBone(b).id;
        const Slot slot = doc.slots.addSlot(id, name + "_slot");
        Attachment a;
        a.name = name;
        a.imageData = Blob(image);
        a.width = w;
        a.height = h;
        doc.slots.addAttachment(slot.id, a);
        // Adding an attachment and choosing it are separate steps; this one makes it the slot's
        // current picture, by name.
        doc.slots.setSlotAttachment(slot.id, name);
        return id;
    }
    // Runs the menu item and waits for the export it starts to end; the spy holds its signal.
    std::unique_ptr<QSignalSpy> exportFromMenu(const char* item, const QString& target) {
        // The answer must be queued and the spy connected before the trigger: the save dialog is
        // answered inside it, and a refused export sends its signal inside it too.
        dialogs.answers.push_back(target.toStdString());
        auto spy = std::make_unique<QSignalSpy>(&runner(), &ExportRunner::finished);
        window->findChild<QAction*>(item)->trigger();
        // The count is looked at first because wait() waits for a further signal: after a refusal
        // that has already been reported it would sit out the full minute. The tests read the
        // signal's arguments by position: 1 is success, 2 the error text, 3 the path written and 4
        // the warning.
        EXPECT_TRUE(spy->count() == 1 || spy->wait(60000));  // a refused target ends at once
        return spy;
    }
    // Hidden files are included so that a temporary file with a leading dot would show up. Folders
    // are left out, and the names come sorted, so expected lists must be in alphabetical order.
    QStringList filesInDir() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    // Answers the video export dialog, the real one, once the menu has opened it; a dialog still up
    // after `answer` is cancelled, so a failed check cannot leave the test waiting on it.
    void whenVideoDialogShows(std::function<void(VideoExportDialog&)> answer) {
        // Must be called before the menu item is triggered, because the trigger does not return
        // while the modal dialog is up. The dialog's own event loop keeps the timer ticking, and
        // so the answer is given from inside the blocked call.
        auto* timer = new QTimer(window.get());
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, answer = std::move(answer)] {
            auto* dialog = qobject_cast<VideoExportDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            // Stopped before the answer runs, since clicks and checks in there may process events
            // and a further tick would answer twice. The timer is deleted later, not at once,
            // because this code runs from its own signal.
            timer->stop();
            timer->deleteLater();
            // The answer normally closes the dialog by clicking one of its buttons, in which case
            // the check below finds it hidden and leaves its result alone.
            answer(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        timer->start();
    }
};

TEST_F(ExportRunnerTest, EachMenuItemAsksForItsDefaultNameAndWritesItsFile) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(3);
    open();
    // The heads have different lengths. Four bytes are read from each file and compared as a
    // prefix, so the two-letter ZIP mark and the four-byte WebM one go through the same check.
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
        // Made anew for each case, so the video's console lines cannot be left over from another
        // export when their absence is checked.
        ConsoleLines console;
        const QString target = dir.filePath(c.file);
        auto spy = exportFromMenu(c.item, target);
        // ASSERT, because the lines below read the first signal and at(0) on an empty spy is out
        // of range.
        ASSERT_EQ(spy->count(), 1) << c.item;
        EXPECT_TRUE(spy->at(0).at(1).toBool()) << c.item << ": " << spy->at(0).at(2).toString().toStdString();
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_TRUE(dialogs.asked[0].starts_with("save:")) << dialogs.asked[0];
        EXPECT_TRUE(dialogs.asked[0].ends_with(c.defaultName)) << dialogs.asked[0];
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.file;
        EXPECT_TRUE(f.read(4).startsWith(c.head)) << c.file;
        const bool video = std::string(c.item) == "file-export-video";
        // Checks both ways: the video export must write these two lines and the other two exports
        // must not.
        EXPECT_EQ(contains(console.lines(), "Starting video export..."), video);
        EXPECT_EQ(contains(console.lines(), "Video export completed!"), video);
        // The window says where the file went.
        EXPECT_TRUE(window->statusMessage().endsWith(" exported to " + target)) << window->statusMessage().toStdString();
    }
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_EQ(filesInDir(), (QStringList{"clip.webm", "frames.zip", "sheet.zip"})) << "no temporary file is left";
}

// The export dialogs start in the folder of the last export written, whatever its format, each with its
// own name; one cancelled or refused leaves that folder, and once it is gone they start where they did.
TEST_F(ExportRunnerTest, EveryExportDialogStartsInTheFolderOfTheLastExport) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(2);
    open();
    const QString first = dir.filePath("first");
    const QString other = dir.filePath("other");
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(other));
    // Where the dialogs start without an export: the folder last chosen in any dialog, and so on.
    const auto todays = [&] { return "save:" + window->files().startFolder(StartPlace::Documents) + "/"; };
    // Gives the proposed path as the scripted dialogs note it, with "save:" in front, or an empty
    // string if no dialog came up. It relies on an empty answer queue; a leftover answer would
    // start a real export and move the remembered folder.
    const auto proposed = [&](const char* item) {
        dialogs.asked.clear();
        window->findChild<QAction*>(item)->trigger();  // no answer: the dialog is cancelled
        return dialogs.asked.empty() ? std::string() : dialogs.asked.front();
    };
    EXPECT_EQ(proposed("file-export-png-sequence"), todays() + "quorvant-project-png-sequence.zip");

    // The first export that succeeds, and so the first to set the folder. The checks after it use
    // other formats, which shows that the folder is shared between them.
    auto spy = exportFromMenu("file-export-spritesheet", first + "/sheet.zip");
    ASSERT_EQ(spy->count(), 1);
    ASSERT_TRUE(spy->at(0).at(1).toBool()) << spy->at(0).at(2).toString().toStdString();
    const std::string inFirst = "save:" + first.toStdString() + "/";
    EXPECT_EQ(proposed("file-export-png-sequence"), inFirst + "quorvant-project-png-sequence.zip");
    EXPECT_EQ(proposed("file-export-lottie"), inFirst + "quorvant-project-lottie.json") << "cancelled: the folder stays";

    // Refused before anything is written: the folder stays too.
    spy = exportFromMenu("file-export-png-sequence", other + "/frames.avi");
    ASSERT_EQ(spy->count(), 1);
    EXPECT_FALSE(spy->at(0).at(1).toBool());
    EXPECT_EQ(proposed("file-export-dragonbones"), inFirst + "quorvant-project-dragonbones.zip");

    // Removes the exported sheet along with its folder. The proposal must then fall back to the
    // general start folder instead of naming one that no longer exists.
    ASSERT_TRUE(QDir(first).removeRecursively());
    EXPECT_EQ(proposed("file-export-png-sequence"), todays() + "quorvant-project-png-sequence.zip");
    // If an answer were left, one of the exports above would not have taken the path meant for it.
    EXPECT_TRUE(dialogs.answers.empty());
}

TEST_F(ExportRunnerTest, TheMenuExportsTheActiveClipAndNamesTheFileAfterIt) {
    const BoneId body = addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(3);
    // The new clip becomes the active one, so the key below goes into it. The slash in its name
    // cannot stand in a file name and is expected as an underscore: run_fast.
    doc.animation.createClip("run/fast", false);
    // With its last key at frame 4 the clip covers frames 0 to 4, five in all. The three frames
    // set above belong to the first clip, so a count of 3 would mean that the wrong clip was
    // exported.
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
    // Two clips of different length: "animation" with its set duration of 3 frames, and "wave",
    // whose key at frame 4 makes it 5 frames long.
    const BoneId body = addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(3);
    doc.animation.createClip("wave", false);
    doc.animation.setFrame(4);
    doc.animation.insertKeyframe(body, LocalPose{{30, 0, 0, 1, 1}, std::nullopt});
    open();
    // Runs one export, checks its menu text, result and proposed name, and returns the file's
    // bytes. If the file cannot be opened the bytes are empty, and the checks on the content fail
    // in the test itself.
    const auto exportAs = [&](const char* item, const char* text, const QString& target, const std::string& suggested) {
        SCOPED_TRACE(item);
        dialogs.asked.clear();
        EXPECT_EQ(window->findChild<QAction*>(item)->text(), QString::fromUtf8(text));
        auto spy = exportFromMenu(item, target);
        EXPECT_EQ(spy->count(), 1);
        // The checks in this lambda cannot stop it, so the first signal is read only after making
        // sure that there is one.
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

    const Json lottie = Json::parse(exportAs("file-export-lottie", "Lottie\u2026", dir.filePath("skeleton.json"),
                                             "quorvant-project-lottie.json")
                                        .toStdString(),
                                    nullptr, false);
    ASSERT_EQ(lottie["markers"].size(), 2u);
    EXPECT_EQ(lottie["markers"][0]["cm"], "animation");
    EXPECT_EQ(lottie["markers"][1]["cm"], "wave");
    // The clips lie one after the other on a single timeline. "animation" takes frames 0 to 2, so
    // "wave" starts at 3, and its 5 frames bring the end to 3 + 5 = 8.
    EXPECT_EQ(lottie["markers"][1]["tm"], 3);
    EXPECT_EQ(lottie["op"], 8) << "3 frames, then 0 to the wave's last key";
    // Both clips show the same picture, which is stored once.
    EXPECT_EQ(lottie["assets"].size(), 1u);

    // Unlike the Lottie file, this one keeps the clips apart, each with a duration of its own: 3
    // and 5, with no offset between them.
    const QByteArray zip = exportAs("file-export-dragonbones", "DragonBones\u2026", dir.filePath("hero.zip"),
                                    "quorvant-project-dragonbones.zip");
    // The archive was saved as hero.zip, yet its entries are named after the project, not after
    // the file.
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
    // Written out instead of using exportFromMenu, which would wait for the end and leave no
    // moment to change the document in between.
    dialogs.answers.push_back(dir.filePath("sheet.zip").toStdString());
    QSignalSpy spy(&runner(), &ExportRunner::finished);
    window->findChild<QAction*>("file-export-spritesheet")->trigger();
    doc.skeleton.deleteBone(body);  // the editor goes on while the export runs
    // Waits for a signal that has not come yet, so this also needs the export to report through
    // the event loop and not from inside the trigger.
    ASSERT_TRUE(spy.wait(60000));
    QFile f(dir.filePath("sheet.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json sheet = Json::parse(test::zipEntry(f.readAll(), "spritesheet.json").value_or("{}").toStdString());
    // A trimmed frame is taken as the sign that something was drawn in it.
    EXPECT_EQ(sheet["frames"]["frame_0000"]["trimmed"], true) << "the deleted bone's picture is in the sheet";
}

TEST_F(ExportRunnerTest, AFailureIsShownAndLeavesNothingAtThePath) {
    // A data URL that holds no readable image, so every exporter below fails while loading
    // pictures, before it has frames to write.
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
        // One bare name serves all three formats, since a name without an extension is accepted by
        // each. The failure therefore comes from the picture and not from the path.
        auto spy = exportFromMenu(c.item, dir.filePath("out"));
        ASSERT_EQ(spy->count(), 1);
        EXPECT_FALSE(spy->at(0).at(1).toBool());
        ASSERT_FALSE(dialogs.alerts.empty());
        // The alert carries a general sentence; the cause is looked for on the console.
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

// A file's key far out and its rate of a billion frames a second: every menu export refuses in words
// before it asks where to save (the sprite sheet and the PNG sequence rendered until killed, the video
// overflowed).
TEST_F(ExportRunnerTest, AClipBeyondTheExportLimitsIsRefusedBeforeAskingWhereToSave) {
    const Json key{{"x", 0}};
    // Loaded as project data, so the values come in the way a file would bring them. The duration
    // of 10 does not matter here: the key at frame 999999999 is what sets the length.
    load(doc,
         Json{{"bones", Json::array({Json{{"id", 1}, {"name", "body"}}})},
              {"keyframes", {{"1", {{"0", key}, {"999999999", key}}}}},
              {"duration", 10},
              {"fps", 1 << 30}},
         std::nullopt);
    open();
    // Frames are counted from 0 to the last key inclusive, 999999999 + 1 = 1000000000, against a
    // limit of 100000.
    const std::string far =
        "The clip is too long to export: 1000000000 frames, at most 100000 (its last key is at frame 999999999)";
    // The clip breaks both limits. The video export names the frame rate, 1 << 30 = 1073741824
    // against at most 1000, while the other four name the length.
    const struct {
        const char* item;
        const char* alert;
        std::string error;
    } cases[] = {
        {"file-export-spritesheet", "Sprite sheet export failed. Check console for details.", far},
        {"file-export-png-sequence", "PNG sequence export failed. Check console for details.", far},
        {"file-export-video", "Video export failed. Check console for details.",
         "The clip plays at 1073741824 frames a second; an export takes at most 1000"},
        {"file-export-lottie", "Lottie export failed. Check console for details.", far},
        {"file-export-dragonbones", "DragonBones export failed. Check console for details.", far},
    };
    for (const auto& c : cases) {
        ConsoleLines console;
        dialogs.asked.clear();
        QSignalSpy spy(&runner(), &ExportRunner::finished);
        // No answer is queued and nothing waits: the refusal must already have been signalled when
        // the trigger returns.
        window->findChild<QAction*>(c.item)->trigger();
        ASSERT_EQ(spy.count(), 1) << c.item << ": refused at once";
        EXPECT_FALSE(spy.at(0).at(1).toBool());
        EXPECT_EQ(spy.at(0).at(2).toString().toStdString(), c.error);
        // The text after << is evaluated only if the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(dialogs.asked.empty()) << c.item << " asked " << dialogs.asked.front();
        ASSERT_FALSE(dialogs.alerts.empty());
        EXPECT_EQ(dialogs.alerts.back(), c.alert);
        EXPECT_EQ(dialogs.alertDetails.back(), c.error);
        // No progress dialog may be left, as no export was started.
        EXPECT_FALSE(runner().progressDialog());
    }
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(", ").toStdString();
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
    // Fetched straight after the trigger: the dialog has to be up by then, with its maximum
    // already set to the clip's 2000 frames.
    QProgressDialog* progress = runner().progressDialog();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->maximum(), 2000);
    // Lets the event loop run until two frames are reported, so the cancel arrives in the middle
    // of the work and not before it has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() >= 2; }, 30000)) << "frames are counted as they are done";
    EXPECT_TRUE(progress->labelText().contains("/ 2000 frames")) << progress->labelText().toStdString();
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The click only asks the export to stop. The signal comes once it has, and so the folder is
    // looked at after this wait.
    ASSERT_TRUE(spy.wait(30000));
    EXPECT_FALSE(spy.at(0).at(1).toBool());
    // A cancel is reported as a failure with this fixed text, which sets it apart from a real
    // error; no alert is shown for it.
    EXPECT_EQ(spy.at(0).at(2).toString(), kExportCancelled);
    EXPECT_TRUE(dialogs.alerts.empty()) << "a cancelled export says nothing";
    EXPECT_EQ(filesInDir(), QStringList{"long.webm"}) << "no temporary file is left";
    // The earlier file still having its content shows that a running export does not touch the
    // target path.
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
    // Makes sure that an export really is under way; otherwise closing the window would prove
    // nothing.
    ASSERT_EQ(runner().running(), 1);
    // No spy is used, since the runner goes away with the window, and runner() must not be called
    // after this line. The folder can be checked at once because the destruction has waited for
    // the thread.
    window.reset();  // waits for the export's thread, which stops at the next frame
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(", ").toStdString();
}

TEST_F(ExportRunnerTest, TheVideoFormatChosenNamesTheFileAndItsFilter) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    open();
    // Both WebM formats lead to the same name and filter, so neither shows whether the video is
    // transparent.
    const struct {
        VideoFormat format;
        const char* suggested;
        const char* filter;
        const char* extension;
    } cases[] = {
        {VideoFormat::Mp4, "quorvant-project-animation.mp4", "MP4 Video", "mp4"},
        {VideoFormat::Gif, "quorvant-project-animation.gif", "GIF Animation", "gif"},
        {VideoFormat::TransparentWebM, "quorvant-project-animation.webm", "WebM Video", "webm"},
        {VideoFormat::WebM, "quorvant-project-animation.webm", "WebM Video", "webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        dialogs.asked.clear();
        recorder.saveFilters.clear();
        // The last two values are the fitted framing and the sound. The size plays no part,
        // because the export ends at the save dialog.
        videoAnswers.push_back(VideoOptions{c.format, 1280, 720, true, false});
        window->findChild<QAction*>("file-export-video")->trigger();  // the save dialog is cancelled
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_TRUE(dialogs.asked[0].starts_with("save:")) << dialogs.asked[0];
        EXPECT_TRUE(dialogs.asked[0].ends_with(c.suggested)) << dialogs.asked[0];
        ASSERT_EQ(recorder.saveFilters.size(), 1u);
        // One filter, that of the chosen format, and not a list of all the video formats.
        ASSERT_EQ(recorder.saveFilters[0].size(), 1u);
        EXPECT_EQ(recorder.saveFilters[0][0].name, c.filter);
        EXPECT_EQ(recorder.saveFilters[0][0].extensions, std::vector<std::string>{c.extension});
        EXPECT_EQ(runner().running(), 0);
    }
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(", ").toStdString();
}

// The open project is never written over, and a video's name says its format: saving "wave.gif" with
// WebM chosen makes a GIF, never "wave.gif.webm".
TEST_F(ExportRunnerTest, TheMenuNeverWritesOverTheOpenProjectAndTheNameSaysTheVideoFormat) {
    const QString project = dir.filePath("hero.json");
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"bones":[{"id":0,"name":"b","x":0,"y":0}],"duration":4})");
    }
    open();
    dialogs.answers.push_back(project.toStdString());
    // The open dialog takes its answer from the same queue as the save dialogs. Opening through
    // the menu sets the current project path, which the refusal below depends on.
    window->findChild<QAction*>("file-open")->trigger();
    ASSERT_EQ(doc.editor.state().currentProjectPath, project.toStdString());
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read after the picture was added to the document, which therefore differs from the file: an
    // export or a save over it would change these bytes.
    const QByteArray before = file.readAll();
    file.close();

    ConsoleLines console;
    // The project's name ends in .json, the Lottie export's own extension, so the check on
    // extensions has no objection and the refusal must come from the path being the open project.
    auto spy = exportFromMenu("file-export-lottie", project);
    ASSERT_EQ(spy->count(), 1);
    EXPECT_FALSE(spy->at(0).at(1).toBool());
    const std::string refusal = "Cannot write a Lottie animation to \u201c" + project.toStdString() +
                                "\u201d: it is the open project";
    EXPECT_EQ(spy->at(0).at(2).toString().toStdString(), refusal);
    ASSERT_FALSE(dialogs.alerts.empty());
    EXPECT_EQ(dialogs.alerts.back(), "Lottie export failed. Check console for details.");
    EXPECT_EQ(dialogs.alertDetails.back(), refusal);
    EXPECT_TRUE(contains(console.lines(), "Lottie export failed: " + refusal));
    EXPECT_EQ(runner().running(), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << "the project is as it was";
    file.close();

    videoAnswers.push_back(VideoOptions{VideoFormat::WebM, 64, 64, true, false});
    // WebM is chosen but the name says .gif. The first six bytes of the result show which of the
    // two was followed.
    spy = exportFromMenu("file-export-video", dir.filePath("wave.gif"));
    ASSERT_EQ(spy->count(), 1);
    EXPECT_TRUE(spy->at(0).at(1).toBool()) << spy->at(0).at(2).toString().toStdString();
    QFile gif(dir.filePath("wave.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    EXPECT_TRUE(gif.read(6) == "GIF89a") << "the name's extension picks the format";

    // A size the format the name says cannot take is refused in words.
    videoAnswers.push_back(VideoOptions{VideoFormat::Gif, 65, 64, true, false});
    // A width of 65 is fine for the GIF that was chosen but not for the MP4 that the name asks
    // for. So the size has to be checked after the name has settled the format.
    spy = exportFromMenu("file-export-video", dir.filePath("odd.mp4"));
    ASSERT_EQ(spy->count(), 1);
    EXPECT_FALSE(spy->at(0).at(1).toBool());
    EXPECT_EQ(dialogs.alertDetails.back(), "MP4 and WebM video need an even width and height");
    EXPECT_EQ(filesInDir(), (QStringList{"hero.json", "wave.gif"})) << "no wave.gif.webm, no odd.mp4";
}

// A name typed with an extension that is not the format's own is refused in words in the window, and
// nothing is written under it or under it with the format's extension added; a name without one gets it.
TEST_F(ExportRunnerTest, AForeignExtensionIsRefusedAndABareNameGetsTheFormats) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    doc.animation.setDuration(2);
    open();
    // What follows the last dot counts as the extension, even where it may be meant as a version:
    // "hero.v2" is refused and not turned into "hero.v2.zip". Case does not matter, so
    // "frames.ZIP" is accepted and keeps its spelling.
    const struct {
        const char* item;
        const char* typed;
        const char* alert;
        const char* refusal;  // after "Cannot write … “PATH”: "; null when written
        const char* written;  // the file made, when written
    } cases[] = {
        {"file-export-video", "x.png", "Video export failed. Check console for details.",
         ".png is an image; a video is written as .webm, .mp4 or .gif", nullptr},
        {"file-export-video", "wave.avi", "Video export failed. Check console for details.",
         ".avi is a video format Quorvant does not write; a video is written as .webm, .mp4 or .gif", nullptr},
        {"file-export-lottie", "bob.qvp", "Lottie export failed. Check console for details.",
         ".qvp is a Quorvant project; a Lottie animation is written as a .json file", nullptr},
        {"file-export-spritesheet", "sheet.json", "Sprite sheet export failed. Check console for details.",
         ".json is a JSON file (the Lottie export's); a sprite sheet is written as a .zip archive", nullptr},
        {"file-export-dragonbones", "hero.v2", "DragonBones export failed. Check console for details.",
         "no export writes .v2 files; a DragonBones export is written as a .zip archive", nullptr},
        {"file-export-video", "clip", nullptr, nullptr, "clip.webm"},
        {"file-export-lottie", "bob", nullptr, nullptr, "bob.json"},
        {"file-export-png-sequence", "frames.ZIP", nullptr, nullptr, "frames.ZIP"},
    };
    QStringList made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Emptied for each case so that index 0 below is the alert of this export.
        dialogs.alerts.clear();
        dialogs.alertDetails.clear();
        const QString typed = dir.filePath(c.typed);
        auto spy = exportFromMenu(c.item, typed);
        ASSERT_EQ(spy->count(), 1);
        if (c.refusal) {
            EXPECT_FALSE(spy->at(0).at(1).toBool());
            ASSERT_EQ(dialogs.alerts.size(), 1u);
            EXPECT_EQ(dialogs.alerts[0], c.alert);
            const std::string detail = dialogs.alertDetails[0];
            // Compares the end of the message: the path in curly quotes and the reason. The words
            // before the path differ by export and are not checked here.
            EXPECT_TRUE(detail.ends_with("\u201c" + typed.toStdString() + "\u201d: " + c.refusal)) << detail;
        } else {
            EXPECT_TRUE(spy->at(0).at(1).toBool()) << spy->at(0).at(2).toString().toStdString();
            EXPECT_TRUE(dialogs.alerts.empty());
            made << c.written;
            // The signal carries the path really written, not the one typed: "clip" is reported as
            // "clip.webm".
            EXPECT_EQ(spy->at(0).at(3).toString(), dir.filePath(c.written));
        }
        // The directory listing is sorted by name, while this list grows in the order of the
        // cases.
        made.sort();
        EXPECT_EQ(filesInDir(), made) << "nothing under a refused name, nor with the format's extension added";
    }
}

// Setup edits reach the keys when animate mode is entered: an export made before that takes the keys as
// they will be, so that it is the same file in either mode.
TEST_F(ExportRunnerTest, AnExportIsTheSameInSetupModeAndAfterEnteringAnimateMode) {
    const BoneId body = addPicture(test::pngDataUrl(40, 40, Qt::green));
    addPicture(test::pngDataUrl(20, 20, Qt::blue), 20, 20, 80,
               "tail");  // unkeyed and not moved: the fit cannot hide where the body went
    // The first clip moves the body from x 0 at frame 0 to x 30 at frame 3.
    doc.animation.insertKeyframe(body, LocalPose{{0, 0, 0, 1, 1}, std::nullopt});
    doc.animation.setFrame(3);
    doc.animation.insertKeyframe(body, LocalPose{{30, 0, 0, 1, 1}, std::nullopt});
    doc.animation.setFrame(0);
    doc.animation.createClip("wave", false);  // a second clip, which the Lottie file carries too
    doc.animation.setFrame(2);
    doc.animation.insertKeyframe(body, LocalPose{{-20, 0, 0, 1, 1}, std::nullopt});
    // Back to the first clip, because the keys read further down and the PNG sequence are those of
    // the active clip.
    doc.animation.setActiveClip(0);
    doc.animation.setFrame(0);
    // Fixes the pose that later setup edits are measured against: the body at x 0. It must come
    // after the bones are placed and before the edit.
    doc.skeleton.saveSetupPose();
    open();
    ASSERT_EQ(doc.editor.state().mode, "setup");

    // The keyed bone moved in setup mode, as a person does it: its X typed in the properties.
    doc.editor.selectBone(body);
    // Typed through the real field and not set in the document, so the edit takes the path that a
    // user's change takes.
    EditField* x = window->properties()->boneField("X");
    ASSERT_TRUE(x);
    QTest::mouseClick(x, Qt::LeftButton);
    x->selectAll();
    QTest::keyClicks(x, "25");
    // Sent to the window and not to the field, so it arrives at whatever has the focus.
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(doc.skeleton.state().findBone(body)->x, 25);
    ASSERT_EQ(doc.animation.state().keysOf(body)->at(3).x, 30) << "the keys shift only on entering animate mode";

    const auto exported = [&](const char* item, const QString& name) {
        auto spy = exportFromMenu(item, dir.filePath(name));
        EXPECT_EQ(spy->count(), 1);
        if (spy->count() == 1) {
            EXPECT_TRUE(spy->at(0).at(1).toBool()) << spy->at(0).at(2).toString().toStdString();
        }
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Both files are made before the mode changes, while the stored keys are still the old ones.
    // The exporter has to work out the shift by itself.
    const QByteArray lottieInSetup = exported("file-export-lottie", "setup.json");
    const QByteArray framesInSetup = exported("file-export-png-sequence", "setup.zip");
    QTest::keyClick(window->windowHandle(), Qt::Key_E);
    ASSERT_EQ(doc.editor.state().mode, "animate");
    // The body went from 0 to 25 in setup mode, so the key of 30 becomes 30 + 25 = 55.
    ASSERT_EQ(doc.animation.state().keysOf(body)->at(3).x, 55);
    const QByteArray lottieInAnimate = exported("file-export-lottie", "animate.json");
    const QByteArray framesInAnimate = exported("file-export-png-sequence", "animate.zip");
    // Without this, two failed exports would both give empty bytes and count as equal.
    ASSERT_FALSE(lottieInSetup.isEmpty());
    EXPECT_EQ(lottieInSetup, lottieInAnimate);
    const auto frame = [](const QByteArray& zip, const char* entry) { return test::zipEntry(zip, entry).value_or(QByteArray()); };
    // Compared entry by entry, so the archive's own headers do not matter. Frame 3 is where the
    // body is farthest out, at 55 with the shift and 30 without it.
    for (const char* entry : {"frames/frame_0000.png", "frames/frame_0003.png", "png-sequence.json"}) {
        SCOPED_TRACE(entry);
        ASSERT_FALSE(frame(framesInSetup, entry).isEmpty());
        EXPECT_EQ(frame(framesInSetup, entry), frame(framesInAnimate, entry));
    }
}

TEST_F(ExportRunnerTest, CancellingTheVideoChoicesAsksNoFileAndWritesNothing) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    open();
    videoAnswers.push_back(std::nullopt);
    dialogs.answers.push_back(dir.filePath("clip.webm").toStdString());  // would be taken, were it asked
    QSignalSpy spy(&runner(), &ExportRunner::finished);
    window->findChild<QAction*>("file-export-video")->trigger();
    ASSERT_EQ(videoQuestions.size(), 1u);
    EXPECT_FALSE(videoQuestions[0].hasAudio);
    EXPECT_TRUE(dialogs.asked.empty()) << dialogs.asked[0];
    EXPECT_EQ(runner().running(), 0);
    EXPECT_EQ(runner().progressDialog(), nullptr);
    // Gives a signal that is sent late, from the event loop, time to arrive before the count is
    // taken to be zero.
    QTest::qWait(100);
    EXPECT_EQ(spy.count(), 0) << "a cancelled choice is no export at all";
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(", ").toStdString();
}

// The size, framing and sound chosen reach the encoder: seen in the files it writes.
TEST_F(ExportRunnerTest, TheChosenSizeFramingAndSoundReachTheVideo) {
    // Far to the right of the camera: only the fitted framing shows it.
    addPicture(test::pngDataUrl(40, 40, Qt::green), 40, 40, 3000);
    doc.animation.setDuration(3);
    // The project has sound in both exports below, so whether a file contains it depends on the
    // choice alone.
    doc.animation.setAudioTrack(Blob(wavDataUrl(1.0)), "tone.wav");
    open();
    // Queues the choices, exports and returns what ffprobe finds in the file, so the checks rest
    // on the encoded result and not on what the runner was told.
    const auto exportWith = [&](const VideoOptions& options, const QString& name) {
        videoAnswers.push_back(options);
        auto spy = exportFromMenu("file-export-video", dir.filePath(name));
        EXPECT_EQ(spy->count(), 1);
        if (spy->count() == 1) {
            EXPECT_TRUE(spy->at(0).at(1).toBool()) << spy->at(0).at(2).toString().toStdString();
        }
        return streams(dir.filePath(name));
    };
    const auto countOf = [](const Json& list, const char* type) {
        int n = 0;
        for (const Json& s : list) n += s.value("codec_type", "") == type ? 1 : 0;
        return n;
    };
    // Takes the first video stream. With none it gives 0 × 0, which fails the size check.
    const auto videoSize = [](const Json& list) {
        for (const Json& s : list) {
            if (s.value("codec_type", "") == "video") return std::pair(s.value("width", 0), s.value("height", 0));
        }
        return std::pair(0, 0);
    };
    // Uses wide limits and not pure green, because video compression shifts colours a little. A
    // frame that cannot be decoded counts as not green, but is reported as a failure first.
    const auto centreIsGreen = [&](const QString& video) {
        const QImage frame = firstFrame(dir.filePath(video), dir.filePath(video + ".png"));
        EXPECT_FALSE(frame.isNull());
        const QColor c = frame.isNull() ? QColor() : frame.pixelColor(frame.width() / 2, frame.height() / 2);
        return c.green() > 150 && c.red() < 100 && c.blue() < 100;
    };

    // Fitted and without sound; the next export turns both around and changes the size, so each
    // choice is seen to make a difference.
    const Json fitted = exportWith(VideoOptions{VideoFormat::WebM, 320, 240, true, false}, "fitted.webm");
    ASSERT_EQ(videoQuestions.size(), 1u);
    EXPECT_TRUE(videoQuestions[0].hasAudio) << "the clip has a track";
    EXPECT_EQ(videoSize(fitted), std::pair(320, 240));
    EXPECT_EQ(countOf(fitted, "audio"), 0) << "the sound was left out";
    EXPECT_TRUE(centreIsGreen("fitted.webm")) << "fitted, the picture fills the frame";

    // With the camera's framing the picture at x 3000 is out of view, so the centre has to show
    // something other than green.
    const Json camera = exportWith(VideoOptions{VideoFormat::WebM, 256, 128, false, true}, "camera.webm");
    EXPECT_EQ(videoSize(camera), std::pair(256, 128));
    EXPECT_EQ(countOf(camera, "audio"), 1) << "the sound went in";
    EXPECT_FALSE(centreIsGreen("camera.webm")) << "the camera does not see the picture";
    EXPECT_TRUE(dialogs.alerts.empty());
}

// The menu item opens the real dialog; what it is told decides the file asked for, and the next time
// it opens with those choices.
TEST_F(ExportRunnerTest, TheMenuOpensTheVideoDialogWhoseChoicesLeadTheExport) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    open();
    // Undoes the asker that open() installed.
    runner().setVideoOptionsAsker({});  // the dialog itself
    bool shown = false;
    // Set up before the trigger, which blocks until this has answered the dialog. Nothing else
    // would close it.
    whenVideoDialogShows([&](VideoExportDialog& dialog) {
        shown = true;
        EXPECT_TRUE(dialog.isModal());
        auto* format = dialog.findChild<QComboBox*>("videoFormat");
        auto* width = dialog.findChild<QSpinBox*>("videoWidth");
        auto* height = dialog.findChild<QSpinBox*>("videoHeight");
        // A failed ASSERT in here leaves just this lambda; whenVideoDialogShows then rejects the
        // dialog, so the trigger still returns.
        ASSERT_TRUE(format && width && height);
        EXPECT_FALSE(dialog.findChild<QWidget*>("videoAudio")->isEnabled()) << "the clip has no audio";
        format->setCurrentIndex(format->findText("MP4 (H.264)"));
        width->setValue(1280);
        height->setValue(720);
        QTest::mouseClick(dialog.findChild<QPushButton*>("videoOk"), Qt::LeftButton);
    });
    window->findChild<QAction*>("file-export-video")->trigger();  // the save dialog is then cancelled
    ASSERT_TRUE(shown);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].ends_with("quorvant-project-animation.mp4")) << dialogs.asked[0];
    ASSERT_EQ(recorder.saveFilters.size(), 1u);
    EXPECT_EQ(recorder.saveFilters[0][0].name, "MP4 Video");

    // Reset so that the second check cannot pass on the first dialog's account. The save was
    // cancelled after the first round, yet the choices are expected to be remembered.
    shown = false;
    whenVideoDialogShows([&](VideoExportDialog& dialog) {
        shown = true;
        EXPECT_EQ(dialog.findChild<QComboBox*>("videoFormat")->currentText(), "MP4 (H.264)");
        EXPECT_EQ(dialog.findChild<QSpinBox*>("videoWidth")->value(), 1280);
        EXPECT_EQ(dialog.findChild<QSpinBox*>("videoHeight")->value(), 720);
        QTest::mouseClick(dialog.findChild<QPushButton*>("videoCancel"), Qt::LeftButton);
    });
    window->findChild<QAction*>("file-export-video")->trigger();
    ASSERT_TRUE(shown);
    // The list was not cleared in between, so the one entry is still the first round's.
    EXPECT_EQ(dialogs.asked.size(), 1u) << "cancelled: no file is asked for";
    EXPECT_EQ(runner().running(), 0);
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(", ").toStdString();
}

// Two bones of one name: the DragonBones file renames one, and the window's status line says which.
TEST_F(ExportRunnerTest, ADragonBonesExportOfRepeatedNamesSaysWhatItRenamed) {
    addPicture(test::pngDataUrl(40, 40, Qt::green));
    addPicture(test::pngDataUrl(40, 40, Qt::red), 40, 40, 50);  // "body" again, its slot "body_slot" again
    open();
    ConsoleLines console;
    auto spy = exportFromMenu("file-export-dragonbones", dir.filePath("twins.zip"));
    ASSERT_EQ(spy->count(), 1);
    EXPECT_TRUE(spy->at(0).at(1).toBool()) << spy->at(0).at(2).toString().toStdString();
    // The fifth argument of the signal. Renaming is not a failure: the export succeeds and tells
    // of the changes here, with the ids, since the names alone would not say which bone or slot is
    // meant.
    const QString warning = spy->at(0).at(4).toString();
    EXPECT_TRUE(warning.contains("bone \"body\" (id 1) as \"body_2\"")) << warning.toStdString();
    EXPECT_TRUE(warning.contains("slot \"body_slot\" (id 2) as \"body_slot_2\"")) << warning.toStdString();
    // The status line starts with the usual success text and ends with the warning. The console
    // gets the same warning as a line of its own, and no alert interrupts the user.
    EXPECT_TRUE(window->statusMessage().startsWith("DragonBones skeleton exported to " + dir.filePath("twins.zip")));
    EXPECT_TRUE(window->statusMessage().endsWith(warning)) << window->statusMessage().toStdString();
    EXPECT_TRUE(contains(console.lines(), "Export warning: " + warning.toStdString()));
    EXPECT_TRUE(dialogs.alerts.empty());
}

}  // namespace
}  // namespace quorvant
