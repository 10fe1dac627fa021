// The MCP server supervisor with real processes: a stand-in server script run by node, its start,
// status and stop, a missing script, a missing runtime, a missing shell, and the whole process group
// going on stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "host/McpServerSupervisor.h"

namespace quorvant::host {
namespace {

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class SupervisorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    HostState state;

    void SetUp() override {
        state.mcpBridgePort = 48570;
        state.mcpServerPort = 48600;
    }
    // A test that failed half-way leaves no stand-in running.
    void TearDown() override { EXPECT_TRUE(McpServerSupervisor(state).stop()); }
    QString write(const QString& name, const QByteArray& text, bool executable = false) {
        QFile f(dir.filePath(name));
        QDir().mkpath(QFileInfo(f.fileName()).path());
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        if (executable) f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return f.fileName();
    }
    // A stand-in for the server: it starts a child of its own (a second process in the group), writes
    // both process ids, and runs until killed. It also checks the three variables it was given.
    void useStandInScript() {
        const QString script = write("scripts/quorvant-mcp-server.mjs", R"(
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
const child = spawn('sleep', ['60'], { stdio: 'ignore' });
const env = [process.env.QUORVANT_MCP_URL, process.env.QUORVANT_MCP_TRANSPORT, process.env.QUORVANT_MCP_PORT].join(' ');
writeFileSync(new URL('./pids.txt', import.meta.url), `${process.pid} ${child.pid}\n${env}\n`);
setInterval(() => {}, 1000);
)");
        Q_UNUSED(script);
        resolveMcpServerScript(state, dir.path().toStdString(), "/nowhere");
    }
    std::vector<pid_t> standInPids() {
        QFile f(dir.filePath("scripts/pids.txt"));
        if (!QTest::qWaitFor([&] { return f.exists() && f.size() > 0; }, 15000)) return {};
        QTest::qWait(50);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> words = f.readLine().trimmed().split(' ');
        envSeen = QString::fromUtf8(f.readLine().trimmed());
        std::vector<pid_t> pids;
        for (const QByteArray& w : words) pids.push_back(static_cast<pid_t>(w.toInt()));
        return pids;
    }
    QString envSeen;
};

TEST(McpLaunchCommand, NamesThePortsAndQuotesThePathLiterally) {
    const std::string command = buildMcpLaunchCommand("/a/b.mjs", 48570, 48600);
    EXPECT_EQ(command, "QUORVANT_MCP_URL=http://127.0.0.1:48570 QUORVANT_MCP_TRANSPORT=http QUORVANT_MCP_PORT=48600 "
                       "if command -v node >/dev/null 2>&1; then node \"/a/b.mjs\"; elif command -v bun >/dev/null 2>&1; "
                       "then bun \"/a/b.mjs\"; else echo 'node or bun runtime not found in PATH' >&2; exit 127; fi");
    EXPECT_TRUE(mcpRuntimeSelection("/x/\"$`\\.mjs")
                    .starts_with("if command -v node >/dev/null 2>&1; then node \"/x/\\\"\\$\\`\\\\.mjs\"; "));
    EXPECT_EQ(mcpServerUrl(48601), "http://127.0.0.1:48601/mcp");
}

TEST_F(SupervisorTest, ScriptIsFoundInTheResourcesThenTheDevelopmentRootElseReportedMissing) {
    write("res/scripts/quorvant-mcp-server.mjs", "");
    write("dev/scripts/quorvant-mcp-server.mjs", "");
    struct Case {
        QString resources;
        QString root;
        std::string path;
        std::string label;
    };
    const QString d = dir.path();
    const Case cases[] = {
        {d + "/res", d + "/dev", (d + "/res/scripts/quorvant-mcp-server.mjs").toStdString(), "bundled script"},
        {d + "/none", d + "/dev", (d + "/dev/scripts/quorvant-mcp-server.mjs").toStdString(), "development script"},
        {QString(), d + "/dev", (d + "/dev/scripts/quorvant-mcp-server.mjs").toStdString(), "development script"},
        {d + "/none", d + "/none", (d + "/none/scripts/quorvant-mcp-server.mjs").toStdString(), "unresolved"},
    };
    for (const Case& c : cases) {
        resolveMcpServerScript(state, c.resources.toStdString(), c.root.toStdString());
        const auto status = McpServerSupervisor(state).status();
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["serverPath"], c.path);
        EXPECT_EQ((*status)["serverSource"], c.label);
        if (c.label == "unresolved") EXPECT_EQ((*status)["lastError"], "MCP server script not found at " + c.path);
        else EXPECT_TRUE((*status)["lastError"].is_null());
        EXPECT_EQ((*status)["serverUrl"], "http://127.0.0.1:48600/mcp");
        EXPECT_FALSE((*status)["running"].get<bool>());
    }
}

TEST_F(SupervisorTest, StartsOnceReportsItsPidAndStopKillsTheWholeGroup) {
    useStandInScript();
    McpServerSupervisor supervisor(state);
    const auto started = supervisor.start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["running"], true);
    ASSERT_TRUE((*started)["pid"].is_number());
    const auto pid = static_cast<pid_t>((*started)["pid"].get<std::int64_t>());
    EXPECT_EQ(::getpgid(pid), pid);  // a group of its own

    const auto again = supervisor.start();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["pid"], (*started)["pid"]);

    const std::vector<pid_t> pids = standInPids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(envSeen, "http://127.0.0.1:48570 http 48600");
    for (const pid_t p : pids) EXPECT_TRUE(alive(p));
    EXPECT_EQ((*supervisor.status())["running"], true);

    ASSERT_TRUE(supervisor.stop());
    // The runtime and what it started are gone with the shell; nothing is left behind.
    for (const pid_t p : pids) EXPECT_TRUE(QTest::qWaitFor([&] { return !alive(p); }, 5000)) << p;
    const auto after = supervisor.status();
    EXPECT_EQ((*after)["running"], false);
    EXPECT_TRUE((*after)["pid"].is_null());
    EXPECT_TRUE(supervisor.stop());  // nothing to stop: fine
}

