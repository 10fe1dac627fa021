// The toolbar: tools, mirror, project browser, undo and redo, background image, onion skin, dragging
// the selected bone's image, and the setup/animate switch. Its enabled states and highlights follow the stores.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Document.h"
#include "project/FileAccess.h"
#include "ui/EditorEvents.h"
#include "ui/ExportRunner.h"

namespace quorvant {

class Toolbar : public QWidget {
    Q_OBJECT
public:
    // `events` may be null; otherwise the toolbar runs the exports the menu asks for through it.
    Toolbar(Document& doc, FileAccess& files, EditorEvents* events = nullptr, QWidget* parent = nullptr);

    ExportRunner& exports() { return *exports_; }

    QPushButton* button(const QString& label) const;

    // How compact the toolbar is: 0 shows every label; 1 shows the action buttons by their icons only
    // (their tooltips name them), 2 the tools too. It takes the least compact form the width allows.
    int compact() const { return compact_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* addButton(const QString& label, const QString& iconName, const QString& tooltip);
    void setCompact(int level);
    void refresh();
    void pickBackground();

    Document& doc_;
    FileAccess& files_;
    std::map<QString, QPushButton*> buttons_;
    std::map<QString, QString> iconNames_;  // by label
    int compact_ = 0;
    std::vector<Subscription> subscriptions_;
    std::unique_ptr<ExportRunner> exports_;
};

}  // namespace quorvant
