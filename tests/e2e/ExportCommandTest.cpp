#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <set>

#include "../Fixtures.h"
#include "../export/ToneWav.h"
#include "../project/ZipEntries.h"
#include "ProgramTest.h"
#include "core/Json.h"

namespace quorvant {
namespace {

using test::ProgramRun;

class ExportCommandTest : public test::ProgramTest {
protected:
    // A green square keyed from frame 0 to `lastKey` (legacy JSON, which the command opens as the editor does).
    QString project(int lastKey, int duration, const std::string& image) {
        Json p = Json::parse(R"({
          "bones": [{"id":0,"name":"arm","x":0,"y":0}],
          "slots": [{"id":1,"name":"s","boneId":0,"attachmentName":"arm"}],
          "attachments": [{"slotId":1,"name":"arm","width":40,"height":40}],
          "keyframes": {"0": {"0": {"x":0,"y":0}}}
        })");
        p["attachments"][0]["imageData"] = image;
        // The second key decides how many frames the PNG and sheet exports make: a lastKey of 5
        // gives frames 0 to 5, so six. The video goes by `duration` instead. A lastKey of 0 would
        // replace the first key.
        p["keyframes"]["0"][std::to_string(lastKey)] = Json{{"x", 80}, {"y", 0}};
        p["duration"] = duration;
        return write("walk.json", QByteArray::fromStdString(p.dump()));
    }
    // Hidden entries count too, so a temporary file with a leading dot would show up in the
    // comparisons. QDir sorts by name by default, and the expected lists must follow that order.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

TEST_F(ExportCommandTest, EachKindWritesItsOutput) {
    const QString in = project(5, 40, test::pngDataUrl(40, 40, Qt::green));

    // The PNG sequence into a folder, two frames of six, at a chosen size.
    const QString folder = dir.filePath("frames-out") + "/";
    // The range includes both ends and keeps the animation's own numbering: `2-3` gives files 0002
    // and 0003, not 0000 and 0001.
    ProgramRun r = run({"export", "png", in, "-o", folder, "--size", "96x64", "--frames", "2-3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << "no progress line when stderr is not a terminal: " << r.err.toStdString();
    EXPECT_EQ(QDir(folder + "frames").entryList(QDir::Files), (QStringList{"frame_0002.png", "frame_0003.png"}));
    EXPECT_EQ(QImage(folder + "frames/frame_0003.png").size(), QSize(96, 64));
    QFile json(folder + "png-sequence.json");
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // The description lists just the exported part, so index 1 is frame 3.
    EXPECT_EQ(Json::parse(json.readAll().toStdString())["frames"][1]["file"], "frames/frame_0003.png");

    // The sprite sheet as an archive, at the default 1024 × 1024.
    const QString sheet = dir.filePath("walk-spritesheet.zip");
    r = run({"export", "spritesheet", in, "-o", sheet});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile sheetFile(sheet);
    ASSERT_TRUE(sheetFile.open(QIODevice::ReadOnly));
    const QByteArray zip = sheetFile.readAll();
    const Json data = Json::parse(test::zipEntry(zip, "spritesheet.json").value_or("{}").toStdString());
    EXPECT_EQ(data["meta"]["frameCount"], 6);
    EXPECT_EQ(data["meta"]["frameSize"], Json::parse(R"({"w":1024,"h":1024})"));

    // The video: all `duration` frames, or a part of them.
    const QString clip = dir.filePath("walk.webm");
    // Both ends count, so this is ten frames. They all lie after the last key at 5, which a PNG or
    // sheet export would not reach.
    r = run({"export", "video", in, "-o", clip, "--frames", "10-19"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QProcess probe;
    // `-count_frames` decodes the stream and counts what it reads, and `csv=p=0` prints the bare
    // values, hence `vp8,10`. This needs ffprobe on the PATH; without it waitForFinished() returns
    // false and the test stops there.
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,nb_read_frames", "-of", "csv=p=0", clip});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "vp8,10");

    EXPECT_EQ(entries(), (QStringList{"frames-out", "walk-spritesheet.zip", "walk.json", "walk.webm"}));
    // environment() points XDG_CONFIG_HOME at this folder, so settings saved there by an export
    // would show up.
    EXPECT_TRUE(QDir(config.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Three clips of different lengths, one with a name a file system cannot hold as it is.
QByteArray clipsProject(const std::string& image) {
    // clang-format off
    Json p = Json::parse(R"({
      "bones": [{"id":0,"name":"arm","x":0,"y":0}],
      "slots": [{"id":1,"name":"s","boneId":0,"attachmentName":"arm"}],
      "attachments": [{"slotId":1,"name":"arm","width":40,"height":40}],
      "keyframes": {"0": {"0": {"x":0,"y":0}, "3": {"x":30,"y":0}}}, "duration": 30, "fps": 24,
      "clipName": "idle",
      "clips": [{"name": "walk", "keyframes": {"0": {"0": {"x":0,"y":0}, "7": {"x":60,"y":0}}}, "duration": 40, "fps": 12},
                {"name": "../up/and away", "keyframes": {}, "duration": 12, "fps": 24}],
      "activeClip": "walk"
    })");
    // clang-format on
    p["attachments"][0]["imageData"] = image;
    return QByteArray::fromStdString(p.dump());
}

TEST_F(ExportCommandTest, ClipsExportOneByNameOrAllInFoldersNamedAfterThem) {
    const QString in = write("clips.json", clipsProject(test::pngDataUrl(40, 40, Qt::green)));
    const auto frameCount = [](const QByteArray& zip, const std::string& json) {
        return Json::parse(test::zipEntry(zip, json).value_or("{}").toStdString())["frameCount"];
    };
    const auto readFile = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    // By default the active clip ("walk", keys to frame 7); --clip picks another.
    ProgramRun r = run({"export", "png", in, "-o", dir.filePath("active.zip"), "--size", "64x64"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(frameCount(readFile(dir.filePath("active.zip")), "png-sequence.json"), 8);
    r = run({"export", "png", in, "-o", dir.filePath("idle.zip"), "--size", "64x64", "--clip", "idle"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(frameCount(readFile(dir.filePath("idle.zip")), "png-sequence.json"), 4);

    // Every clip: one entry prefix per clip, each with its own frames; the unsafe name made safe.
    r = run({"export", "png", in, "-o", dir.filePath("all.zip"), "--size", "64x64", "--all-clips"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray all = readFile(dir.filePath("all.zip"));
    EXPECT_EQ(frameCount(all, "idle/png-sequence.json"), 4);
    EXPECT_EQ(frameCount(all, "walk/png-sequence.json"), 8);
    EXPECT_EQ(frameCount(all, ".._up_and away/png-sequence.json").is_null(), true);
    std::set<std::string> prefixes;
    for (const auto& e : test::zipEntries(all)) prefixes.insert(e.name.substr(0, e.name.find('/')));
    EXPECT_EQ(prefixes, (std::set<std::string>{"idle", "walk", "_._up_and away"}));
    EXPECT_EQ(frameCount(all, "_._up_and away/png-sequence.json"), 12) << "no keys: the clip's duration";

    // Sheets of every clip, and PNG sequences of every clip into a folder.
    r = run({"export", "spritesheet", in, "-o", dir.filePath("sheets.zip"), "--size", "64x64", "--all-clips"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Json walkSheet =
        Json::parse(test::zipEntry(readFile(dir.filePath("sheets.zip")), "walk/spritesheet.json").value_or("{}").toStdString());
    EXPECT_EQ(walkSheet["meta"]["frameCount"], 8);
    const QString folder = dir.filePath("every") + "/";
    r = run({"export", "png", in, "-o", folder, "--size", "64x64", "--all-clips"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"_._up_and away", "idle", "walk"}));
    EXPECT_EQ(QDir(folder + "walk/frames").entryList(QDir::Files).size(), 8);
    EXPECT_FALSE(QDir(dir.filePath("up")).exists()) << "nothing written outside the folder";

    // With a range, clips without frames in it are left out; with none at all, the export fails.
    r = run({"export", "png", in, "-o", dir.filePath("late.zip"), "--size", "64x64", "--all-clips", "--frames", "8-11"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::set<std::string> late;
    for (const auto& e : test::zipEntries(readFile(dir.filePath("late.zip")))) late.insert(e.name.substr(0, e.name.find('/')));
    EXPECT_EQ(late, std::set<std::string>{"_._up_and away"});
    r = run({"export", "png", in, "-o", dir.filePath("none.zip"), "--all-clips", "--frames", "50-60"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.indexOf("No clip has frames in that range"), -1) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("none.zip")));

    // An unknown clip is a usage error that names the clips; nothing is written.
    r = run({"export", "video", in, "-o", dir.filePath("none.webm"), "--clip", "run"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.indexOf("\"run\""), -1) << r.err.toStdString();
    EXPECT_NE(r.err.indexOf(R"("idle", "walk", "../up/and away")"), -1) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("none.webm")));
    r = run({"export", "video", in, "-o", dir.filePath("none.webm"), "--all-clips"});
    EXPECT_EQ(r.exitCode, 2);

    // info lists the clips.
    r = run({"info", in});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Json info = Json::parse(r.out.toStdString());
    ASSERT_EQ(info["clips"].size(), 3u);
    EXPECT_EQ(info["clips"][1], Json::parse(R"({"name":"walk","duration":40,"fps":12,"keyedBones":1})"));
    EXPECT_EQ(info["clips"][2]["keyedBones"], 0);
}

TEST_F(ExportCommandTest, TheRuntimeExportsCarryEveryClipOrTheOneNamed) {
    const QString in = write("clips.json", clipsProject(test::pngDataUrl(40, 40, Qt::green)));
    const auto readFile = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    // Lottie: every clip one after another, each marked by its name; or the one named.
    ProgramRun r = run({"export", "lottie", in, "-o", dir.filePath("all.json"), "--size", "128x96"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    Json lottie = Json::parse(readFile(dir.filePath("all.json")).toStdString());
    EXPECT_EQ(lottie["nm"], "clips");
    EXPECT_EQ(lottie["w"], 128);
    EXPECT_EQ(lottie["h"], 96);
    std::vector<std::string> markers;
    for (const Json& m : lottie["markers"]) markers.push_back(m["cm"]);
    EXPECT_EQ(markers, (std::vector<std::string>{"idle", "walk", "../up/and away"}));
    r = run({"export", "lottie", in, "-o", dir.filePath("walk.json"), "--clip", "walk"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    lottie = Json::parse(readFile(dir.filePath("walk.json")).toStdString());
    ASSERT_EQ(lottie["markers"].size(), 1u);
    EXPECT_EQ(lottie["markers"][0]["cm"], "walk");
    EXPECT_EQ(lottie["op"], 8);

    // DragonBones: three files in a folder (made when missing), or one ZIP of them.
    const QString folder = dir.filePath("engine") + "/";
    r = run({"export", "dragonbones", in, "-o", folder});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"clips_ske.json", "clips_tex.json", "clips_tex.png"}));
    const Json ske = Json::parse(readFile(folder + "clips_ske.json").toStdString());
    const Json& armature = ske["armature"][0];
    EXPECT_EQ(armature["name"], "clips");
    ASSERT_EQ(armature["animation"].size(), 3u);
    EXPECT_EQ(armature["animation"][1]["name"], "walk");
    EXPECT_EQ(armature["frameRate"], 24);
    EXPECT_EQ(armature["animation"][1]["duration"], 16) << "the walk's 8 frames at 12 per second, on the armature's 24";
    EXPECT_FALSE(armature["animation"][1].contains("scale"));
    r = run({"export", "dragonbones", in, "-o", dir.filePath("walk.zip"), "--clip", "walk"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray zip = readFile(dir.filePath("walk.zip"));
    std::vector<std::string> names;
    for (const auto& e : test::zipEntries(zip)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"clips_ske.json", "clips_tex.json", "clips_tex.png"}));
    EXPECT_EQ(Json::parse(test::zipEntry(zip, "clips_ske.json").value_or("{}").toStdString())["armature"][0]["animation"].size(),
              1u);

    // Failures: a clear message, the export's exit code, nothing written.
    const QString broken = project(5, 40, "data:image/png;base64,AAAAAAAA");
    r = run({"export", "lottie", broken, "-o", dir.filePath("broken.json")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.trimmed().endsWith("Lottie export failed: Failed to load image for Lottie export: arm"))
        << r.err.toStdString();
    r = run({"export", "dragonbones", broken, "-o", dir.filePath("broken") + "/"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.trimmed().endsWith("DragonBones export failed: Failed to load image for DragonBones export: arm"))
        << r.err.toStdString();
    r = run({"export", "dragonbones", in, "-o", dir.filePath("sized"), "--size", "64x64"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("dragonbones takes --clip")) << r.err.toStdString();
    r = run({"export", "dragonbones", in, "-o", dir.filePath("none.zip"), "--clip", "run"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(QFile::exists(dir.filePath("broken.json")));
    EXPECT_FALSE(QFile::exists(dir.filePath("broken")));
    EXPECT_FALSE(QFile::exists(dir.filePath("sized")));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.zip")));
}

// A project whose bones share a name exports, and the command says on stderr what the files renamed.
TEST_F(ExportCommandTest, ADragonBonesExportSaysWhichRepeatedNamesItRenamed) {
    const QString in = write("twins.json", R"({"bones": [{"id":0,"name":"head"}, {"id":1,"name":"head","parentId":0,"x":10}]})");
    const ProgramRun r = run({"export", "dragonbones", in, "-o", dir.filePath("twins") + "/"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("Warning: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("bone \"head\" (id 1) as \"head_2\"")) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("twins/twins_ske.json")));
}

QByteArray countFrames(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                            "-of", "csv=p=0", path});
    EXPECT_TRUE(probe.waitForFinished(60000));
    return probe.readAllStandardOutput().trimmed();
}

// Names within 200 characters may be longer than the 255 bytes a file system takes for a name: clips
// named in 86 CJK characters or 200 accented letters made `--all-clips` into a folder fail as a whole.
// The names are cut to fit, between characters.
TEST_F(ExportCommandTest, LongClipNamesFitTheFileSystem) {
    std::string walk, e;
    for (int i = 0; i < 86; ++i) walk += "\u6b69";
    for (int i = 0; i < 200; ++i) e += "\u00e9";
    const Json p{{"bones", Json::array({Json{{"id", 0}, {"name", "b"}}})},
                 {"duration", 2},
                 {"clipName", walk},
                 {"clips", Json::array({Json{{"name", e}, {"duration", 2}}})}};
    const QString in = write("long.json", QByteArray::fromStdString(p.dump()));
    const ProgramRun r = run({"export", "png", in, "-o", dir.filePath("clips") + "/", "--all-clips", "--size", "64x64"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList folders = QDir(dir.filePath("clips")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    folders.sort();
    QStringList expected{QString::fromStdString(walk.substr(0, 255)), QString::fromStdString(e.substr(0, 254))};
    expected.sort();
    EXPECT_EQ(folders, expected);
}

// A project named in 125 accented letters (250 bytes): its DragonBones files' names are cut to fit, and
// the folder export failed on its temporary files ("NAME_ske.json.quorvant-new", 268 bytes), whose
// names now always fit.
TEST_F(ExportCommandTest, AProjectWithALongNameExportsItsDragonBonesFolder) {
    std::string stem;
    for (int i = 0; i < 125; ++i) stem += "\u00e9";
    const QString in = write((stem + ".json").c_str(), R"({"bones":[{"id":0,"name":"b"}],"duration":2})");
    const ProgramRun r = run({"export", "dragonbones", in, "-o", dir.filePath("engine") + "/"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::string name = stem.substr(0, 246);  // room for "_ske.json"
    EXPECT_EQ(QDir(dir.filePath("engine")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QString::fromStdString(name + "_ske.json"), QString::fromStdString(name + "_tex.json"),
                           QString::fromStdString(name + "_tex.png")}));
}

TEST_F(ExportCommandTest, VideoPartsRenderedAtOnceJoinIntoTheWholeVideo) {
    // Two seconds at 24 fps with a tone from 0.8 s to 1.8 s: it starts after the first seam of three
    // parts and goes on across the second.
    Json p = Json::parse(R"({
      "bones": [{"id":0,"name":"arm","x":0,"y":0}],
      "slots": [{"id":1,"name":"s","boneId":0,"attachmentName":"arm"}],
      "attachments": [{"slotId":1,"name":"arm","width":80,"height":80}],
      "keyframes": {"0": {"0": {"x":-50,"y":0}, "47": {"x":50,"y":0}}}, "duration": 48, "fps": 24,
      "audioVolume": 1, "audioOffsetFrames": 12
    })");
    p["attachments"][0]["imageData"] = test::pngDataUrl(40, 40, Qt::red);
    p["audioData"] = test::toneWavDataUrl(0.3, 1);
    const QString in = write("tone.json", QByteArray::fromStdString(p.dump()));

    for (const char* extension : {"webm", "mp4"}) {
        SCOPED_TRACE(extension);
        const QString whole = dir.filePath(QString("whole.%1").arg(extension));
        ProgramRun r = run({"export", "video", in, "-o", whole, "--size", "320x180"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // All parts at once, as the tasks of a job array.
        QProcess parts[3];
        QStringList names;
        for (int k = 0; k < 3; ++k) {
            names << dir.filePath(QString("part%1.%2").arg(k + 1).arg(extension));
            parts[k].setProcessEnvironment(environment());
            parts[k].start(QUORVANT_BINARY, {"export", "video", in, "-o", names.back(), "--size", "320x180", "--part",
                                             QString("%1/3").arg(k + 1)});
        }
        for (QProcess& part : parts) {
            ASSERT_TRUE(part.waitForFinished(60000));
            ASSERT_EQ(part.exitCode(), 0) << part.readAllStandardError().toStdString();
        }
        EXPECT_EQ(countFrames(names[0]), "16");
        QFile list(dir.filePath("parts.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& name : names) list.write(("file '" + name + "'\n").toUtf8());
        list.close();
        const QString joined = dir.filePath(QString("joined.%1").arg(extension));
        QProcess concat;
        concat.start("ffmpeg", {"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list.fileName(), "-c", "copy", joined});
        ASSERT_TRUE(concat.waitForFinished(60000));
        ASSERT_EQ(concat.exitCode(), 0) << concat.readAllStandardError().toStdString();
        EXPECT_EQ(countFrames(joined), "48");
        EXPECT_EQ(countFrames(whole), "48");
        // Every picture and every sound packet of the joined video where the single export has it,
        // give or take one shift for the whole stream: ffmpeg's copy moves the first part's encoder
        // lead-in onto the timeline (a part of 16 frames is 666.67 ms: no whole number of sound
        // packets or milliseconds, so rounding or a seam would show as a change of shift).
        const auto packetTimes = [&](const QString& file, const char* stream) {
            QProcess probe;
            probe.start("ffprobe",
                        {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time", "-of", "csv=p=0", file});
            EXPECT_TRUE(probe.waitForFinished(60000));
            std::vector<double> times;
            // A packet with side data (the lead-in to skip) has a line of its own for it, left empty here.
            for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
                const QByteArray time = line.split(',').first().trimmed();
                if (!time.isEmpty()) times.push_back(time.toDouble());
            }
            std::sort(times.begin(), times.end());
            return times;
        };
        double shifts[2] = {};
        for (int k = 0; k < 2; ++k) {
            const char* stream = k == 0 ? "v:0" : "a:0";
            SCOPED_TRACE(stream);
            const std::vector<double> inWhole = packetTimes(whole, stream), inJoined = packetTimes(joined, stream);
            ASSERT_EQ(inJoined.size(), inWhole.size());
            ASSERT_FALSE(inWhole.empty());
            shifts[k] = inJoined[0] - inWhole[0];
            for (std::size_t i = 0; i < inWhole.size(); ++i)
                EXPECT_NEAR(inJoined[i] - inWhole[i], shifts[k], 0.0005) << "packet " << i;
        }
        // In step: ffmpeg's copy of a WebM leaves its pictures the Opus lead-in (6.5 ms, in whole
        // milliseconds) later than the sound; an MP4 moves both alike.
        EXPECT_NEAR(shifts[0] - shifts[1], std::string(extension) == "webm" ? 0.007 : 0.0, 0.001)
            << "pictures and sound stay in step";
        // The sound lasts as long as the pictures (within a packet); the tone starts at its frame.
        const std::vector<float> a = test::decodedSound(whole), b = test::decodedSound(joined);
        EXPECT_NEAR(double(a.size()) / 48000, 2.0, 1024.0 / 48000);
        EXPECT_NEAR(test::onset(a), 0.8, 0.001);
        const long long lag = std::llround((test::onset(b) - test::onset(a)) * 48000);
        EXPECT_NEAR(double(lag) / 48000, shifts[1], 0.001) << "the joined sound decodes from where its stream starts";
        // From the onset on, the joined sound is the whole's: a packet lost or repeated at the second
        // seam would put the tone out of phase after it.
        double squares = 0;
        long long counted = 0;
        for (long long i = std::llround(0.8 * 48000);
             i < std::llround(1.75 * 48000) && i + lag < static_cast<long long>(b.size()); ++i) {
            const double d = a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i + lag)];
            squares += d * d;
            ++counted;
        }
        ASSERT_GT(counted, 40000);
        EXPECT_LT(std::sqrt(squares / double(counted)), 0.02) << "the joined tone differs from the whole's";
    }

    // Usage: a part needs K of N, and a part holding no frame says so.
    ProgramRun r = run({"export", "video", in, "-o", dir.filePath("x.webm"), "--part", "3/2"});
    EXPECT_EQ(r.exitCode, 2);
    r = run({"export", "png", in, "-o", dir.filePath("x.zip"), "--part", "1/60"});
    EXPECT_EQ(r.exitCode, 1) << "48 frames in 60 parts leave the first one empty";
    EXPECT_TRUE(r.err.startsWith("Part 1 of 60 holds no frame")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.zip")));
    r = run({"export", "video", in, "-o", dir.filePath("odd.mp4"), "--size", "321x180"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("MP4 and WebM video need an even width and height")) << r.err.toStdString();
    r = run({"export", "video", in, "-o", dir.filePath("t.mp4"), "--transparent"});
    EXPECT_EQ(r.exitCode, 2);

    // A broken audio track: a clear error, and no file.
    p["audioData"] = encodeDataUrl(QByteArray("RIFF0000WAVEnot really"), "audio/wav");
    const QString broken = write("broken-audio.json", QByteArray::fromStdString(p.dump()));
    r = run({"export", "video", broken, "-o", dir.filePath("broken.webm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.indexOf("The audio track could not be decoded"), -1) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("broken.webm")));
    r = run({"export", "video", broken, "-o", dir.filePath("mute.webm"), "--no-audio"});
    EXPECT_EQ(r.exitCode, 0) << "without its sound the video is made";
}

TEST_F(ExportCommandTest, FailuresExitWithTheirMessageAndLeaveNothing) {
    const QString broken = project(5, 40, "data:image/png;base64,AAAAAAAA");
    const QString out = dir.filePath("out");
    const QString good = write("good.json", R"({"bones":[{"id":0,"name":"b"}],"duration":2})");
    const QString blocked = good + "/x";  // under a file: no such folder can exist
    const QString webm = out + ".webm", zip = out + ".zip";
    const QString earlier = write("earlier.webm", "an earlier export");  // stays as it was
    const struct {
        QStringList args;
        int exitCode;
        std::string message;  // the last line of stderr, or the start of the first for usage errors
    } cases[] = {
        {{"export", "video", broken, "-o", webm}, 1, "Video export failed: Failed to load attachment image: arm"},
        {{"export", "png", broken, "-o", zip}, 1, "PNG sequence export failed: Failed to preload image for PNG sequence export"},
        {{"export", "spritesheet", broken, "-o", zip},
         1,
         "Sprite sheet export failed: Failed to preload image for sprite sheet export"},
        {{"export", "png", broken, "-o", zip, "--frames", "50-60"},
         1,
         "PNG sequence export failed: No frames to export in that range"},
        {{"export", "video", dir.filePath("missing.qvp"), "-o", webm}, 1, "Failed to read project file"},
        {{"export", "video", good, "-o", blocked + ".webm"},
         1,
         ("Video export failed: Could not write " + blocked + ".webm: Not a directory").toStdString()},
        {{"export", "spritesheet", good, "-o", blocked + ".zip"},
         1,
         ("Sprite sheet export failed: Could not write " + blocked + ".zip: Not a directory").toStdString()},
        {{"export", "gif", broken, "-o", out}, 2, "Unknown export kind: gif"},
        {{"export", "png", broken}, 2, "export needs a PROJECT and -o OUT"},
        {{"export", "png", broken, "-o", out, "--size", "32x32"}, 2, "--size takes WIDTHxHEIGHT, each 64 to 4096"},
        {{"export", "png", broken, "-o", out, "--size", "5000x64"}, 2, "--size takes WIDTHxHEIGHT, each 64 to 4096"},
        {{"export", "video", broken, "-o", out, "--size", "8x16"},
         2,
         "--size takes WIDTHxHEIGHT, each 64 to 4096 (16 to 4096 for video)"},
        // Small video frames are taken: the export gets as far as the broken image.
        {{"export", "video", broken, "-o", webm, "--size", "16x16"},
         1,
         "Video export failed: Failed to load attachment image: arm"},
        {{"export", "png", broken, "-o", out, "--frames", "9-3"}, 2, "--frames takes A-B"},
        {{"export", "png", broken, "-o", out, "--fast"}, 2, "unknown argument: --fast"},
        {{"export", "spritesheet", broken, "-o", out, "--background"}, 2, "--background applies to png"},
        {{"export", "video", broken, "-o", earlier}, 1, "Video export failed: Failed to load attachment image: arm"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << what;
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        const QByteArray line = c.exitCode == 2 ? lines.first() : lines.last();
        EXPECT_TRUE(line.startsWith(QByteArray::fromStdString(c.message))) << what << "\n" << r.err.toStdString();
        if (c.exitCode == 2) {
            EXPECT_TRUE(r.err.contains("Usage:")) << what;
        }
    }
    EXPECT_EQ(entries(), (QStringList{"earlier.webm", "good.json", "walk.json"})) << "nothing at OUT, no temporary file";
    QFile kept(earlier);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "an earlier export");
}

TEST_F(ExportCommandTest, TheTargetIsNeverTheProjectAndItsExtensionNamesTheFormat) {
    const QString in = project(5, 10, test::pngDataUrl(40, 40, Qt::green));
    ASSERT_EQ(run({"convert", in, dir.filePath("hero.qvp")}).exitCode, 0);
    const QString package = dir.filePath("hero.qvp");
    const auto readFile = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray legacyBefore = readFile(in), packageBefore = readFile(package);
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::copy(in, dir.filePath("sub/png-sequence.json")));  // a legacy project under the sequence's own name

    // Refused before anything is written: wrong arguments, the reason in words.
    const struct {
        QStringList args;
        const char* error;
    } refused[] = {
        {{"export", "lottie", in, "-o", in}, "it is the input project"},
        {{"export", "lottie", in, "-o", dir.filePath("sub/../walk.json")}, "it is the input project"},
        {{"export", "png", package, "-o", package}, "it is the input project"},
        {{"export", "png", dir.filePath("sub/png-sequence.json"), "-o", dir.filePath("sub")},
         "it would write over the input project"},
        {{"export", "video", in, "-o", dir.filePath("bob.qvp")},
         ".qvp is a Quorvant project; a video is written as .webm, .mp4 or .gif"},
        {{"export", "video", in, "-o", dir.filePath("x.avi")}, ".avi is a video format Quorvant does not write"},
        {{"export", "video", in, "-o", dir.filePath("x.png")}, ".png is an image"},
        {{"export", "spritesheet", in, "-o", dir.filePath("s.png")}, "a sprite sheet is written as a .zip archive"},
        {{"export", "dragonbones", in, "-o", dir.filePath("hero2.qvp")}, ".qvp is a Quorvant project"},
        {{"export", "spritesheet", in, "-o", dir.filePath("missing/s.zip")}, "does not exist"},
    };
    for (const auto& c : refused) {
        const std::string what = c.args.join(' ').toStdString();
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << what << "\n" << r.err.toStdString();
        EXPECT_NE(r.err.indexOf(c.error), -1) << what << "\n" << r.err.toStdString();
    }
    EXPECT_EQ(readFile(in), legacyBefore);
    EXPECT_EQ(readFile(package), packageBefore);
    EXPECT_EQ(entries(), (QStringList{"hero.qvp", "sub", "walk.json"})) << "nothing was written";
    EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"png-sequence.json"});

    // The extension picks the video's format; a name without one is a folder of PNG frames.
    ASSERT_EQ(run({"export", "video", in, "-o", dir.filePath("wave.gif"), "--size", "64x64"}).exitCode, 0);
    EXPECT_TRUE(readFile(dir.filePath("wave.gif")).startsWith("GIF89a"));
    ASSERT_EQ(run({"export", "video", in, "-o", dir.filePath("wave.mp4"), "--size", "64x64"}).exitCode, 0);
    EXPECT_EQ(readFile(dir.filePath("wave.mp4")).mid(4, 4), "ftyp");
    ASSERT_EQ(run({"export", "png", in, "-o", dir.filePath("frames"), "--size", "64x64"}).exitCode, 0);
    EXPECT_EQ(QDir(dir.filePath("frames/frames")).entryList(QDir::Files).size(), 6);

    // A folder export into the project's own folder writes beside it.
    const ProgramRun beside = run({"export", "png", package, "-o", dir.path() + "/", "--size", "64x64"});
    ASSERT_EQ(beside.exitCode, 0) << beside.err.toStdString();
    EXPECT_EQ(QDir(dir.filePath("frames")).entryList({"frame_*.png"}, QDir::Files).size(), 6);
    EXPECT_TRUE(QFile::exists(dir.filePath("png-sequence.json")));
    ASSERT_EQ(run({"export", "dragonbones", package, "-o", dir.path()}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("hero_ske.json")));
    EXPECT_EQ(readFile(package), packageBefore);
}

TEST_F(ExportCommandTest, AnInterruptStopsTheExportAndLeavesNothing) {
    // The video has one frame for each of the 5000, whatever the last key is, which gives the
    // signal time to arrive before the export ends.
    const QString in = project(5, 5000, test::pngDataUrl(40, 40, Qt::green));
    const QString out = dir.filePath("long.webm");
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QUORVANT_BINARY, {"export", "video", in, "-o", out});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Wait until the file is being written (the export is under way), then press Ctrl+C.
    bool started = false;
    // Looks every 50 ms for at most 300 rounds, about 15 seconds. The project is the one entry at
    // the start, so a second one means that output has begun, even under a hidden temporary name.
    for (int i = 0; i < 300 && !started; ++i) {
        QThread::msleep(50);
        started = entries().size() > 1;
    }
    ASSERT_TRUE(started);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    // A process killed by the signal would be reported as CrashExit. NormalExit with 130, which is
    // 128 plus SIGINT's number 2, shows that the program caught the signal and ended by itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_EQ(p.readAllStandardError().trimmed(), "Export stopped; nothing was written.");
    // The entry that ended the wait above must be gone again.
    EXPECT_EQ(entries(), QStringList{"walk.json"});
}

// Killed outright (kill -9), an export leaves its temporary file beside OUT, and the old file as it
// was; the next export to OUT removes it. Such files piled up, one more with every kill.
TEST_F(ExportCommandTest, AKilledExportsTemporaryGoesWithTheNextExport) {
    const QString in = project(5, 5000, test::pngDataUrl(40, 40, Qt::green));
    const QString out = dir.filePath("long.mp4");
    write("long.mp4", "an earlier export");
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QUORVANT_BINARY, {"export", "video", in, "-o", out});
    ASSERT_TRUE(p.waitForStarted(10000));
    const auto temporaries = [&] { return QDir(dir.path()).entryList({".long.mp4.*.tmp"}, QDir::Files | QDir::Hidden); };
    const auto contents = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (int i = 0; i < 600 && temporaries().isEmpty(); ++i) QThread::msleep(50);
    ASSERT_FALSE(temporaries().isEmpty()) << "the export is under way";
    p.kill();
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(temporaries().size(), 1) << "the killed export's";
    EXPECT_EQ(contents(out), "an earlier export");

    const QString brief = write("brief.json", R"({"bones":[{"id":0,"name":"b"}],"duration":3})");
    const ProgramRun r = run({"export", "video", brief, "-o", out, "--size", "64x64"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(contents(out).mid(4, 4), "ftyp");
    EXPECT_EQ(entries(), (QStringList{"brief.json", "long.mp4", "walk.json"})) << "no temporary left";
}

}  // namespace
}  // namespace quorvant
