/*
 * Paints the editor's viewport: drawScene lays the reference image, grid, attachments, bones,
 * names, IK mark and onion-skin ghosts over each other, and paintScene runs it from a pool thread.
 * World transforms are refreshed partway through drawScene, and the steps after that read the
 * bones' world positions. Ghosts are the poses at the neighbouring keys, cut down to the bones
 * that differ from the live pose. A GhostLayer can keep their finished picture, provided
 * setSources has announced the very state objects being drawn. The backdrop and the corner box are
 * separate passes that need no world transforms.
 */
#include "render/SceneRenderer.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "core/Geometry.h"
#include "core/Pose.h"
#include "render/BoneShape.h"
#include "render/Paint.h"
#include "render/PoolPainting.h"
#include "render/RenderFrame.h"

namespace quorvant {

namespace {

const QColor kAmber("#f59e0b");

// One onion-skin pose and its colours. With no key on its side, or no bone that moved, `bones`
// stays empty and drawGhost draws nothing.
struct Ghost {
    std::vector<Bone> bones;  // the moving bones of the pose at a neighbouring key
    QColor outline;
    QColor joint;
};

bool contains(const std::vector<BoneId>& ids, BoneId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The bones of the pose at `frame` that stand elsewhere than the live ones.
std::vector<Bone> movingBones(const SkeletonState& sk, const AnimationState& an, int frame) {
    // Posed bones are matched by id, so their order does not matter. Should an id occur twice, the
    // first live bone counts, because try_emplace leaves an existing entry alone.
    std::unordered_map<BoneId, const Bone*> live;
    for (const Bone& b : sk.bones) live.try_emplace(b.id, &b);
    std::vector<Bone> moving;
    for (Bone& posed : poseAtFrame(sk.bones, an.keyframes, sk.setupPose, frame)) {
        auto it = live.find(posed.id);
        if (it == live.end()) continue;
        const Bone& b = *it->second;
        // World position and rotation are compared, so a bone merely carried along by its parent
        // counts as moving too. Differences up to 0.01 do not count: 10.005 against 10 stands
        // still, 10.02 has moved.
        const auto differs = [](double a, double c) { return std::fabs(a - c) > 0.01; };
        if (differs(posed._wx, b._wx) || differs(posed._wy, b._wy) || differs(posed._wrot, b._wrot) ||
            differs(posed.scaleX, b.scaleX) || differs(posed.scaleY, b.scaleY)) {
            moving.push_back(std::move(posed));
        }
    }
    return moving;
}

void drawGrid(QPainter& p, QSize size, const CameraState& cam) {
    const double cell = 40 * cam.zoom;
    // Written as !(cell > 0.5) so that a NaN zoom is caught along with zero and negative ones. The
    // lower limit also bounds the loops below: at zoom 0.01 a cell is 0.4 px, and a 1000 px wide
    // view would take 2500 vertical lines.
    if (!(cell > 0.5) || !std::isfinite(cell)) return;  // a degenerate camera draws no grid
    const double W = size.width();
    const double H = size.height();
    // The offset of the first line, less than one cell from the edge on either side, so no gap
    // opens there. fmod keeps the sign: with W = 800, zoom 1 and cam.x = 410 it gives -10, and the
    // first visible line stands at 30.
    const double ox = std::fmod(W / 2 - cam.x * cam.zoom, cell);
    const double oy = std::fmod(H / 2 - cam.y * cam.zoom, cell);
    if (!std::isfinite(ox) || !std::isfinite(oy)) return;
    const QColor color = rgba(255, 255, 255, 0.03);
    for (double x = ox; x < W; x += cell) drawVerticalLine(p, x, 0, H, 1, color);
    for (double y = oy; y < H; y += cell) drawHorizontalLine(p, 0, W, y, 1, color);
}

// The arms are added after the conversion to screen pixels, so the cross keeps its 20 px arms at
// every zoom.
void drawAxes(QPainter& p, const CameraState& cam) {
    const Point o = cam.worldToScreen(0, 0);
    p.setPen(canvasPen(rgba(255, 255, 255, 0.12), 1));
    p.drawLine(QPointF(o.x - 20, o.y), QPointF(o.x + 20, o.y));
    p.drawLine(QPointF(o.x, o.y - 20), QPointF(o.x, o.y + 20));
}

void drawLinks(QPainter& p, const SceneInputs& in) {
    const auto& bones = in.skeleton.bones;
    std::unordered_map<BoneId, const Bone*> byId;
    for (const Bone& b : bones) byId.try_emplace(b.id, &b);
    const auto marked = [&](BoneId id) { return contains(in.editor.selectedBoneIds, id) || in.hoveredBone == id; };
    const QPen highlighted = canvasPen(rgba(124, 58, 237, 0.8), 2, {5, 4});
    const QPen plain = canvasPen(rgba(255, 255, 255, 0.22), 1.25, {4, 5});
    for (const Bone& child : bones) {
        if (!child.parentId) continue;
        auto parent = byId.find(*child.parentId);
        if (parent == byId.end()) continue;
        const Point a = in.camera.worldToScreen(parent->second->_wx, parent->second->_wy);
        const Point b = in.camera.worldToScreen(child._wx, child._wy);
        // A link this short would not even fill the first dash of the plain pen.
        if (std::hypot(b.x - a.x, b.y - a.y) < 4) continue;
        // A child hanging on its parent's length (at its tip, say) is seen joined by the parent's kite.
        const Point tipWorld = boneTip(*parent->second);
        const Point t = in.camera.worldToScreen(tipWorld.x, tipWorld.y);
        // The distance is taken to the parent's whole length, not just its tip. With the parent
        // running from (0, 0) to (100, 0) on screen, a child joint at (60, 3) gets no link, while
        // one at (60, 10) does.
        if (distanceToSegment(QPointF(b.x, b.y), QPointF(a.x, a.y), QPointF(t.x, t.y)) < 4) continue;
        p.setPen(marked(child.id) || marked(parent->second->id) ? highlighted : plain);
        p.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
}

// Only a key exactly on the current frame counts, and only in animate mode; a bone without a key
// list is simply not keyed.
bool isKeyed(const Bone& bone, const SceneInputs& in) {
    if (in.editor.mode != "animate") return false;
    const BoneKeys* keys = in.animation.keysOf(bone.id);
    return keys && keys->contains(in.animation.frame);
}

// Selection is tested first, so a selected bone keeps its selected look under the pointer.
BoneLook lookOf(const Bone& bone, const SceneInputs& in) {
    if (contains(in.editor.selectedBoneIds, bone.id)) return BoneLook::Selected;
    return in.hoveredBone == bone.id ? BoneLook::Hovered : BoneLook::Plain;
}

void drawBone(QPainter& p, const Bone& bone, const SceneInputs& in) {
    const BoneLook look = lookOf(bone, in);
    const bool keyed = isKeyed(bone, in);
    const Point c = in.camera.worldToScreen(bone._wx, bone._wy);
    const Point tipWorld = boneTip(bone);
    const Point t = in.camera.worldToScreen(tipWorld.x, tipWorld.y);
    const QPointF centre(c.x, c.y);
    drawBoneShape(p, centre, QPointF(t.x, t.y), skinColor(in.skeleton.skins, bone.skinId, kAmber), look);
    if (keyed) {
        // Without this a brush still set on the painter would fill the rings and cover the shape
        // just drawn.
        p.setBrush(Qt::NoBrush);
        p.setPen(canvasPen(kAmber, 2));
        p.drawEllipse(centre, 12.0, 12.0);
        p.drawEllipse(centre, 5.0, 5.0);
    }
    if (in.editor.tool == "rotate" && look == BoneLook::Selected) {
        // One radian of arc centred on the bone's direction; canvas angles turn clockwise on screen,
        // Qt's counter-clockwise, in sixteenths of a degree.
        const double direction = bone._wrot;
        const double radToDeg = 180.0 / std::numbers::pi;
        p.setPen(canvasPen(kAmber, 3));
        // A positive span turns counter-clockwise, so the start is the arc's clockwise end. With
        // _wrot = 90 the start is qRound(-118.65 * 16) = -1898 and the span 917: the arc runs from
        // about -118.6 to -61.3 degrees, centred on -90, which is straight down in Qt.
        p.drawArc(QRectF(c.x - 28, c.y - 28, 56, 56), qRound(-(direction + 0.5 * radToDeg) * 16), qRound(radToDeg * 16));
    }
}

// The names beside the bones: the selection's and the hovered bone's always, every bone's when names
// are shown. Each goes to the first of four places around its bone that no name placed before it
// covers; a name of the rest with no free place is left out, so names never pile up.
void drawNames(QPainter& p, const SceneInputs& in) {
    std::vector<const Bone*> named;
    // Drops null lookups, such as an id whose bone is gone, and bones already listed, so a bone
    // both selected and hovered is named once.
    const auto add = [&](const Bone* b) {
        if (b && std::find(named.begin(), named.end(), b) == named.end()) named.push_back(b);
    };
    for (BoneId id : in.editor.selectedBoneIds) add(in.skeleton.findBone(id));
    if (in.hoveredBone) add(in.skeleton.findBone(*in.hoveredBone));
    // Entries below this index are the selected and hovered bones. Being first in the list, they
    // also choose their places first, and the other names have to fit around them.
    const std::size_t always = named.size();
    if (in.editor.showBoneNames) {
        for (const Bone& b : in.skeleton.bones) add(&b);
    }
    if (named.empty()) return;
    const QFont font = monoFont(10);
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(rgba(255, 255, 255, 0.9));
    std::vector<QRectF> placed;
    for (std::size_t i = 0; i < named.size(); ++i) {
        const Bone& b = *named[i];
        const QString text = QString::fromStdString(b.name);
        // Beside the middle of the bone's kite, so that bones sharing a joint are named apart; beside
        // the joint of a bone too short to show a kite.
        Point c = in.camera.worldToScreen(b._wx, b._wy);
        const Point tipWorld = boneTip(b);
        const Point t = in.camera.worldToScreen(tipWorld.x, tipWorld.y);
        if (!boneKite(QPointF(c.x, c.y), QPointF(t.x, t.y)).isEmpty()) c = {(c.x + t.x) / 2, (c.y + t.y) / 2};
        const double w = metrics.horizontalAdvance(text);
        // Baselines: above right (the usual place), below right, above left, below left.
        const QPointF places[] = {{c.x + 10, c.y - 10},
                                  {c.x + 10, c.y + 10 + metrics.ascent()},
                                  {c.x - 10 - w, c.y - 10},
                                  {c.x - 10 - w, c.y + 10 + metrics.ascent()}};
        std::optional<QPointF> at;
        for (const QPointF& place : places) {
            // drawText takes the baseline, so the box starts one ascent above it. An empty name
            // gives a box of zero width, which intersects nothing and therefore blocks no other
            // name.
            const QRectF box(place.x(), place.y() - metrics.ascent(), w, metrics.height());
            if (std::none_of(placed.begin(), placed.end(), [&](const QRectF& r) { return r.intersects(box); })) {
                at = place;
                break;
            }
        }
        if (!at && i < always) at = places[0];  // the selection's and the hovered name show in any case
        if (!at) continue;
        // A name that was forced into its place is recorded as well, so later names still keep
        // clear of it.
        placed.emplace_back(at->x(), at->y() - metrics.ascent(), w, metrics.height());
        p.drawText(*at, text);
    }
}

void drawIkMark(QPainter& p, const SceneInputs& in) {
    if (!in.editor.selectedBoneId) return;
    const Bone* root = chainRoot(*in.editor.selectedBoneId, in.skeleton.bones);
    // IK chains are listed by the id of their root, so the selected bone is traced to its root
    // first; selecting a bone further down the chain shows the mark too.
    if (!root || !contains(in.skeleton.ikChainRootIds, root->id)) return;
    const auto info = chainInfo(root->id, in.skeleton.bones);
    if (!info) return;
    const Point t = in.camera.worldToScreen(info->target.x, info->target.y);
    const QColor cyan("#06b6d4");
    p.setPen(canvasPen(cyan, 2));
    p.setBrush(rgba(6, 182, 212, 0.18));
    p.drawEllipse(QPointF(t.x, t.y), 10.0, 10.0);
    p.setBrush(Qt::NoBrush);
    QPainterPath cross;
    cross.moveTo(t.x - 6, t.y);
    cross.lineTo(t.x + 6, t.y);
    cross.moveTo(t.x, t.y - 6);
    cross.lineTo(t.x, t.y + 6);
    p.drawPath(cross);
}

// Draws the ghost; the answer is how many of its images are still being decoded.
int drawGhost(QPainter& p, const Ghost& ghost, const SceneInputs& in, const WorldToScreen& toScreen) {
    if (ghost.bones.empty()) return 0;
    // Only the moving bones are handed over, at 0.2 opacity; the dashed outlines and the joint
    // marks then go on top.
    const int pending = drawSlots(p, in.slots.slots, in.slots.attachments, ghost.bones, toScreen, in.camera.zoom, 0.2,
                                  in.onImageLoaded);
    outlineSlots(p, in.slots.slots, in.slots.attachments, ghost.bones, toScreen, in.camera.zoom,
                 OutlineStyle{ghost.outline, 2.0, QVector<qreal>{6, 4}});
    for (const Bone& b : ghost.bones) {
        const Point c = in.camera.worldToScreen(b._wx, b._wy);
        // Both ghosts share one painter, so the 0.4 opacity, pen and brush set here must not carry
        // over into the second one.
        p.save();
        p.setOpacity(0.4);
        p.setBrush(Qt::NoBrush);
        p.setPen(canvasPen(ghost.joint, 3));
        p.drawEllipse(QPointF(c.x, c.y), 8.0, 8.0);
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(255, 255, 255, 0.12));
        p.drawEllipse(QPointF(c.x, c.y), 5.0, 5.0);
        p.restore();
    }
    return pending;
}

// Both ghosts, the pose at the previous key and at the next one; the answer is how many of their
// images are still being decoded.
int drawGhosts(QPainter& p, const SceneInputs& in, const WorldToScreen& toScreen) {
    // Cyan stands for the previous key and pink for the next. Each outline is its joint colour at
    // 0.9 alpha: #0891b2 is (8, 145, 178).
    Ghost previous{{}, rgba(8, 145, 178, 0.9), QColor("#0891b2")};
    Ghost next{{}, rgba(219, 39, 119, 0.9), QColor("#db2777")};
    const NeighbourKeys neighbours = neighbourKeys(in.animation.keyframes, in.animation.frame);
    if (neighbours.previous) previous.bones = movingBones(in.skeleton, in.animation, *neighbours.previous);
    if (neighbours.next) next.bones = movingBones(in.skeleton, in.animation, *neighbours.next);
    return drawGhost(p, previous, in, toScreen) + drawGhost(p, next, in, toScreen);
}

}  // namespace

// Only notes the states to come; the kept picture stays until find compares it with them. Call it
// before drawScene with the same objects, or the ghosts are drawn afresh on every redraw.
void GhostLayer::setSources(std::shared_ptr<const SkeletonState> skeleton, std::shared_ptr<const AnimationState> animation,
                            std::shared_ptr<const SlotState> slots) {
    next_ = Sources{std::move(skeleton), std::move(animation), std::move(slots)};
}

// Compares addresses, not contents: an equal copy of a state does not match.
bool GhostLayer::drawsFrom(const SceneInputs& in) const {
    return next_.skeleton.get() == &in.skeleton && next_.animation.get() == &in.animation && next_.slots.get() == &in.slots;
}

const QImage* GhostLayer::find(const SceneInputs& in, QSize size) const {
    if (!picture_ || !drawsFrom(in)) return nullptr;
    const CameraState& c = in.camera;
    // States are compared by pointer, so a change is noticed only when it arrives as a new state
    // object. The frame needs no test of its own, being part of the animation state. The camera is
    // compared by exact value, so even a tiny pan or zoom asks for a new picture.
    const bool same = kept_.skeleton == next_.skeleton && kept_.animation == next_.animation && kept_.slots == next_.slots &&
                      camera_.x == c.x && camera_.y == c.y && camera_.zoom == c.zoom && camera_.canvasWidth == c.canvasWidth &&
                      camera_.canvasHeight == c.canvasHeight && size_ == size;
    return same ? &*picture_ : nullptr;
}

void GhostLayer::keep(const SceneInputs& in, QSize size, QImage picture) {
    if (!drawsFrom(in)) return;  // states not announced: nothing to key the picture on
    // Taken from next_ rather than from `in`, which holds plain references: the shared pointers
    // are what keep the states alive.
    kept_ = next_;
    camera_ = in.camera;
    size_ = size;
    picture_ = std::move(picture);
}

void GhostLayer::clear() {
    picture_.reset();
    // Lets go of the states held for the picture. next_ stays, so a later keep works without
    // another setSources.
    kept_ = Sources{};
}

void drawScene(QPainter& p, QSize size, const SceneInputs& in) {
    const double W = size.width();
    const double H = size.height();
    p.save();
    // With the default source-over mode a transparent fill changes nothing, and the previous
    // redraw would show through. The restore below brings the normal mode back.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(QRectF(0, 0, W, H), Qt::transparent);
    p.restore();
    p.save();
    p.setRenderHints(kFrameHints);

    if (in.background && !in.background->isNull()) {
        p.setOpacity(0.3);
        drawCovering(p, *in.background, size.width(), size.height());
        // Without this reset the grid and axes would be painted at 0.3 opacity as well.
        p.setOpacity(1);
    }
    drawGrid(p, size, in.camera);
    drawAxes(p, in.camera);

    // Must come before the attachments, outline, links, bones and names, which are placed by the
    // world values written here; movingBones also compares the ghost poses with them. The grid and
    // axes need only the camera.
    updateWorldTransforms(in.skeleton.bones);
    // Holds a reference to the camera, so it must not outlive this call.
    const WorldToScreen toScreen = [&cam = in.camera](double x, double y) {
        const Point s = cam.worldToScreen(x, y);
        return QPointF(s.x, s.y);
    };

    drawSlots(p, in.slots.slots, in.slots.attachments, in.skeleton.bones, toScreen, in.camera.zoom, 1, in.onImageLoaded);

    if (in.editor.attachmentDragEnabled && in.editor.selectedBoneId) {
        const BoneId id = *in.editor.selectedBoneId;
        const Bone* bone = in.skeleton.findBone(id);
        // The first slot of the selected bone that names an attachment is the one outlined, even
        // if the bone carries several.
        auto slot = std::find_if(in.slots.slots.begin(), in.slots.slots.end(),
                                 [&](const Slot& s) { return s.boneId == id && s.attachmentName; });
        if (bone && slot != in.slots.slots.end()) {
            if (const Attachment* a = in.slots.activeAttachment(*slot)) drawOutline(p, *a, *bone, toScreen, in.camera.zoom);
        }
    }

    if (in.editor.showBoneIndicators) {
        // Links go under the bone shapes, and names come last so that no bone covers them.
        drawLinks(p, in);
        for (const Bone& b : in.skeleton.bones) drawBone(p, b, in);
        drawNames(p, in);
    }
    // Stands outside the test above, so the mark shows even with the bone indicators switched off.
    drawIkMark(p, in);
    if (in.editor.mode == "animate" && in.editor.onionSkinEnabled) {
        if (!in.ghosts) {
            drawGhosts(p, in, toScreen);
        } else if (const QImage* kept = in.ghosts->find(in, size)) {
            p.drawImage(QPointF(0, 0), *kept);
        } else {
            // Drawn on a layer of their own and laid over the scene: the same picture as drawing them
            // here, and the layer is kept for the next redraw. A layer missing an image still being
            // decoded is not kept.
            QImage layer(size, QImage::Format_ARGB32_Premultiplied);
            layer.fill(Qt::transparent);
            QPainter lp(&layer);
            // A new painter does not take over these hints; without them the ghosts on the layer
            // would get jagged edges.
            lp.setRenderHints(p.renderHints());
            const int pending = drawGhosts(lp, in, toScreen);
            // Painting on the layer has to be finished before it is read by drawImage and then
            // moved into the GhostLayer.
            lp.end();
            p.drawImage(QPointF(0, 0), layer);
            // The layer is on screen by now, complete or not, so it may be moved from. Clearing
            // instead makes the next redraw build it again, by which time the missing image may be
            // decoded.
            if (pending == 0) in.ghosts->keep(in, size, std::move(layer));
            else in.ghosts->clear();
        }
    } else if (in.ghosts) {
        in.ghosts->clear();  // no ghosts shown: hold no picture of them
    }
    p.restore();
}

// Blocks until the scene is painted, so `picture` and the states behind `in` need to stay alive,
// and unchanged by other threads, only during this call.
void paintScene(QImage& picture, const SceneInputs& in) {
    paintOnPoolThread([&] {
        QPainter painter(&picture);
        drawScene(painter, picture.size(), in);
    });
}

void drawBackdrop(QPainter& p, QSize size) {
    const QRectF area(QPointF(0, 0), size);
    p.fillRect(area, QColor("#080810"));
    const QPointF centre = area.center();
    // A circular glow whose radius reaches the corners, fading out at 70 % of it.
    const double radius = std::hypot(area.width(), area.height()) / 2;
    // An 800 × 600 area gives a radius of hypot(800, 600) / 2 = 500, so the glow is gone 350 px
    // from the centre. Its strongest alpha, 0.04, comes to 10 of 255.
    QRadialGradient glow(centre, radius);
    glow.setColorAt(0, rgba(124, 58, 237, 0.04));
    glow.setColorAt(0.7, rgba(124, 58, 237, 0));
    glow.setColorAt(1, rgba(124, 58, 237, 0));
    p.fillRect(area, glow);
    const QColor line = rgba(255, 255, 255, 0.02);
    // The half pixel centres each 1 px line on a pixel column, covering it fully instead of two
    // columns by half.
    for (int x = 0; x < size.width(); x += 40) drawVerticalLine(p, x + 0.5, 0, size.height(), 1, line);
    for (int y = 0; y < size.height(); y += 40) drawHorizontalLine(p, 0, size.width(), y + 0.5, 1, line);
}

void drawOverlay(QPainter& p, QSize size, const SceneInputs& in) {
    const auto capitalised = [](const std::string& s) {
        QString q = QString::fromStdString(s);
        // An empty string has no first character to change, so it is passed on as it is.
        if (!q.isEmpty()) q[0] = q[0].toUpper();
        return q;
    };
    const std::pair<QString, QString> lines[] = {
        {"Tool: ", capitalised(in.editor.tool)},
        {"Mode: ", capitalised(in.editor.mode)},
        {"Bones: ", QString::number(in.skeleton.bones.size())},
        {"Frame: ", QString::number(in.animation.frame)},
        {"Attachment Drag: ", in.editor.attachmentDragEnabled ? "On" : "Off"},
    };
    const QFont font = monoFont(10);
    const QFontMetricsF metrics(font);
    const double lineHeight = 10 * 1.625;
    double textWidth = 0;
    for (const auto& [label, value] : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(label + value));
    // Five lines of 16.25 px plus 12 px of padding make the box 93.25 px high; in a view 600 px
    // high its top lies at 494.75, leaving 12 px below it. The width is the widest line plus 10 px
    // on each side.
    const QRectF box(12, size.height() - 12 - (std::size(lines) * lineHeight + 12), textWidth + 20,
                     std::size(lines) * lineHeight + 12);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill("#0d0d0f");
    fill.setAlphaF(0.8f);
    p.setBrush(fill);
    p.setPen(canvasPen(QColor("#2a2a3d"), 1));
    // A pen stroke is centred on its path, so insetting by half a pixel keeps the 1 px border
    // inside the box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(font);
    // Each line's text sits centred in its line box, as text does in a CSS line.
    const double baselineInLine = (lineHeight - metrics.height()) / 2 + metrics.ascent();
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const double baseline = box.top() + 6 + i * lineHeight + baselineInLine;
        p.setPen(QColor("#64748b"));
        p.drawText(QPointF(box.left() + 10, baseline), lines[i].first);
        p.setPen(QColor("#e2e8f0"));
        // The value starts where the label's measured advance ends, trailing space included, so
        // the two colours read as one line.
        p.drawText(QPointF(box.left() + 10 + metrics.horizontalAdvance(lines[i].first), baseline), lines[i].second);
    }
    p.restore();
}

}  // namespace quorvant
