/*
 * Shows and controls the MCP bridge and server from a foldable side panel. The known addresses,
 * the last server status, the check state and a busy flag are the shared state; the bridge and
 * server handlers change them and then call render(), which works out the texts and enabled
 * buttons again. Nothing is asked of the host until the first showEvent, which runs firstDisplay()
 * once. The bridge check is an asynchronous HTTP request, while start, stop and status go through
 * the supervisor and return their result directly. Without a host there is no supervisor, and
 * those handlers return early.
 */
#include "ui/McpPanel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>
#include <QtDebug>

#include "host/McpCommands.h"
#include "project/Settings.h"
#include "ui/Theme.h"

namespace quorvant {

namespace {

// The running state's green (the error box's colours are in the style sheet below).
const char* const kRunningGreen = "#05df72";
// Whether the panel is folded to its header, in the settings.
const char* const kCollapsedKey = "quorvant:mcp-panel-collapsed";

// The rules match by object name, which button() and box() set from their style argument, so a
// renamed widget silently loses its look. The sheet is set on the panel and reaches its children,
// the config overlay included. Plain QWidget containers also need WA_StyledBackground for their
// background to be painted.
const char* const kStyle = R"(
#mcpPanel { background: #13131a; border-top: 1px solid #2a2a3d; }
#mcpBody QLabel { font-size: 11px; color: #64748b; }
#mcpCard { background: rgba(26, 26, 38, 0.7); border: 1px solid #2a2a3d; border-radius: 4px; }
#mcpCardTitle { font-size: 11px; font-weight: 600; color: #e2e8f0; }
QLabel#mcpBox { background: #13131a; border: 1px solid rgba(42, 42, 61, 0.7); border-radius: 4px; padding: 8px;
  font-size: 10px; color: #64748b; }
QLabel#mcpStatus { background: #13131a; border: 1px solid rgba(42, 42, 61, 0.7); border-radius: 4px; padding: 8px;
  font-size: 11px; color: #64748b; }
QLabel#mcpError { background: rgba(251, 44, 54, 0.1); border: 1px solid rgba(251, 44, 54, 0.3); border-radius: 4px;
  padding: 8px; font-size: 10px; color: #ffc9c9; }
QLabel#mcpMessage { font-size: 10px; color: #64748b; }
QPushButton#mcpPlain, QPushButton#mcpAccent { border-radius: 4px; padding: 8px 12px; font-size: 11px; font-weight: 600; }
QPushButton#mcpPlain { border: 1px solid #2a2a3d; background: #13131a; color: #e2e8f0; }
QPushButton#mcpPlain:hover:enabled { border-color: #7c3aed; color: #06b6d4; }
QPushButton#mcpAccent { border: 1px solid rgba(124, 58, 237, 0.6); background: rgba(124, 58, 237, 0.15); color: #06b6d4; }
QPushButton#mcpPlain:disabled { border-color: rgba(42, 42, 61, 0.4); background: rgba(19, 19, 26, 0.4); color: rgba(226, 232, 240, 0.4); }
QPushButton#mcpAccent:disabled { border-color: rgba(124, 58, 237, 0.24); background: rgba(124, 58, 237, 0.06); color: rgba(6, 182, 212, 0.4); }
#mcpOverlay { background: rgba(0, 0, 0, 0.55); }
#mcpConfigCard { background: #13131a; border: 1px solid #2a2a3d; border-radius: 8px; }
#mcpConfigHeader { background: #1a1a26; border-bottom: 1px solid #2a2a3d; border-top-left-radius: 8px; border-top-right-radius: 8px; }
#mcpConfigTitle { font-size: 11px; font-weight: 600; color: #e2e8f0; }
QLabel#mcpNote { background: #1a1a26; border-radius: 4px; padding: 8px; font-size: 10px; color: #64748b; }
QLabel#mcpConfigText { background: #0d0d0f; border: 1px solid #2a2a3d; border-radius: 4px; padding: 8px; font-size: 10px; color: #e2e8f0; }
QPushButton#mcpClose { border: none; background: transparent; padding: 2px; }
QPushButton#mcpCollapse { border: none; background: transparent; padding: 2px; }
QPushButton#mcpCollapse:hover { background: #13131a; border-radius: 4px; }
)";

// `style` becomes the object name that picks the style rule. The button has no parent yet: the
// layout it is added to gives it one, and with that its ownership. Qt::NoFocus keeps a click from
// taking keyboard focus away from the rest of the editor.
QPushButton* button(const QString& text, const char* style, const QString& iconName = {}, const QColor& iconColor = {}) {
    auto* b = new QPushButton(text);
    b->setObjectName(style);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    if (!iconName.isEmpty()) {
        b->setIcon(theme::icon(iconName, iconColor, 12));
        b->setIconSize(QSize(12, 12));
    }
    return b;
}

// Makes a wrapping, plain-text label whose object name selects its style rule. The two address
// labels turn wrapping off again and the status label switches to rich text.
QLabel* box(const char* name = "mcpBox") {
    auto* label = new QLabel;
    label->setObjectName(name);
    // Not selectable: the URLs carry invisible break points, which a copy by hand would take along
    // (the Copy buttons give the clean text). Plain text: messages quote what other programs answered.
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Long URLs break anywhere rather than overflowing the 250 px column (line breaks stay).
QString breakable(const QString& text) {
    // Puts a zero-width space after each character except a line break, so "ab" becomes a, U+200B,
    // b, U+200B and word wrap may break after either letter. The result is for display only; text
    // meant for the clipboard comes from copyText().
    QString out;
    for (const QChar c : text) {
        out += c;
        if (c != '\n') out += QChar(0x200B);
    }
    return out;
}

// A member that is not a string gives an empty QString, so callers need only isEmpty() to choose
// their fallback.
QString jsonText(const Json& object, const char* name) {
    const Json& v = jsonread::member(object, name);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

}  // namespace

McpPanel::McpPanel(host::HostState* host, QWidget* parent, const std::string& shell) : QWidget(parent), host_(host) {
    setObjectName("mcpPanel");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(kStyle);
    // supervisor_ exists exactly when host_ does. firstDisplay() relies on this: it tests host_
    // alone and then uses the supervisor.
    if (host_) supervisor_ = std::make_unique<host::McpServerSupervisor>(*host_, shell);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0);  // the border on top
    column->setSpacing(0);
    auto* title = new QLabel("MCP Server");
    collapse_ = new QPushButton;
    collapse_->setObjectName("mcpCollapse");
    collapse_->setFocusPolicy(Qt::NoFocus);
    collapse_->setCursor(Qt::PointingHandCursor);
    collapse_->setIconSize(QSize(12, 12));
    connect(collapse_, &QPushButton::clicked, this, [this] { setCollapsed(!collapsed()); });
    auto* header = theme::panelHeader(title, collapse_);
    auto* robot = new QLabel;
    robot->setPixmap(theme::icon("bot", theme::kTextDim, 12).pixmap(12, 12));
    static_cast<QHBoxLayout*>(header->layout())->insertWidget(0, robot);
    // The header has to stay the first item of the panel's layout, as limitHeight() and sizeHint()
    // measure it through itemAt(0).
    column->addWidget(header);

    auto* body = new QWidget;
    body->setObjectName("mcpBody");
    body_ = body;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(8, 8, 8, 8);
    bodyColumn->setSpacing(8);
    auto* card = new QWidget;
    card->setObjectName("mcpCard");
    card->setAttribute(Qt::WA_StyledBackground);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(8, 8, 8, 8);
    inner->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* activity = new QLabel;
    activity->setPixmap(theme::icon("activity", theme::kAccent2, 13).pixmap(13, 13));
    auto* cardTitle = new QLabel("MCP Bridge");
    cardTitle->setObjectName("mcpCardTitle");
    titleRow->addWidget(activity);
    titleRow->addWidget(cardTitle, 1);
    inner->addLayout(titleRow);

    bridgeUrl_ = box();
    bridgeUrl_->setWordWrap(false);
    // The Ignored policy keeps a long address from dictating the column's width. The label takes
    // the width it is given, and fitAddresses() shortens the text to fit.
    bridgeUrl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inner->addWidget(bridgeUrl_);
    auto* bridgeRow = new QHBoxLayout;
    bridgeRow->setSpacing(8);
    check_ = button("Check Bridge", "mcpPlain");
    copy_ = button("Copy URL", "mcpAccent", "copy", theme::kAccent2);
    // Two labels side by side in the column's 202 px: a narrower inset than the other buttons.
    for (QPushButton* b : {check_, copy_}) b->setStyleSheet("padding-left: 6px; padding-right: 6px;");
    bridgeRow->addWidget(check_, 1);
    bridgeRow->addWidget(copy_);
    inner->addLayout(bridgeRow);
    config_ = button("MCP Config", "mcpPlain", "settings", theme::kText);
    inner->addWidget(config_);
    serverUrl_ = box();
    serverUrl_->setWordWrap(false);
    serverUrl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inner->addWidget(serverUrl_);
    status_ = box("mcpStatus");
    // render() colours the state with a span, which the plain text set by box() would show as
    // literal tags.
    status_->setTextFormat(Qt::RichText);
    inner->addWidget(status_);
    auto* serverRow = new QHBoxLayout;
    serverRow->setSpacing(8);
    start_ = button("Start MCP", "mcpAccent", "play", theme::kAccent2);
    stop_ = button("Stop MCP", "mcpPlain", "square", theme::kText);
    serverRow->addWidget(start_, 1);
    serverRow->addWidget(stop_, 1);
    inner->addLayout(serverRow);
    error_ = box("mcpError");
    inner->addWidget(error_);
    message_ = box("mcpMessage");
    inner->addWidget(message_);
    bodyColumn->addWidget(card);
    // The body scrolls when the column is short (limitHeight), so the panel never crowds the panel above.
    bodyScroll_ = new QScrollArea;
    bodyScroll_->setObjectName("mcpBodyScroll");
    bodyScroll_->setFrameShape(QFrame::NoFrame);
    bodyScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bodyScroll_->setWidgetResizable(true);
    bodyScroll_->setWidget(body);
    column->addWidget(bodyScroll_);

    connect(check_, &QPushButton::clicked, this, &McpPanel::checkBridge);
    connect(copy_, &QPushButton::clicked, this, &McpPanel::copyUrl);
    connect(config_, &QPushButton::clicked, this, [this] { setConfigOpen(true); });
    connect(start_, &QPushButton::clicked, this, &McpPanel::startServer);
    connect(stop_, &QPushButton::clicked, this, &McpPanel::stopServer);
    setMessage("Bridge not checked.");
    // Calls showCollapsed(), not setCollapsed(), so that start-up writes nothing to the settings:
    // setDefaultCollapsed() takes a stored key as a choice already made. It needs the scroll area
    // and the fold button, and render() needs all the labels and buttons, so both calls come after
    // the widgets are built.
    showCollapsed(QSettings(kSettingsOrganization, kSettingsApplication).value(kCollapsedKey, false).toBool());
    render();
}

// isHidden() reports an explicit hide, so the answer is right even before the window is shown,
// when isVisible() would be false for an unfolded body too.
bool McpPanel::collapsed() const { return bodyScroll_->isHidden(); }

void McpPanel::limitHeight(int height) {
    // As tall as its content, but never more than `height` (the header stays whole).
    const int header = height > 0 ? layout()->itemAt(0)->sizeHint().height() : 0;
    // The body keeps at least 60 px to scroll in. With a 28 px header, a height of 300 allows 272,
    // while a height of 50 would leave 22 and gives 60. For zero or less the header counts as 0
    // and the result is again 60.
    bodyScroll_->setMaximumHeight(std::max(60, height - header));
}

QSize McpPanel::sizeHint() const {
    // The content's own height, not the scroll area's guess.
    const int header = layout()->itemAt(0)->sizeHint().height();
    // The last 1 is the top margin that holds the border. A 28 px header over a 200 px body with a
    // limit of 272 gives 28 + 200 + 1 = 229; folded, the same panel asks for 29.
    return {QWidget::sizeHint().width(),
            header + (collapsed() ? 0 : std::min(body_->sizeHint().height(), bodyScroll_->maximumHeight())) + 1};
}

// The path for the user's own choice: it applies the fold and stores it, after which
// setDefaultCollapsed() no longer has an effect.
void McpPanel::setCollapsed(bool collapsed) {
    showCollapsed(collapsed);
    QSettings(kSettingsOrganization, kSettingsApplication).setValue(kCollapsedKey, collapsed);
}

// Applies only while no choice is stored, and does not store the default, so a later run may be
// given a different one.
void McpPanel::setDefaultCollapsed(bool collapsed) {
    if (!QSettings(kSettingsOrganization, kSettingsApplication).contains(kCollapsedKey)) showCollapsed(collapsed);
}

void McpPanel::showCollapsed(bool collapsed) {
    bodyScroll_->setVisible(!collapsed);
    collapse_->setIcon(theme::icon(collapsed ? "chevron-right" : "chevron-down", theme::kTextDim, 12));
    collapse_->setToolTip(collapsed ? "Show the MCP panel" : "Fold the MCP panel to its header");
    // The overlay covers just the panel's own rectangle, so folding would squeeze it into the
    // header; it is closed instead.
    if (overlay_ && collapsed) setConfigOpen(false);
}

// Runs from render() and from each resize, since the shortened text depends on both the address
// and the width. The tooltip keeps the full address. Placeholders with <port> or <mcp-port> stand
// in until a real address is known.
void McpPanel::fitAddresses() {
    QString bridge = bridgeUrlValue_.value_or("http://127.0.0.1:<port>");
    QString server = serverStatus_ ? jsonText(*serverStatus_, "serverUrl") : QString();
    if (server.isEmpty()) server = "http://127.0.0.1:<mcp-port>/mcp";
    for (const auto& [label, text] : {std::pair{bridgeUrl_, bridge}, std::pair{serverUrl_, server}}) {
        label->setToolTip(text);
        // Cutting in the middle keeps the start of the address and its ending, such as the port
        // and "/mcp", in view.
        const int room = label->contentsRect().width();
        // Until the panel has been laid out there is no width to fit: the whole address shows.
        label->setText(label->isVisible() && room > 0 ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, room) : text);
    }
}

