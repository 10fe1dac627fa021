/*
 * Covers a parent widget with a dimmed, optionally blurred picture of what lies below, and
 * swallows pointer events. An event filter on the parent drives fitParent, which resizes the layer
 * and calls the layoutContent hook; showing the layer raises it, takes the picture and lays out
 * again. paintEvent then draws the stored picture, the dim colour and the panel's shadow. Close it
 * with dismiss rather than hide, so that the focus is handed back first.
 */
#include "ui/Overlay.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace quorvant {

Overlay::Overlay(QWidget* parent, QColor dim, int blur) : QWidget(parent), dim_(dim), blur_(blur) {
    setAttribute(Qt::WA_NoMousePropagation);
    setMouseTracking(true);  // hover moves stop here too
    previousFocus_ = QApplication::focusWidget();
    retake_.setSingleShot(true);
    retake_.setInterval(150);
    connect(&retake_, &QTimer::timeout, this, [this] {
        takeBackground();
        update();
    });
    parent->installEventFilter(this);
    // During construction this reaches the empty layoutContent of this class, not a subclass's
    // override; a subclass gets its first layout from showEvent or from its own call.
    fitParent();
}

void Overlay::dismiss() {
    QWidget* focused = QApplication::focusWidget();
    // Focus is moved only when it sits in this layer, and before hide(), because Qt passes the
    // focus of a hidden widget on to another one.
    if (focused && (focused == this || isAncestorOf(focused))) {
        QWidget* back = previousFocus_.data();
        if (back && back != this && !isAncestorOf(back) && back->isVisible() && back->isEnabled()) {
            back->setFocus(Qt::OtherFocusReason);
        } else {
            focused->clearFocus();
        }
    }
    retake_.stop();
    hide();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fitParent();
    return QWidget::eventFilter(watched, event);
}

void Overlay::fitParent() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    // Each resize restarts the 150 ms wait, so a steady drag costs one new picture at its end;
    // until then paintEvent stretches the old one.
    if (isVisible() && blur_ > 0) retake_.start();
    layoutContent();
}

void Overlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    raise();
    takeBackground();
    layoutContent();
}

void Overlay::takeBackground() {
    behind_ = QPixmap();
    QWidget* parent = parentWidget();
    if (blur_ <= 0 || !parent || width() <= 0 || height() <= 0) return;
    // The editor as it stands, without this layer or any other above it: the parent's own background,
    // then each child below this one in stacking order.
    QPixmap editor(parent->size() * devicePixelRatioF());
    editor.setDevicePixelRatio(devicePixelRatioF());
    editor.fill(Qt::transparent);
    {
        QPainter painter(&editor);
        parent->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // showEvent has raised this layer to the end of the child list, so the siblings come
        // before the break.
        for (QObject* object : parent->children()) {
            if (object == this) break;
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || !child->isVisible() || child->isWindow() || qobject_cast<Overlay*>(child)) continue;
            child->render(&painter, child->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
    }
    // Blurred by scaling it down and up again smoothly.
    const QImage image = editor.toImage();
    // With blur_ 8 an 800 x 600 image shrinks to 100 x 75 and back; the 1 x 1 floor keeps a tiny
    // layer from scaling to nothing.
    const QSize small = (QSizeF(image.size()) / blur_).toSize().expandedTo(QSize(1, 1));
    behind_ = QPixmap::fromImage(image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    behind_.setDevicePixelRatio(devicePixelRatioF());
}

void Overlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!behind_.isNull()) painter.drawPixmap(rect(), behind_);
    painter.fillRect(rect(), dim_);
    if (shadowed_ && shadowed_->isVisible()) {
        // A large soft shadow: rounded rings fading outwards, a little lower than the panel.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF panel = QRectF(shadowed_->geometry()).translated(0, 12);
        constexpr int kRings = 12;
        // Growth runs from 36 px down to 3 px and the rings overlap, so the faint alpha of 10 adds
        // up towards the panel.
        for (int i = kRings; i >= 1; --i) {
            const double grow = i * 3.0;
            painter.setBrush(QColor(0, 0, 0, 10));
            painter.drawRoundedRect(panel.adjusted(-grow, -grow, grow, grow), 16 + grow, 16 + grow);
        }
    }
}

void Overlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void Overlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void Overlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void Overlay::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void Overlay::wheelEvent(QWheelEvent* event) { event->accept(); }
void Overlay::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace quorvant
