// Entry point of the Quorvant editor and of its batch commands.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "app/BatchCommands.h"
#include "core/Document.h"
#include "core/Version.h"
#include "host/McpServerSupervisor.h"
#include "host/ProjectFileCommands.h"
#include "host/Startup.h"
#include "mcp/AgentChannel.h"
#include "mcp/Executor.h"
#include "project/RecentProjects.h"
#include "render/ImageCache.h"
#include "ui/MainWindow.h"
#include "ui/QtDialogs.h"
#include "ui/Theme.h"

namespace {

// With no display to show a window on, the editor runs headless (offscreen, agent bridge up), and
// says so. True when it does.
bool chooseHeadlessPlatformIfNeeded() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return false;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fprintf(stderr, "Quorvant: no display found; running headless (offscreen platform)\n");
        return true;
    }
    return false;
}

// SIGINT and SIGTERM end a headless editor cleanly: the handler only writes a byte, which the event
// loop reads and answers by leaving the loop.
int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

bool installStopSignals(QObject* owner) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        // exit(), not quit(): quitting would first try to close the window, which could wait on a
        // question about unsaved work that nobody is there to answer.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP too: a closed terminal ends the editor the same way, with its MCP server.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
           sigaction(SIGHUP, &action, nullptr) == 0;
}

struct ScreenshotRequest {
    QString output;
    QSize size{1600, 1000};
};

// `--screenshot OUT.png [--size WxH]`, removed from the arguments; the rest stay for the host.
std::optional<ScreenshotRequest> takeScreenshotOption(QStringList& args, QString& error) {
    const qsizetype at = args.indexOf("--screenshot");
    if (at < 0) return std::nullopt;
    if (at + 1 >= args.size()) {
        error = "--screenshot takes the output file";
        return std::nullopt;
    }
    ScreenshotRequest request;
    request.output = args.at(at + 1);
    args.remove(at, 2);
    const qsizetype sizeAt = args.indexOf("--size");
    if (sizeAt >= 0) {
        const auto m = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(sizeAt + 1 < args.size() ? args.at(sizeAt + 1) : "");
        if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(2).toInt() < 1) {
            error = "--size takes WIDTHxHEIGHT";
            return std::nullopt;
        }
        request.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        args.remove(sizeAt, 2);
    }
    return request;
}

// The first word that is neither an option, a project file name nor an existing file: a mistyped
// command, which must not start an editor that a script would then wait on for ever.
std::optional<QString> unknownCommand(const QStringList& args) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a.startsWith('-')) continue;
        const bool projectName = a.endsWith(".qvp", Qt::CaseInsensitive) || a.endsWith(".json", Qt::CaseInsensitive);
        if (projectName || QFileInfo::exists(a)) return std::nullopt;
        return a;
    }
    return std::nullopt;
}

