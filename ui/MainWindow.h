// The editor window: toolbar, the work row (left column, viewport, right column), the timeline, the
// status bar and the native menu; the title rule; the keyboard handler; and the start-up handling of
// a project file handed over by the host (or the project browser after 700 ms).
#pragma once

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"
#include "core/PoseClipboard.h"
#include "host/HostState.h"
#include "host/Startup.h"
#include "project/Dialogs.h"
#include "project/FileAccess.h"
#include "project/ProjectFlows.h"
#include "project/RecentProjects.h"
#include "ui/EditorEvents.h"
#include "ui/Shortcuts.h"
#include "viewport/RefreshPacing.h"

namespace quorvant {

class Toolbar;
class ViewportWidget;
class TimelinePanel;
class HierarchyPanel;
class PropertiesPanel;
class SlotsPanel;
class DrawOrderPanel;
class HelpDialog;
class ProjectBrowser;
class McpPanel;

// The text of the window title for a project path: "<base name>[*] - Quorvant", or "Quorvant[*]"; the
// window shows its "[*]" as a mark while the document has unsaved changes.
QString windowTitleFor(const std::optional<std::string>& projectPath);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `host` and `events` may be null when the editor runs without its host (tests).
    MainWindow(Document& doc, Dialogs& dialogs, RecentProjects* recent, host::HostState* host, host::HostEvents* events,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Launch handling: opens the host's launch file, or shows the project browser after 700 ms when
    // nothing has been opened by then. Call once, after the window is shown.
    void startLaunchHandling();

    QString statusText() const;
    // The passing message at the right of the status bar (where an export went), "" when none shows.
    QString statusMessage() const;
    // Shows a message there for ten seconds ("" clears it).
    void showStatusMessage(const QString& message);
    Toolbar* toolbar() const { return toolbar_; }
    ViewportWidget* viewport() const { return viewport_; }
    TimelinePanel* timeline() const { return timeline_; }
    HierarchyPanel* hierarchy() const { return hierarchy_; }
    PropertiesPanel* properties() const { return properties_; }
    SlotsPanel* slotsPanel() const { return slots_; }
    DrawOrderPanel* drawOrder() const { return drawOrder_; }
    McpPanel* mcpPanel() const { return mcp_; }
    // The guide and the project browser while they show, else null.
    HelpDialog* helpDialog() const { return help_; }
    ProjectBrowser* projectBrowser() const { return browser_; }
    EditorEvents& editorEvents() { return editorEvents_; }
    // Told when an agent's command starts and ends: the panels put off their refreshes meanwhile.
    AgentPacing& agentPacing() { return agentPacing_; }

    // File actions of the menu and keyboard; failures are logged and shown as the toolbar shows them.
    // True when the project was saved.
    bool saveProject(bool saveAs);
    // Open and New first offer to save changes that would be lost.
    void openProject();
    void newProject();
    // Before the open document is dropped: when it has unsaved changes, asks "Save changes to NAME?"
    // and saves if asked to. True when the caller may go on.
    bool confirmDiscardChanges();
    ProjectFlows& flows() { return flows_; }
    // The pose Edit ▸ Copy Pose holds, shared with agents' copy_pose and paste_pose.
    PoseClipboard& poseClipboard() { return poseClipboard_; }
    FileAccess& files() { return files_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildMenu();
    void openLaunchProject(const std::string& path);
    void refreshTitleAndStatus();
    // Marks the title while the document differs from what was saved: checked a moment after the
    // document's stores settle, and at once after a save or an open.
    void scheduleModifiedCheck();
    void refreshModified();
    // The status bar's hints, as many as fit beside the message.
    void layoutStatus();
    void refreshEditMenu();
    void refreshViewMenu();
    void showHelpDialog(bool show);
    void showProjectBrowser(bool show);
    // Keys for the editor's table: the timeline's keys first, then the window-wide rules.
    bool runKey(const KeyPress& key);
    bool menuHasShortcut(const QKeyEvent* event) const;

    Document& doc_;
    Dialogs& dialogs_;
    FileAccess files_;
    ProjectFlows flows_;
    host::HostState* host_;
    host::HostEvents* events_;
    EditorEvents editorEvents_;
    Toolbar* toolbar_ = nullptr;
    ViewportWidget* viewport_ = nullptr;
    TimelinePanel* timeline_ = nullptr;
    HierarchyPanel* hierarchy_ = nullptr;
    AgentPacing agentPacing_;
    PropertiesPanel* properties_ = nullptr;
    SlotsPanel* slots_ = nullptr;
    DrawOrderPanel* drawOrder_ = nullptr;
    McpPanel* mcp_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* statusMessage_ = nullptr;
    QWidget* statusBar_ = nullptr;
    QTimer statusMessageTimer_;
    HelpDialog* help_ = nullptr;
    ProjectBrowser* browser_ = nullptr;
    RecentProjects* recent_ = nullptr;
    QTimer launchTimer_;
    QTimer modifiedCheck_;
    bool launchAttempted_ = false;
    bool layoutRestored_ = false;
    bool launchStarted_ = false;
    FileActions fileActions_;
    PoseClipboard poseClipboard_;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;
    QAction* showBonesAction_ = nullptr;
    QAction* showBoneNamesAction_ = nullptr;
    std::vector<Subscription> subscriptions_;
    QMetaObject::Connection hostEventConnection_;
};

}  // namespace quorvant
