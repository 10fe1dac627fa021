#include "ui/MainWindow.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcutEvent>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>

#include "core/Version.h"
#include "export/Formats.h"
#include "project/ProjectDocument.h"
#include "project/Settings.h"
#include "render/DataUrl.h"
#include "ui/DrawOrderPanel.h"
#include "ui/EditField.h"
#include "ui/EditorActions.h"
#include "ui/HelpDialog.h"
#include "ui/HierarchyPanel.h"
#include "ui/HoverRepair.h"
#include "ui/McpPanel.h"
#include "ui/ProjectBrowser.h"
#include "ui/PropertiesPanel.h"
#include "ui/SlotsPanel.h"
#include "ui/TimelinePanel.h"
#include "ui/Toolbar.h"
#include "viewport/ViewportWidget.h"

namespace quorvant {

namespace {

// A side column: 250 px at first, resizable between 200 and 480 px with the splitter beside it.
QWidget* sideColumn(const char* name) {
    auto* column = new QWidget;
    column->setObjectName(name);
    column->setAttribute(Qt::WA_StyledBackground);
    column->setMinimumWidth(200);
    column->setMaximumWidth(480);
    return column;
}

// Splitter sizes are kept in the settings under this prefix, one key per splitter.
constexpr const char* kLayoutKey = "quorvant:layout/";

// The sizes are kept as they were given; when they come back in a window of another size, the
// splitter's flexible part (the viewport, the work row) takes the difference and the rest keep theirs.
void rememberSizes(QSplitter* splitter, int flexible) {
    splitter->setProperty("flexible", flexible);
    QObject::connect(splitter, &QSplitter::splitterMoved, splitter, [splitter] {
        QVariantList sizes;
        for (int size : splitter->sizes()) sizes << size;
        QSettings(kSettingsOrganization, kSettingsApplication).setValue(kLayoutKey + splitter->objectName(), sizes);
    });
}

// Once the window has its size: sizes given before then would be spread anew by the first layout.
void restoreSizes(QSplitter* splitter) {
    const QVariantList saved =
        QSettings(kSettingsOrganization, kSettingsApplication).value(kLayoutKey + splitter->objectName()).toList();
    QList<int> sizes = splitter->sizes();
    const int flexible = splitter->property("flexible").toInt();
    if (saved.size() != sizes.size() || flexible < 0 || flexible >= sizes.size()) return;
    int total = 0;
    for (int size : sizes) total += size;
    int fixed = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        if (i == flexible) continue;
        sizes[i] = std::max(0, saved[i].toInt());
        fixed += sizes[i];
    }
    sizes[flexible] = std::max(0, total - fixed);
    splitter->setSizes(sizes);
}

// Key presses aimed at an input (a text or number field, a check box) belong to it; drop-down lists
// and buttons do not keep keys from the editor.
bool isInput(const QObject* target) {
    return qobject_cast<const QLineEdit*>(target) || qobject_cast<const QAbstractSpinBox*>(target) ||
           qobject_cast<const QTextEdit*>(target) || qobject_cast<const QCheckBox*>(target);
}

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
    case Qt::Key_PageDown: k.key = "pagedown"; break;
    case Qt::Key_PageUp: k.key = "pageup"; break;
    default:
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
            k.key = std::string(1, static_cast<char>('a' + (e->key() - Qt::Key_A)));
        else return std::nullopt;
    }
    return k;
}

}  // namespace

QString windowTitleFor(const std::optional<std::string>& projectPath) {
    if (!projectPath) return QStringLiteral("Quorvant[*]");
    return QString::fromStdString(baseName(*projectPath)) + QStringLiteral("[*] - Quorvant");
}

