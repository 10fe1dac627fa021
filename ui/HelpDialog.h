// The user guide: a modal panel over the window with a table of contents, the icon legend and the
// sixteen sections. It exists only while it is shown, so every opening starts at the top.
#pragma once

#include <QPointer>
#include <QPropertyAnimation>

#include <vector>

#include "ui/Overlay.h"

class QFrame;
class QGridLayout;
class QPushButton;
class QScrollArea;

namespace quorvant {

class HelpDialog : public Overlay {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* parent);

    QScrollArea* body() const { return body_; }
    // The table of contents' button for a section, and the section's card (named by its anchor).
    QPushButton* contentsButton(int section) const { return contents_.at(static_cast<std::size_t>(section)); }
    QWidget* sectionCard(int section) const { return sections_.at(static_cast<std::size_t>(section)); }
    // Columns of the table of contents and of the legend at the window's present width.
    int contentsColumns() const { return contentsColumns_; }
    int legendColumns() const { return legendColumns_; }
    // Scrolls a section smoothly to the top of the body.
    void scrollToSection(int section);
    bool scrolling() const;

Q_SIGNALS:
    void closeRequested();

protected:
    void layoutContent() override;

private:
    void arrange(QGridLayout* grid, const std::vector<QWidget*>& cells, int columns);

    QFrame* panel_ = nullptr;
    QWidget* header_ = nullptr;
    QScrollArea* body_ = nullptr;
    QGridLayout* contentsGrid_ = nullptr;
    QGridLayout* legendGrid_ = nullptr;
    std::vector<QPushButton*> contents_;
    std::vector<QWidget*> legendTiles_;
    std::vector<QWidget*> sections_;
    int contentsColumns_ = 0;
    int legendColumns_ = 0;
    QPointer<QPropertyAnimation> scroll_;
};

}  // namespace quorvant
