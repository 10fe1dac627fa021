// The shape a bone is drawn as (a thin kite from its origin to its tip, widest a short way from the
// origin, with a ring at the joint), its looks when plain, hovered and selected, and the hit test
// along that same shape, so that what a press picks is what the viewport and agents' pictures show.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QPolygonF>

#include <optional>
#include <vector>

#include "core/EditorStore.h"
#include "core/Records.h"

namespace quorvant {

enum class BoneLook { Plain, Hovered, Selected };

// Screen radius of a bone's joint ring, by look.
double jointRadius(BoneLook look);

// The kite of a bone from `origin` to `tip` in screen pixels: origin, one side, tip, the other side.
// Empty when the bone is shorter on screen than its joint ring is wide: such a bone is its ring alone.
QPolygonF boneKite(QPointF origin, QPointF tip);

// Distance from `p` to the segment a–b, in the points' units.
double distanceToSegment(QPointF p, QPointF a, QPointF b);

// Draws the kite (filled and outlined) and the joint ring of one bone. `color` is the bone's own
// colour (its skin's); hovered and selected bones are drawn brighter and with thicker lines.
void drawBoneShape(QPainter& painter, QPointF origin, QPointF tip, const QColor& color, BoneLook look);

// The bone whose drawn shape lies under the surface point `p` (within a few pixels of the kite or on
// its joint ring), updating the bones' world transforms. Where shapes overlap, a joint ring wins over
// a kite, a smaller kite over a larger one, and a later bone (drawn on top) over an earlier one.
std::optional<BoneId> boneAt(const std::vector<Bone>& bones, const CameraState& camera, QPointF p);

}  // namespace quorvant
