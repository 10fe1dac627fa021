#include "render/BoneShape.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/Pose.h"
#include "render/Paint.h"

namespace quorvant {

namespace {

const QColor kSelectedFill("#7c3aed");
const QColor kSelectedLine("#c4b5fd");
const QColor kHoveredLine("#06b6d4");
constexpr double kHitTolerance = 3;  // pixels around the kite that still pick it

double length(QPointF v) { return std::hypot(v.x(), v.y()); }

}  // namespace

double distanceToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    if (len2 < 1e-12) return length(p - a);
    const double u = std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0);
    return length(p - (a + u * ab));
}

double jointRadius(BoneLook look) { return look == BoneLook::Selected ? 8 : 6; }

QPolygonF boneKite(QPointF origin, QPointF tip) {
    const QPointF along = tip - origin;
    const double len = length(along);
    if (!std::isfinite(len) || len < 2 * jointRadius(BoneLook::Plain)) return {};
    const QPointF unit = along / len;
    const QPointF normal(-unit.y(), unit.x());
    // Widest a fifth of the way along (at most 20 px from the origin), a tenth of the length wide on
    // each side, between 2 and 8 px: long bones stay slender, short ones still show a body.
    const double widest = std::min(0.2 * len, 20.0);
    const double halfWidth = std::clamp(0.1 * len, 2.0, 8.0);
    const QPointF shoulder = origin + unit * widest;
    return QPolygonF({origin, shoulder + normal * halfWidth, tip, shoulder - normal * halfWidth});
}

void drawBoneShape(QPainter& p, QPointF origin, QPointF tip, const QColor& color, BoneLook look) {
    QColor fill = color;
    QColor line = color;
    double fillAlpha = 0.35, lineWidth = 1.25;
    if (look == BoneLook::Hovered) {
        fill = color.lighter(140);
        line = kHoveredLine;
        fillAlpha = 0.6;
        lineWidth = 2;
    } else if (look == BoneLook::Selected) {
        fill = kSelectedFill;
        line = kSelectedLine;
        fillAlpha = 0.75;
        lineWidth = 2.5;
    }
    p.save();
    const QPolygonF kite = boneKite(origin, tip);
    if (!kite.isEmpty()) {
        fill.setAlphaF(static_cast<float>(fillAlpha));
        p.setBrush(fill);
        QPen pen = canvasPen(line, lineWidth);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolygon(kite);
    }
    // The joint: a ring around a dark centre, so it reads over the kite and over the art.
    const double r = jointRadius(look);
    p.setBrush(rgba(13, 13, 15, 0.55));
    p.setPen(canvasPen(look == BoneLook::Plain ? color : line, 2));
    p.drawEllipse(origin, r, r);
    p.restore();
}

std::optional<BoneId> boneAt(const std::vector<Bone>& bones, const CameraState& camera, QPointF p) {
    updateWorldTransforms(bones);
    // Lower ranks win: (not on the ring, kite area), and among equals the later bone.
    std::optional<BoneId> best;
    std::tuple<bool, double> bestRank{true, 0};
    for (auto it = bones.rbegin(); it != bones.rend(); ++it) {
        const Point o = camera.worldToScreen(it->_wx, it->_wy);
        const Point tipWorld = boneTip(*it);
        const Point t = camera.worldToScreen(tipWorld.x, tipWorld.y);
        const QPointF origin(o.x, o.y);
        const bool onRing = length(p - origin) <= jointRadius(BoneLook::Plain) + kHitTolerance;
        bool onKite = false;
        double area = 0;
        if (!onRing) {
            const QPolygonF kite = boneKite(origin, QPointF(t.x, t.y));
            if (kite.isEmpty()) continue;
            onKite = kite.containsPoint(p, Qt::OddEvenFill);
            for (int i = 0; i < kite.size() && !onKite; ++i)
                onKite = distanceToSegment(p, kite[i], kite[(i + 1) % kite.size()]) <= kHitTolerance;
            if (!onKite) continue;
            // Twice the kite's area: its diagonals' product.
            area = length(kite[2] - kite[0]) * length(kite[3] - kite[1]);
        }
        const std::tuple<bool, double> rank{!onRing, area};
        if (!best || rank < bestRank) {
            best = it->id;
            bestRank = rank;
        }
    }
    return best;
}

}  // namespace quorvant
