/*
 * Checks what happens when the editor starts: choosing a project file from arguments or opened
 * URLs, finding free ports, filling the host state and passing files to an instance that already
 * runs. A chosen path is stored in the state and also announced as an event, and the tests follow
 * both routes. The hand-over tests run both sides in one process over a local socket, so the
 * running instance makes progress only while the test turns the event loop. Results that arrive as
 * signals are therefore awaited with a time limit.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLocalSocket>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/Startup.h"

namespace quorvant::host {
namespace {

// Waits (running the event loop) until the spy has `count` signals.
bool waitFor(QSignalSpy& spy, int count, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The count decides, not the clock, so signals that arrive in the last turn still count. More
    // signals than asked for also pass; tests that need an exact number check it themselves.
    return spy.count() >= count;
}

// The first match after the program path wins and case does not matter: Scene.QVP is taken before
// b.json, and notes.txt is passed over. The dot is part of the match, so ".json" counts and "json"
// does not.
TEST(HostStartup, LaunchArgumentScan) {
    struct Case {
        QStringList args;
        std::optional<std::string> path;
    };
    // clang-format off
    const Case cases[] = {
        {{"quorvant", "notes.txt", "Scene.QVP", "b.json"}, "Scene.QVP"},
        {{"quorvant", ".json"}, ".json"},
        {{"quorvant", "json"}, std::nullopt},
        {{"walk.qvp"}, std::nullopt},  // the program path is never a launch file
        {{"quorvant"}, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(scanLaunchArguments(c.args), c.path) << c.args.join(' ').toStdString();
}

TEST(HostStartup, PortProbeSkipsTakenPortsAndFallsBackToTheFirst) {
    // A range of its own keeps the test away from a running editor's ports.
    constexpr std::uint16_t first = 48640;
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, first));
    // The probe covers 48640 to 48642; with the first one taken it settles on 48641.
    EXPECT_EQ(probePort(first, 3), first + 1);
    QTcpServer second, third;
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, first + 1));
    ASSERT_TRUE(third.listen(QHostAddress::LocalHost, first + 2));
    // With all three ports taken the result is 48640 again, so a returned port is not proof that
    // it is free.
    EXPECT_EQ(probePort(first, 3), first);
}

TEST(HostStartup, OpenedFileUrls) {
    struct Case {
        QUrl url;
        std::optional<std::string> path;
    };
    // A file URL may name no host or localhost; any other host is refused even with a fitting
    // extension. Escapes are decoded, so %20 becomes a space in the path.
    const Case cases[] = {
        {QUrl("file:///home/a/B.QVP"), "/home/a/B.QVP"},
        {QUrl("file://localhost/home/a/walk.json"), "/home/a/walk.json"},
        {QUrl("file:///home/a/my%20rig.qvp"), "/home/a/my rig.qvp"},
        {QUrl("file://server/share/a.qvp"), std::nullopt},
        {QUrl("https://example.com/a.qvp"), std::nullopt},
        {QUrl("file:///home/a/a.txt"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(launchPathFromUrl(c.url), c.path) << c.url.toString().toStdString();
}

TEST(HostStartup, OpenedFilesStoreAndAnnounceTheFirstProjectFile) {
    HostState state;
    HostEvents events;
    QSignalSpy spy(&events, &HostEvents::hostEvent);
    EXPECT_EQ(get_launch_project_path(state), nullptr);

    // a.txt is no project file, so B.QVP is the first match; c.qvp is neither stored nor
    // announced.
    handleOpenedFiles(state, events, {QUrl("file:///a.txt"), QUrl("file:///x/B.QVP"), QUrl("file:///x/c.qvp")});
    ASSERT_TRUE(waitFor(spy, 1));
    EXPECT_EQ(spy.at(0).at(0).toString(), "quorv:launch-project-path");
    // The payload is JSON text, which is why the quotes are part of the expected string.
    EXPECT_EQ(spy.at(0).at(1).toString(), "\"/x/B.QVP\"");
    EXPECT_EQ(get_launch_project_path(state), "/x/B.QVP");

    handleOpenedFiles(state, events, {QUrl("file:///y/second.json")});
    handleOpenedFiles(state, events, {QUrl("file://elsewhere/z.qvp")});  // ignored
    ASSERT_TRUE(waitFor(spy, 2));
    // waitFor returns as soon as the second signal is in. One more turn of the loop gives a
    // wrongly sent third event the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(get_launch_project_path(state), "/y/second.json");
}

TEST(HostStartup, AnUnusableLockReadsAsNothingButTheEventStillGoesOut) {
    HostState state;
    HostEvents events;
    QSignalSpy spy(&events, &HostEvents::hostEvent);
    // An exception inside update leaves the lock unusable for good. The later store then has no
    // visible effect and the path reads as null, yet the call reports success and listeners still
    // get the event.
    EXPECT_THROW(state.launchProjectPath.update([](auto&) { throw std::runtime_error("failed mid-update"); }),
                 std::runtime_error);
    ASSERT_TRUE(updateLaunchProjectPath(state, events, "/a/b.qvp"));
    EXPECT_EQ(get_launch_project_path(state), nullptr);
    EXPECT_TRUE(waitFor(spy, 1));
}

TEST(HostStartup, CreateHostStateScansArgumentsAndProbesBothRanges) {
    const auto state = createHostState({"quorvant", "rig.qvp"});
    EXPECT_EQ(get_launch_project_path(*state), "rig.qvp");
    // The exact port depends on what else runs on the machine. The range holds even when every
    // candidate is taken, because the probe then falls back to the first.
    EXPECT_GE(state->mcpBridgePort, kBridgePortFirst);
    EXPECT_LT(state->mcpBridgePort, kBridgePortFirst + kPortCandidates);
    EXPECT_GE(state->mcpServerPort, kServerPortFirst);
    EXPECT_LT(state->mcpServerPort, kServerPortFirst + kPortCandidates);
    EXPECT_EQ(state->mcpProcess.scriptPath.read(), "scripts/quorvant-mcp-server.mjs");
    EXPECT_EQ(state->mcpProcess.sourceLabel.read(), "unresolved");
    EXPECT_TRUE(QDir(QString::fromStdString(state->developmentRoot)).exists("scripts/quorvant-mcp-server.mjs"));
}

TEST(HostStartup, ASecondStartHandsItsFilesToTheRunningEditor) {
    // A random name keeps the socket apart from a running editor and from tests running at the
    // same time.
    const QString name = "quorvant-test-" + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(name);
    EXPECT_FALSE(SingleInstance(name).handOver({"quorvant", "x.qvp"}, 200)) << "nobody listens yet";
    ASSERT_TRUE(running.listen());
    QSignalSpy spy(&running, &SingleInstance::filesOpened);

    SingleInstance second(name);
    // The program path and the flag are dropped. notes.txt is handed over although it is no
    // project file, so the choice by extension is left to whoever receives the signal.
    ASSERT_TRUE(second.handOver({"quorvant", "--flag", "notes.txt", "/abs/B.qvp"}));
    ASSERT_TRUE(waitFor(spy, 1));
    const auto urls = spy.at(0).at(0).value<QList<QUrl>>();
    ASSERT_EQ(urls.size(), 2);
    // A relative name has to become absolute against the current directory, since a later start
    // may run in a different one than the editor.
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath("notes.txt")));
    EXPECT_EQ(urls[1], QUrl::fromLocalFile("/abs/B.qvp"));
}

// Whatever another program writes to the editor's socket, the editor goes on listening.
TEST(HostStartup, ASocketMessageNestedWithoutEndIsIgnored) {
    const QString name = "quorvant-test-" + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy spy(&running, &SingleInstance::filesOpened);
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        // The brackets balance, so depth is the only thing wrong: an array, an object and 90000
        // arrays make 90002 levels. A parser that recurses without a limit could run out of stack.
        socket.write("[{\"a\":" + QByteArray(90000, '[') + QByteArray(90000, ']') + ",\"b\":1}]");
        ASSERT_TRUE(socket.waitForBytesWritten(2000));
        socket.disconnectFromServer();
    }
    // No signal marks an ignored message, so the test allows a fixed time for it to arrive before
    // checking that nothing came out.
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(SingleInstance(name).handOver({"quorvant", "/abs/after.qvp"}));
    ASSERT_TRUE(waitFor(spy, 1)) << "still listening";
}

// Clients that connect and say nothing: a few are served at once and the rest wait their turn, each
// dropped after the idle time, so they can neither fill the editor's memory nor lock others out.
TEST(HostStartup, HandOverConnectionsAreCappedAndTimedOut) {
    const QString name = "quorvant-test-" + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(name);
    running.setIdleTimeout(300);
    ASSERT_TRUE(running.listen());
    QSignalSpy spy(&running, &SingleInstance::filesOpened);
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    // These connects succeed before the server has accepted them: the system queues them while the
    // event loop stands still.
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(name);
        ASSERT_TRUE(silent.back()->waitForConnected(2000));
    }
    int most = 0;
    const auto allDropped = [&] {
        // The peak is sampled each time the condition is polled, because the number of open
        // connections is back at 0 by the end.
        most = std::max(most, running.openConnections());
        return std::all_of(silent.begin(), silent.end(),
                           [](const auto& s) { return s->state() == QLocalSocket::UnconnectedState; });
    };
    // Twenty clients at eight a time take three rounds (8, 8 and 4) of 300 ms each, about 900 ms
    // and well within the limit.
    ASSERT_TRUE(QTest::qWaitFor(allDropped, 5000)) << "idle clients are dropped, eight at a time";
    // Equality checks both directions: the cap is kept, and it is reached instead of clients being
    // served singly.
    EXPECT_EQ(most, 8);
    EXPECT_EQ(running.openConnections(), 0);
    ASSERT_TRUE(SingleInstance(name).handOver({"quorvant", "/abs/after.qvp"}));
    ASSERT_TRUE(waitFor(spy, 1));
}

// A burst of later starts while the editor is busy (not reading its socket): every one is delivered.
TEST(HostStartup, ABurstOfStartsIsServedInTurn) {
    const QString name = "quorvant-test-" + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy spy(&running, &SingleInstance::filesOpened);
    for (int i = 0; i < 20; ++i) {
        // The loop does not turn the event loop between starts, so success here says that the
        // files were sent, not that the editor has handled them. Twenty starts are also more than
        // the eight connections served at once.
        ASSERT_TRUE(SingleInstance(name).handOver({"quorvant", QString("/abs/%1.qvp").arg(i)})) << i;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 20; }, 5000)) << spy.count();
    QSet<QUrl> delivered;
    for (const auto& call : spy) delivered.insert(call.at(0).value<QList<QUrl>>().value(0));
    // The set drops repeats, so 20 different URLs rule out that one start was delivered twice
    // while another was lost.
    EXPECT_EQ(delivered.size(), 20);
}

// When accepting fails (here: the process out of file descriptors), the server closes and its socket
// file goes; the editor listens again once descriptors are free, so later starts still hand over.
TEST(HostStartup, TheSocketComesBackAfterRunningOutOfDescriptors) {
    const QString name = "quorvant-test-" + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy spy(&running, &SingleInstance::filesOpened);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto open = static_cast<rlim_t>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    {
        rlimit low = saved;
        // Only the soft limit is lowered, so it can be raised again below. Six spare descriptors
        // are too few for twelve clients and the server's side of their connections.
        low.rlim_cur = open + 6;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<std::unique_ptr<QLocalSocket>> clients;
        for (int i = 0; i < 12; ++i) {
            clients.push_back(std::make_unique<QLocalSocket>());
            // The result is left unchecked because some of these connects may fail for lack of a
            // descriptor themselves.
            clients.back()->connectToServer(name);
        }
        QTest::qWait(100);  // the server's accepts fail
        // Destroying the clients gives their descriptors back; together with the restored limit
        // this lets the server open a socket again.
        clients.clear();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each attempt gives up quickly, and the event loop runs between attempts, which the
            // running instance needs in order to listen again.
            return SingleInstance(name).handOver({"quorvant", "/abs/later.qvp"}, 200);
        },
        5000))
        << "listening again";
    ASSERT_TRUE(waitFor(spy, 1));
}

}  // namespace
}  // namespace quorvant::host
