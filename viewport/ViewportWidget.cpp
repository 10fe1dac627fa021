/*
 * Feeds pointer, wheel and Shift input to the interaction object and paints the document's stores.
 * Store changes ask a paced refresh for a repaint, while a change that no store publishes, such as
 * the bone being drawn, calls update() directly. Each paint renders the scene into an offscreen
 * image, then layers backdrop, scene, overlay and bone preview on the widget. The background image
 * decodes asynchronously, so its result is checked against the current source before it is used.
 */
#include "viewport/ViewportWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtDebug>

#include <cmath>
#include <numbers>

#include "render/ImageCache.h"
#include "render/SceneRenderer.h"
#include "viewport/BonePreview.h"
#include "viewport/RefreshPacing.h"

namespace quorvant {

namespace {

Point surfacePoint(const QMouseEvent* event) { return {event->position().x(), event->position().y()}; }

// Any button other than right or middle, extra side buttons included, counts as primary.
PointerButton buttonOf(Qt::MouseButton button) {
    if (button == Qt::RightButton) return PointerButton::Secondary;
    if (button == Qt::MiddleButton) return PointerButton::Middle;
    return PointerButton::Primary;
}

}  // namespace

ViewportWidget::ViewportWidget(Document& doc, std::function<void(const std::string&)> alert, QWidget* parent)
    : QWidget(parent), doc_(doc), interaction_(doc, std::move(alert), [this](const std::string& message) {
          Q_EMIT notice(QString::fromStdString(message));
      }) {
    setMouseTracking(true);  // hover highlights without a button held
    setCursor(Qt::CrossCursor);
    // Qt no longer erases the widget before a paint, so paintEvent has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // The widget is passed as parent, so no delete appears here.
    paced_ = new PacedRefresh([this] { update(); }, this, kPacedPaintMs);
    const auto redraw = [this](const auto&, const auto&) { paced_->request(); };
    subscriptions_.push_back(doc_.skeleton.subscribe(redraw));
    subscriptions_.push_back(doc_.animation.subscribe(redraw));
    subscriptions_.push_back(doc_.slots.subscribe(redraw));
    subscriptions_.push_back(doc_.camera.subscribe(redraw));
    subscriptions_.push_back(doc_.editor.subscribe([this](const EditorState& next, const EditorState& previous) {
        // Compares buffers, not pixels, so other editor changes do not start another decode.
        if (!next.backgroundImage.sharesBufferWith(previous.backgroundImage)) backgroundChanged(next.backgroundImage);
        paced_->request();
    }));
    // A window that starts without a background has nothing to clear (and nothing to say about it).
    if (!doc_.editor.state().backgroundImage.isNull()) backgroundChanged(doc_.editor.state().backgroundImage);
}

ViewportWidget::~ViewportWidget() { *alive_ = false; }

void ViewportWidget::setPacing(const AgentPacing* pacing) { paced_->setPacing(pacing); }

void ViewportWidget::backgroundChanged(const Blob& image) {
    // Set before loading starts, because the callback compares its own image with this one.
    backgroundSource_ = image;
    if (image.isNull()) {
        qInfo("Background is null, clearing ref");
        if (background_) {
            qInfo("Clearing background ref and triggering re-render");
            background_.reset();
        }
        update();
        return;
    }
    // The image held so far stays until the new one has decoded.
    std::weak_ptr<bool> alive = alive_;
    // The weak pointer expires with the widget, so a late result touches nothing. If image B
    // replaces A while A is still decoding, A's callback finds B as the source and returns,
    // whichever finishes first.
    ImageCache::instance().loadAsync(image, [this, alive, image](bool ok) {
        if (alive.expired() || !image.sharesBufferWith(backgroundSource_)) return;
        if (!ok) {
            qCritical("Failed to load background image");
            background_.reset();
        } else {
            background_ = ImageCache::instance().find(image);
        }
        update();
    });
}

void ViewportWidget::paintEvent(QPaintEvent*) {
    const QSize size = this->size();
    if (scene_.size() != size) scene_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    std::weak_ptr<bool> alive = alive_;
    // These shared pointers hold the three states for the whole paint, since the inputs below only
    // refer to them.
    const auto skeleton = doc_.skeleton.shared();
    const auto animation = doc_.animation.shared();
    const auto slots = doc_.slots.shared();
    ghosts_.setSources(skeleton, animation, slots);
    const SceneInputs inputs{doc_.editor.state(),
                             *skeleton,
                             *animation,
                             doc_.camera.state(),
                             *slots,
                             interaction_.hoveredBone(),
                             background_ ? &*background_ : nullptr,
                             [this, alive] {
                                 // May run after this paint has ended, hence the check that the
                                 // widget still exists.
                                 if (!alive.expired()) update();
                             },
                             &ghosts_};
    paintScene(scene_, inputs);
    QPainter painter(this);
    drawBackdrop(painter, size);
    painter.drawImage(QPoint(0, 0), scene_);
    drawOverlay(painter, size, inputs);
    drawBoneBeingDrawn(painter);
}

void ViewportWidget::drawBoneBeingDrawn(QPainter& painter) const {
    const auto drawn = interaction_.boneBeingDrawn();
    if (!drawn) return;
    const CameraState& cam = doc_.camera.state();
    const Point origin = cam.worldToScreen(drawn->origin.x, drawn->origin.y);
    const Point tip = cam.worldToScreen(drawn->tip.x, drawn->tip.y);
    // Length and angle come from world points, so zooming does not alter them: dx 3 and dy 4 give
    // length 5 and about 53.13 degrees.
    const double dx = drawn->tip.x - drawn->origin.x;
    const double dy = drawn->tip.y - drawn->origin.y;
    drawBonePreview(painter, QPointF(origin.x, origin.y), QPointF(tip.x, tip.y), std::hypot(dx, dy),
                    std::atan2(dy, dx) * 180.0 / std::numbers::pi);
}

bool ViewportWidget::cancelDrag() {
    if (!interaction_.cancel()) return false;
    update();  // a bone being drawn leaves no trace
    return true;
}

void ViewportWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    doc_.camera.setCanvasSize(width(), height());
}

