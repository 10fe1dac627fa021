// The bone the Bone tool is drawing, painted over the scene while its drag lasts: a slim kite in the
// bone colour from origin to tip, a ring on the origin, and its length and angle beside the tip.
#pragma once

#include <QPainter>
#include <QPointF>

namespace quorvant {

// `origin` and `tip` are surface points; `length` (world units) and `angle` (degrees) are the values
// the bone will take, shown as text.
void drawBonePreview(QPainter& painter, QPointF origin, QPointF tip, double length, double angle);

}  // namespace quorvant
