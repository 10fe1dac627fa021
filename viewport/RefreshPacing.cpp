#include "viewport/RefreshPacing.h"

namespace quorvant {

PacedRefresh::PacedRefresh(std::function<void()> refresh, QObject* parent, int intervalMs)
    : QObject(parent), refresh_(std::move(refresh)) {
    timer_.setSingleShot(true);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { refresh_(); });
}

void PacedRefresh::request() {
    if (pacing_ && pacing_->commandRunning()) {
        // Not restarted by later requests: a steady stream of commands still shows at the interval.
        if (!timer_.isActive()) timer_.start();
        return;
    }
    timer_.stop();
    refresh_();
}

}  // namespace quorvant
