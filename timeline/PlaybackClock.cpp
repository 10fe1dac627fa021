/*
 * Runs a single-shot timer that each tick arms again while the animation plays. The subscription
 * made in the constructor starts, stops or restarts it when the animation state changes, and
 * ticking_ keeps the clock's own frame changes from restarting it.
 */
#include "timeline/PlaybackClock.h"

#include <algorithm>
#include <cmath>

#include "core/ModeSwitch.h"

namespace quorvant {

PlaybackClock::PlaybackClock(Document& doc, QObject* parent) : QObject(parent), doc_(doc) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PlaybackClock::tick);
    clock_.start();
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& next, const AnimationState& previous) {
        if (!next.playing) {
            timer_.stop();
            return;
        }
        const bool started = !previous.playing;
        const bool changed = next.frame != previous.frame || next.fps != previous.fps || next.duration != previous.duration ||
                             next.keyframes != previous.keyframes;
        if (started || (changed && !ticking_)) arm(false);
    }));
    // The subscription reports only changes, so an animation already playing is started here.
    if (doc_.animation.state().playing) arm(false);
}

double PlaybackClock::periodNs() const {
    const int fps = std::max(1, doc_.animation.state().fps);
    return 1e9 / fps;
}

void PlaybackClock::arm(bool fromTick) {
    const std::int64_t now = clock_.nsecsElapsed();
    // After a tick the next deadline follows the last one, so rounding never accumulates; a tick that
    // came more than a period late does not catch up.
    if (fromTick && deadlineNs_ + static_cast<std::int64_t>(periodNs()) > now)
        deadlineNs_ += static_cast<std::int64_t>(periodNs());
    else deadlineNs_ = now + static_cast<std::int64_t>(periodNs());
    // Whole milliseconds, rounded up: a tick may come up to a millisecond late, never early.
    const double waitMs = std::max<double>(0, (deadlineNs_ - now) / 1e6);
    // At 24 fps a period is about 41.67 ms, so the timer gets 42.
    timer_.start(static_cast<int>(std::ceil(waitMs)));
}

void PlaybackClock::tick() {
    const AnimationState& an = doc_.animation.state();
    if (!an.playing) return;
    const std::int64_t now = clock_.nsecsElapsed();
    const double late = std::max<double>(0, (now - deadlineNs_) / 1e6);
    stats_.ticks += 1;
    stats_.worstLatenessMs = std::max(stats_.worstLatenessMs, late);
    if (late * 1e6 > periodNs()) stats_.missed += 1;

    int last = 0;
    for (const auto& [id, keys] : an.keyframes) {
        if (keys && !keys->empty()) last = std::max(last, keys->rbegin()->first);
    }
    // With the last key at 10, frame 10 goes to 0. Without a key after frame 0 there is no wrap.
    const int next = an.frame >= last && last > 0 ? 0 : an.frame + 1;
    // Without this flag, setFrame would make the subscription arm afresh and discard the deadline.
    ticking_ = true;
    doc_.animation.setFrame(next);
    poseBonesFromKeys(doc_);
    ticking_ = false;
    // Read again, because a listener may have stopped playback during the change.
    if (doc_.animation.state().playing) arm(true);
}

}  // namespace quorvant
