#include "timeline/TimelineSurface.h"

#include <QPainter>

namespace quorvant {

TimelineSurface::TimelineSurface(Document& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    const auto redraw = [this](const auto&, const auto&) {
        updateHeight();
        update();
    };
    subscriptions_.push_back(doc_.skeleton.subscribe(redraw));
    subscriptions_.push_back(doc_.animation.subscribe(redraw));
    subscriptions_.push_back(doc_.editor.subscribe(redraw));
    updateHeight();
}

AudioLane TimelineSurface::audioLane() const {
    const AnimationState& an = doc_.animation.state();
    AudioLane lane;
    lane.enabled = !an.audioData.isNull();
    lane.name = an.audioName;
    lane.offsetFrames = an.audioOffsetFrames;
    return lane;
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
                                         an.keyframes, selectedKeys, an.frame, an.duration, ed.selectedBoneId,
                                         ed.selectedBoneIds, audioLane()});
}

}  // namespace quorvant
