// The built editor run headless, driven by a plain HTTP client as an agent would drive it: build a
// small rig, key it, export a PNG sequence, read everything back, and stop the editor with SIGTERM.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

#include "../HttpClient.h"
#include "../project/ZipEntries.h"
#include "ProgramTest.h"
#include "core/Json.h"

namespace quorvant {
namespace {

// Runs the real editor binary as a child process and talks to it over HTTP, so the tests see what
// an outside client sees. startEditor has to succeed first: it reads the port from the editor's
// standard error, and command and state send to that port. Changes go out through command, which
// asks the editor to wait for the outcome, while state fetches a snapshot that the tests poll
// until the expected bones or keys appear. The tests end the editor by signal and check its exit
// code; TearDown kills it only if it is still running.
class HeadlessAgentTest : public test::ProgramTest {
protected:
    QProcess editor;
    // Collected over several reads, since the start-up line can arrive in pieces; also printed
    // when the start fails.
    QByteArray stderrText;
    // Stays 0 until startEditor has matched the start-up line.
    std::uint16_t port = 0;

    void TearDown() override {
        if (editor.state() != QProcess::NotRunning) {
            editor.kill();
            editor.waitForFinished(5000);
        }
    }

    // Starts `quorvant --headless` and waits for its start-up line.
    void startEditor(const QStringList& extra = {}) {
        QProcessEnvironment env = environment();
        // The test's process id keeps the name different between test processes running at once.
        env.insert("QUORVANT_INSTANCE_NAME", "quorvant-headless-test-" + QString::number(QCoreApplication::applicationPid()));
        env.remove("DISPLAY");
        editor.setProcessEnvironment(env);
        editor.start(QUORVANT_BINARY, QStringList{"--headless"} + extra);
        // A failed ASSERT returns from this function only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_TRUE(editor.waitForStarted(10000));
        // The closing \n makes sure the port is whole: if a read ends after "80" of "8080\n",
        // nothing matches yet and the loop reads on.
        const QRegularExpression line("Quorvant MCP bridge ready at http://127\\.0\\.0\\.1:(\\d+)\\n");
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            // The result is ignored because it speaks for standard output, the default read
            // channel; standard error is still gathered during the wait, which lasts at most 200
            // ms a turn.
            editor.waitForReadyRead(200);
            stderrText += editor.readAllStandardError();
            if (const auto m = line.match(QString::fromUtf8(stderrText)); m.hasMatch()) {
                port = static_cast<std::uint16_t>(m.captured(1).toUInt());
                return;
            }
            // Tested after the match, so an editor that exits early fails here with its output
            // instead of using up the 30 seconds.
            ASSERT_EQ(editor.state(), QProcess::Running) << stderrText.toStdString();
        }
        FAIL() << "no start-up line: " << stderrText.toStdString();
    }

    // Failures are reported with EXPECT, so the test carries on; a reply that is not JSON comes
    // back as a null Json.
    Json command(const std::string& body) {
        const std::string response = test::httpPost(port, "/command?wait=1", body);
        auto parsed = parseJsonText(test::httpBody(response));
        EXPECT_TRUE(parsed) << response;
        EXPECT_TRUE(parsed && (*parsed)["ok"] == true) << body << " → " << response;
        return parsed ? *parsed : Json();
    }

    // Gives a null Json when the reply cannot be parsed, so the polling loops check is_object()
    // before they call value(), which throws on a null.
    Json state() {
        auto parsed = parseJsonText(test::httpBody(test::httpGet(port, "/state")));
        return parsed ? *parsed : Json();
    }
};

TEST_F(HeadlessAgentTest, AgentBuildsKeysAndExportsARigThenTheEditorStopsCleanly) {
    QImage art(40, 20, QImage::Format_ARGB32);
    art.fill(Qt::green);
    const QString artPath = dir.filePath("arm.png");
    ASSERT_TRUE(art.save(artPath));

    ASSERT_NO_FATAL_FAILURE(startEditor());
    EXPECT_TRUE(stderrText.contains("Quorvant MCP bridge ready at http://127.0.0.1:"));

    // A command without ?wait=1 is answered at once, as accepted.
    const std::string accepted = test::httpPost(port, "/command", R"({"commandType":"add_bone","name":"root"})");
    EXPECT_EQ(test::httpBody(accepted), R"({"accepted":true,"commandType":"add_bone","ok":true})");
    const Json upper = command(R"({"commandType":"add_bone","name":"upper","parentBoneName":"root","x":50})");
    // Parent id 0 shows that root, only accepted so far, was added before this command ran.
    EXPECT_EQ(upper["bone"]["parentId"], 0);
    command(R"({"commandType":"add_bone","name":"lower","parentBoneName":"upper","x":50})");
    command(R"({"commandType":"add_slot","boneName":"lower","name":"arm-art"})");
    // No name is sent; the one expected back, "arm", is that of arm.png without its extension.
    const Json made = command(R"({"commandType":"create_attachment","slotName":"arm-art","path":")" + artPath.toStdString() +
                              "\"}");
    EXPECT_EQ(made["attachmentName"], "arm");