McpPanel::~McpPanel() = default;

void McpPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Hiding and showing the panel again, for instance with a parent, does not repeat the host
    // queries; later updates come from the handlers and refresh().
    if (!shown_) {
        shown_ = true;
        firstDisplay();
    }
}

void McpPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so it has to be given the panel's new size by hand.
    if (overlay_) overlay_->setGeometry(rect());
    fitAddresses();
}

void McpPanel::firstDisplay() {
    if (!host_) return;  // outside the desktop host nothing is asked
    const Json info = host::get_mcp_bridge_info(*host_);
    // The bridge address is taken here; checkBridge() and refresh() renew bridgeInfo_ but not this
    // value. While it is unset, render() keeps Check Bridge, Copy URL and Start MCP disabled.
    if (const QString url = jsonText(info, "url"); !url.isEmpty()) {
        bridgeInfo_ = info;
        bridgeUrlValue_ = url;
        setMessage("Bridge ready at " + url);
    } else {
        qCritical("Failed to get MCP bridge info: no address");
        setMessage("Unable to read bridge info.");
    }
    // A failed read leaves serverStatus_ as it was; with no status at all, render() shows the
    // server as stopped.
    if (auto status = supervisor_->status()) serverStatus_ = *status;
    else qCritical("Failed to read MCP server status: %s", status.error().c_str());
    render();
}

