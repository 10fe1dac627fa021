// The timeline's drawing surface: the live document drawn with drawTimeline, as tall as its rows
// and as wide as the area that holds it. Key editing and playback come with the timeline panel.
#pragma once

#include <QWidget>

#include <vector>

#include "core/Document.h"
#include "timeline/TimelineDrawing.h"

namespace quorvant {

class TimelineSurface : public QWidget {
    Q_OBJECT
public:
    explicit TimelineSurface(Document& doc, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    std::vector<KeyRef> selectedKeys;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AudioLane audioLane() const;
    void updateHeight();

    Document& doc_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
