/*
 * Paints the label's text itself, elided anew to the current width at each paint, while text()
 * keeps the full string.
 */
#include "ui/ElidedLabel.h"

#include <QMouseEvent>
#include <QPainter>

namespace quorvant {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Ignored keeps the text's full width out of the layout's reckoning, so a long name cannot
    // widen its column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QRect area = contentsRect();
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

QSize ElidedLabel::minimumSizeHint() const { return {10, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!onDoubleClick) {
        QLabel::mouseDoubleClickEvent(event);
        return;
    }
    onDoubleClick();
    event->accept();
}

}  // namespace quorvant