void McpPanel::checkBridge() {
    // The "checking" state doubles as a lock: a second call returns until the pending reply has
    // set "online" or "offline".
    if (!bridgeUrlValue_ || checkStatus_ == "checking") return;
    checkStatus_ = "checking";
    setMessage("Checking bridge...");
    render();
    if (!network_) network_ = new QNetworkAccessManager(this);
    const QString url = *bridgeUrlValue_;
    QNetworkRequest request(QUrl(url + "/health"));
    // A bridge that accepts the connection but stays silent would otherwise leave the state at
    // "checking" and the button disabled. The timeout aborts the request, and finished is still
    // emitted.
    request.setTransferTimeout(5000);
    QNetworkReply* reply = network_->get(request);
    // With the panel as context object, the handler is not run once the panel is gone. `url` is
    // captured so that the messages name the address that was actually asked.
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        QString failure;
        Json body;
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt reports an error for HTTP failures as well, so the status code tells them apart: a
        // refused connection has no code, reads as 0 and shows Qt's error text, while a 404 falls
        // through to the next branch and shows "HTTP 404".
        if (reply->error() != QNetworkReply::NoError && code == 0) {
            failure = reply->errorString();
        } else if (code < 200 || code >= 300) {
            failure = "HTTP " + QString::number(code);
        } else {
            const QByteArray bytes = reply->readAll();
            auto parsed = parseJsonText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            // A 2xx answer alone is not enough to count as online: the body must also parse as a
            // JSON object.
            if (!parsed || !parsed->is_object())
                failure = parsed ? QString("not a JSON object") : QString::fromStdString(parsed.error());
            else body = *parsed;
        }
        if (!failure.isEmpty()) {
            qCritical("Failed to check MCP bridge: %s", qPrintable(failure));
            checkStatus_ = "offline";
            setMessage("Bridge unavailable at " + url);
            render();
            return;
        }
        checkStatus_ = "online";
        const Json& port = jsonread::member(body, "port");
        // dump() writes the value as JSON text, so a numeric port of 4100 appears as "(4100)".
        setMessage("Bridge online at " + url + " (" + QString::fromStdString(port.dump()) + ")");
        if (host_) bridgeInfo_ = host::get_mcp_bridge_info(*host_);
        render();
    });
}

