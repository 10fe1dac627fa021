/*
 * Places attachments on their bones and draws, outlines or hit-tests them. Drawing and outlining
 * share place(), which computes a rectangle in the attachment's own frame, and enterFrame(), which
 * moves the painter into that frame; hit-testing goes the other way and brings the screen point
 * into the frame. drawSlots() and outlineSlots() apply the single-attachment functions through one
 * common walk, so both visit the same attachments in the same order. Images come from the shared
 * ImageCache.
 */
#include "render/AttachmentDrawing.h"

#include <QPen>

#include <cmath>
#include <numbers>
#include <unordered_map>

#include "render/ImageCache.h"
#include "render/Paint.h"

namespace quorvant {

namespace {

// For std::cos and std::sin only; QPainter::rotate() takes degrees.
constexpr double kDegToRad = std::numbers::pi / 180.0;

// The attachment's frame on screen: the pivot, the turn and the mirror, and its rectangle in it.
struct Placement {
    QPointF pivot;
    double angleDegrees;
    // 1 or -1. The rectangle is sized from absolute scales, so the sign acts only through these.
    double fx, fy;
    QRectF rect;  // (ox − dw/2, oy − dh/2, dw, dh) in the turned and mirrored frame
};

// The offset follows the zoom but not the scales. With width 200, scales 0.5 and -2, a.x 10 and
// zoom 2: sx is -1, dw is 200, ox is 20, so the rectangle runs from -80 to 120 and fx mirrors it.
Placement place(const Attachment& a, const Bone& bone, const WorldToScreen& toScreen, double zoom) {
    const double sx = a.scaleX * bone.scaleX;
    const double sy = a.scaleY * bone.scaleY;
    const double k = zoom * 0.5;
    const double dw = a.width * std::fabs(sx) * k;
    const double dh = a.height * std::fabs(sy) * k;
    const double ox = a.x * zoom;
    const double oy = a.y * zoom;
    return {toScreen(bone._wx, bone._wy), bone._wrot + a.rotation, sx < 0 ? -1.0 : 1.0, sy < 0 ? -1.0 : 1.0,
            QRectF(ox - dw / 2, oy - dh / 2, dw, dh)};
}

// QPainter applies the last transform to points first: the rectangle is mirrored, then turned
// about the pivot, then moved to it. Another order would turn a mirrored attachment the wrong way.
// Callers save and restore the painter around this.
void enterFrame(QPainter& painter, const Placement& p, const Bone& bone, const Attachment& a) {
    painter.translate(p.pivot);
    painter.rotate(bone._wrot);
    painter.rotate(a.rotation);
    painter.scale(p.fx, p.fy);
}

// Calls `visit(attachment, bone)` for each drawable slot in drawing order.
template <class Visit>
void forEachActiveAttachment(const std::vector<Slot>& slots, const std::vector<Attachment>& attachments,
                             const std::vector<Bone>& bones, Visit&& visit) {
    if (slots.empty()) return;
    // Group slot positions by bone once, so that the walk stays linear for large rigs.
    std::unordered_map<BoneId, std::vector<const Slot*>> slotsByBone;
    for (const Slot& s : slots) {
        if (s.attachmentName) slotsByBone[s.boneId].push_back(&s);
    }
    // The bone list sets the stacking: attachments of later bones are painted over those of
    // earlier ones.
    for (const Bone& bone : bones) {
        auto it = slotsByBone.find(bone.id);
        if (it == slotsByBone.end()) continue;
        for (const Slot* slot : it->second) {
            for (const Attachment& a : attachments) {
                if (a.slotId == slot->id && a.name == *slot->attachmentName) {
                    visit(a, bone);
                    // The first match wins, so a duplicate name in the same slot is not visited
                    // twice.
                    break;
                }
            }
        }
    }
}

}  // namespace

bool drawAttachment(QPainter& painter, const Attachment& a, const Bone& bone, const WorldToScreen& toScreen, double zoom,
                    double alpha, const OnImageLoaded& onLoaded) {
    // No image means nothing is pending, hence true.
    if (a.imageData.isEmpty()) return true;
    ImageCache& cache = ImageCache::instance();
    auto image = cache.find(a.imageData);
    // A picture drawn once (an export, a thumbnail) has nobody to draw again later: it waits for the
    // image here, which also brings back one the bounded cache has dropped since it was preloaded.
    if (!image && !onLoaded) image = cache.loadNow(a.imageData);
    if (!image) {
        if (onLoaded) {
            // The callback is captured by value because it may run after this call has returned. A
            // failed decode does not call it, as a redraw would only request the same image again.
            cache.loadAsync(a.imageData, [onLoaded](bool ok) {
                if (ok) onLoaded();
            });
        }
        return false;
    }
    const Placement p = place(a, bone, toScreen, zoom);
    painter.save();
    enterFrame(painter, p, bone, a);
    // Multiplies what the caller has set: a painter at 0.5 with alpha 0.5 draws at 0.25.
    painter.setOpacity(painter.opacity() * alpha);
    painter.drawImage(p.rect, *image);
    painter.restore();
    return true;
}

// Undoes the placement: subtract the pivot, turn back by the angle, divide by the zoom, which must
// not be zero. With the pivot at (100, 100), 90° and zoom 2, the point (100, 120) becomes (10, 0).
bool hitAttachment(double px, double py, const Attachment& a, const Bone& bone, const WorldToScreen& toScreen, double zoom) {
    const QPointF pivot = toScreen(bone._wx, bone._wy);
    const double angle = (bone._wrot + a.rotation) * kDegToRad;
    const double c = std::cos(-angle);
    const double s = std::sin(-angle);
    const double lx = ((px - pivot.x()) * c - (py - pivot.y()) * s) / zoom;
    const double ly = ((px - pivot.x()) * s + (py - pivot.y()) * c) / zoom;
    // The full drawn width, halved in the comparison below: width 100 at scale 1 gives 50, so 25
    // to each side of a.x, edges included.
    const double hw = a.width * std::fabs(a.scaleX * bone.scaleX) * 0.5;
    const double hh = a.height * std::fabs(a.scaleY * bone.scaleY) * 0.5;
    return a.x - hw / 2 <= lx && lx <= a.x + hw / 2 && a.y - hh / 2 <= ly && ly <= a.y + hh / 2;
}

void drawOutline(QPainter& painter, const Attachment& a, const Bone& bone, const WorldToScreen& toScreen, double zoom,
                 const OutlineStyle& style) {
    const QColor color = style.stroke.value_or(QColor(124, 58, 237, qRound(0.95 * 255)));
    const double lineWidth = style.lineWidth.value_or(2.0);
    const Placement p = place(a, bone, toScreen, zoom);
    painter.save();
    enterFrame(painter, p, bone, a);
    if (!a.imageData.isEmpty()) {
        // Prefers an outline made from the image itself. Without image data, or when the cache
        // yields no outline, the dashed rectangle below is drawn; `dash` matters only there.
        if (auto ring = ImageCache::instance().outlineImage(a.imageData, color, lineWidth)) {
            painter.setOpacity(painter.opacity() * 0.95);
            painter.drawImage(p.rect, *ring);
            painter.restore();
            return;
        }
    }
    const QPen pen = canvasPen(color, lineWidth, style.dash.value_or(QVector<qreal>{6, 4}));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(p.rect);
    painter.restore();
}

// Counts the draws that answered false. Slots the walk skips, and attachments without image data,
// do not count.
int drawSlots(QPainter& painter, const std::vector<Slot>& slots, const std::vector<Attachment>& attachments,
              const std::vector<Bone>& bones, const WorldToScreen& toScreen, double zoom, double alpha,
              const OnImageLoaded& onLoaded) {
    int pending = 0;
    forEachActiveAttachment(slots, attachments, bones, [&](const Attachment& a, const Bone& bone) {
        if (!drawAttachment(painter, a, bone, toScreen, zoom, alpha, onLoaded)) ++pending;
    });
    return pending;
}

void outlineSlots(QPainter& painter, const std::vector<Slot>& slots, const std::vector<Attachment>& attachments,
                  const std::vector<Bone>& bones, const WorldToScreen& toScreen, double zoom, const OutlineStyle& style) {
    forEachActiveAttachment(slots, attachments, bones,
                            [&](const Attachment& a, const Bone& bone) { drawOutline(painter, a, bone, toScreen, zoom, style); });
}

}  // namespace quorvant
