/*
 * Compares each child widget's under-mouse flag with the widget actually at the cursor, sends
 * Leave to the stale ones, then replays a mouse move through the window's native handle.
 */
#include "ui/HoverRepair.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quorvant {

void repairHover(QWidget* window) {
    if (!window || !window->isVisible() || !window->windowHandle()) return;
    const QPoint cursor = QCursor::pos();
    QWidget* under = QApplication::widgetAt(cursor);
    // A widget of another window counts as none, so every flagged child here is left and no move
    // is sent.
    if (under && under->window() != window) under = nullptr;
    const auto widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->testAttribute(Qt::WA_UnderMouse)) continue;
        // Ancestors of the hovered widget are under the pointer too, so they keep their flag.
        if (under && (w == under || w->isAncestorOf(under))) continue;
        w->setAttribute(Qt::WA_UnderMouse, false);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
        w->update();
    }
    // Skipped while a button is held, because the move reports none pressed.
    if (under && !QGuiApplication::mouseButtons()) {
        // A move where the pointer is: the window then knows which widget it is over.
        QWindow* handle = window->windowHandle();
        const QPointF local = handle->mapFromGlobal(QPointF(cursor));
        QMouseEvent move(QEvent::MouseMove, local, local, QPointF(cursor), Qt::NoButton, Qt::NoButton,
                         QGuiApplication::keyboardModifiers());
        QCoreApplication::sendEvent(handle, &move);
    }
}

}  // namespace quorvant