// Prefers the server's address and falls back to the bridge's, or to empty text when neither is
// known. The card's copy button and the overlay's both use it through copyUrl(), so what is copied
// can change once a server status brings an address.
QString McpPanel::copyText() const {
    if (serverStatus_) {
        if (const QString url = jsonText(*serverStatus_, "serverUrl"); !url.isEmpty()) return url;
    }
    return bridgeUrlValue_.value_or(QString());
}

void McpPanel::copyUrl() {
    const QString text = copyText();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qCritical("Failed to copy MCP URL: no clipboard");
        // Putting the address in the message lets the user still read it when there is no
        // clipboard to receive it.
        setMessage("Copy failed. MCP URL: " + text);
        return;
    }
    clipboard->setText(text);
    setMessage("MCP URL copied.");
}

void McpPanel::startServer() {
    if (!supervisor_) return;
    // Held until the call has finished, so that each render() in between, including the one inside
    // refresh(), keeps both Start and Stop disabled.
    busy_ = true;
    render();
    auto status = supervisor_->start();
    if (status) {
        serverStatus_ = *status;
        // A successful call does not by itself mean a running server: the message follows the
        // returned status, and the PID is added only when it is a number.
        const bool running = jsonread::member(*status, "running") == true;
        const Json& pid = jsonread::member(*status, "pid");
        setMessage(running
                       ? "MCP running" + (pid.is_number() ? " (PID " + QString::fromStdString(pid.dump()) + ")" : QString()) + "."
                       : QString("MCP not running."));
    } else {
        qCritical("Failed to start MCP server: %s", status.error().c_str());
        setMessage("Failed to start MCP: " + QString::fromStdString(status.error()));
        // Reads the status again after the failure, so that a lastError in it reaches the error
        // box. The message above stays unless this read fails too, in which case refresh()
        // replaces it.
        refresh();
    }
    busy_ = false;
    // Needed even after refresh() has rendered, because that pass still saw busy_ set and left the
    // buttons disabled.
    render();
}

