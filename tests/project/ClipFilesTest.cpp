// Clips in files: every clip saved and opened exactly, in packages and legacy JSON; the first clip in
// the top-level fields that a reader knowing one animation reads; files without clips.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "../Fixtures.h"
#include "ZipEntries.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFlows.h"

namespace quorvant {
namespace {

// Both are data URLs around a few bytes that only resemble media. The checks compare URL texts and
// entry bytes, so nothing here depends on the bytes being playable sound.
const std::string kSongA = encodeDataUrl(QByteArray("RIFF-song-a"), "audio/wav");
const std::string kSongB = encodeDataUrl(QByteArray("ID3-song-b"), "audio/mpeg");

// Keys go to the active clip at its current frame, because insertKeyframe takes no frame of its
// own. The frame is therefore set first, and it stays there after the call. The rotation of x / 3
// gives values such as 7 / 3 that have no short decimal form, so the byte-for-byte comparisons
// below also cover how fractions are written and read.
void keyAt(Document& doc, BoneId id, int frame, double x, const char* easing = nullptr) {
    doc.animation.setFrame(frame);
    LocalPose p;
    p.x = x;
    p.rotation = x / 3;
    if (easing) p.easing = easing;
    doc.animation.insertKeyframe(id, p);
}

class ClipFilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    NoDialogs dialogs;
    // Built from dialogs, so it must stay declared after it: members are constructed in
    // declaration order.
    FileAccess files{dialogs};

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Three clips of different lengths, rates and audio; the second is shown. "walk" starts at frame 5.
    void fillThreeClips(Document& doc) {
        // In a fresh document the arm gets id 0 and the leg id 1. The tests rely on this when they
        // look up keyframes["0"] and getKeyframesForBone(1).
        Bone b;
        b.name = "arm";
        const BoneId arm = doc.skeleton.addBone(b).id;
        b.name = "leg";
        const BoneId leg = doc.skeleton.addBone(b).id;
        keyAt(doc, arm, 0, 1);
        keyAt(doc, arm, 12, 2, "easeIn");
        doc.animation.setDuration(30);
        doc.animation.setAudioTrack(Blob(kSongA), "idle.wav");
        doc.animation.setAudioVolume(0.5);
        doc.animation.setAudioOffsetFrames(3);
        // The first clip is the one a new document already has. It is only renamed, so everything
        // set above belongs to "idle".
        doc.animation.renameClip(0, "idle");
        // A created clip becomes the active one, so the calls that follow fill "walk" and leave
        // "idle" as it was. Moving a call across a createClip line would put its value into
        // another clip.
        doc.animation.createClip("walk", false);
        keyAt(doc, leg, 5, 7, "easeInOut");
        keyAt(doc, leg, 20, -7);
        doc.animation.setDuration(48);
        doc.animation.setFps(30);
        doc.animation.setAudioTrack(Blob(kSongB), "steps.mp3");
        // The name holds a letter outside ASCII, to show that it survives the file. This clip gets
        // no audio, so the tests can also tell a clip without a track from one that has one.
        doc.animation.createClip("jump \u00e9", false);
        keyAt(doc, arm, 2, 9);
        doc.animation.setFps(12);
        // The clip shown is neither the first nor the last one created, so a file that merely kept
        // either of those would be noticed. The frame is reset because keyAt left it on its last
        // key.
        doc.animation.setActiveClip(1);
        doc.animation.setFrame(0);
    }
};

TEST_F(ClipFilesTest, PackagesAndLegacyJsonKeepEveryClipExactly) {
    for (const bool package : {true, false}) {
        SCOPED_TRACE(package ? "package" : "legacy JSON");
        Document doc;
        fillThreeClips(doc);
        // Taken before anything is written, this is the reference for both formats.
        const Json saved = serialize(doc);
        const std::string file = path(package ? "three.qvp" : "three.json");
        if (package) {
            // The null pointer stands where other tests pass a list of recent projects; this test
            // needs none.
            ProjectFlows flows(doc, files, nullptr);
            ASSERT_TRUE(flows.saveTo(file));
        } else {
            // Legacy JSON is the document itself, media inline.
            QFile out(QString::fromStdString(file));
            // The file object is local to this branch, so its destructor flushes and closes it
            // before openPath reads the file.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(QByteArray::fromStdString(saved.dump()));
        }

        Document reopened;
        ProjectFlows again(reopened, files, nullptr);
        const auto opened = again.openPath(file);
        ASSERT_TRUE(opened) << opened.error();
        const AnimationState& an = reopened.animation.state();
        EXPECT_EQ(an.clipNames(), (std::vector<std::string>{"idle", "walk", "jump \u00e9"}));
        EXPECT_EQ(an.activeClipName(), "walk");
        // Bone 1 is the leg and "walk" is active again. Its first key must still be at 5, not
        // shifted to 0.
        EXPECT_EQ(reopened.animation.getKeyframesForBone(1), (std::vector<int>{5, 20})) << "keys stay at their frames";
        EXPECT_EQ(an.contentOf(0).audioData.str(), kSongA);
        EXPECT_EQ(an.contentOf(1).audioData.str(), kSongB);
        EXPECT_TRUE(an.contentOf(2).audioData.isNull());
        // Every clip, field for field, and the document's text byte for byte.
        EXPECT_EQ(serialize(reopened), saved);
        // Comparing JSON values treats 30 and 30.0 as equal, while the dumped texts differ, so
        // this check is the stricter one.
        EXPECT_EQ(serialize(reopened).dump(), saved.dump());
        if (package) {
            // Saved again, the package's project text is the same byte for byte.
            ASSERT_TRUE(again.saveTo(path("again.qvp")));
            // A file that cannot be opened and an entry that is not there both give an empty
            // array. Two empty arrays would compare equal, which is why the first text is checked
            // for being non-empty before the two are compared.
            const auto projectText = [&](const char* name) {
                QFile f(QString::fromStdString(path(name)));
                return f.open(QIODevice::ReadOnly) ? test::zipEntry(f.readAll(), "project.json").value_or(QByteArray())
                                                   : QByteArray();
            };
            EXPECT_FALSE(projectText("three.qvp").isEmpty());
            EXPECT_EQ(projectText("three.qvp"), projectText("again.qvp"));
        }
    }
}

TEST_F(ClipFilesTest, TheFirstClipFillsTheFieldsTodaysReaderKnowsAndOtherAudioIsAnAsset) {
    Document doc;
    fillThreeClips(doc);
    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package) << package.error();
    const Json project = Json::parse(test::zipEntry(package->bytes, "project.json")->toStdString());
    // Whatever clip is shown, the top level holds the first: its keys, timing and audio.
    EXPECT_EQ(project["duration"], 30);
    // The rate of "idle" is never set in fillThreeClips, so 24 is what a new document starts with.
    // The shown clip would give 30 and the last one 12.
    EXPECT_EQ(project["fps"], 24);
    EXPECT_TRUE(project["keyframes"]["0"].contains("12"));
    // The entry name is a running number, the whole track name and then the extension for the
    // media type, so "idle.wav" ends in ".wav" twice.
    EXPECT_EQ(project["audioAssetPath"], "assets/0001-idle.wav.wav");
    EXPECT_EQ(project["audioVolume"], 0.5);
    EXPECT_EQ(project["clipName"], "idle");
    EXPECT_EQ(project["activeClip"], "walk");
    // The first clip lives in the top-level fields, so "clips" holds only the other two: document
    // clip 1 is clips[0] here, and clip 2 is clips[1].
    ASSERT_EQ(project["clips"].size(), 2u);
    EXPECT_EQ(project["clips"][0]["name"], "walk");
    EXPECT_TRUE(project["clips"][0]["audioData"].is_null());
    EXPECT_EQ(project["clips"][0]["audioAssetPath"], "assets/0002-steps.mp3.mp3");
    // The entry holds the decoded bytes, not the data URL text.
    EXPECT_EQ(test::zipEntry(package->bytes, "assets/0002-steps.mp3.mp3"), QByteArray("ID3-song-b"));
    EXPECT_FALSE(project["clips"][1].contains("audioAssetPath"));