TEST_F(SupervisorTest, ServerThatEndsByItselfIsSeenAsStoppedAndItsErrorStays) {
    write("scripts/quorvant-mcp-server.mjs", "process.exit(3);\n");
    resolveMcpServerScript(state, dir.path().toStdString(), "/nowhere");
    state.mcpProcess.lastError.update([](auto& e) { e = "an older error"; });
    McpServerSupervisor supervisor(state);
    ASSERT_TRUE(supervisor.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return (*supervisor.status())["running"] == false; }, 15000));
    const auto status = supervisor.status();
    EXPECT_TRUE((*status)["pid"].is_null());
    EXPECT_TRUE((*status)["lastError"].is_null());  // the launch itself cleared it; an exit records nothing
}

TEST_F(SupervisorTest, AChildThatCannotBePolledIsForgottenWithItsError) {
    useStandInScript();
    McpServerSupervisor supervisor(state);
    const auto started = supervisor.start();
    ASSERT_TRUE(started);
    const auto pid = static_cast<pid_t>((*started)["pid"].get<std::int64_t>());
    // Collected behind the supervisor's back: its next poll fails.
    ::kill(-pid, SIGKILL);
    int waitStatus = 0;
    ASSERT_EQ(::waitpid(pid, &waitStatus, 0), pid);
    const auto status = supervisor.status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["running"], false);
    EXPECT_EQ((*status)["lastError"], "Failed to poll MCP server: " + std::string(std::strerror(ECHILD)));
}

TEST_F(SupervisorTest, MissingScriptOrRuntimeStartsAShellThatEndsAndAMissingShellIsRefused) {
    resolveMcpServerScript(state, dir.path().toStdString(), dir.path().toStdString());  // no script anywhere
    EXPECT_EQ((*McpServerSupervisor(state).status())["lastError"],
              "MCP server script not found at " + (dir.path() + "/scripts/quorvant-mcp-server.mjs").toStdString());
    {
        McpServerSupervisor supervisor(state);
        ASSERT_TRUE(supervisor.start());  // the shell starts; the runtime fails on the missing file
        EXPECT_TRUE(QTest::qWaitFor([&] { return (*supervisor.status())["running"] == false; }, 15000));
    }
    // No runtime on the PATH: the shell's own branch ends it (exit 127).
    useStandInScript();
    const QString noRuntime = write("no-runtime-shell", "#!/bin/sh\nPATH=/nonexistent\nexport PATH\nexec /bin/sh -c \"$2\"\n",
                                    true);
    {
        McpServerSupervisor supervisor(state, noRuntime.toStdString());
        ASSERT_TRUE(supervisor.start());
        EXPECT_TRUE(QTest::qWaitFor([&] { return (*supervisor.status())["running"] == false; }, 15000));
        EXPECT_FALSE(QFile::exists(dir.filePath("scripts/pids.txt")));
    }
    // No shell at all: refused at once, and remembered as the last error.
    McpServerSupervisor supervisor(state, dir.filePath("no-such-shell").toStdString());
    const auto refused = supervisor.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to start MCP server process: no supported runtime was found. Please install Node.js or "
                               "Bun and restart Quorvant.");
    EXPECT_EQ((*supervisor.status())["lastError"], refused.error());
}

// A node too old for the server's packages would only be seen as a server that stops at once: the
// start is refused in plain words instead, and nothing is launched.
TEST_F(SupervisorTest, ANodeTooOldIsRefusedInPlainWords) {
    struct Case {
        const char* version;
        bool refused;
    };
    for (const Case& c :
         {Case{"v16.20.2\n", true}, Case{"v17.9.1", true}, Case{"v18.19.0\n", false}, Case{"v20.20.2", false}, Case{"", false},
          Case{"bun 1.1", false}, Case{"Welcome to this machine\nv16.4.0\n", true}, Case{"v1 profile line\nv20.1.0", false}}) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(nodeVersionProblem(c.version).has_value(), c.refused);
    }
    EXPECT_EQ(*nodeVersionProblem("v16.20.2\n"), "Node.js v16.20.2 is too old: the MCP server needs Node.js 18 or later. Please "
                                                 "install a newer Node.js and restart Quorvant.");

    // A login shell whose node says it is 16.
    useStandInScript();
    write("old-node/node", "#!/bin/sh\necho v16.20.2\n", true);
    const QString shell = write(
        "old-node-shell",
        "#!/bin/sh\nPATH=" + dir.filePath("old-node").toUtf8() + ":/usr/bin:/bin\nexport PATH\nexec /bin/sh -c \"$2\"\n", true);
    McpServerSupervisor supervisor(state, shell.toStdString());
    const auto refused = supervisor.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to start MCP server process: " + *nodeVersionProblem("v16.20.2"));
    EXPECT_EQ((*supervisor.status())["lastError"], refused.error());
    EXPECT_EQ((*supervisor.status())["running"], false);
}

}  // namespace
}  // namespace quorvant::host
