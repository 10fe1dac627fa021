// The graph editor: the value curves of the selected bones' keyed channels (x, y, rotation, scaleX,
// scaleY) over the frames, each channel in its colour and shown or hidden, with the keys as points and
// each segment's bezier handles. Dragging a key moves it in time (whole frames) and value; dragging a
// handle bends its segment into a custom curve. The key selection is the timeline's, so the easing
// presets of the control bar apply to the keys picked here. Every drag is one undo step.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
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
    // Normalised, every curve is drawn over the same height (its lowest value at -1, its highest at
    // 1), so that a rotation of a few degrees reads beside an x of hundreds of units.
    void setNormalized(bool on);
    bool normalized() const { return normalized_; }
    // Fits the selected bones' shown curves, over the whole clip, into the view.
    void frameAll();

    // Where things are drawn, in the canvas's coordinates (for hit tests and tests).
    QWidget* canvas() const;
    QPointF pointOf(double frame, double value) const;  // `value` as drawn (normalised or not)
    // Where `value` of a bone's channel is drawn at `frame`.
    QPointF pointOf(BoneId bone, Channel channel, double frame, double value) const;
    double frameAt(double x) const;
    double valueAt(double y) const;
    // The key of `bone` at `frame` on a channel; nothing when there is none.
    std::optional<QPointF> keyPoint(BoneId bone, int frame, Channel channel) const;
    // The handles of the segment that starts at the key of `bone` at `frame`: 0 the outgoing handle
    // (x1, y1), 1 the incoming one of the next key (x2, y2); nothing for a stepped or last key.
    std::optional<QPointF> handlePoint(BoneId bone, int frame, Channel channel, int which) const;
    QPushButton* channelButton(Channel channel) const { return buttons_[static_cast<std::size_t>(channel)]; }
    QPushButton* normalizeButton() const { return normalizeButton_; }

    // Called when keys are picked here, so that views of the shared key selection follow.
    std::function<void()> onKeysSelected;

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
    void selectKeys(std::vector<KeyRef> keys);
    void zoom(const QPointF& around, double factor);
    // A channel's value as drawn, and back.
    double shownValue(BoneId bone, Channel channel, double value) const;
    double storedValue(BoneId bone, Channel channel, double shown) const;
    struct Range {
        double middle = 0;
        double half = 1;
    };
    const Range& rangeOf(BoneId bone, Channel channel) const;

    Document& doc_;
    TimelineController& keys_;
    GraphCanvas* canvas_ = nullptr;
    std::array<QPushButton*, kChannelCount> buttons_{};
    std::array<bool, kChannelCount> shown_{true, true, true, true, true};
    QPushButton* normalizeButton_ = nullptr;
    bool normalized_ = false;
    // Each shown curve's range over the clip, for normalising; kept through a drag so that the curve
    // under the pointer does not rescale while it moves, dropped when the keys change otherwise.
    mutable std::map<std::pair<BoneId, int>, Range> ranges_;
    // The view: the frame at the left edge, the value at the top edge, and their scales.
    double firstFrame_ = -2;
    double topValue_ = 120;
    double pixelsPerFrame_ = 10;
    double pixelsPerValue_ = 1;
    bool framed_ = false;
    bool viewMoved_ = false;  // zoomed or panned since the last fit
    // The drag under way.
    struct Drag {
        Hit hit;
        std::shared_ptr<const BoneKeys> keysBefore;  // the bone's keys at the press
        int frame = 0;                               // where the dragged key is now
        bool captured = false;                       // the undo step is taken at the first change
        QPointF from;                                // the press: a click that barely moves changes nothing
        std::shared_ptr<const BoneKeys> written;     // the keys this drag last wrote
        int activeClip = 0;
    };
    std::optional<Drag> drag_;
    std::optional<QPointF> panFrom_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quorvant
