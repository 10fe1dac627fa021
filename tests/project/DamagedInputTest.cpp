// Files as they come from outside: empty media, wrapped base64, damaged thumbnails, JSON nested
// without end, and names that do not say what is written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include <unistd.h>

#include "../Fixtures.h"
#include "TestDoubles.h"
#include "ZipEntries.h"
#include "host/ProjectFileCommands.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFlows.h"

namespace quorvant {
namespace {

// A file that cannot be opened gives an empty array, just as an empty file does, so callers check
// the contents and not only that the call returned.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `[[[[…]]]]` nested `depth` deep, followed by another member: the ordered map copies the first
// member when it makes room for the second.
std::string deepDocument(int depth) {
    // A depth of 2 gives {"bones":[[]],"fps":30}. The enclosing object adds one level to the given
    // depth.
    return R"({"bones":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + R"(,"fps":30})";
}

// The members build on one another: files takes dialogs, recent takes store, and flows takes doc,
// files and recent. Their declaration order is therefore their construction order and must be
// kept.
class DamagedInputTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    test::MemoryStore store;
    RecentProjects recent{&store};
    FileAccess files{dialogs};
    ProjectFlows flows{doc, files, &recent};

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    // Returns the full path so that a call can be nested in openPath. A failed write is recorded
    // as a test failure but does not stop the test.
    std::string write(const char* name, const QByteArray& bytes) {
        EXPECT_TRUE(host::writeProjectFile(path(name), bytes));
        return path(name);
    }
};

TEST_F(DamagedInputTest, EmptyMediaIsNoMediaAndSaves) {
    // clang-format off
    const std::string legacy = write("empty.json", R"({
      "bones": [{"id": 0, "name": "root"}],
      "slots": [{"id": 1, "name": "s", "boneId": 0, "attachmentName": "a"}],
      "attachments": [{"slotId": 1, "name": "a", "imageData": "", "width": 10, "height": 10}],
      "backgroundImage": "", "audioData": "", "audioName": "nothing.mp3"
    })");
    // clang-format on
    ASSERT_TRUE(flows.openPath(legacy));
    // Each empty text must become a null medium, not a medium of zero bytes, even where a name
    // such as "nothing.mp3" or a size is given beside it.
    EXPECT_TRUE(doc.editor.state().backgroundImage.isNull());
    EXPECT_TRUE(doc.animation.state().audioData.isNull());
    EXPECT_TRUE(doc.slots.state().attachments.at(0).imageData.isNull());

    auto saved = flows.saveTo(path("empty.qvp"));
    ASSERT_TRUE(saved) << saved.error();
    const QByteArray package = readAll(dir.filePath("empty.qvp"));
    // rfind with position 0 can only match at the start, so it returns 0 exactly when the name
    // begins with "assets/". No entry may do so.
    for (const auto& entry : test::zipEntries(package)) EXPECT_NE(entry.name.rfind("assets/", 0), 0u) << entry.name;
    auto reread = readDocument(package, "empty.qvp");
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_TRUE((*reread)["backgroundImage"].is_null());
    EXPECT_TRUE((*reread)["audioData"].is_null());
    EXPECT_FALSE((*reread)["attachments"][0].contains("assetPath"));

    // Media set to an empty text in the open document (as an agent might) saves the same way.
    doc.editor.setBackgroundImage(Blob(std::string()));
    ASSERT_TRUE(flows.saveTo(path("empty2.qvp")));
}

TEST_F(DamagedInputTest, Base64WrappedOverLinesIsRead) {
    const std::string red = test::pngDataUrl(6, 6, Qt::red);
    const std::string header = red.substr(0, red.find(',') + 1);
    std::string wrapped = header;
    const std::string payload = red.substr(header.size());
    // The payload is cut into pieces of 20 characters with alternating separators: "\n\t" after
    // the piece at 0, " \r\n" after the one at 20, "\n\t" again at 40. Together they cover spaces,
    // tabs and both kinds of line ending, and one also follows the last piece.
    for (std::size_t i = 0; i < payload.size(); i += 20) wrapped += payload.substr(i, 20) + (i % 40 ? " \r\n" : "\n\t");
    const auto decoded = decodeDataUrl(wrapped);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bytes, decodeDataUrl(red)->bytes);
    EXPECT_FALSE(decodeDataUrl(header + "AAAA*AAA")) << "other characters are still an error";

    Json legacy = Json::parse(R"({"bones":[{"id":0,"name":"b"}],"slots":[{"id":1,"name":"s","boneId":0}]})");
    // Json::array keeps the outer braces a list; inside it is a single object made of the three
    // pairs.
    legacy["attachments"] = Json::array({{{"slotId", 1}, {"name", "a"}, {"imageData", wrapped}}});
    ASSERT_TRUE(flows.openPath(write("wrapped.json", QByteArray::fromStdString(legacy.dump()))));
    auto saved = flows.saveTo(path("wrapped.qvp"));
    ASSERT_TRUE(saved) << saved.error();
    auto reread = readDocument(readAll(dir.filePath("wrapped.qvp")), "wrapped.qvp");
    ASSERT_TRUE(reread);
    // Bytes are compared, not texts, because the text read back from a package need not have the
    // line breaks of the original.
    EXPECT_EQ(decodeDataUrl((*reread)["attachments"][0]["imageData"])->bytes, decoded->bytes);
}

