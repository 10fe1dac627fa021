// The playback clock: while the animation plays it advances the current frame once per 1000 / fps ms,
// wrapping at the last key, and poses the bones in animate mode. Deadlines are kept against a steady
// clock, so ticks do not drift; any other change of the frame, rate, length or keys restarts the wait,
// and a late tick still advances one frame only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

#include "core/Document.h"

namespace quorvant {

class PlaybackClock : public QObject {
    Q_OBJECT
public:
    explicit PlaybackClock(Document& doc, QObject* parent = nullptr);

    struct Stats {
        std::int64_t ticks = 0;
        std::int64_t missed = 0;     // ticks later than a whole period
        double worstLatenessMs = 0;  // how late the latest tick came after its deadline
    };
    const Stats& stats() const { return stats_; }
    bool running() const { return timer_.isActive(); }

private:
    void arm(bool fromTick);
    void tick();
    double periodNs() const;

    Document& doc_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::int64_t deadlineNs_ = 0;
    bool ticking_ = false;  // the frame change under way is the clock's own
    Stats stats_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
