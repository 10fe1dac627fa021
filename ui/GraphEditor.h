// The graph editor: the value curves of the selected bones' keyed channels (x, y, rotation, scaleX,
// scaleY) over the frames, each channel in its colour and shown or hidden, with the keys as points and
// each segment's bezier handles. Dragging a key moves it in time (whole frames) and value; dragging a
// handle bends its segment into a custom curve. The key selection is the timeline's, so the easing
// presets of the control bar apply to the keys picked here. Every drag is one undo step.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/Document.h"
#include "timeline/TimelineController.h"

namespace quorvant {

class GraphCanvas;

class GraphEditor : public QWidget {
    Q_OBJECT
public:
    enum Channel { X, Y, Rotation, ScaleX, ScaleY };
    static constexpr int kChannelCount = 5;

    GraphEditor(Document& doc, TimelineController& keys, QWidget* parent = nullptr);
    ~GraphEditor() override;

    void setChannelShown(Channel channel, bool shown);
    bool channelShown(Channel channel) const { return shown_[static_cast<std::size_t>(channel)]; }
    // Fits the selected bones' shown curves, over the whole clip, into the view.
    void frameAll();

    // Where things are drawn, in the canvas's coordinates (for hit tests and tests).
    QWidget* canvas() const;
    QPointF pointOf(double frame, double value) const;
    double frameAt(double x) const;
    double valueAt(double y) const;
    // The key of `bone` at `frame` on a channel; nothing when there is none.
    std::optional<QPointF> keyPoint(BoneId bone, int frame, Channel channel) const;
    // The handles of the segment that starts at the key of `bone` at `frame`: 0 the outgoing handle
    // (x1, y1), 1 the incoming one of the next key (x2, y2); nothing for a stepped or last key.
    std::optional<QPointF> handlePoint(BoneId bone, int frame, Channel channel, int which) const;
    QPushButton* channelButton(Channel channel) const { return buttons_[static_cast<std::size_t>(channel)]; }

private:
    friend class GraphCanvas;
    struct Hit {
        BoneId bone = 0;
        int frame = 0;
        Channel channel = X;
        int handle = -1;  // -1: the key itself
    };
    std::optional<Hit> hitAt(const QPointF& p) const;
    std::vector<BoneId> shownBones() const;
    void paint(QPainter& painter, const QSize& size) const;
    void press(const QPointF& p, Qt::MouseButton button, bool shift);
    void drag(const QPointF& p);
    void release();
    void zoom(const QPointF& around, double factor);

    Document& doc_;
    TimelineController& keys_;
    GraphCanvas* canvas_ = nullptr;
    std::array<QPushButton*, kChannelCount> buttons_{};
    std::array<bool, kChannelCount> shown_{true, true, true, true, true};
    // The view: the frame at the left edge, the value at the top edge, and their scales.
    double firstFrame_ = -2;
    double topValue_ = 120;
    double pixelsPerFrame_ = 10;
    double pixelsPerValue_ = 1;
    bool framed_ = false;
    // The drag under way.
    struct Drag {
        Hit hit;
        std::shared_ptr<const BoneKeys> keysBefore;  // the bone's keys at the press
        int frame = 0;                                // where the dragged key is now
        bool captured = false;                        // the undo step is taken at the first change
        QPointF from;                                 // the press: a click that barely moves changes nothing
    };
    std::optional<Drag> drag_;
    std::optional<QPointF> panFrom_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