void McpPanel::stopServer() {
    if (!supervisor_) return;
    busy_ = true;
    render();
    if (const Status stopped = supervisor_->stop(); stopped) {
        setMessage("MCP stopped.");
        // stop() reports only success or failure, so the new state has to be fetched. On failure
        // the old status is kept, and a server last seen running leaves Stop enabled for another
        // try.
        refresh();
    } else {
        qCritical("Failed to stop MCP server: %s", stopped.error().c_str());
        setMessage("Failed to stop MCP: " + QString::fromStdString(stopped.error()));
    }
    busy_ = false;
    render();
}

void McpPanel::refresh() {
    if (!supervisor_ || !host_) return;
    auto status = supervisor_->status();
    // A failed read keeps the last known status instead of clearing it. The bridge info is renewed
    // and the panel redrawn in either case.
    if (status) serverStatus_ = *status;
    bridgeInfo_ = host::get_mcp_bridge_info(*host_);
    if (!status) {
        qCritical("Failed to refresh MCP server status: %s", status.error().c_str());
        setMessage("Unable to read MCP status.");
    }
    render();
}

void McpPanel::setMessage(const QString& text) {
    message_->setText(text);
    // The label is plain text, but a tooltip treats text that looks like HTML as markup, so a
    // message quoting tags is escaped here.
    message_->setToolTip(text.toHtmlEscaped());
}

// Returns the text without break points; both places that display it pass it through breakable().
// Until the server reports an address, the URL line carries the <mcp-port> placeholder.
QString McpPanel::configText() const {
    QString url = serverStatus_ ? jsonText(*serverStatus_, "serverUrl") : QString();
    if (url.isEmpty()) url = "http://127.0.0.1:<mcp-port>/mcp";
    return "Transport: Streamable HTTP\nURL: " + url + "\nAuthentication: none";
}

