// The timeline's drawing surface: the live document drawn with drawTimeline into the whole area that
// holds it, scrolled and zoomed by the controller's view (wheel: rows, or frames when every row is in
// view; Shift+wheel: frames; Ctrl+wheel: zoom around the pointer). Key editing and playback come with the timeline panel.
#pragma once

#include <QWidget>

#include <vector>

#include "core/Document.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineDrawing.h"

namespace quorvant {

class AgentPacing;
class PacedRefresh;

class TimelineSurface : public QWidget {
    Q_OBJECT
public:
    explicit TimelineSurface(Document& doc, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    TimelineController& controller() { return controller_; }
    // The decoded audio's length and waveform, shown in the audio lane.
    void setAudioWaveform(double seconds, std::vector<double> peaks);

    // Repaints put off while an agent's command runs (see AgentPacing).
    void setPacing(const AgentPacing* pacing);

    // Scrolls the view (clamped to the content).
    void setScroll(double x, double y);

Q_SIGNALS:
    // A pointer gesture may have changed the timeline's own state (the selected keys), which no
    // store announces.
    void keySelectionMayHaveChanged();
    // The zoom, the scroll or the content's size changed: scroll bars follow.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    AudioLane audioLane() const;
    void updateMinimumHeight();
    void updateCursor();

    Document& doc_;
    TimelineController controller_{doc_};
    double audioSeconds_ = 0;
    std::vector<double> peaks_;
    PacedRefresh* paced_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
