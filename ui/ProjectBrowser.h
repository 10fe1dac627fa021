// The project browser: a modal panel over the window listing the recent projects as cards with
// thumbnails, with New Project, Import / Open File, Refresh and Clear Recent. It reads the list each
// time it is shown and exists only while it is shown.
#pragma once

#include <QPushButton>

#include <functional>
#include <vector>

#include "core/Json.h"
#include "project/Dialogs.h"
#include "project/ProjectFlows.h"
#include "project/RecentProjects.h"
#include "ui/Overlay.h"

class QLabel;
class QScrollArea;

namespace quorvant {

class CardGrid;

class ProjectBrowser : public Overlay {
    Q_OBJECT
public:
    // `confirmDiscard` asks before the open document is dropped (unsaved changes); false stops.
    ProjectBrowser(QWidget* parent, ProjectFlows& flows, RecentProjects* recent, Dialogs& dialogs,
                   std::function<bool()> confirmDiscard);

    // Reads the recent list again and shows it.
    void refresh();
    const std::vector<Json>& shown() const { return shown_; }
    // The cards, in list order, and the empty-state box (null while there are entries).
    std::vector<QWidget*> cards() const;
    QWidget* emptyState() const { return empty_; }
    int columns() const;

    void newProject();
    void openFile();
    void clearRecent();
    void openRecent(std::string path);
    void removeRecent(const std::string& path);

Q_SIGNALS:
    void closeRequested();

protected:
    void layoutContent() override;

private:
    void rebuild();
    QWidget* makeCard(const Json& entry);

    ProjectFlows& flows_;
    RecentProjects* recent_;
    Dialogs& dialogs_;
    std::function<bool()> confirmDiscard_;
    std::vector<Json> shown_;
    QWidget* header_ = nullptr;
    QWidget* actions_ = nullptr;
    bool reading_ = false;
    QWidget* panel_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    CardGrid* grid_ = nullptr;
    QWidget* empty_ = nullptr;
};

}  // namespace quorvant
