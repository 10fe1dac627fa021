#include "timeline/TimelineSurface.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace quorvant {

TimelineSurface::TimelineSurface(Document& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    const auto redraw = [this](const auto&, const auto&) {
        updateHeight();
        update();
    };
    subscriptions_.push_back(doc_.skeleton.subscribe(redraw));
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& next, const AnimationState& previous) {
        if (next.keyframes != previous.keyframes) controller_.pruneSelection();
        updateHeight();
        update();
    }));
    subscriptions_.push_back(doc_.editor.subscribe(redraw));
    updateHeight();
}

AudioLane TimelineSurface::audioLane() const {
    const AnimationState& an = doc_.animation.state();
    AudioLane lane;
    lane.enabled = !an.audioData.isNull();
    lane.name = an.audioName;
    lane.offsetFrames = an.audioOffsetFrames;
    lane.audioDurationFrames = std::max(0, static_cast<int>(std::lround(audioSeconds_ * an.fps)));
    lane.waveformPeaks = peaks_;
    return lane;
}

void TimelineSurface::setAudioWaveform(double seconds, std::vector<double> peaks) {
    audioSeconds_ = seconds;
    peaks_ = std::move(peaks);
    update();
}

void TimelineSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    controller_.setWidth(width());
}

void TimelineSurface::updateCursor() {
    using Kind = TimelineController::DragKind;
    const Kind kind = controller_.dragKind();
    if (kind == Kind::Keyframe || kind == Kind::AudioOffset) setCursor(Qt::ClosedHandCursor);
    else if (controller_.hoveredKey()) setCursor(Qt::PointingHandCursor);
    else setCursor(Qt::ArrowCursor);
}

void TimelineSurface::mousePressEvent(QMouseEvent* event) {
    controller_.press(event->position().x(), event->position().y(), event->modifiers() & Qt::ShiftModifier, false);
    updateCursor();
    update();
    Q_EMIT keySelectionMayHaveChanged();
}

void TimelineSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    controller_.press(event->position().x(), event->position().y(), event->modifiers() & Qt::ShiftModifier, true);
    updateCursor();
    update();
    Q_EMIT keySelectionMayHaveChanged();
}

void TimelineSurface::mouseMoveEvent(QMouseEvent* event) {
    const auto hoveredBefore = controller_.hoveredKey();
    controller_.move(event->position().x(), event->position().y());
    updateCursor();
    if (controller_.hoveredKey() != hoveredBefore) update();
}

// Qt sends the release to the surface that took the press, wherever the pointer is by then.
void TimelineSurface::mouseReleaseEvent(QMouseEvent*) {
    controller_.release();
    updateCursor();
    update();
}

void TimelineSurface::contextMenuEvent(QContextMenuEvent* event) {
    controller_.contextClick(event->pos().x(), event->pos().y());
    event->accept();
    update();
    Q_EMIT keySelectionMayHaveChanged();
}

// A key hovered when the pointer left must not stay the target of X and Delete.
void TimelineSurface::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!controller_.hoveredKey()) return;
    controller_.leave();
    updateCursor();
    update();
}

void TimelineSurface::updateHeight() {
    const TimelineGeometry g{static_cast<double>(width()), doc_.animation.state().duration, audioLane().enabled};
    const int height = static_cast<int>(g.height(static_cast<int>(doc_.skeleton.state().bones.size())));
    if (minimumHeight() != height) setFixedHeight(height);
}

QSize TimelineSurface::sizeHint() const { return {800, minimumHeight()}; }

void TimelineSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const EditorState& ed = doc_.editor.state();
    const AnimationState& an = doc_.animation.state();
    const SkeletonState& sk = doc_.skeleton.state();
    drawTimeline(painter, TimelineInputs{static_cast<double>(width()), static_cast<double>(height()), sk.bones, sk.skins,
                                         an.keyframes, controller_.selectedKeys(), an.frame, an.duration, ed.selectedBoneId,
                                         ed.selectedBoneIds, audioLane()});
}

}  // namespace quorvant