// Writes "Quorvant MCP server ready at URL" once the server answers an HTTP request, or says that it
// ended without doing so.
void announceMcpServerWhenReady(quorvant::host::HostState& host, quorvant::host::McpServerSupervisor& supervisor,
                                QObject* owner) {
    const quint16 port = host.mcpServerPort;
    auto* poll = new QTimer(owner);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, owner, [poll, clock, port, &supervisor] {
        const auto status = supervisor.status();
        if (!status || (*status)["running"] != true) {
            const std::string why = status ? (*status)["lastError"].is_string() ? (*status)["lastError"].get<std::string>()
                                                                                : "the process ended"
                                           : status.error();
            std::fprintf(stderr, "Quorvant: the MCP server did not start: %s\n", why.c_str());
        } else if (clock->elapsed() > 60000) {
            std::fprintf(stderr, "Quorvant: the MCP server did not answer within 60 s\n");
        } else {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (!probe.waitForConnected(200)) return;
            probe.write(QByteArray("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:") + QByteArray::number(port) + "\r\n\r\n");
            if (!probe.waitForReadyRead(2000) || !probe.readAll().startsWith("HTTP/1.")) return;
            std::fprintf(stderr, "Quorvant MCP server ready at %s\n", quorvant::host::mcpServerUrl(port).c_str());
            std::fflush(stderr);
        }
        poll->stop();
        poll->deleteLater();
    });
    poll->start(100);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (QByteArray(argv[1]) == "--help" || QByteArray(argv[1]) == "-h")) {
        std::fputs(quorvant::usageText(), stdout);
        return 0;
    }
    if (argc >= 2 && QByteArray(argv[1]) == "--version") {
        std::printf("Quorvant %s\n", quorvant::kVersion);
        return 0;
    }
    if (argc >= 2 && QByteArray(argv[1]) == "--list-commands") {
        // The agent commands with their traits, for the MCP server script and its tests.
        std::printf("%s\n", quorvant::mcp::commandTable().describe().dump(2).c_str());
        return 0;
    }
    if (quorvant::isBatchCommand(argc, argv)) {
        // Batch commands draw (thumbnails) but never show a window.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName("Quorvant");
        return *quorvant::runBatchCommand(QGuiApplication::arguments());
    }

    bool screenshotMode = false;
    bool headless = false;
    bool startMcpServer = false;
    for (int i = 1; i < argc; ++i) {
        screenshotMode = screenshotMode || QByteArray(argv[i]) == "--screenshot";
        headless = headless || QByteArray(argv[i]) == "--headless";
        startMcpServer = startMcpServer || QByteArray(argv[i]) == "--mcp";
    }
    if (headless && !screenshotMode)
        std::fprintf(stderr, "Quorvant: running headless (no window): agents drive the editor through its bridge\n");
    if (screenshotMode || headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    else headless = chooseHeadlessPlatformIfNeeded();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvant");
    QApplication::setOrganizationName("Quorvant");
    QApplication::setApplicationVersion(quorvant::kVersion);
    quorvant::theme::apply(app);

    QStringList args = QApplication::arguments();
    args.removeAll("--headless");
    args.removeAll("--mcp");
    QString error;
    const auto screenshot = takeScreenshotOption(args, error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    // The toolkit has taken its own options out of the arguments by now.
    if (const auto unknown = unknownCommand(args)) {
        std::fprintf(stderr, "Unknown command: %s\n\n%s", qPrintable(*unknown), quorvant::usageText());
        return 2;
    }
    if (screenshot) {
        // The picture never goes over the project it shows.
        std::vector<std::string> projects;
        for (qsizetype i = 1; i < args.size(); ++i) {
            if (!args.at(i).startsWith('-')) projects.push_back(args.at(i).toStdString());
        }
        if (const auto problem = quorvant::pictureTargetProblem(screenshot->output.toStdString(), projects)) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            return 2;
        }
    }

    // One editor per user: a later start passes its files to the running one and ends. A screenshot
    // run is a picture of its own and stands alone, and so does a headless editor (agents drive it
    // through its own bridge).
    quorvant::host::SingleInstance instance(quorvant::host::SingleInstance::defaultName());
    if (!screenshot && !headless && instance.handOver(args, 500)) return 0;

    const auto hostState = quorvant::host::createHostState(args);
    quorvant::host::HostEvents hostEvents;
    if (!screenshot && !headless) {
        if (!instance.listen()) std::fprintf(stderr, "Quorvant: could not listen for files opened by later starts\n");
        QObject::connect(&instance, &quorvant::host::SingleInstance::filesOpened, &hostEvents,
                         [&](const QList<QUrl>& urls) { quorvant::host::handleOpenedFiles(*hostState, hostEvents, urls); });
    }

    // Start-up step: find the MCP server script (an installed program keeps its resources in
    // ../share/quorvant beside its folder; a development build finds them in the source tree).
    const QString installedResources = QApplication::applicationDirPath() + "/../share/quorvant";
    quorvant::host::resolveMcpServerScript(*hostState,
                                           QDir(installedResources).exists() ? QDir::cleanPath(installedResources).toStdString()
                                                                             : std::string(),
                                           hostState->developmentRoot);
    // Announce a launch file. The editor also asks for it once it listens, so the
    // announcement may arrive before or after that; either way the file opens.
    if (const auto launch = hostState->launchProjectPath.read(); launch && *launch) {
        if (!hostEvents.emitEvent(quorvant::host::kLaunchProjectPathEvent, **launch)) {
            std::fprintf(stderr, "Quorvant: start-up failed: could not announce the launch project\n");
            return 1;
        }
    }

    quorvant::Document document;
    // Headless, nobody can answer a dialog: questions are cancelled and alerts go to standard error.
    quorvant::QtDialogs windowDialogs;
    quorvant::NoDialogs headlessDialogs;
    quorvant::Dialogs& dialogs = headless ? static_cast<quorvant::Dialogs&>(headlessDialogs) : windowDialogs;
    const auto settings = quorvant::makeSettingsStore();
    // A screenshot leaves the user's recent-projects list alone.
    quorvant::RecentProjects recent(screenshot ? nullptr : settings.get());
    quorvant::MainWindow window(document, dialogs, &recent, hostState.get(), &hostEvents);

    if (screenshot) {
        // The picture is of the size asked for, whatever the (offscreen) screen would make of the window.
        window.setWindowState(Qt::WindowNoState);
        window.resize(screenshot->size);
        window.show();
        window.startLaunchHandling();
        // Settled: laid out, painted, and every image decoded and drawn (within reason).
        QElapsedTimer settling;
        settling.start();
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (quorvant::ImageCache::instance().hasPendingLoads() && settling.elapsed() < 5000);
        QApplication::processEvents();
        const QImage picture = window.grab().toImage();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG")) {
            std::fprintf(stderr, "Could not encode the screenshot as PNG\n");
            return 1;
        }
        if (auto written = quorvant::host::writeFileDurably(screenshot->output.toStdString(), png); !written) {
            std::fprintf(stderr, "Could not write %s: %s\n", qPrintable(screenshot->output), written.error().c_str());
            return 1;
        }
        return 0;
    }

    // The agent channel: the bridge on its own thread, commands run by the executor on this one.
    quorvant::mcp::ExecutorEnvironment agentEnvironment;
    agentEnvironment.flows = &window.flows();
    agentEnvironment.files = &window.files();
    agentEnvironment.recent = &recent;
    agentEnvironment.poseClipboard = &window.poseClipboard();  // Ctrl+C in the window, paste_pose by agents
    agentEnvironment.dialogsAvailable = !headless;
    agentEnvironment.windowEvent = [&window](const std::string& event) {
        quorvant::EditorEvents& events = window.editorEvents();
        if (event == "quorv:timeline-prev-key") Q_EMIT events.timelinePrevKey();
        else if (event == "quorv:timeline-next-key") Q_EMIT events.timelineNextKey();
        else if (event == "quorv:timeline-select-frame-keys") Q_EMIT events.timelineSelectFrameKeys();
    };
    agentEnvironment.commandRunning = [&window](bool running) {
        if (running) window.agentPacing().commandStarted();
        else window.agentPacing().commandEnded();
    };
    quorvant::mcp::AgentChannel agents(document, *hostState, std::move(agentEnvironment));
    const auto agentsStarted = agents.start();
    // Headless, the bridge is the editor's only way in: without it there is nothing to run for.
    if (headless && !agentsStarted) return 1;
    // A headless editor, and one that runs the MCP server for its caller, end cleanly on a signal (and
    // the server with them).
    if ((headless || startMcpServer) && !installStopSignals(&app))
        std::fprintf(stderr, "Quorvant: could not watch for SIGINT / SIGTERM\n");

    // `--mcp`: the MCP server for AI clients too, stopped (its whole process group) when the editor ends.
    quorvant::host::McpServerSupervisor supervisor(*hostState);
    if (startMcpServer && !agentsStarted) std::fprintf(stderr, "Quorvant: the MCP server is not started: the bridge is down\n");
    if (startMcpServer && agentsStarted) {
        // Its runtime ends when the editor does, even if the editor is killed outright.
        qputenv("QUORVANT_MCP_EXIT_WITH_PARENT", "1");
        if (auto started = supervisor.start(); !started) {
            std::fprintf(stderr, "Quorvant: %s\n", started.error().c_str());
        } else {
            announceMcpServerWhenReady(*hostState, supervisor, &app);
        }
    }

    window.show();
    // The new window takes the keyboard at once: without a window manager to give it the focus, the
    // editor's keys (Ctrl+Q among them) would go nowhere until the first click.
    window.raise();
    window.activateWindow();
    window.startLaunchHandling();
    const int code = QApplication::exec();
    if (startMcpServer) {
        if (const auto stopped = supervisor.stop(); !stopped) std::fprintf(stderr, "Quorvant: %s\n", stopped.error().c_str());
    }
    return code;
}
