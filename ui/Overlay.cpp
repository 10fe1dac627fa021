#include "ui/Overlay.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace quorvant {

Overlay::Overlay(QWidget* parent, QColor dim, int blur) : QWidget(parent), dim_(dim), blur_(blur) {
    setAttribute(Qt::WA_NoMousePropagation);
    setMouseTracking(true);  // hover moves stop here too
    parent->installEventFilter(this);
    fitParent();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fitParent();
    return QWidget::eventFilter(watched, event);
}

void Overlay::fitParent() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    if (isVisible()) takeBackground();
    layoutContent();
}

void Overlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    raise();
    takeBackground();
    layoutContent();
}

void Overlay::takeBackground() {
    if (grabbing_) return;
    behind_ = QPixmap();
    if (blur_ <= 0 || !parentWidget() || width() <= 0 || height() <= 0) return;
    // The editor as it stands, without this layer, blurred by scaling it down and up again smoothly.
    grabbing_ = true;
    hide();
    const QImage editor = parentWidget()->grab().toImage();
    show();
    grabbing_ = false;
    if (editor.isNull()) return;
    const QSize small = (QSizeF(editor.size()) / blur_).toSize().expandedTo(QSize(1, 1));
    behind_ = QPixmap::fromImage(editor.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .scaled(editor.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void Overlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!behind_.isNull()) painter.drawPixmap(rect(), behind_);
    painter.fillRect(rect(), dim_);
}

void Overlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void Overlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void Overlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void Overlay::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void Overlay::wheelEvent(QWheelEvent* event) { event->accept(); }
void Overlay::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace quorvant
