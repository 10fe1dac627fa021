#include "ui/MainWindow.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtDebug>

#include "project/ProjectDocument.h"
#include "ui/TimelinePanel.h"
#include "ui/Toolbar.h"
#include "viewport/DataUrl.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {

namespace {

QWidget* fixedColumn(const char* name) {
    auto* column = new QWidget;
    column->setObjectName(name);
    column->setAttribute(Qt::WA_StyledBackground);
    column->setFixedWidth(250);
    return column;
}

// Key presses aimed at a text or number field belong to that field.
bool isTextInput(const QObject* target) {
    return qobject_cast<const QLineEdit*>(target) || qobject_cast<const QAbstractSpinBox*>(target) ||
           qobject_cast<const QTextEdit*>(target);
}

std::optional<KeyPress> keyPressOf(const QKeyEvent* e) {
    KeyPress k;
    k.commandOrControl = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    k.shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
    case Qt::Key_Delete: k.key = "delete"; break;
    case Qt::Key_Backspace: k.key = "backspace"; break;
    case Qt::Key_Space: k.key = " "; break;
    case Qt::Key_Escape: k.key = "escape"; break;
    case Qt::Key_Right: k.key = "arrowright"; break;
    case Qt::Key_Left: k.key = "arrowleft"; break;
    default:
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) k.key = std::string(1, static_cast<char>('a' + (e->key() - Qt::Key_A)));
        else return std::nullopt;
    }
    return k;
}

}  // namespace

QString windowTitleFor(const std::optional<std::string>& projectPath) {
    if (!projectPath) return QStringLiteral("Quorvant");
    return QString::fromStdString(baseName(*projectPath)) + QStringLiteral(" - Quorvant");
}

MainWindow::MainWindow(Document& doc, Dialogs& dialogs, RecentProjects* recent, host::HostState* host,
                       host::HostEvents* events, QWidget* parent)
    : QMainWindow(parent), doc_(doc), dialogs_(dialogs), files_(dialogs), flows_(doc, files_, recent), host_(host),
      events_(events) {
    setWindowTitle("Quorvant");
    setMinimumSize(1200, 760);
    resize(1600, 1000);

    auto* frame = new QWidget;
    frame->setObjectName("frame");
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new Toolbar(doc_, files_);
    column->addWidget(toolbar_);

    auto* work = new QWidget;
    auto* row = new QHBoxLayout(work);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(fixedColumn("leftColumn"));
    viewport_ = new ViewportWidget(doc_, [this](const std::string& m) { dialogs_.alert(m); });
    row->addWidget(viewport_, 1);
    row->addWidget(fixedColumn("rightColumn"));
    column->addWidget(work, 1);

    timeline_ = new TimelinePanel(doc_, files_, &editorEvents_);
    column->addWidget(timeline_);

    auto* statusBar = new QWidget;
    statusBar->setObjectName("statusBar");
    statusBar->setAttribute(Qt::WA_StyledBackground);
    statusBar->setFixedHeight(22);
    auto* statusRow = new QHBoxLayout(statusBar);
    statusRow->setContentsMargins(12, 0, 12, 0);
    status_ = new QLabel;
    status_->setTextFormat(Qt::RichText);
    statusRow->addWidget(status_);
    statusRow->addStretch(1);
    column->addWidget(statusBar);
    setCentralWidget(frame);

    // Help and project browser: full-window overlays on a dimmed backdrop (their panels come later).
    overlay_ = new QWidget(frame);
    overlay_->setStyleSheet("background: rgba(0, 0, 0, 0.6);");
    overlay_->hide();
    overlay_->installEventFilter(this);

    fileActions_ = {[this](bool saveAs) { saveProject(saveAs); }, [this] { openProject(); }, [this] { newProjectNow(); }};
    buildMenu();
    qApp->installEventFilter(this);

    subscriptions_.push_back(doc_.editor.subscribe([this](const EditorState& next, const EditorState& previous) {
        if (next.currentProjectPath != previous.currentProjectPath) refreshTitleAndStatus();
        const bool overlay = next.showHelpDialog || next.showProjectBrowser;
        if (overlay != overlay_->isVisible()) {
            overlay_->setGeometry(centralWidget()->rect());
            overlay_->setVisible(overlay);
            overlay_->raise();
        }
    }));
    refreshTitleAndStatus();
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    if (hostEventConnection_) disconnect(hostEventConnection_);
}

