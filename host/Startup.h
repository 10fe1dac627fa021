// Host start-up: the launch-argument scan, the loopback port probes, the shared state, and the
// handling of project files handed over later (the desktop's "open these files" request, or a second
// start of the program, which passes its arguments to the running one).
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Json.h"
#include "core/Result.h"
#include "host/HostState.h"

class QLocalServer;

namespace quorvant::host {

inline constexpr const char* kLaunchProjectPathEvent = "quorv:launch-project-path";

// The first argument after the program path that ends in ".qvp" or ".json" (any letter case).
std::optional<std::string> scanLaunchArguments(const QStringList& arguments);

// The first port of first..first+count-1 that a loopback listener can bind, else `first`.
std::uint16_t probePort(std::uint16_t first, int count);

// A local project file path from an opened-file URL: a file URL with no host or "localhost" whose
// decoded path ends in ".qvp" or ".json"; nothing otherwise.
std::optional<std::string> launchPathFromUrl(const QUrl& url);

// Delivers host events to the editor on its own thread.
class HostEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Queues the event for the editor; false when it cannot be delivered.
    bool emitEvent(const QString& name, const Json& payload);
Q_SIGNALS:
    void hostEvent(const QString& name, const QString& payloadJson);
};

// Builds the host state: argument scan, then the bridge and server port probes.
std::unique_ptr<HostState> createHostState(const QStringList& arguments);

// `get_launch_project_path`: the stored path as a JSON string, or null.
Json get_launch_project_path(const HostState& state);
// Stores the path (when the lock is usable) and announces it with "quorv:launch-project-path".
Status updateLaunchProjectPath(HostState& state, HostEvents& events, const std::string& path);
// The opened-file request: the first qualifying URL wins; later ones are ignored. A failure to
// announce is written to standard error.
void handleOpenedFiles(HostState& state, HostEvents& events, const QList<QUrl>& urls);

// The files named in a hand-over message (a JSON array of a later start's arguments: options, which
// start with "-", are left out); none when the message is no such array.
std::optional<QList<QUrl>> parseHandOverMessage(std::string_view message);

// One editor per user: a second start hands its arguments to the running editor and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The per-user name of the editor's local socket (QUORVANT_INSTANCE_NAME when set).
    static QString defaultName();
    // True when a running editor took `arguments` (the caller then exits).
    bool handOver(const QStringList& arguments, int timeoutMs = 2000);
    // Starts listening for later starts; false when the socket cannot be made.
    bool listen();

Q_SIGNALS:
    // The arguments of a later start, as file URLs of its non-option arguments.
    void filesOpened(const QList<QUrl>& urls);

public:
    // Hand-over connections open now (at most 8; more wait their turn; each dropped after 5 s).
    int openConnections() const { return connections_; }
    // How long a connection may stay open (5 s unless a test shortens it).
    void setIdleTimeout(int ms) { idleMs_ = ms; }

private:
    void readConnection();
    bool openServer();

    QString name_;
    QLocalServer* server_ = nullptr;
    QTimer watchdog_;
    int connections_ = 0;
    int idleMs_ = 5000;
};

}  // namespace quorvant::host
