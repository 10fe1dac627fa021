/*
 * Tells clicks from drags with one flag: a left press sets pressed_, and the drag or the release,
 * whichever comes first, clears it, so one press never gives both.
 */
#include "ui/ListRow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>

namespace quorvant {

void setStyleFlag(QWidget* widget, const char* name, bool on) {
    if (widget->property(name).toBool() == on) return;
    widget->setProperty(name, on);
    // Qt does not re-evaluate style sheet property selectors when a property changes, so the
    // widget is polished anew.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void ListRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressAt_ = event->position().toPoint();
        pressed_ = true;
    } else {
        otherPress(event);
    }
    event->accept();
}

void ListRow::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before the drag, because afterwards this row's members may no longer exist.
    pressed_ = false;
    QPointer<ListRow> self(this);
    dragStarted();
    if (self) event->accept();
}

void ListRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        clicked(event->modifiers());
    }
    event->accept();
}

}  // namespace quorvant
