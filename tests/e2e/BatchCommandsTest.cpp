/*
 * Starts the built program as a child process and judges it from outside, by its exit code, its
 * two output streams and the files it leaves. Tests mostly go through the fixture's run(), which
 * hands these back as a ProgramRun; two start QProcess themselves, one to take variables out of
 * the environment and one to keep an editor running while a second starts. Exit code 1 stands here
 * for work that failed and 2 for arguments that were refused. Inputs and outputs go in the
 * fixture's folder `dir`, and some tests feed one command's output to the next, so the order of
 * runs within a test matters.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "../Fixtures.h"
#include "ProgramTest.h"
#include "core/Document.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"

namespace quorvant {
namespace {

using test::ProgramRun;
using BatchCommandsTest = test::ProgramTest;

// The version the program reports is the build's (the project's VERSION in CMake).
TEST_F(BatchCommandsTest, VersionIsTheBuilds) {
    const ProgramRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.toStdString(), std::string("Quorvant ") + QUORVANT_BUILD_VERSION + "\n");
    EXPECT_TRUE(run({"--help"}).out.contains("--version"));
}

// The agent commands as the program lists them, without a window: the MCP server script keeps this
// very table beside it (its own tests check its tools and lists against that copy).
TEST_F(BatchCommandsTest, ListedCommandsAreTheTableTheMcpScriptKeeps) {
    // With no display at all: a window would need one (or say that it runs headless).
    QProcessEnvironment env = environment();
    // All three have to go: with any of them left, Qt could still find a platform to start on, and
    // a command that opens a window by mistake would pass unnoticed. The exit code of 0 and the
    // empty stderr below then show that no display was needed.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QUORVANT_BINARY, {"--list-commands"});
    ASSERT_TRUE(program.waitForFinished(60000));
    ASSERT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.readAllStandardError().toStdString(), "");
    const QByteArray listed = program.readAllStandardOutput();
    // A missing "commands" key gives null here rather than an error, so the is_object check has to
    // come before the lookups.
    const Json commands = Json::parse(listed.toStdString())["commands"];
    ASSERT_TRUE(commands.is_object());
    EXPECT_TRUE(commands.contains("add_bone") && commands.contains("batch") && commands.contains("export_video"));

    QFile copy(QUORVANT_SOURCE_ROOT "/resources/scripts/lib/editor-commands.json");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray kept = copy.readAll();
    const Json keptCommands = Json::parse(kept.toStdString())["commands"];
    // Names the commands for the failure message only. The first loop finds those the copy lacks
    // or holds with another row, the second those that only the copy has. The verdict itself
    // compares bytes, so a copy that differs just in white space fails with an empty list.
    std::string differing;
    for (const auto& [type, row] : commands.items()) {
        if (!keptCommands.contains(type) || keptCommands.at(type) != row) differing += " " + type;
    }
    for (const auto& [type, row] : keptCommands.items()) {
        if (!commands.contains(type)) differing += " " + type;
    }
    EXPECT_TRUE(listed == kept) << "the MCP server script's copy of the command table differs from the program's (in:"
                                << differing << "): write it again with\n"
                                << "  quorvant --list-commands > resources/scripts/lib/editor-commands.json";
    EXPECT_TRUE(run({"--help"}).out.contains("--list-commands"));
}

// A file that is no project is named for what it is, on the command line as in the window.
TEST_F(BatchCommandsTest, AFileThatIsNoProjectSaysWhatItIs) {
    // The length is given because the header holds zero bytes: read as a C string it would end
    // after "RIFF$", 5 bytes instead of 16. The .qvp name shows that the content decides, not the
    // extension.
    const QString song = write("song.qvp", QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    const ProgramRun described = run({"info", song});
    EXPECT_EQ(described.exitCode, 1);
    EXPECT_EQ(described.err.toStdString(),
              "\"song.qvp\" is not a Quorvant project: its first bytes are those of a WAV sound file\n");
}

TEST_F(BatchCommandsTest, ConvertTurnsALegacyFileIntoAPackageThatInfoDescribes) {
    const std::string red = test::pngDataUrl(16, 16, Qt::red);
    // clang-format off
    Json legacy = Json::parse(R"({
      "bones": [{"id":0,"name":"root"},{"id":1,"name":"arm","parentId":0,"x":40}],
      "slots": [{"id":1,"name":"s","boneId":1,"attachmentName":"hand"}],
      "attachments": [{"slotId":1,"name":"hand","width":16,"height":16}],
      "keyframes": {"1": {"4": {"x":40}, "9": {"x":60}}}, "duration": 90, "fps": 30
    })");
    // clang-format on
    legacy["attachments"][0]["imageData"] = red;
    const QString in = write("walk.json", QByteArray::fromStdString(legacy.dump()));
    const QString out = dir.filePath("walk.qvp");

    const ProgramRun converted = run({"convert", in, out});
    ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
    const ProgramRun described = run({"info", out});
    ASSERT_EQ(described.exitCode, 0) << described.err.toStdString();
    const Json info = Json::parse(described.out.toStdString());
    EXPECT_EQ(info["summary"]["format"], "package");
    EXPECT_EQ(info["summary"]["archiveVersion"], "2.0");
    EXPECT_EQ(info["summary"]["path"], out.toStdString());
    EXPECT_GT(info["summary"]["thumbnailBytes"].get<int>(), 100) << "the thumbnail by its size";
    EXPECT_FALSE(info["summary"].contains("thumbnailDataUrl"));
    EXPECT_EQ(info["bones"], 2);
    EXPECT_EQ(info["slots"], 1);
    EXPECT_EQ(info["attachments"], 1);
    // Counts bones that have keys, not the keys: bone 1 is keyed at frames 4 and 9 and the root
    // not at all, so 1.
    EXPECT_EQ(info["keyedBones"], 1);
    EXPECT_EQ(info["duration"], 90);
    EXPECT_EQ(info["fps"], 30);
    // Keys kept at their frames, media moved into the package.
    QFile package(out);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    auto document = readDocument(package.readAll(), "walk.qvp");
    ASSERT_TRUE(document);
    EXPECT_TRUE((*document)["keyframes"]["1"].contains("4"));
    // Equal to the very data URL put in above, so the PNG's bytes must come through the package
    // unchanged; a picture encoded anew could look the same and still fail.
    EXPECT_EQ((*document)["attachments"][0]["imageData"], red);

    // Hidden is asked for so that a dot file counts too; "." and ".." are left out, or no folder
    // would ever be empty.
    EXPECT_TRUE(QDir(config.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "batch commands leave the recent-projects list alone";
}

TEST_F(BatchCommandsTest, FailuresPrintTheErrorAndExitNonZero) {
    const std::string missing = dir.filePath("missing.qvp").toStdString();
    const ProgramRun r = run({"info", QString::fromStdString(missing)});
    EXPECT_NE(r.exitCode, 0);
    // Only the last line is compared, so other output may come before it. Without trimmed() the
    // closing newline would make the last piece an empty one.
    EXPECT_EQ(r.err.trimmed().split('\n').last().toStdString(),
              "Failed to read project file '" + missing + "': No such file or directory");

    const QString notZip = write("broken.qvp", "not a zip");
    const ProgramRun broken = run({"convert", notZip, dir.filePath("out.qvp")});
    EXPECT_NE(broken.exitCode, 0);
    EXPECT_FALSE(broken.err.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("out.qvp")));

    EXPECT_NE(run({"info"}).exitCode, 0);
}

TEST_F(BatchCommandsTest, RenderSceneDrawsTheFrameAsTheViewportWould) {
    // A 40 × 40 green image on a bone that moves from x -50 (frame 0) to x 50 (frame 10).
    Json project = Json::parse(R"({
      "bones": [{"id":0,"name":"mover","x":-50,"y":0}],
      "slots": [{"id":1,"name":"s","boneId":0,"attachmentName":"g"}],
      "attachments": [{"slotId":1,"name":"g","width":40,"height":40}],
      "keyframes": {"0": {"0": {"x":-50,"y":0}, "10": {"x":50,"y":0}}}
    })");
    project["attachments"][0]["imageData"] = test::pngDataUrl(40, 40, Qt::green);
    const QString in = write("mover.json", QByteArray::fromStdString(project.dump()));
    const QString out = dir.filePath("frame10.png");
    // Odd sizes give the picture a middle pixel, (100, 50), for the world's origin. At one pixel
    // per unit, x 50 falls on column 150 and x -50 on column 50.
    const ProgramRun r = run({"render-scene", in, "--frame", "10", "--size", "201x101", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage image(out);
    // Must stop the test on failure: a file that is missing or unreadable gives a null image, and
    // the pixels below would lie outside it.
    ASSERT_EQ(image.size(), QSize(201, 101));
    // Camera at the origin: world (50, 0) lands at (150, 50). The image shows 20 × 20 around it.
    EXPECT_EQ(image.pixelColor(150 + 1, 50 + 8), QColor(Qt::green));  // between the joint and the key ring, below the bone
    EXPECT_EQ(image.pixelColor(50 + 8, 50 + 8).alpha(), 0);           // nothing left at frame 0's place
    // The bone is keyed at frame 10 and the editor is in animate mode: the amber key ring.
    EXPECT_GT(image.pixelColor(150 + 12, 50).red(), 200);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a transparent surface";

    const ProgramRun bad = run({"render-scene", in, "--size", "0x10", "-o", out});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains("--size"));
}

TEST_F(BatchCommandsTest, ScreenshotWritesTheWholeWindow) {
    const QString out = dir.filePath("editor.png");
    const ProgramRun r = run({"--screenshot", out, "--size", "1300x800"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage image(out);
    ASSERT_EQ(image.size(), QSize(1300, 800));
    EXPECT_EQ(image.pixelColor(1299, 800 - 11), QColor("#7c3aed")) << "the status bar runs along the bottom";
    const QColor viewport = image.pixelColor(650 + 7, 300 + 7);  // between grid lines, off the axes
    EXPECT_LT(viewport.lightness(), 30) << "the dark viewport backdrop";
    EXPECT_EQ(image.pixelColor(100, 300), QColor("#13131a")) << "the left column";
}

TEST_F(BatchCommandsTest, ASecondStartHandsItsProjectToTheRunningEditor) {
    // The process id keeps this editor apart from one the user has open and from another run of
    // the tests. Both starts get the same name through `env`, which is how the second finds the
    // first.
    const QString name = "quorvant-e2e-" + QString::number(QCoreApplication::applicationPid());
    QProcessEnvironment env = environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUORVANT_INSTANCE_NAME", name);
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QUORVANT_BINARY, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    bool listening = false;
    // A started process is not yet a listening one, and a second start that came too early would
    // find nobody to hand its project to. Each pass waits up to 100 ms for a connection and then
    // sleeps 100 ms, so the loop gives up after about 20 seconds.
    for (int attempt = 0; attempt < 100 && !listening; ++attempt) {
        QLocalSocket probe;
        probe.connectToServer(name);
        listening = probe.waitForConnected(100);
        if (!listening) QThread::msleep(100);
    }
    ASSERT_TRUE(listening);
    QProcess second;
    second.setProcessEnvironment(env);
    // b.qvp is never written: the test covers the handing over, not the opening.
    second.start(QUORVANT_BINARY, {dir.filePath("b.qvp")});
    EXPECT_TRUE(second.waitForFinished(10000)) << "the second start ends after handing over";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The editor would run on by itself, so it is ended here and waited for before its QProcess
    // goes out of scope.
    first.kill();
    first.waitForFinished(5000);
}

TEST_F(BatchCommandsTest, WrongCommandsAndArgumentsSayHowToUseTheProgram) {
    // A mistyped command must not start an editor that a script would wait on for ever.
    const ProgramRun unknown = run({"frobnicate", "x"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.startsWith("Unknown command: frobnicate\n")) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains("Usage:"));
    EXPECT_EQ(run({"-platform", "offscreen", "frobnicate"}).exitCode, 2) << "the toolkit's own options are taken out first";

    const ProgramRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage:"));
    EXPECT_TRUE(help.out.contains("quorvant convert IN OUT.qvp"));

    // A package under a ".json" name would not open again: convert refuses to write one.
    const QString legacy = write("in.json", R"({"bones":[]})");
    const ProgramRun json = run({"convert", legacy, dir.filePath("out.json")});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_TRUE(json.err.contains("must be a project package ending in .qvp")) << json.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("out.json")));
    EXPECT_EQ(run({"convert", legacy}).exitCode, 2);
}

// render-scene and --screenshot write a PNG picture: never over the project they show (under any of
// its names), and never under a name that says another kind of file. The project stays as it was.
TEST_F(BatchCommandsTest, APictureNeverGoesOverTheProjectItShows) {
    const QString legacy = write("hero.json", R"({"bones":[{"id":0,"name":"b"}]})");
    const QString package = dir.filePath("hero.qvp");
    ASSERT_EQ(run({"convert", legacy, package}).exitCode, 0);
    QFile packageFile(package), legacyFile(legacy);
    ASSERT_TRUE(packageFile.open(QIODevice::ReadOnly) && legacyFile.open(QIODevice::ReadOnly));
    // Taken before the refused runs, to compare with afterwards. The files are closed in between
    // because a QFile that is still open cannot be opened again; reopening also puts reading back
    // at the start.
    const QByteArray packageBytes = packageFile.readAll(), legacyBytes = legacyFile.readAll();
    packageFile.close();
    legacyFile.close();
    // No folder "sub" is made in this test, so "sub/../hero.json" is recognised as the input only
    // if the path is tidied as text, not looked up on disk.
    const struct {
        QStringList args;
        // Looked for anywhere in stderr, so a part of the message is enough.
        std::string error;
    } cases[] = {
        {{"render-scene", package, "-o", package},
         "Cannot write a picture to \u201c" + package.toStdString() + "\u201d: it is the input project"},
        {{"render-scene", legacy, "-o", dir.filePath("sub/../hero.json")}, "it is the input project"},
        {{"render-scene", package, "-o", dir.filePath("frame.jpg")}, ".jpg is an image; a picture is written as a .png file"},
        {{"--screenshot", package, package}, "it is the input project"},
        {{"--screenshot", dir.filePath("editor.qvp")}, ".qvp is a Quorvant project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.toStdString().find(c.error), std::string::npos) << r.err.toStdString();
    }
    ASSERT_TRUE(packageFile.open(QIODevice::ReadOnly) && legacyFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(packageFile.readAll(), packageBytes);
    EXPECT_EQ(legacyFile.readAll(), legacyBytes);
    EXPECT_FALSE(QFile::exists(dir.filePath("frame.jpg")));
    EXPECT_FALSE(QFile::exists(dir.filePath("editor.qvp")));
    // The same command with a fitting name succeeds, so the refusals above were about the target
    // and not about the project.
    EXPECT_EQ(run({"render-scene", package, "-o", dir.filePath("frame.png")}).exitCode, 0);
}

TEST_F(BatchCommandsTest, AWriteThatFailsIsReportedNotPassedOffAsDone) {
    const QString in = write("one.json", R"({"bones":[{"id":0,"name":"b"}]})");
    // On Linux /dev/full opens like any file and fails at the write, so this reaches the error
    // that comes after a successful open. The code is 1, not 2: the arguments were accepted.
    const ProgramRun full = run({"render-scene", in, "--size", "64x64", "-o", "/dev/full"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err.trimmed().toStdString(), "Could not write /dev/full: No space left on device");
    const ProgramRun screenshot = run({"--screenshot", "/dev/full", "--size", "1200x760"});
    EXPECT_EQ(screenshot.exitCode, 1);
    EXPECT_TRUE(screenshot.err.contains("No space left on device")) << screenshot.err.toStdString();
}

TEST_F(BatchCommandsTest, JsonNestedWithoutEndIsAnErrorNotACrash) {
    // The brackets balance, so depth is the only thing wrong with this text: 90,000 arrays inside
    // one object, far over the 512 levels allowed. A parser that calls itself for each level could
    // run out of stack here.
    const QByteArray deep = "{\"bones\":" + QByteArray(90000, '[') + QByteArray(90000, ']') + ",\"fps\":30}";
    const QString in = write("deep.json", deep);
    // The three commands that read a project must all stop at the same message, whatever they
    // would have done with it next.
    for (const QStringList& args : {QStringList{"info", in}, QStringList{"convert", in, dir.filePath("deep.qvp")},
                                    QStringList{"render-scene", in, "-o", dir.filePath("deep.png")}}) {
        const ProgramRun r = run(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Could not parse project file: JSON is nested too deeply (more than 512 levels)"))
            << r.err.toStdString();
    }
}

}  // namespace
}  // namespace quorvant