TEST_F(DamagedInputTest, ADamagedThumbnailCountsAsMissing) {
    Document source;
    Bone b;
    b.name = "kept";
    source.skeleton.addBone(b);
    auto package = writePackage(serialize(source));
    ASSERT_TRUE(package);
    QByteArray bytes = package->bytes;
    // Stored entries: the thumbnail's bytes lie in the archive as they are. Damage its middle.
    const qsizetype png = bytes.indexOf(package->thumbnailPng.left(64));
    ASSERT_GT(png, 0);
    // A PNG's signature and header chunk take its first 33 bytes, so the range from 40 to 59
    // leaves them whole and damages what follows. XOR with a value other than zero is sure to
    // change each byte.
    for (qsizetype i = png + 40; i < png + 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    const std::string damaged = write("damaged.qvp", bytes);

    auto summary = openedSummary(bytes, "damaged.qvp", damaged);
    ASSERT_TRUE(summary) << summary.error();
    // The summary itself must succeed; only its picture is absent. The open below must likewise
    // load the bone, and list the project with a null thumbnail.
    EXPECT_FALSE(summary->thumbnailDataUrl);
    auto opened = flows.openPath(damaged);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_EQ(doc.skeleton.state().bones[0].name, "kept");
    EXPECT_TRUE(recent.listRecent().front()["thumbnailDataUrl"].is_null());
}

TEST_F(DamagedInputTest, JsonNestedWithoutEndIsRefusedAtEveryReader) {
    // Far beyond the limit of 512, so a reader that recursed once per level without counting would
    // risk running out of stack instead of returning an error.
    const std::string deep = deepDocument(90000);
    const std::string tooDeep = "JSON is nested too deeply (more than 512 levels)";

    auto legacy = flows.openPath(write("deep.json", QByteArray::fromStdString(deep)));
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error(), "Could not parse project file: " + tooDeep);

    const QByteArray manifest = writePackage(serialize(Document{}))->bytes;
    // A valid manifest is borrowed from a package of an empty document. Without it the open would
    // fail on the manifest and never reach the nested project.json.
    const auto goodManifest = *test::zipEntry(manifest, "manifest.json");
    const QByteArray deepProject =
        test::makeZip({{"manifest.json", goodManifest}, {"project.json", QByteArray::fromStdString(deep)}}, ZIP_CM_DEFLATE);
    auto package = flows.openPath(write("deep-project.qvp", deepProject));
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "Could not parse project.json: " + tooDeep);

    const QByteArray deepManifest = test::makeZip({{"manifest.json", QByteArray::fromStdString(deep)}}, ZIP_CM_STORE);
    auto summary = openedSummary(deepManifest, "m.qvp", "/m.qvp");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "Could not parse manifest.json: " + tooDeep);
    EXPECT_FALSE(readDocument(deepManifest, "m.qvp"));

    // The list of recent projects is an array, so the deep text is wrapped in one. Here the
    // refusal shows as an empty list, not as an error.
    store.values[kRecentProjectsKey] = "[" + deep + "]";
    EXPECT_TRUE(recent.listRecent().empty());
    EXPECT_TRUE(doc.skeleton.state().bones.empty()) << "nothing was loaded";

    // Nesting up to the limit is still read.
    EXPECT_TRUE(parseJsonText(std::string(512, '[') + std::string(512, ']')));
    EXPECT_FALSE(parseJsonText(std::string(513, '[') + std::string(513, ']')));
    // Objects count like arrays: one object around 511 arrays makes exactly 512 levels.
    EXPECT_TRUE(parseJsonText(R"({"a":)" + std::string(511, '[') + std::string(511, ']') + "}"));
}

