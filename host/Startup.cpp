#include "host/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>

namespace quorvant::host {

namespace {

bool isProjectFileName(const QString& name) {
    const QString lower = name.toLower();
    return lower.endsWith(".qvp") || lower.endsWith(".json");
}

constexpr qint64 kMaxHandOverBytes = 1 << 20;
// Hand-overs are one short message each: a few at once is plenty, and more would let a local program
// make the editor hold many unread megabytes. Connections past that wait in the system's queue (the
// server stops taking them) until one of those open ends: a burst of starts is served, not dropped.
constexpr int kMaxHandOverConnections = 8;

}  // namespace

std::optional<std::string> scanLaunchArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (isProjectFileName(arguments.at(i))) return arguments.at(i).toStdString();
    }
    return std::nullopt;
}

std::uint16_t probePort(std::uint16_t first, int count) {
    for (int i = 0; i < count; ++i) {
        const auto port = static_cast<std::uint16_t>(first + i);
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port)) {
            probe.close();
            return port;
        }
    }
    return first;
}

std::optional<std::string> launchPathFromUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || !isProjectFileName(path)) return std::nullopt;
    return path.toStdString();
}

bool HostEvents::emitEvent(const QString& name, const Json& payload) {
    const QString text = QString::fromStdString(payload.dump());
    // Queued, so the editor hears it on its own thread whoever announces it.
    return QMetaObject::invokeMethod(
        this, [this, name, text] { Q_EMIT hostEvent(name, text); }, Qt::QueuedConnection);
}

std::unique_ptr<HostState> createHostState(const QStringList& arguments) {
    auto state = std::make_unique<HostState>();
    if (auto path = scanLaunchArguments(arguments)) state->launchProjectPath.update([&](auto& v) { v = *path; });
    state->mcpBridgePort = probePort(kBridgePortFirst, kPortCandidates);
    state->mcpServerPort = probePort(kServerPortFirst, kPortCandidates);
#ifdef QUORVANT_DEVELOPMENT_ROOT
    state->developmentRoot = QUORVANT_DEVELOPMENT_ROOT;
#endif
    return state;
}

Json get_launch_project_path(const HostState& state) {
    const auto stored = state.launchProjectPath.read();
    if (!stored || !*stored) return nullptr;
    return **stored;
}

Status updateLaunchProjectPath(HostState& state, HostEvents& events, const std::string& path) {
    state.launchProjectPath.update([&](auto& v) { v = path; });  // an unusable lock skips the store
    if (!events.emitEvent(kLaunchProjectPathEvent, path)) return Error{"the editor is not listening"};
    return ok();
}

void handleOpenedFiles(HostState& state, HostEvents& events, const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        auto path = launchPathFromUrl(url);
        if (!path) continue;
        auto announced = updateLaunchProjectPath(state, events, *path);
        if (!announced) std::fprintf(stderr, "failed to emit opened project path: %s\n", announced.error().c_str());
        return;
    }
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
    // The server stops listening (and its socket file goes) when an accept fails, as it does when the
    // editor runs out of file descriptors: it is checked on, and listens again once it can.
    watchdog_.setInterval(1000);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        if (server_ && !server_->isListening() && openServer()) {
            std::fprintf(stderr, "Single-instance socket restored after a failed accept\n");
        }
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    // Tests and side-by-side installations can give the editor a socket of its own.
    if (const QString own = qEnvironmentVariable("QUORVANT_INSTANCE_NAME"); !own.isEmpty()) return own;
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME", "user"));
    return QStringLiteral("quorvant-editor-") + user;
}

bool SingleInstance::handOver(const QStringList& arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // Paths go as absolute paths: the running editor has its own working folder.
    Json list = Json::array();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        list.push_back((a.startsWith('-') ? a : QFileInfo(a).absoluteFilePath()).toStdString());
    }
    socket.write(QByteArray::fromStdString(list.dump()));
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setMaxPendingConnections(1);                       // the rest stay in the listen queue
    server_->setSocketOptions(QLocalServer::UserAccessOption);  // only this user's programs may connect
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::readConnection);
    if (!openServer()) return false;
    watchdog_.start();
    return true;
}

bool SingleInstance::openServer() {
    if (server_->listen(name_)) return true;
    // A socket left by an editor that crashed (or by this one's server when it closed): nobody answers
    // on it, so it can go.
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(500)) return false;
    // Only a socket file that nobody listens on is removed: when the probe could not even be made (no
    // descriptors left, say), another editor may own the name.
    if (probe.error() != QLocalSocket::ConnectionRefusedError && probe.error() != QLocalSocket::ServerNotFoundError) return false;
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

std::optional<QList<QUrl>> parseHandOverMessage(std::string_view message) {
    const auto list = parseJsonText(message);
    if (!list || !list->is_array()) return std::nullopt;
    QList<QUrl> urls;
    for (const Json& item : *list) {
        if (item.is_string() && !item.get<std::string>().starts_with('-'))
            urls.append(QUrl::fromLocalFile(QString::fromStdString(item.get<std::string>())));
    }
    return urls;
}

void SingleInstance::readConnection() {
    while (connections_ < kMaxHandOverConnections) {
        QLocalSocket* socket = server_->nextPendingConnection();
        if (!socket) break;
        ++connections_;
        connect(socket, &QObject::destroyed, this, [this] {
            --connections_;
            QMetaObject::invokeMethod(this, &SingleInstance::readConnection, Qt::QueuedConnection);  // those waiting
        });
        // A client that neither finishes nor goes away is dropped.
        QTimer::singleShot(idleMs_, socket, [socket] { socket->abort(); });
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxHandOverBytes) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (buffer->size() > kMaxHandOverBytes) return;
            auto urls = parseHandOverMessage(std::string_view(buffer->constData(), static_cast<std::size_t>(buffer->size())));
            if (urls) Q_EMIT filesOpened(*urls);
        });
    }
}

}  // namespace quorvant::host
