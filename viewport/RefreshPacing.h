// Agents send commands a hundred a second; a view that rebuilt its widgets or repainted for each
// would spend the editor's time on pictures nobody can follow. While an agent's command runs, the
// views' refreshes are put off and coalesced (panels every 250 ms at most, the viewport and the
// timeline every 40 ms); a person's edits still show at once.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace quorvant {

// Whether an agent's command is running now; the window owns one and its panels read it.
class AgentPacing {
public:
    void commandStarted() { ++running_; }
    void commandEnded() {
        if (running_ > 0) --running_;
    }
    bool commandRunning() const { return running_ > 0; }

private:
    int running_ = 0;
};

inline constexpr int kPacedRefreshMs = 250;
inline constexpr int kPacedPaintMs = 40;

// A view's refresh: run at once, or, during an agent's command, once `intervalMs` since the first
// put-off request are over.
class PacedRefresh : public QObject {
    Q_OBJECT
public:
    PacedRefresh(std::function<void()> refresh, QObject* parent, int intervalMs = kPacedRefreshMs);

    void setPacing(const AgentPacing* pacing) { pacing_ = pacing; }
    void request();

private:
    std::function<void()> refresh_;
    const AgentPacing* pacing_ = nullptr;
    QTimer timer_;
};

}  // namespace quorvant