TEST_F(DamagedInputTest, ASaveUnderAnotherNameIsStillAPackage) {
    Bone b;
    doc.skeleton.addBone(b);
    // The suffix is appended, not exchanged: x.json becomes x.json.qvp, and no file is made under
    // the name that was typed.
    dialogs.answers.push_back(path("x.json"));
    auto saved = flows.save(true);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(**saved, path("x.json.qvp"));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.json")));
    EXPECT_TRUE(readDocument(readAll(dir.filePath("x.json.qvp")), "x.json.qvp"));
    // Only the save question was asked. Nothing existed under the completed name, so there was
    // nothing to replace.
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].ends_with("/quorvant-project.qvp")) << dialogs.asked[0];

    // The name made here exists: replacing it is asked, and a refusal writes nothing.
    const QByteArray before = readAll(dir.filePath("x.json.qvp"));
    // With another bone the document no longer matches the file, so equal bytes afterwards prove
    // that nothing was written.
    doc.skeleton.addBone(b);
    dialogs.asked.clear();
    dialogs.replace = false;
    dialogs.answers.push_back(path("x.json"));
    auto refused = flows.save(true);
    ASSERT_TRUE(refused);
    // A refusal counts as a cancelled save: the call succeeds and holds no path, while an error
    // would make the result itself false.
    EXPECT_FALSE(*refused);
    EXPECT_EQ(dialogs.asked.back(), "replace:" + path("x.json.qvp"));
    EXPECT_EQ(readAll(dir.filePath("x.json.qvp")), before);

    // The name already has the suffix, so none is added. The dialogs still refuse replacement, but
    // no file has this name and the question does not arise.
    dialogs.answers.push_back(path("Y.QVP"));  // any letter case counts
    EXPECT_EQ(**flows.save(true), path("Y.QVP"));
}

TEST_F(DamagedInputTest, UnsavedChangesAreThoseASaveWouldWrite) {
    EXPECT_FALSE(flows.hasUnsavedChanges()) << "a fresh editor has nothing to lose";
    Bone b;
    const BoneId id = doc.skeleton.addBone(b).id;
    EXPECT_TRUE(flows.hasUnsavedChanges());
    ASSERT_TRUE(flows.saveTo(path("saved.qvp")));
    EXPECT_FALSE(flows.hasUnsavedChanges());

    // Looking around changes nothing that is saved.
    doc.editor.selectBone(id);
    doc.camera.set([](CameraState& c) { c.zoom = 3; });
    doc.editor.setMode("animate");
    doc.skeleton.saveSetupPose();
    LocalPose moved;
    moved.x = 50;
    doc.animation.insertKeyframe(id, LocalPose{});
    doc.animation.setFrame(12);
    doc.animation.insertKeyframe(id, moved);
    // The two keys are real changes, so they are saved here. From this point on only the current
    // frame and the pose shown on the bone change.
    ASSERT_TRUE(flows.saveTo(path("saved.qvp")));
    doc.animation.setFrame(6);
    doc.animation.applyKeyframes();  // the bone shows the pose of frame 6
    // Makes sure the bone really moved away from its saved place; otherwise the next check would
    // pass without testing anything.
    ASSERT_NE(doc.skeleton.state().findBone(id)->x, 0);
    EXPECT_FALSE(flows.hasUnsavedChanges());

    // The snapshot has to come before the change, since undo goes back to it.
    doc.history.captureSnapshot();
    doc.animation.setFps(30);
    EXPECT_TRUE(flows.hasUnsavedChanges());
    doc.history.undo();
    EXPECT_FALSE(flows.hasUnsavedChanges()) << "undone back to what was saved";

    doc.editor.setBackgroundImage(Blob(test::pngDataUrl(2, 2, Qt::red)));
    EXPECT_TRUE(flows.hasUnsavedChanges());
    // Opening a file, like starting a new project below, drops the pending changes and makes the
    // resulting state the new point of comparison.
    ASSERT_TRUE(flows.openPath(path("saved.qvp")));
    EXPECT_FALSE(flows.hasUnsavedChanges());
    doc.skeleton.addBone(b);
    flows.newProject();
    EXPECT_FALSE(flows.hasUnsavedChanges());

    // What was saved last is not kept in memory for the comparison: a removed track is let go.
    std::weak_ptr<const Blob::Payload> track;
    {
        Blob audio = mediaFromBytes("audio/wav", std::string(1000, 'a'));
        track = audio.payload();
        doc.animation.setAudioTrack(std::move(audio), "a.wav");
    }
    ASSERT_TRUE(flows.saveTo(path("with-audio.qvp")));
    doc.animation.clearAudioTrack();
    EXPECT_TRUE(flows.hasUnsavedChanges());
    EXPECT_TRUE(track.expired());
}

// Contents written out of order cannot go into a pipe: a package for one is refused, not broken.
TEST_F(DamagedInputTest, APackageIsNotStreamedIntoAPipe) {
    auto prepared = preparePackage(serialize(doc));
    ASSERT_TRUE(prepared) << prepared.error();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The reader empties the pipe so that a writer cannot block on a full one. Its loop ends when
    // read returns 0, which happens only after the write end is closed. That is why ends[1] is
    // closed before join; the other order would wait forever.
    std::thread drain([&] {
        char buffer[4096];
        while (read(ends[0], buffer, sizeof buffer) > 0) {
        }
    });
    auto written = (*prepared)->writeTo(ends[1]);
    close(ends[1]);
    drain.join();
    close(ends[0]);
    ASSERT_FALSE(written);
    // This is the system's text for ESPIPE, the error for seeking in a pipe.
    EXPECT_EQ(written.error(), "Illegal seek");
}

}  // namespace
}  // namespace quorvant
