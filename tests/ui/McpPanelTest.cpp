// The MCP panel: placeholders outside the host, the bridge check against a live and a dead port, copy,
// Start / Stop with a stand-in server, a failed start, the config overlay, and its place in the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include "WindowTest.h"
#include "host/McpServerSupervisor.h"
#include "ui/McpPanel.h"
#include "ui/PropertiesPanel.h"

namespace quorvant {
namespace {

// Answers every request on a loopback port with a fixed health body.
class FakeBridge : public QTcpServer {
public:
    // With no port argument, listen() takes any free one, so tests read it back through
    // serverPort() instead of assuming a number.
    FakeBridge() {
        listen(QHostAddress::LocalHost);
        // Nothing is answered until the test's own thread runs its event loop, for example inside
        // qWaitFor.
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = nextPendingConnection();
            // The request is never parsed: the first bytes to arrive trigger the reply. Using the
            // socket as context ends the connection with it.
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray body = "{\"ok\":true,\"port\":" + QByteArray::number(serverPort()) + "}";
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Bytes still waiting to be written are sent before the socket closes, so the
                // reply isn't cut short.
                s->disconnectFromHost();
            });
        });
    }
};

class McpPanelTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the panel goes before the host state it points to,
    // and the directory with the script goes last.
    QTemporaryDir dir;
    host::HostState host;
    std::unique_ptr<McpPanel> panel;

    // A null state gives the panel as it looks outside the host. The shell can be replaced to make
    // a start fail. A failed ASSERT here leaves only this helper, not the calling test.
    void show(host::HostState* state, const std::string& shell = host::McpServerSupervisor::defaultShell()) {
        panel = std::make_unique<McpPanel>(state, nullptr, shell);
        panel->resize(250, 520);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    // A stand-in server script that runs until killed.
    void standInScript() {
        QDir().mkpath(dir.filePath("scripts"));
        QFile f(dir.filePath("scripts/quorvant-mcp-server.mjs"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("setInterval(() => {}, 1000);\n");
        f.close();
        host::resolveMcpServerScript(host, dir.path().toStdString(), "/nowhere");
    }
    // This runs even after a failed ASSERT, so a started server doesn't outlive its test. The
    // second stop goes through a fresh supervisor and must also return true when nothing was
    // started.
    void TearDown() override {
        if (panel && panel->stopButton()->isEnabled()) panel->stopButton()->click();
        EXPECT_TRUE(host::McpServerSupervisor(host).stop());
    }
};

TEST_F(McpPanelTest, OutsideTheHostOnlyThePlaceholdersAndTheConfigButton) {
    show(nullptr);
    EXPECT_EQ(panel->messageLabel()->text(), "Bridge not checked.");
    EXPECT_TRUE(panel->statusLabel()->text().contains("Stopped"));
    // The label text may carry zero-width spaces (U+200B), which are stripped so that the
    // comparison sees the plain address.
    EXPECT_EQ(panel->bridgeUrlLabel()->text().remove(QChar(0x200B)), "http://127.0.0.1:<port>");
    EXPECT_EQ(panel->serverUrlLabel()->text().remove(QChar(0x200B)), "http://127.0.0.1:<mcp-port>/mcp");
    for (QPushButton* b : {panel->checkButton(), panel->copyButton(), panel->startButton(), panel->stopButton()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(panel->configButton()->isEnabled());
    EXPECT_FALSE(panel->errorLabel()->isVisible());
}

TEST_F(McpPanelTest, CheckBridgeReportsOnlineOrUnavailable) {
    FakeBridge bridge;
    // The port has to be set before show(), because the ready message is compared before anything
    // is clicked.
    host.mcpBridgePort = bridge.serverPort();
    show(&host);
    const QString url = "http://127.0.0.1:" + QString::number(bridge.serverPort());
    EXPECT_EQ(panel->messageLabel()->text(), "Bridge ready at " + url);
    panel->checkButton()->click();
    // No events are processed between the click and these two checks, so the reply can't have
    // arrived and the busy state is certain to be seen.
    EXPECT_EQ(panel->checkButton()->text(), "Checking...");
    EXPECT_FALSE(panel->checkButton()->isEnabled());
    // Waiting also drives both ends, since the fake bridge and the panel share this thread's event
    // loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->checkStatus() != "checking"; }, 10000));
    EXPECT_EQ(panel->checkStatus(), "online");
    EXPECT_EQ(panel->messageLabel()->text(), "Bridge online at " + url + " (" + QString::number(bridge.serverPort()) + ")");

    // The same port once nobody listens on it.
    bridge.close();
    panel->checkButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->checkStatus() != "checking"; }, 10000));
    EXPECT_EQ(panel->checkStatus(), "offline");
    EXPECT_EQ(panel->messageLabel()->text(), "Bridge unavailable at " + url);
    EXPECT_EQ(panel->checkButton()->text(), "Check Bridge");
}

TEST_F(McpPanelTest, StartShowsTheRunningServerAndStopEndsIt) {
    standInScript();
    show(&host);
    EXPECT_TRUE(panel->startButton()->isEnabled());
    EXPECT_FALSE(panel->stopButton()->isEnabled());
    panel->startButton()->click();
    // A separate supervisor on the same host state must find the process that the panel started.
    const auto status = host::McpServerSupervisor(host).status();
    ASSERT_TRUE(status && (*status)["running"] == true);
    const QString pid = QString::number((*status)["pid"].get<std::int64_t>());
    EXPECT_EQ(panel->messageLabel()->text(), "MCP running (PID " + pid + ").");
    EXPECT_TRUE(panel->statusLabel()->text().contains("Running"));
    EXPECT_TRUE(panel->statusLabel()->text().contains("| PID&nbsp;" + pid)) << "the process id never wraps apart";
    EXPECT_FALSE(panel->startButton()->isEnabled());
    EXPECT_TRUE(panel->stopButton()->isEnabled());
    // "Running" is drawn in green.
    const QImage shot = panel->statusLabel()->grab().toImage();
    // One matching pixel is enough, because antialiased edges blend with the background. A pixel
    // of (40, 200, 100) passes, while white or grey fails on its red or green value.
    bool green = false;
    for (int y = 0; y < shot.height() && !green; ++y) {
        for (int x = 0; x < shot.width() && !green; ++x) {
            const QColor c = shot.pixelColor(x, y);
            green = c.green() > 170 && c.red() < 90 && c.blue() < 150;
        }
    }
    EXPECT_TRUE(green);

    // Copy takes the server's address once the panel knows it.
    panel->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:" + QString::number(host.mcpServerPort) + "/mcp");
    EXPECT_EQ(panel->messageLabel()->text(), "MCP URL copied.");

    panel->stopButton()->click();
    EXPECT_EQ(panel->messageLabel()->text(), "MCP stopped.");
    EXPECT_TRUE(panel->statusLabel()->text().contains("Stopped"));
    EXPECT_FALSE(panel->statusLabel()->text().contains("PID"));
    EXPECT_TRUE(panel->startButton()->isEnabled());
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
    // hasn't been reaped would still count as existing, so Stop must have finished that too by the
    // time click() returns.
    EXPECT_FALSE(::kill(static_cast<pid_t>(pid.toInt()), 0) == 0);
}

TEST_F(McpPanelTest, AFailedStartIsShownInTheMessageAndTheErrorBox) {
    standInScript();
    // The script is in place, so the missing shell is what sets this apart from the start that
    // succeeds.
    show(&host, dir.filePath("no-such-shell").toStdString());
    panel->startButton()->click();
    const QString error =
        "Failed to start MCP server process: no supported runtime was found. Please install Node.js or Bun and restart Quorvant.";
    // The message adds a prefix, while the error box holds the bare text.
    EXPECT_EQ(panel->messageLabel()->text(), "Failed to start MCP: " + error);
    EXPECT_TRUE(panel->errorLabel()->isVisible());
    EXPECT_EQ(panel->errorLabel()->text().remove(QChar(0x200B)), error);
    EXPECT_TRUE(panel->startButton()->isEnabled());
}

TEST_F(McpPanelTest, ConfigOverlayShowsTheSettingsAndCopiesTheUrl) {
    show(&host);
    EXPECT_EQ(panel->configOverlay(), nullptr);
    panel->configButton()->click();
    ASSERT_NE(panel->configOverlay(), nullptr);
    // The overlay covers the panel completely, from its top left corner.
    EXPECT_EQ(panel->configOverlay()->geometry(), panel->rect());
    const QString url = "http://127.0.0.1:" + QString::number(host.mcpServerPort) + "/mcp";
    // No server is started in this test, so the address comes from the port in the host state.
    EXPECT_EQ(panel->configText(), "Transport: Streamable HTTP\nURL: " + url + "\nAuthentication: none");
    panel->overlayCopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    panel->overlayCloseButton()->click();
    // Running the event loop gives a deferred deletion time to happen before the overlay is looked
    // up again.
    QTest::qWait(10);
    EXPECT_EQ(panel->configOverlay(), nullptr);
}

// In the window the panel sits under the properties panel, in the right column's width.
class McpPanelInWindowTest : public test::WindowTest {};

TEST_F(McpPanelInWindowTest, SitsAtTheBottomOfTheRightColumn) {
    open();
    McpPanel* mcp = window->mcpPanel();
    ASSERT_NE(mcp, nullptr);
    QTest::qWait(20);
    // Both corners are mapped into window coordinates, since the two panels may have different
    // parents.
    const QPoint panelTop = mcp->mapTo(window.get(), QPoint(0, 0));
    const QPoint propertiesTop = window->properties()->mapTo(window.get(), QPoint(0, 0));
    EXPECT_EQ(panelTop.x(), propertiesTop.x());
    // The margin allows an overlap of one pixel: with the properties panel at y 40 and 400 high,
    // this panel must start at 439 or lower down.
    EXPECT_GT(panelTop.y(), propertiesTop.y() + window->properties()->height() - 2);
    EXPECT_EQ(mcp->width(), window->properties()->width());
    // Only the start of the message is compared, as this test doesn't choose the port.
    EXPECT_TRUE(mcp->messageLabel()->text().startsWith("Bridge ready at http://127.0.0.1:"));
}

}  // namespace
}  // namespace quorvant