void McpPanel::setConfigOpen(bool open) {
    if (open == (overlay_ != nullptr)) return;
    if (!open) {
        // Closing usually comes from a click on overlayClose_, a child of this overlay. Deleting
        // at once would destroy the button while its signal is still being delivered, so deletion
        // waits for the event loop.
        overlay_->deleteLater();
        // The pointers are cleared now, ahead of the deferred deletion, so that render() and
        // resizeEvent() no longer touch the dying widgets and a new overlay can be opened straight
        // away.
        overlay_ = nullptr;
        overlayText_ = nullptr;
        overlayCopy_ = overlayClose_ = nullptr;
        return;
    }
    auto* overlay = new QWidget(this);
    overlay->setObjectName("mcpOverlay");
    overlay->setAttribute(Qt::WA_StyledBackground);
    auto* centre = new QVBoxLayout(overlay);
    centre->setContentsMargins(12, 12, 12, 12);
    centre->addStretch(1);
    auto* card = new QWidget;
    card->setObjectName("mcpConfigCard");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setMaximumWidth(320);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName("mcpConfigHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->setSpacing(6);
    auto* gear = new QLabel;
    gear->setPixmap(theme::icon("settings", theme::kAccent2, 13).pixmap(13, 13));
    auto* title = new QLabel("MCP Config");
    title->setObjectName("mcpConfigTitle");
    overlayClose_ = button(QString(), "mcpClose", "x", theme::kText);
    overlayClose_->setToolTip("Close");
    headerRow->addWidget(gear);
    headerRow->addWidget(title, 1);
    headerRow->addWidget(overlayClose_);
    cardColumn->addWidget(header);

    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(12, 12, 12, 12);
    contentColumn->setSpacing(8);
    auto* note = box("mcpNote");
    note->setText("Use this when adding the MCP server.");
    contentColumn->addWidget(note);
    overlayText_ = box("mcpConfigText");
    overlayText_->setText(breakable(configText()));
    contentColumn->addWidget(overlayText_);
    overlayCopy_ = button("Copy MCP URL", "mcpAccent", "copy", theme::kAccent2);
    contentColumn->addWidget(overlayCopy_);
    cardColumn->addWidget(content);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The stretch of 100 against 1 on each side gives the card nearly the whole row. Once it
    // reaches its 320 px maximum, the side stretches share what is left and centre it.
    row->addWidget(card, 100);
    row->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);
    connect(overlayClose_, &QPushButton::clicked, this, [this] { setConfigOpen(false); });
    connect(overlayCopy_, &QPushButton::clicked, this, &McpPanel::copyUrl);
    overlay_ = overlay;
    overlay->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until shown. raise() then
    // puts it above the header and the body.
    overlay->show();
    overlay->raise();
}

// Derives the display from the stored state and changes none of it, so it may be called at any
// time after the constructor has built the widgets. Handlers have to call it after changing state,
// or the buttons keep their old enabled flags.
void McpPanel::render() {
    const bool running = serverStatus_ && jsonread::member(*serverStatus_, "running") == true;
    const Json pid = serverStatus_ ? jsonread::member(*serverStatus_, "pid") : Json();
    fitAddresses();
    QString status = "App MCP: ";
    status += running ? QString("<span style='color:%1'>Running</span>").arg(kRunningGreen)
                      : QString("<span style='color:#e2e8f0'>Stopped</span>");
    // The process id stays whole on its line when the column is too narrow for the status.
    if (pid.is_number()) status += " | PID&nbsp;" + QString::fromStdString(pid.dump());
    status_->setText(status);
    const QString lastError = serverStatus_ ? jsonText(*serverStatus_, "lastError") : QString();
    error_->setVisible(!lastError.isEmpty());
    error_->setText(breakable(lastError));
    check_->setText(checkStatus_ == "checking" ? "Checking..." : "Check Bridge");
    check_->setEnabled(bridgeUrlValue_.has_value() && checkStatus_ != "checking");
    copy_->setEnabled(bridgeUrlValue_.has_value());
    // Start needs a known bridge address, while Stop needs only a running server. When idle with
    // an address, a stopped server enables Start alone and a running one Stop alone; while busy,
    // both are off.
    start_->setEnabled(bridgeUrlValue_.has_value() && !busy_ && !running);
    stop_->setEnabled(!busy_ && running);
    // An open overlay follows the status too: when a start brings a server address, the
    // placeholder in its text is replaced without reopening it.
    if (overlayText_) overlayText_->setText(breakable(configText()));
}

}  // namespace quorvant