// Qt keeps sending moves and the release to the widget that took the press, even outside it, so a
// drag always ends with its button.
void ViewportWidget::mousePressEvent(QMouseEvent* event) {
    interaction_.press(surfacePoint(event), buttonOf(event->button()));
    event->accept();
}

void ViewportWidget::mouseMoveEvent(QMouseEvent* event) {
    // Copied before move(), which can change the hovered bone.
    const auto hoveredBefore = interaction_.hoveredBone();
    // Set before move() so this very move uses the current Shift state, even if the key event went
    // to another widget.
    interaction_.setAngleSnap(event->modifiers() & Qt::ShiftModifier);
    interaction_.move(surfacePoint(event));
    // The bone being drawn is no store change: it is painted again on every move.
    if (interaction_.hoveredBone() != hoveredBefore || interaction_.boneBeingDrawn()) update();
}

void ViewportWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Read before release(), which can end the gesture. The preview must be painted away even when
    // no bone results.
    const bool drawing = interaction_.gesture() == ViewportInteraction::Gesture::BoneDraw;
    interaction_.setAngleSnap(event->modifiers() & Qt::ShiftModifier);
    interaction_.release(surfacePoint(event));
    if (drawing) update();
    event->accept();
}

// Repaints at once, so the preview turns without waiting for the pointer to move.
void ViewportWidget::followShift(bool held) {
    interaction_.setAngleSnap(held);
    if (interaction_.boneBeingDrawn()) update();
}

void ViewportWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Shift) followShift(true);
    QWidget::keyPressEvent(event);
}

void ViewportWidget::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Shift) followShift(false);
    QWidget::keyReleaseEvent(event);
}

// Only vertical turns count: a usual notch away from the user, 120, is passed on as -120.
void ViewportWidget::wheelEvent(QWheelEvent* event) {
    // Qt counts a turn away from the user as positive; web pages count it negative. Away zooms in.
    interaction_.wheel(-event->angleDelta().y());
    event->accept();
}

// Accepting keeps the event from reaching parent widgets, as the secondary button already has its
// own use here.
void ViewportWidget::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace quorvant
