// The batch commands on files made to cost them or to act on the terminal: exports too large to hold
// refused in words with nothing left behind, names written out, packages that inflate out of all
// proportion refused, and a stop while loading ending as a stopped export does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>

#include "../project/ZipEntries.h"
#include "ProgramTest.h"
#include "core/Json.h"

namespace quorvant {
namespace {

using test::ProgramRun;

class HostileFilesCommandTest : public test::ProgramTest {
protected:
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

// 2,000 bones and one key at frame 49,999, some 200 KB: the runtime exports would hold 6 GB of posed
// bones (and ended on an uncaught std::bad_alloc under a memory limit, leaving a temporary file).
TEST_F(HostileFilesCommandTest, ARuntimeExportTooLargeToHoldIsRefusedInWordsAndLeavesNothing) {
    Json bones = Json::array();
    for (int i = 0; i < 2000; ++i)
        bones.push_back(Json{{"id", i}, {"name", "b" + std::to_string(i)}, {"parentId", i ? Json(i - 1) : Json()}, {"x", 10}});
    const Json project{{"bones", bones},
                       {"keyframes", {{"0", {{"0", {{"x", 0}}}, {"49999", {{"x", 100}, {"rotation", 90}}}}}}},
                       {"duration", 60}};
    const QString in = write("many.json", QByteArray::fromStdString(project.dump()));
    const struct {
        const char* kind;
        QString out;
        const char* prefix;
    } cases[] = {{"lottie", dir.filePath("many-lottie.json"), "Lottie export failed: "},
                 {"dragonbones", dir.filePath("many.zip"), "DragonBones export failed: "},
                 {"dragonbones", dir.filePath("many-folder") + "/", "DragonBones export failed: "}};
    for (const auto& c : cases) {
        const ProgramRun r = run({"export", c.kind, in, "-o", c.out});
        EXPECT_EQ(r.exitCode, 1) << c.kind;
        EXPECT_EQ(r.err.trimmed().toStdString(),
                  std::string(c.prefix) +
                      "The clips are too long to export as a skeleton: 50000 frames of 2000 bones and images could take up "
                      "to 95 GiB, more than the 2 GiB an export may use (at most 1048 frames of them fit)");
    }
    EXPECT_EQ(entries(), QStringList{"many.json"}) << "nothing at OUT, no temporary file";
}

// Keys at the largest frame number and far out, rates of a billion frames a second: the sums and
// products overflowed (the sanitizer build stopped) and the renders ran until killed. Each export
// refuses in words (exit 1) before it makes anything.
TEST_F(HostileFilesCommandTest, ExportsBeyondTheLimitsAreRefusedInWordsAndLeaveNothing) {
    const Json key{{"x", 0}};
    const Json bones = Json::array({Json{{"id", 1}, {"name", "b"}}});
    const Json largest{{"1", {{"0", key}, {"2147483647", key}}}};
    write("largest.json", QByteArray::fromStdString(Json{{"bones", bones},
                                                         {"keyframes", largest},
                                                         {"clips", Json::array({Json{{"name", "run"}, {"keyframes", largest}}})}}
                                                        .dump()));
    write("far.json",
          QByteArray::fromStdString(Json{{"bones", bones}, {"keyframes", {{"1", {{"0", key}, {"999999999", key}}}}}}.dump()));
    write("fast.json", QByteArray::fromStdString(Json{{"bones", bones}, {"fps", 1 << 30}}.dump()));
    const std::string together = "The clips are too long to export: 4294967296 frames together, at most 100000";
    const std::string far =
        "The clip is too long to export: 1000000000 frames, at most 100000 (its last key is at frame 999999999)";
    const std::string fast = "The clip plays at 1073741824 frames a second; an export takes at most 1000";
    const struct {
        const char* kind;
        const char* project;
        const char* out;
        QStringList options;
        std::string error;
    } cases[] = {
        {"png", "largest.json", "out.zip", {"--all-clips"}, "PNG sequence export failed: " + together},
        {"png", "largest.json", "out/", {"--all-clips"}, "PNG sequence export failed: " + together},
        {"spritesheet", "largest.json", "out.zip", {"--all-clips"}, "Sprite sheet export failed: " + together},
        {"lottie", "largest.json", "out.json", {}, "Lottie export failed: " + together},
        {"dragonbones", "largest.json", "out/", {}, "DragonBones export failed: " + together},
        {"png", "far.json", "out/", {}, "PNG sequence export failed: " + far},
        {"spritesheet", "far.json", "out.zip", {"--frames", "0-3"}, "Sprite sheet export failed: " + far},
        {"video", "far.json", "out.webm", {"--fit"}, "Video export failed: " + far},
        {"video", "fast.json", "out.mp4", {}, "Video export failed: " + fast},
        {"video", "fast.json", "out.gif", {}, "Video export failed: " + fast},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(QStringList{"export", c.kind, dir.filePath(c.project), "-o", dir.filePath(c.out)} + c.options);
        EXPECT_EQ(r.exitCode, 1) << c.kind << " " << c.project << " " << c.out;
        EXPECT_EQ(r.err.trimmed().toStdString(), c.error) << c.kind << " " << c.project << " " << c.out;
    }
    EXPECT_EQ(entries(), (QStringList{"far.json", "fast.json", "largest.json"})) << "nothing at OUT, no temporary file";
}

// What a terminal would act on, in names from a file: an escape sequence, a C1 control, a
// bidirectional override, a NUL.
TEST_F(HostileFilesCommandTest, NamesFromTheFileReachTheTerminalWrittenOutAndANameWithNulIsChosenAsListed) {
    using namespace std::string_literals;
    const std::string red = "\x1b[31mred\x1b]0;owned\x07",
                      c1 = "\xc2\x9b"
                           "2J",
                      flipped = "abc\u202edcba", nul = "a\0b"s;
    Json clips = Json::array();
    for (const std::string& name : {c1, flipped, nul}) clips.push_back(Json{{"name", name}, {"duration", 2}});
    const Json project{
        {"bones", Json::array({Json{{"id", 0}, {"name", "b"}}})},
        {"slots", Json::array({Json{{"id", 1}, {"name", "s"}, {"boneId", 0}, {"attachmentName", "a\x1b[2J"}}})},
        {"attachments",
         Json::array({Json{
             {"slotId", 1}, {"name", "a\x1b[2J"}, {"width", 4}, {"height", 4}, {"imageData", "data:image/png;base64,AAAA"}}})},
        {"clipName", red},
        {"clips", clips}};
    const QString in = write("names.json", QByteArray::fromStdString(project.dump()));
    const auto expectNothingActs = [](const QByteArray& err) {
        EXPECT_FALSE(err.contains('\x1b')) << err.toStdString();
        EXPECT_FALSE(err.contains('\x07'));
        EXPECT_FALSE(err.contains(QByteArray("\xc2\x9b")));
        EXPECT_FALSE(err.contains(QByteArray("\xe2\x80\xae")));  // U+202E
    };

    ProgramRun r = run({"export", "lottie", in, "-o", dir.filePath("out.json"), "--clip", "nope"});
    EXPECT_EQ(r.exitCode, 2);
    expectNothingActs(r.err);
    EXPECT_EQ(
        r.err.trimmed().toStdString(),
        R"(The project has no clip named "nope"; its clips are: "\x1b[31mred\x1b]0;owned\x07", "\u009b2J", "abc\u202edcba", "a\x00b")");

    // The clip with a NUL, named as the list spells it (its quotes optional).
    Json imageless = project;
    imageless.erase("slots");
    imageless.erase("attachments");
    const QString plain = write("plain.json", QByteArray::fromStdString(imageless.dump()));
    for (const QString& spelled : {QString(R"(a\x00b)"), QString(R"("a\x00b")")}) {
        r = run({"export", "lottie", plain, "-o", dir.filePath("nul.json"), "--clip", spelled});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile file(dir.filePath("nul.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(Json::parse(file.readAll().toStdString())["markers"][0]["cm"], nul);
    }

    // An export's error names the clip and the image as the file has them, written out.
    r = run({"export", "png", in, "-o", dir.filePath("all.zip"), "--all-clips"});
    EXPECT_EQ(r.exitCode, 1);
    expectNothingActs(r.err);
    EXPECT_EQ(
        r.err.trimmed().toStdString(),
        R"(PNG sequence export failed: clip "\x1b[31mred\x1b]0;owned\x07": Failed to preload image for PNG sequence export)");
    r = run({"export", "dragonbones", in, "-o", dir.filePath("db.zip"), "--clip", R"(abc\u202edcba)"});
    EXPECT_EQ(r.exitCode, 1);
    expectNothingActs(r.err);
    EXPECT_EQ(r.err.trimmed().toStdString(),
              R"(DragonBones export failed: Failed to load image for DragonBones export: a\x1b[2J)");
}

// A package of 1 MB whose sound inflates to 1 GiB took 3 GB to open, and `convert` wrote it out whole
// (packages store their assets uncompressed). An asset past 16 MiB that inflates more than 32 times
// is refused before it is inflated; stored as large, it opens.
TEST_F(HostileFilesCommandTest, AnAssetThatInflatesFarBeyondItsSizeIsRefusedBeforeItIsInflated) {
    const QByteArray manifest =
        R"({"app":"Quorvant","version":"1.1","format":"project-archive","archiveVersion":"2.0","projectFile":"project.json"})";
    const QByteArray project = R"({"version":"1.1","bones":[],"audioData":null,"audioAssetPath":"assets/0001-track.wav"})";
    const QByteArray silence(17 << 20, '\0');  // deflates to some 17 KB
    for (const int method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
        const QString in = write(
            "sound.qvp",
            test::makeZip({{"manifest.json", manifest}, {"project.json", project}, {"assets/0001-track.wav", silence}}, method));
        const ProgramRun converted = run({"convert", in, dir.filePath("out.qvp")});
        const ProgramRun described = run({"info", in});
        if (method == ZIP_CM_STORE) {
            EXPECT_EQ(converted.exitCode, 0) << converted.err.toStdString();
            EXPECT_EQ(described.exitCode, 0) << described.err.toStdString();
            continue;
        }
        for (const ProgramRun& r : {converted, described}) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(
                r.err.trimmed().startsWith("Project archive asset assets/0001-track.wav is refused: it inflates to 17 MiB from "))
                << r.err.toStdString();
            EXPECT_TRUE(r.err.trimmed().endsWith(
                "KiB, more than 32 times its size in the archive (saved again, it would take all of that)"));
        }
        EXPECT_EQ(entries(), QStringList{"sound.qvp"});
    }
}

// SIGTERM or SIGINT while a file loads ended the program by the signal; it now ends as a stopped
// export does, with exit code 130, having written nothing.
TEST_F(HostileFilesCommandTest, AStopWhileAFileLoadsEndsWithExitCode130AndWritesNothing) {
    std::string text = R"({"bones":[{"id":1,"name":"b"}],"keyframes":{"1":{)";
    for (int f = 0; f < 400'000; ++f) text += (f ? ",\"" : "\"") + std::to_string(f) + R"(":{"x":)" + std::to_string(f % 7) + "}";
    text += R"(}},"duration":60})";
    const QString in = write("slow.json", QByteArray::fromStdString(text));  // seconds to load in the checked build
    const struct {
        QStringList args;
        int signal;
    } cases[] = {{{"info", in}, SIGTERM},
                 {{"convert", in, dir.filePath("out.qvp")}, SIGTERM},
                 {{"export", "png", in, "-o", dir.filePath("out.zip")}, SIGINT}};
    for (const auto& c : cases) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QUORVANT_BINARY, c.args);
        ASSERT_TRUE(p.waitForStarted(10000));
        QThread::msleep(500);
        ::kill(static_cast<pid_t>(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.args.first().toStdString();
        EXPECT_EQ(p.exitCode(), 130) << c.args.first().toStdString();
        EXPECT_EQ(p.readAllStandardError().trimmed(), "Stopped; nothing was written.");
        EXPECT_EQ(entries(), QStringList{"slow.json"});
    }
}

}  // namespace
}  // namespace quorvant
