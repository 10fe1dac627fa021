// The MCP panel at the bottom of the right column: the agent bridge's address and a health check,
// the MCP server's address, whether it runs, Start / Stop, its last error, and the connection
// settings for AI clients (the config overlay).
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/Json.h"
#include "host/HostState.h"
#include "host/McpServerSupervisor.h"

class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QScrollArea;

namespace quorvant {

class McpPanel : public QWidget {
    Q_OBJECT
public:
    // `host` is null outside the desktop host: the panel then only shows its placeholders. `shell` runs
    // the server (tests give their own).
    explicit McpPanel(host::HostState* host, QWidget* parent = nullptr,
                      const std::string& shell = host::McpServerSupervisor::defaultShell());
    ~McpPanel() override;

    // The controls, for tests.
    QPushButton* checkButton() const { return check_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* configButton() const { return config_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* bridgeUrlLabel() const { return bridgeUrl_; }
    QLabel* serverUrlLabel() const { return serverUrl_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* messageLabel() const { return message_; }
    // The config overlay while it shows, else null; its text and buttons.
    QWidget* configOverlay() const { return overlay_; }
    QString configText() const;
    QPushButton* overlayCopyButton() const { return overlayCopy_; }
    QPushButton* overlayCloseButton() const { return overlayClose_; }
    QString checkStatus() const { return checkStatus_; }

    // The text Copy URL puts on the clipboard: the server URL, else the bridge URL, else nothing.
    QString copyText() const;

    // Collapsed, the panel shows its header only (the choice is kept in the settings).
    bool collapsed() const;
    void setCollapsed(bool collapsed);
    // Folds or opens the panel unless the user has chosen either before (short screens start folded).
    void setDefaultCollapsed(bool collapsed);
    // The most height the panel may take; its body scrolls within it.
    void limitHeight(int height);
    QSize sizeHint() const override;
    QPushButton* collapseButton() const { return collapse_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void firstDisplay();
    void checkBridge();
    void copyUrl();
    void startServer();
    void stopServer();
    void refresh();
    void setMessage(const QString& text);
    void setConfigOpen(bool open);
    void render();
    // The addresses on one line each, cut in the middle when the column is too narrow (the whole
    // address is in the tooltip and on the clipboard).
    void fitAddresses();
    void showCollapsed(bool collapsed);

    host::HostState* host_;
    std::unique_ptr<host::McpServerSupervisor> supervisor_;
    QNetworkAccessManager* network_ = nullptr;

    std::optional<QString> bridgeUrlValue_;
    std::optional<Json> bridgeInfo_;
    QString checkStatus_ = "idle";
    std::optional<Json> serverStatus_;
    bool busy_ = false;
    bool shown_ = false;

    QWidget* body_ = nullptr;
    QScrollArea* bodyScroll_ = nullptr;
    QPushButton* collapse_ = nullptr;
    QLabel* bridgeUrl_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* config_ = nullptr;
    QLabel* serverUrl_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* message_ = nullptr;
    QPointer<QWidget> overlay_;
    QLabel* overlayText_ = nullptr;
    QPushButton* overlayCopy_ = nullptr;
    QPushButton* overlayClose_ = nullptr;
};

}  // namespace quorvant