    command(R"({"commandType":"set_mode","mode":"animate"})");
    for (const char* bone : {"root", "upper", "lower"}) {
        command(std::string(R"({"commandType":"set_keyframe","frame":0,"boneName":")") + bone + "\"}");
        command(std::string(R"({"commandType":"set_keyframe","frame":10,"transform":{"rotation":45},"boneName":")") + bone +
                "\"}");
    }
    command(R"({"commandType":"update_keyframe_easing","boneName":"upper","frame":0,"easing":"easeInOut"})");

    const QString out = dir.filePath("swing.zip");
    const Json exported = command(R"({"commandType":"export_png_sequence","x":64,"y":64,"outputPath":")" + out.toStdString() +
                                  "\"}");
    EXPECT_EQ(exported["outputPath"], out.toStdString());

    // The state agents read shows the rig and its keys once the editor has settled.
    Json s;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        s = state();
        // Counts bones that have keys, not the keys: two keys on each of three bones give 3.
        if (s.is_object() && s.value("keyframeBoneCount", 0) == 3) break;
        QThread::msleep(50);
    }
    ASSERT_EQ(s.value("keyframeBoneCount", 0), 3) << s.dump();
    EXPECT_EQ(s["boneCount"], 3);
    EXPECT_EQ(s["mode"], "animate");
    EXPECT_EQ(s["attachments"][0]["name"], "arm");
    EXPECT_EQ(s["attachments"][0]["width"], 40);
    EXPECT_FALSE(s["attachments"][0].contains("imageData"));
    // Keys are filed by bone id, then by frame, both as strings: "1" is upper, the second bone
    // added after root with id 0.
    const Json& upperKeys = s["keyframes"]["1"];
    EXPECT_EQ(upperKeys["0"]["easing"], "easeInOut");
    EXPECT_EQ(upperKeys["10"]["rotation"], 45);

    // The export: 11 frames (0 to the last key), each a 64 × 64 PNG, and the description.
    QFile zip(out);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    const auto entries = test::zipEntries(zip.readAll());
    int frames = 0;
    bool described = false;
    for (const auto& e : entries) {
        if (e.name.starts_with("frames/frame_")) {
            ++frames;
            // Data that is not a readable PNG gives a null image of size 0 × 0, so the size check
            // catches that as well.
            const QImage frame = QImage::fromData(e.data, "PNG");
            EXPECT_EQ(frame.size(), QSize(64, 64)) << e.name;
        }
        described = described || e.name == "png-sequence.json";
    }
    EXPECT_EQ(frames, 11);
    EXPECT_TRUE(described);

    // SIGTERM ends it cleanly.
    ::kill(static_cast<pid_t>(editor.processId()), SIGTERM);
    ASSERT_TRUE(editor.waitForFinished(10000));
    // A process ended by the signal itself would report CrashExit, so NormalExit shows that the
    // editor handled SIGTERM and left on its own.
    EXPECT_EQ(editor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(editor.exitCode(), 0) << editor.readAllStandardError().toStdString();
}

TEST_F(HeadlessAgentTest, OpensTheProjectItIsGivenAndSavingWithoutAPathFailsInsteadOfAsking) {
    const QString project = dir.filePath("walk.json");
    QFile f(project);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"bones":[{"id":0,"name":"pelvis"}],"duration":90})");
    // Closing flushes the buffered text, so the editor finds the whole project on disk when it
    // starts.
    f.close();

    ASSERT_NO_FATAL_FAILURE(startEditor({project}));
    // Begins as an object because the loop condition calls value() before the first snapshot is
    // fetched.
    Json s = Json::object();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && s.value("boneCount", 0) != 1) {
        s = state();
        if (!s.is_object()) s = Json::object();
        QThread::msleep(50);
    }
    EXPECT_EQ(s.value("projectPath", Json()), project.toStdString());
    EXPECT_EQ(s["duration"], 90);

    // A legacy file is never overwritten: its save needs the dialog, which headless cannot show.
    const std::string refused = test::httpBody(test::httpPost(port, "/command?wait=1", R"({"commandType":"save_project"})"));
    // Posted without command, which would count the expected "ok":false as a failure.
    EXPECT_NE(refused.find("\"ok\":false"), std::string::npos) << refused;
    EXPECT_NE(refused.find("headless"), std::string::npos) << refused;
    const QString saved = dir.filePath("walk.qvp");
    // With a path given there is nothing to ask, so the same command succeeds.
    command(R"({"commandType":"save_project","path":")" + saved.toStdString() + "\"}");
    EXPECT_TRUE(QFile::exists(saved));

    ::kill(static_cast<pid_t>(editor.processId()), SIGINT);
    // SIGINT has to end the editor with exit code 0, just as SIGTERM does in the test above.
    ASSERT_TRUE(editor.waitForFinished(10000));
    EXPECT_EQ(editor.exitCode(), 0);
}

}  // namespace
}  // namespace quorvant