MainWindow::MainWindow(Document& doc, Dialogs& dialogs, RecentProjects* recent, host::HostState* host, host::HostEvents* events,
                       QWidget* parent)
    : QMainWindow(parent), doc_(doc), dialogs_(dialogs), files_(dialogs), flows_(doc, files_, recent), host_(host),
      events_(events), recent_(recent) {
    setWindowTitle(windowTitleFor(std::nullopt));
    // Small enough for a 1280 × 720 screen with its panels and title bar; below this the panels no
    // longer fit side by side.
    setMinimumSize(1000, 600);
    // 1600 × 1000 where the screen has room for it (and its frame); a smaller screen gets the window
    // maximised, with the MCP panel folded so that the properties have the column.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize(1600, 1100);
    resize(QSize(1600, 1000).boundedTo(room).expandedTo(minimumSize()));
    const bool smallScreen = room.width() < 1600 || room.height() < 1060;
    if (smallScreen) setWindowState(Qt::WindowMaximized);
    files_.setProjectPathSource([this] { return doc_.editor.state().currentProjectPath; });

    auto* frame = new QWidget;
    frame->setObjectName("frame");
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new Toolbar(doc_, files_, &editorEvents_);
    column->addWidget(toolbar_);

    // The work row (the side columns around the viewport) above the timeline; both splitters remember
    // the sizes the user gives them.
    auto* work = new QSplitter(Qt::Horizontal);
    work->setObjectName("workSplitter");
    work->setChildrenCollapsible(false);
    work->setHandleWidth(3);
    QWidget* left = sideColumn("leftColumn");
    auto* leftStack = new QVBoxLayout(left);
    leftStack->setContentsMargins(0, 0, 1, 0);  // the border on its right
    leftStack->setSpacing(0);
    hierarchy_ = new HierarchyPanel(doc_);
    slots_ = new SlotsPanel(doc_, files_);
    hierarchy_->setPacing(&agentPacing_);
    hierarchy_->onStatus = [this](const QString& message) { showStatusMessage(message); };
    slots_->setPacing(&agentPacing_);
    drawOrder_ = new DrawOrderPanel(doc_);
    drawOrder_->setPacing(&agentPacing_);
    leftStack->addWidget(hierarchy_, 1);
    leftStack->addWidget(slots_);
    leftStack->addWidget(drawOrder_);
    work->addWidget(left);
    viewport_ = new ViewportWidget(doc_, [this](const std::string& m) { dialogs_.alert(m); });
    viewport_->setMinimumWidth(320);
    viewport_->setPacing(&agentPacing_);
    work->addWidget(viewport_);
    QWidget* right = sideColumn("rightColumn");
    auto* rightStack = new QVBoxLayout(right);
    rightStack->setContentsMargins(1, 0, 0, 0);  // the border on its left
    rightStack->setSpacing(0);
    properties_ = new PropertiesPanel(doc_);
    properties_->setPacing(&agentPacing_);
    rightStack->addWidget(properties_, 1);
    mcp_ = new McpPanel(host_);
    mcp_->setDefaultCollapsed(smallScreen);
    rightStack->addWidget(mcp_);
    work->addWidget(right);
    work->setStretchFactor(0, 0);
    work->setStretchFactor(1, 1);
    work->setStretchFactor(2, 0);
    work->setSizes({250, 1100, 250});

    timeline_ = new TimelinePanel(doc_, files_, &editorEvents_);
    timeline_->setPacing(&agentPacing_);
    auto* vertical = new QSplitter(Qt::Vertical);
    vertical->setObjectName("timelineSplitter");
    vertical->setChildrenCollapsible(false);
    vertical->setHandleWidth(3);
    vertical->addWidget(work);
    vertical->addWidget(timeline_);
    vertical->setStretchFactor(0, 1);
    vertical->setStretchFactor(1, 0);
    // The timeline starts at about a quarter of the window's height: five bone rows and more on a
    // large screen, the viewport keeps its room on a small one.
    const int timelineHeight = std::clamp(room.height() * 28 / 100, 190, 300);
    vertical->setSizes({std::max(300, room.height() - timelineHeight - 150), timelineHeight});
    rememberSizes(work, 1);
    rememberSizes(vertical, 0);
    column->addWidget(vertical, 1);

    auto* statusBar = new QWidget;
    statusBar->setObjectName("statusBar");
    statusBar->setAttribute(Qt::WA_StyledBackground);
    statusBar->setFixedHeight(22);
    auto* statusRow = new QHBoxLayout(statusBar);
    statusRow->setContentsMargins(12, 0, 12, 0);
    status_ = new QLabel;
    status_->setTextFormat(Qt::RichText);
    // Hints that do not fit are left out (layoutStatus), never cut half-way or allowed to widen the window.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusRow->addWidget(status_, 1);
    statusMessage_ = new QLabel;
    statusMessage_->setObjectName("statusMessage");
    // White and bold on the accent bar: the bar's other accent colour is too close to it to be read.
    statusMessage_->setStyleSheet("color: white; font-weight: bold;");
    statusMessage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusMessage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusRow->addWidget(statusMessage_, 1);
    statusBar_ = statusBar;
    statusMessageTimer_.setSingleShot(true);
    connect(&statusMessageTimer_, &QTimer::timeout, this, [this] { showStatusMessage({}); });
    column->addWidget(statusBar);
    setCentralWidget(frame);

    // A finished export says where it went; failures have their alert.
    connect(&toolbar_->exports(), &ExportRunner::finished, this,
            [this](ExportKind kind, bool written, const QString&, const QString& path, const QString& warning) {
                if (!written) return;
                QString what = QString::fromUtf8(exportFormat(kind).noun);
                what[0] = what[0].toUpper();
                QString message = QString("%1 exported to %2").arg(what, path);
                if (!warning.isEmpty()) message += ". " + warning;
                showStatusMessage(message);
            });
    connect(viewport_, &ViewportWidget::notice, this, &MainWindow::showStatusMessage);

    fileActions_ = {[this](bool saveAs) { saveProject(saveAs); }, [this] { openProject(); }, [this] { newProject(); }};
    buildMenu();
    qApp->installEventFilter(this);

    subscriptions_.push_back(doc_.history.subscribe([this](const auto&, const auto&) { refreshEditMenu(); }));
    refreshEditMenu();
    subscriptions_.push_back(doc_.editor.subscribe([this](const EditorState& next, const EditorState& previous) {
        if (next.currentProjectPath != previous.currentProjectPath) refreshTitleAndStatus();
        if (next.attachmentDragEnabled != previous.attachmentDragEnabled) layoutStatus();
        if (next.showProjectBrowser != previous.showProjectBrowser) showProjectBrowser(next.showProjectBrowser);
        if (next.showHelpDialog != previous.showHelpDialog) showHelpDialog(next.showHelpDialog);
        if (next.showBoneIndicators != previous.showBoneIndicators || next.showBoneNames != previous.showBoneNames)
            refreshViewMenu();
    }));
    showProjectBrowser(doc_.editor.state().showProjectBrowser);
    showHelpDialog(doc_.editor.state().showHelpDialog);
    refreshTitleAndStatus();

    // The check compares the whole document with the saved one: it waits until edits pause (a drag,
    // playback), and a save or an open answers at once.
    modifiedCheck_.setSingleShot(true);
    modifiedCheck_.setInterval(250);
    connect(&modifiedCheck_, &QTimer::timeout, this, &MainWindow::refreshModified);
    flows_.onSavedChanged = [this] { refreshModified(); };
    const auto documentChanged = [this](const auto&, const auto&) { scheduleModifiedCheck(); };
    subscriptions_.push_back(doc_.skeleton.subscribe(documentChanged));
    subscriptions_.push_back(doc_.slots.subscribe(documentChanged));
    subscriptions_.push_back(doc_.history.subscribe(documentChanged));
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& next, const AnimationState&) {
        if (!next.playing) scheduleModifiedCheck();  // playing only moves the frame
    }));
    subscriptions_.push_back(doc_.editor.subscribe([this](const EditorState& next, const EditorState& previous) {
        if (!next.backgroundImage.sharesBufferWith(previous.backgroundImage)) scheduleModifiedCheck();
    }));
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    // The pacing goes with the window's members, before the panels (its children) go.
    if (hierarchy_) hierarchy_->setPacing(nullptr);
    if (slots_) slots_->setPacing(nullptr);
    if (drawOrder_) drawOrder_->setPacing(nullptr);
    if (properties_) properties_->setPacing(nullptr);
    if (timeline_) timeline_->setPacing(nullptr);
    if (viewport_) viewport_->setPacing(nullptr);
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
    add(file, "New Project", QKeySequence("Ctrl+N"), [this] { newProject(); })->setObjectName("file-new-project");
    file->addSeparator();
    add(file, "Save Project Package", QKeySequence("Ctrl+S"), [this] { saveProject(false); })->setObjectName("file-save");
    add(file, QString::fromUtf8("Export Project Package As\u2026"), QKeySequence("Ctrl+Shift+S"), [this] {
        saveProject(true);
    })->setObjectName("file-save-as");
    add(file, QString::fromUtf8("Import/Open Project\u2026"), QKeySequence("Ctrl+O"), [this] {
        openProject();
    })->setObjectName("file-open");
    add(file, "Project Browser", QKeySequence("Ctrl+Shift+O"), [this] {
        doc_.editor.setShowProjectBrowser(true);
    })->setObjectName("file-open-project-browser");
    file->addSeparator();
    // An item for each export format: the picture exports in the File menu, those that carry the
    // skeleton itself (for apps and game engines) under File ▸ Export.
    std::vector<const ExportFormat*> formats;
    for (const ExportFormat& format : exportFormats()) formats.push_back(&format);
    std::sort(formats.begin(), formats.end(),
              [](const ExportFormat* a, const ExportFormat* b) { return a->menuRank < b->menuRank; });
    QMenu* exportMenu = nullptr;
    for (const ExportFormat* format : formats) {
        if (format->inExportMenu && !exportMenu) {
            exportMenu = file->addMenu("Export");
            exportMenu->setObjectName("file-export-menu");
        }
        const ExportKind kind = format->kind;
        add(format->inExportMenu ? exportMenu : file, QString::fromUtf8(format->menuItem), QKeySequence(), [this, kind] {
            Q_EMIT editorEvents_.fileExport(kind);
        })->setObjectName(format->menuName);
    }
    file->addSeparator();
    // Quitting closes the window, which first offers to save unsaved work.
    QAction* quit = add(file, "Quit", QKeySequence("Ctrl+Q"), [this] { close(); });
    quit->setObjectName("file-quit");
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu("Edit");
    // Undo and Redo are the document's, as on the toolbar and the keys; a focused text field keeps its
    // own undo for its keys.
    undoAction_ = add(edit, "Undo", QKeySequence("Ctrl+Z"), [this] { doc_.history.undo(); });
    undoAction_->setObjectName("edit-undo");
    redoAction_ = add(edit, "Redo", QKeySequence("Ctrl+Shift+Z"), [this] { doc_.history.redo(); });
    redoAction_->setShortcuts({QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
    redoAction_->setObjectName("edit-redo");
    edit->addSeparator();
    // The standard editing actions act on the focused text field, as the platform's own do.
    auto onFocusedField = [](const char* slot) {
        return [slot] {
            if (QWidget* focus = QApplication::focusWidget(); focus && isTextInput(focus)) QMetaObject::invokeMethod(focus, slot);
        };
    };
    add(edit, "Cut", QKeySequence(), onFocusedField("cut"));
    add(edit, "Copy", QKeySequence(), onFocusedField("copy"));
    add(edit, "Paste", QKeySequence(), onFocusedField("paste"));
    add(edit, "Select All", QKeySequence(), onFocusedField("selectAll"));
    edit->addSeparator();
    // The pose of the selected bones (of every bone when none is selected). Their keys are the
    // standard ones: a focused text field takes them first for its own text.
    const auto poseAction = [this](auto&& act) { return [this, act] { showStatusMessage(QString::fromStdString(act())); }; };
    add(edit, "Select All Bones", QKeySequence("Ctrl+A"), poseAction([this] { return selectAllBonesAction(doc_); }))
        ->setObjectName("edit-select-all-bones");
    add(edit, "Copy Pose", QKeySequence("Ctrl+C"),
        poseAction([this] { return copyPoseAction(doc_, poseClipboard_, flows_.documentGeneration()); }))
        ->setObjectName("edit-copy-pose");
    add(edit, "Paste Pose", QKeySequence("Ctrl+V"),
        poseAction([this] { return pastePoseAction(doc_, poseClipboard_, flows_.documentGeneration()); }))
        ->setObjectName("edit-paste-pose");
    add(edit, "Mirror Pose", QKeySequence("Ctrl+H"),
        poseAction([this] { return mirrorPoseAction(doc_, MirrorAxis::Horizontal); }))
        ->setObjectName("edit-mirror-pose");
    add(edit, "Mirror Pose Vertically", QKeySequence("Ctrl+Shift+H"),
        poseAction([this] { return mirrorPoseAction(doc_, MirrorAxis::Vertical); }))
        ->setObjectName("edit-mirror-pose-vertically");

    QMenu* view = bar->addMenu("View");
    // Reload starts the editor afresh, after offering to save unsaved work.
    add(view, "Reload", QKeySequence("Ctrl+R"), [this] { newProject(); })->setObjectName("view-reload");
    // Hiding the bones leaves the art alone to look at; the bones are still picked and dragged.
    showBonesAction_ = add(view, "Show Bones", QKeySequence("Ctrl+B"),
                           [this] { doc_.editor.setShowBoneIndicators(!doc_.editor.state().showBoneIndicators); });
    showBonesAction_->setObjectName("view-show-bones");
    showBoneNamesAction_ = add(view, "Show Bone Names", QKeySequence(),
                               [this] { doc_.editor.setShowBoneNames(!doc_.editor.state().showBoneNames); });
    showBoneNamesAction_->setObjectName("view-show-bone-names");
    for (QAction* toggle : {showBonesAction_, showBoneNamesAction_}) toggle->setCheckable(true);
    refreshViewMenu();
    add(view, "Frame All", QKeySequence("A"), [this] {
        showStatusMessage(QString::fromStdString(frameAllAction(doc_)));
    })->setObjectName("view-frame-all");
    view->addSeparator();
    add(view, "Enter Full Screen", QKeySequence::FullScreen, [this] { isFullScreen() ? showNormal() : showFullScreen(); });

    QMenu* window = bar->addMenu("Window");
    add(window, "Minimize", QKeySequence(), [this] { showMinimized(); });
    add(window, "Maximize", QKeySequence(), [this] { isMaximized() ? showNormal() : showMaximized(); });

    QMenu* help = bar->addMenu("Help");
    add(help, "Quorvant Guide", QKeySequence("Ctrl+/"), [this] {
        doc_.editor.setShowHelpDialog(true);
    })->setObjectName("help-user-guide");
}

void MainWindow::refreshViewMenu() {
    // The toggles' ticks follow the state, whoever changed it (a key, the menu, an agent).
    const EditorState& ed = doc_.editor.state();
    showBonesAction_->setChecked(ed.showBoneIndicators);
    showBoneNamesAction_->setChecked(ed.showBoneNames);
}

QString MainWindow::statusText() const { return status_->text(); }

QString MainWindow::statusMessage() const { return statusMessage_->toolTip(); }

void MainWindow::showStatusMessage(const QString& message) {
    statusMessage_->setToolTip(message);
    statusMessageTimer_.stop();
    if (!message.isEmpty()) statusMessageTimer_.start(10000);
    layoutStatus();
}

void MainWindow::refreshTitleAndStatus() {
    const auto& path = doc_.editor.state().currentProjectPath;
    setWindowTitle(windowTitleFor(path));
    layoutStatus();
}

void MainWindow::scheduleModifiedCheck() { modifiedCheck_.start(); }

void MainWindow::refreshModified() {
    modifiedCheck_.stop();
    setWindowModified(flows_.hasUnsavedChanges());
}

void MainWindow::layoutStatus() {
    const auto& path = doc_.editor.state().currentProjectPath;
    const QString project = path ? QString::fromStdString(baseName(*path)) : QStringLiteral("Untitled");
    // clang-format off
    std::vector<std::pair<QString, QString>> items = {
        {"", QString("Quorvant v") + kVersion}, {"Project:", " " + project},   {"RMB", " pan / parent in setup"},
        {"Scroll", " zoom"},          {"Del", " delete"},            {"K", " keyframe"},
        {"C", " toggle IK"},          {"D", " canvas drag"},         {"O", " onion skin"},
        {"Space", " play/pause"},     {"W/E", " setup/animate"},     {"Q/B/M/R/S", " tools"}};
    // clang-format on
    // While the pose and move tools drag the selected bone's image, the bar says so beside the project.
    std::size_t alwaysShown = 2;
    if (doc_.editor.state().attachmentDragEnabled)
        items.insert(items.begin() + alwaysShown++, {"CANVAS DRAG ON", " (D turns it off)"});
    // The message (an export's destination) takes what it needs at the right, cut in the middle when
    // even that is too long; the hints take the rest, as many whole ones as fit.
    const QFontMetrics metrics(status_->font());
    const int width = statusBar_->contentsRect().width() - 24;
    const QString message = statusMessage_->toolTip();
    const int messageWidth = message.isEmpty() ? 0 : std::min(metrics.horizontalAdvance(message) + 8, width / 2);
    statusMessage_->setText(metrics.elidedText(message, Qt::ElideMiddle, std::max(0, messageWidth - 8)));
    statusMessage_->setVisible(!message.isEmpty());
    statusMessage_->setMinimumWidth(messageWidth);
    const QString separator = QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;|&nbsp;&nbsp;&nbsp;&nbsp;");
    const int separatorWidth = metrics.horizontalAdvance(QStringLiteral("    |    "));
    QFont bold = status_->font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    QStringList shown;
    int used = 0;
    for (const auto& [key, text] : items) {
        const int itemWidth = boldMetrics.horizontalAdvance(key) + metrics.horizontalAdvance(text) +
                              (shown.isEmpty() ? 0 : separatorWidth);
        // The version, the project and the drag's state are always shown; hints only while they fit.
        if (static_cast<std::size_t>(shown.size()) >= alwaysShown && used + itemWidth > width - messageWidth) break;
        used += itemWidth;
        shown << (key.isEmpty() ? text.toHtmlEscaped()
                                : QString("<b style='color:white'>%1</b>%2").arg(key.toHtmlEscaped(), text.toHtmlEscaped()));
    }
    status_->setText(shown.join(separator));
}

void MainWindow::refreshEditMenu() {
    const HistoryState& history = doc_.history.state();
    // A step that agents made is named after them ("Undo Agent Edits"); a person's own are plain.
    const auto named = [](const char* verb, const std::shared_ptr<const EditorSnapshot>& step) {
        if (!step || step->label.empty()) return QString(verb);
        return QString("%1 %2").arg(verb, QString::fromStdString(step->label));
    };
    undoAction_->setEnabled(!history.past.empty());
    undoAction_->setText(named("Undo", history.past.empty() ? nullptr : history.past.back()));
    redoAction_->setEnabled(!history.future.empty());
    redoAction_->setText(named("Redo", history.future.empty() ? nullptr : history.future.front()));
}

bool MainWindow::saveProject(bool saveAs) {
    auto saved = flows_.save(saveAs);
    if (!saved) {
        qCritical("Failed to save project: %s", saved.error().c_str());
        dialogs_.alert("Failed to save project. Check console for details.", saved.error());
        return false;
    }
    return saved->has_value();
}

bool MainWindow::confirmDiscardChanges() {
    if (!flows_.hasUnsavedChanges()) return true;
    const auto& path = doc_.editor.state().currentProjectPath;
    switch (dialogs_.askSaveChanges(path ? baseName(*path) : "Untitled")) {
    case SaveChoice::Save: return saveProject(false);  // a cancelled or failed save keeps the work open
    case SaveChoice::DontSave: return true;
    case SaveChoice::Cancel: break;
    }
    return false;
}

void MainWindow::openProject() {
    if (!confirmDiscardChanges()) return;
    auto opened = flows_.openWithPicker();
    if (!opened) {
        qCritical("Failed to load project: %s", opened.error().c_str());
        dialogs_.alert("Failed to load project. Check console for details.", opened.error());
    }
}

void MainWindow::newProject() {
    if (confirmDiscardChanges()) flows_.newProject();
}

// Files handed over at launch or by a later start open at once: nobody may be there to answer.
void MainWindow::openLaunchProject(const std::string& path) {
    launchAttempted_ = true;
    auto opened = flows_.openPath(path);
    if (opened) {
        doc_.editor.setShowProjectBrowser(false);
    } else {
        qCritical("Failed to open launch project: %s", opened.error().c_str());
        dialogs_.alert("Failed to load project. Check console for details.", opened.error());
    }
}

void MainWindow::startLaunchHandling() {
    if (launchStarted_ || !host_ || !events_) return;  // once per run, and only inside the host
    launchStarted_ = true;
    hostEventConnection_ = connect(events_, &host::HostEvents::hostEvent, this,
                                   [this](const QString& name, const QString& payload) {
                                       if (name != host::kLaunchProjectPathEvent) return;
                                       const auto path = parseJsonText(payload.toStdString());
                                       if (!path || !path->is_string()) return;
                                       // A file handed over by the desktop or a later start brings the editor to the front.
                                       if (isMinimized()) showNormal();
                                       raise();
                                       activateWindow();
                                       openLaunchProject(path->get<std::string>());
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
    if (watched == statusBar_ && event->type() == QEvent::Resize) {
        layoutStatus();
        return false;
    }
    if (watched == mcp_->parentWidget() && event->type() == QEvent::Resize) {
        // The properties keep at least half of the right column.
        mcp_->limitHeight(mcp_->parentWidget()->height() * 45 / 100);
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // A press on a control that takes no focus (a bone in the list, a mode button) still ends the
        // typing in a field first, so what was typed goes to what the field showed, in the mode it
        // was typed in.
        auto* typing = qobject_cast<EditField*>(QApplication::focusWidget());
        auto* pressed = qobject_cast<QWidget*>(watched);
        if (typing && typing->isTyping() && pressed && pressed != typing && pressed->window() == this) typing->commitTyping();
        return false;
    }
    if (event->type() == QEvent::Shortcut) {
        // A menu accelerator whose key a rule of the table takes without suppressing the key's own
        // action: the rule runs too, once, before the menu item (Ctrl+Q picks the Pose tool, then quits).
        auto* action = qobject_cast<QAction*>(watched);
        if (!action || !isActiveWindow() || !menuBar()->findChildren<QAction*>().contains(action)) return false;
        const QKeySequence& sequence = static_cast<QShortcutEvent*>(event)->key();
        if (sequence.isEmpty() || isInput(QApplication::focusWidget())) return false;
        const QKeyEvent pressed(QEvent::KeyPress, sequence[0].key(), sequence[0].keyboardModifiers());
        if (const auto key = keyPressOf(&pressed); key && shortcutSuppressesDefault(*key) == false) runKey(*key);
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A key the focused input does not take travels on to its parents: it is still the input's.
    if (!widget || widget->window() != this || isInput(watched) || isInput(QApplication::focusWidget())) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const auto key = keyPressOf(keyEvent);
    if (!key) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        const auto suppress = shortcutSuppressesDefault(*key);
        if (!suppress) return false;  // no rule of the table: the menu may have it
        // A rule that does not suppress the key's own action leaves it to a menu accelerator with that
        // key (and runs when that accelerator fires, above); otherwise the key comes back as a key press
        // and no accelerator takes it.
        if (!*suppress && menuHasShortcut(keyEvent)) return false;
        event->accept();
        return true;
    }
    return runKey(*key);
}

// The overlays exist only while they show: each showing starts afresh (the guide at its top, the
// browser with the recent list read again).
void MainWindow::showHelpDialog(bool show) {
    if (show == (help_ != nullptr)) return;
    if (!show) {
        help_->dismiss();
        help_->deleteLater();
        help_ = nullptr;
        return;
    }
    help_ = new HelpDialog(centralWidget());
    connect(help_, &HelpDialog::closeRequested, this, [this] { doc_.editor.setShowHelpDialog(false); });
    help_->show();
    help_->body()->setFocus();  // keys scroll the guide; Escape reaches the window's handler
}

void MainWindow::showProjectBrowser(bool show) {
    if (show == (browser_ != nullptr)) return;
    if (!show) {
        browser_->dismiss();
        browser_->deleteLater();
        browser_ = nullptr;
        return;
    }
    browser_ = new ProjectBrowser(centralWidget(), flows_, recent_, dialogs_, [this] { return confirmDiscardChanges(); });
    connect(browser_, &ProjectBrowser::closeRequested, this, [this] { doc_.editor.setShowProjectBrowser(false); });
    browser_->show();
    if (help_) help_->raise();
}

bool MainWindow::runKey(const KeyPress& key) {
    // Escape during a drag in the viewport cancels the drag and nothing else; the selection stays.
    if (key.key == "escape" && viewport_->cancelDrag()) return true;
    // While the guide shows, Escape closes it (and goes on to the editor's own Escape).
    if (key.key == "escape" && doc_.editor.state().showHelpDialog) doc_.editor.setShowHelpDialog(false);
    // Delete and Backspace go to selected timeline keys first, and only then to selected bones.
    if (timeline_->handleKey(key.key)) return true;
    if (key.key == "g" && !key.commandOrControl && !key.shift) {
        timeline_->setGraphShown(!timeline_->graphShown());
        return true;
    }
    return handleShortcut(doc_, fileActions_, key).matched;
}

bool MainWindow::menuHasShortcut(const QKeyEvent* event) const {
    const QKeySequence pressed(event->keyCombination());
    for (const QAction* action : menuBar()->findChildren<QAction*>()) {
        if (action->isEnabled() && action->shortcuts().contains(pressed)) return true;
    }
    return false;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (layoutRestored_) return;
    layoutRestored_ = true;
    for (QSplitter* splitter : findChildren<QSplitter*>()) restoreSizes(splitter);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowUnblocked) {
        // Once the dialog has gone, make the hover state match the pointer again.
        QTimer::singleShot(0, this, [this] { repairHover(this); });
    }
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends the editor: unsaved work is offered to be saved first.
    if (!confirmDiscardChanges()) {
        event->ignore();
        return;
    }
    launchTimer_.stop();
    QMainWindow::closeEvent(event);
}

}  // namespace quorvant
