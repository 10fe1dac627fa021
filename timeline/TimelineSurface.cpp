/*
 * Connects the controller and the stores to a widget. Pointer and wheel events go to the
 * controller in surface coordinates, and the handler then updates the cursor, the picture or the
 * listeners as needed. Store changes come in through subscriptions, which first bring the key
 * selection and the scroll up to date and then ask for a paced repaint. paintEvent keeps no
 * picture of its own: it reads the stores and the controller's view afresh each time.
 */
#include "timeline/TimelineSurface.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

#include "viewport/RefreshPacing.h"

namespace quorvant {

TimelineSurface::TimelineSurface(Document& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    // Qt does not clear the background before a paint, which works because drawTimeline fills the
    // whole surface first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, and no key could be hovered.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);  // the keys stay with the editor
    updateMinimumHeight();
    // Store changes repaint through this object, so a burst of them can be put off; the pointer
    // and wheel handlers call update() directly.
    paced_ = new PacedRefresh([this] { update(); }, this, kPacedPaintMs);
    // The number of bones sets the content's height, so only a change of it concerns the scroll
    // bars.
    subscriptions_.push_back(doc_.skeleton.subscribe([this](const SkeletonState& next, const SkeletonState& previous) {
        if (next.bones.size() != previous.bones.size()) Q_EMIT viewChanged();
        paced_->request();
    }));
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& next, const AnimationState& previous) {
        // Selected keys belong to the clip shown: another clip starts with none selected.
        if (next.activeClip != previous.activeClip || next.clips.size() != previous.clips.size()) controller_.clearKeySelection();
        else if (next.keyframes != previous.keyframes) controller_.pruneSelection();
        // The playhead stays in view as it moves (playback, stepping, agents).
        if (next.frame != previous.frame) controller_.revealFrame(next.frame);
        if (next.audioData.isNull() != previous.audioData.isNull()) updateMinimumHeight();
        // Sent after revealFrame, which may have scrolled, so that listeners read the final view.
        // The duration changes the content's width and the audio lane its height.
        if (next.frame != previous.frame || next.duration != previous.duration ||
            next.audioData.isNull() != previous.audioData.isNull())
            Q_EMIT viewChanged();
        paced_->request();
    }));
    subscriptions_.push_back(doc_.editor.subscribe([this](const auto&, const auto&) { paced_->request(); }));
}

void TimelineSurface::setPacing(const AgentPacing* pacing) { paced_->setPacing(pacing); }

// The ruler, the audio lane when there is one, and one bone row always show.
void TimelineSurface::updateMinimumHeight() {
    // 20 + 28 = 48 px without audio, 56 + 28 = 84 px with it.
    setMinimumHeight(static_cast<int>(controller_.geometry().headerHeight() + kRowHeight));
}

void TimelineSurface::setScroll(double x, double y) {
    controller_.setScroll(x, y);
    update();
    Q_EMIT viewChanged();
}

void TimelineSurface::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // An event without a turn is left for the parent widget.
    if (delta.isNull()) {
        event->ignore();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch is 120 units and zooms by 1.25; a notch back gives 1 / 1.25 = 0.8 and so
        // undoes it, apart from the limits. When there is no vertical part, the sideways part
        // zooms.
        controller_.zoomBy(std::pow(1.25, (delta.y() != 0 ? delta.y() : delta.x()) / 120.0), event->position().x());
    } else {
        // A wheel turns the rows, or the frames when every row is in view; Shift turns it sideways. A
        // touchpad's sideways part always moves the frames.
        double across = delta.x() / 120.0;
        double down = delta.y() / 120.0;
        if ((event->modifiers() & Qt::ShiftModifier) || controller_.maxScrollY() <= 0) {
            across += down;
            down = 0;
        }
        // A notch moves the frames by 60 px or the rows by two rows, 56 px. Turning forward is
        // positive and scrolls towards the start, hence the minus signs; the controller clamps the
        // result.
        controller_.setScroll(controller_.scrollX() - across * 60, controller_.scrollY() - down * kRowHeight * 2);
    }
    event->accept();
    update();
    Q_EMIT viewChanged();
}

AudioLane TimelineSurface::audioLane() const {
    const AnimationState& an = doc_.animation.state();
    AudioLane lane;
    lane.enabled = !an.audioData.isNull();
    lane.name = an.audioName;
    lane.offsetFrames = an.audioOffsetFrames;
    // 2.5 seconds at 24 fps make 60 frames. The length comes from setAudioWaveform, so the lane
    // can be enabled while this is still 0, and then no wave is drawn. It is worked out per paint
    // and so follows a change of fps.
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
    // The controller needs the new size before viewChanged goes out, because its scroll limits
    // depend on it.
    controller_.setWidth(width());
    controller_.setHeight(height());
    Q_EMIT viewChanged();
}

void TimelineSurface::updateCursor() {
    using Kind = TimelineController::DragKind;
    const Kind kind = controller_.dragKind();
    // A drag comes before hovering: the closed hand stays while a key is held, even with another
    // key under the pointer.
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
    // Qt sends this in place of the second press, so the press has to be passed on here, marked as
    // a double click.
    controller_.press(event->position().x(), event->position().y(), event->modifiers() & Qt::ShiftModifier, true);
    updateCursor();
    update();
    Q_EMIT keySelectionMayHaveChanged();
}

void TimelineSurface::mouseMoveEvent(QMouseEvent* event) {
    const auto hoveredBefore = controller_.hoveredKey();
    controller_.move(event->position().x(), event->position().y());
    updateCursor();
    // A move that changes neither a store nor the hovered key costs no repaint.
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

QSize TimelineSurface::sizeHint() const { return {800, 200}; }

void TimelineSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const EditorState& ed = doc_.editor.state();
    const AnimationState& an = doc_.animation.state();
    const SkeletonState& sk = doc_.skeleton.state();
    const TimelineGeometry g = controller_.geometry();
    // The values are given in TimelineInputs' member order, and swapping two neighbours of one
    // type, such as frame and duration, would still compile. The lists are references into the
    // stores and the controller, good for this call only.
    drawTimeline(painter, TimelineInputs{static_cast<double>(width()), static_cast<double>(height()), sk.bones, sk.skins,
                                         an.keyframes, controller_.selectedKeys(), an.frame, an.duration, ed.selectedBoneId,
                                         ed.selectedBoneIds, audioLane(), g.zoom, g.scrollX, g.scrollY});
}

}  // namespace quorvant