    // The same track in two clips is stored once.
    doc.animation.setActiveClip(2);
    // The third clip gets the first clip's sound under a different name. The shared path below
    // shows that media are matched by content and not by track name.
    doc.animation.setAudioTrack(Blob(kSongA), "again.wav");
    auto shared = writePackage(serialize(doc));
    ASSERT_TRUE(shared);
    const Json sharedProject = Json::parse(test::zipEntry(shared->bytes, "project.json")->toStdString());
    EXPECT_EQ(sharedProject["clips"][1]["audioAssetPath"], sharedProject["audioAssetPath"]);

    // A package whose clip audio entry is missing is refused with the entry's name.
    Json broken = project;
    broken["clips"][0]["audioAssetPath"] = "assets/9999-gone.mp3";
    std::vector<std::pair<std::string, QByteArray>> entries;
    // The archive is rebuilt entry by entry with only project.json replaced, so the one thing
    // wrong with it is a path that no entry has.
    for (const auto& e : test::zipEntries(package->bytes))
        entries.emplace_back(e.name, e.name == "project.json" ? QByteArray::fromStdString(broken.dump()) : e.data);
    const QByteArray rewritten = test::makeZip(entries, ZIP_CM_STORE);
    auto read = readDocument(rewritten, "broken.qvp");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("assets/9999-gone.mp3"), std::string::npos) << read.error();
}

