/*
 * Paints a kite, then a ring, then a text label between one save and restore, so the caller's pen,
 * brush and render hints come back unchanged.
 */
#include "viewport/BonePreview.h"

#include <QLineF>
#include <QPolygonF>

#include <algorithm>

namespace quorvant {

namespace {

const QColor kBoneColor("#f59e0b");

}  // namespace

void drawBonePreview(QPainter& painter, QPointF origin, QPointF tip, double length, double angle) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QLineF axis(origin, tip);
    const double screenLength = axis.length();
    // Below one pixel the axis has no usable direction and the division could be by zero, so only
    // the ring and label are drawn.
    if (screenLength >= 1) {
        // The kite widens to a fifth of the way along, as wide as a tenth of the length (3 to 10 px).
        const QPointF along = (tip - origin) / screenLength;
        const QPointF across(-along.y(), along.x());
        // This is the reach to each side of the axis: 60 px of length gives 6, so 12 across.
        const double halfWidth = std::clamp(screenLength * 0.1, 3.0, 10.0);
        const QPointF shoulder = origin + along * (screenLength * 0.2);
        const QPolygonF kite{origin, shoulder + across * halfWidth, tip, shoulder - across * halfWidth};
        QColor fill = kBoneColor;
        fill.setAlpha(110);
        painter.setPen(QPen(kBoneColor, 1.5));
        painter.setBrush(fill);
        painter.drawPolygon(kite);
    }
    // The kite's fill is still set here; without this the ring would be filled too.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kBoneColor, 2));
    painter.drawEllipse(origin, 5, 5);

    const QString label = QString("%1  %2°").arg(length, 0, 'f', 1).arg(angle, 0, 'f', 1);
    painter.setPen(Qt::white);
    painter.drawText(tip + QPointF(12, -8), label);
    painter.restore();
}

}  // namespace quorvant