void MainWindow::buildMenu() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu("File");
    auto add = [](QMenu* menu, const QString& text, const QKeySequence& keys, auto&& slot) {
        QAction* a = menu->addAction(text);
        if (!keys.isEmpty()) a->setShortcut(keys);
        QObject::connect(a, &QAction::triggered, slot);
        return a;
    };
    add(file, "New Project", QKeySequence("Ctrl+N"), [this] { newProjectNow(); })->setObjectName("file-new-project");
    file->addSeparator();
    add(file, "Save Project Package", QKeySequence("Ctrl+S"), [this] { saveProject(false); })->setObjectName("file-save");
    add(file, QString::fromUtf8("Export Project Package As\u2026"), QKeySequence("Ctrl+Shift+S"), [this] { saveProject(true); })
        ->setObjectName("file-save-as");
    add(file, QString::fromUtf8("Import/Open Project\u2026"), QKeySequence("Ctrl+O"), [this] { openProject(); })
        ->setObjectName("file-open");
    add(file, "Project Browser", QKeySequence("Ctrl+Shift+O"), [this] { doc_.editor.setShowProjectBrowser(true); })
        ->setObjectName("file-open-project-browser");
    file->addSeparator();
    QAction* quit = add(file, "Quit", QKeySequence::Quit, [] { QApplication::quit(); });
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu("Edit");
    // The standard editing actions act on the focused text field, as the platform's own do.
    auto onFocusedField = [](const char* slot) {
        return [slot] {
            if (QWidget* focus = QApplication::focusWidget(); focus && isTextInput(focus))
                QMetaObject::invokeMethod(focus, slot);
        };
    };
    add(edit, "Undo", QKeySequence(), onFocusedField("undo"));
    add(edit, "Redo", QKeySequence(), onFocusedField("redo"));
    edit->addSeparator();
    add(edit, "Cut", QKeySequence(), onFocusedField("cut"));
    add(edit, "Copy", QKeySequence(), onFocusedField("copy"));
    add(edit, "Paste", QKeySequence(), onFocusedField("paste"));
    add(edit, "Select All", QKeySequence(), onFocusedField("selectAll"));

    QMenu* view = bar->addMenu("View");
    // Reload starts the editor afresh: the open document is dropped without a question.
    add(view, "Reload", QKeySequence("Ctrl+R"), [this] { newProjectNow(); })->setObjectName("view-reload");
    add(view, "Toggle Bone Indicators", QKeySequence("Ctrl+B"),
        [this] { doc_.editor.setShowBoneIndicators(!doc_.editor.state().showBoneIndicators); })
        ->setObjectName("view-toggle-bone-indicators");
    add(view, "Enter Full Screen", QKeySequence::FullScreen,
        [this] { isFullScreen() ? showNormal() : showFullScreen(); });

    QMenu* window = bar->addMenu("Window");
    add(window, "Minimize", QKeySequence(), [this] { showMinimized(); });
    add(window, "Maximize", QKeySequence(), [this] { isMaximized() ? showNormal() : showMaximized(); });

    QMenu* help = bar->addMenu("Help");
    add(help, "Quorvant Guide", QKeySequence("Ctrl+/"), [this] { doc_.editor.setShowHelpDialog(true); })
        ->setObjectName("help-user-guide");
}

QString MainWindow::statusText() const { return status_->text(); }

void MainWindow::refreshTitleAndStatus() {
    const auto& path = doc_.editor.state().currentProjectPath;
    setWindowTitle(windowTitleFor(path));
    const QString project = path ? QString::fromStdString(baseName(*path)).toHtmlEscaped() : QStringLiteral("Untitled");
    QStringList items{"Quorvant v0.1.4", "<b style='color:white'>Project:</b> " + project};
    const std::pair<const char*, const char*> hints[] = {
        {"RMB", " pan / parent in setup"}, {"Scroll", " zoom"},         {"Del", " delete"},
        {"K", " keyframe"},                {"C", " toggle IK"},          {"D", " canvas drag"},
        {"O", " onion skin"},              {"Space", " play/pause"},     {"W/E", " setup/animate"},
        {"Q/B/M/R/S", " tools"}};
    for (const auto& [key, text] : hints) items << QString("<b style='color:white'>%1</b>%2").arg(key, text);
    status_->setText(items.join("&nbsp;&nbsp;&nbsp;&nbsp;|&nbsp;&nbsp;&nbsp;&nbsp;"));
}

void MainWindow::saveProject(bool saveAs) {
    auto saved = flows_.save(saveAs);
    if (!saved) {
        qCritical("Failed to save project: %s", saved.error().c_str());
        dialogs_.alert("Failed to save project. Check console for details.");
    }
}

void MainWindow::openProject() {
    auto opened = flows_.openWithPicker();
    if (!opened) {
        qCritical("Failed to load project: %s", opened.error().c_str());
        dialogs_.alert("Failed to load project. Check console for details.");
    }
}

void MainWindow::newProjectNow() { newProject(doc_); }

void MainWindow::openLaunchProject(const std::string& path) {
    launchAttempted_ = true;
    auto opened = flows_.openPath(path);
    if (opened) doc_.editor.setShowProjectBrowser(false);
    else qCritical("Failed to open launch project: %s", opened.error().c_str());
}

void MainWindow::startLaunchHandling() {
    if (launchStarted_ || !host_ || !events_) return;  // once per run, and only inside the host
    launchStarted_ = true;
    hostEventConnection_ = connect(events_, &host::HostEvents::hostEvent, this, [this](const QString& name, const QString& payload) {
        if (name != host::kLaunchProjectPathEvent) return;
        const Json path = Json::parse(payload.toStdString(), nullptr, false);
        if (path.is_string()) openLaunchProject(path.get<std::string>());
    });
    const Json launch = host::get_launch_project_path(*host_);
    if (launch.is_string() && !launch.get<std::string>().empty()) {
        openLaunchProject(launch.get<std::string>());
        return;
    }
    launchTimer_.setSingleShot(true);
    connect(&launchTimer_, &QTimer::timeout, this, [this] {
        if (!launchAttempted_ && !doc_.editor.state().currentProjectPath) doc_.editor.setShowProjectBrowser(true);
    });
    launchTimer_.start(700);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == overlay_ && event->type() == QEvent::MouseButtonPress) {
        // A click on the dimmed backdrop closes the overlay.
        doc_.editor.setShowHelpDialog(false);
        doc_.editor.setShowProjectBrowser(false);
        return true;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this || isTextInput(watched)) return false;
    const auto key = keyPressOf(static_cast<QKeyEvent*>(event));
    if (!key) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the editor's table handles reach it as key presses rather than as menu accelerators.
        if (!isEditorShortcut(*key)) return false;
        event->accept();
        return true;
    }
    // Delete and Backspace go to selected timeline keys first, and only then to selected bones.
    if (timeline_->handleKey(key->key)) return true;
    const ShortcutResult result = handleShortcut(doc_, fileActions_, *key);
    return result.matched;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    launchTimer_.stop();
    QMainWindow::closeEvent(event);
}

}  // namespace quorvant