TEST_F(ClipFilesTest, AFileWithoutClipsOpensAsOneClipAndSavesItsAnimationExactly) {
    // Keys from frame 3, as a file written elsewhere may have them.
    const Json old = Json::parse(R"({"version":"1.1","bones":[{"id":0,"name":"a","x":0,"y":0,"rotation":0,
        "scaleX":1,"scaleY":1,"length":50}],"keyframes":{"0":{"3":{"x":1,"y":0,"rotation":0,"scaleX":1,"scaleY":1,
        "easing":"easeOut"},"9":{"x":4,"y":2,"rotation":45,"scaleX":1,"scaleY":1}}},"duration":40,"fps":30,
        "audioData":null,"audioName":null,"audioVolume":0.8,"audioOffsetFrames":0})");
    Document doc;
    load(doc, old, std::nullopt);
    EXPECT_EQ(doc.animation.state().clipNames(), std::vector<std::string>{"animation"});
    const Json saved = serialize(doc);
    // The comparison is with the input itself, so nothing may be added either: the key at frame 9
    // has no easing and must be saved without one, and the keys must stay at 3 and 9.
    for (const char* field : {"keyframes", "duration", "fps", "audioData", "audioName", "audioVolume", "audioOffsetFrames"}) {
        EXPECT_EQ(saved[field], old[field]) << field;
    }
    EXPECT_EQ(saved["clipName"], "animation");
    EXPECT_TRUE(saved["clips"].empty());
}

// Repairs follow the order of the file. The empty first name becomes "animation", the second
// "walk" becomes "walk 2", the number 7 is dropped, the nameless clip is called "clip", and the
// last one clashes with the first and becomes "animation 2". An active name that matches no clip
// selects clip 0.
TEST_F(ClipFilesTest, DamagedClipMembersOpenWithUniqueNamesAndAValidActiveClip) {
    const Json file = Json::parse(R"({"bones":[{"id":0,"name":"a"}],"clipName":"",
        "clips":[{"name":"walk","duration":20},{"name":"walk","fps":12},7,{"duration":15},{"name":"animation"}],
        "activeClip":"nowhere"})");
    Document doc;
    load(doc, file, std::nullopt);
    const AnimationState& an = doc.animation.state();
    EXPECT_EQ(an.clipNames(), (std::vector<std::string>{"animation", "walk", "walk 2", "clip", "animation 2"}));
    EXPECT_EQ(an.activeClip, 0);
    EXPECT_EQ(an.contentOf(1).duration, 20);
    EXPECT_EQ(an.contentOf(2).fps, 12);
    // Dropping the 7 moves nothing else out of order: the clip lasting 15 follows "walk 2"
    // directly, at index 3.
    EXPECT_EQ(an.contentOf(3).duration, 15);
}

}  // namespace
}  // namespace quorvant
