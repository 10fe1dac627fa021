// A row of a panel's list that is clicked or dragged (the bone panel's rows, the drawing order's): a
// left press and release in place is a click, a move past the drag distance with it held starts a drag.
#pragma once

#include <QFrame>

class QMouseEvent;

namespace quorvant {

// Sets a style property that the theme reads (selected, highlighted) and restyles the widget.
void setStyleFlag(QWidget* widget, const char* name, bool on);

class ListRow : public QFrame {
protected:
    using QFrame::QFrame;
    virtual void clicked(Qt::KeyboardModifiers modifiers) = 0;
    // Runs the drag; the row may be gone once it returns (a drop rebuilds the list).
    virtual void dragStarted() = 0;
    // A press of another button than the left one.
    virtual void otherPress(QMouseEvent*) {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint pressAt_;
    bool pressed_ = false;
};

}  // namespace quorvant
