/*
 * Draws the keyed values of the selected bones as curves over time and lets the mouse edit them.
 * The canvas forwards its events to the editor: a press stores what was grabbed in drag_ or
 * panFrom_, a move acts on it, and a release clears both. Painting and hit testing share one
 * mapping between frames, values and pixels, held in firstFrame_, topValue_ and the two pixel
 * scales, which fitting, zooming and panning change. A drag rebuilds the bone's keys from those it
 * had at the press and writes them to the document, whose subscriptions then refresh the view and
 * end a drag that another change has overtaken.
 */
#include "ui/GraphEditor.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ModeSwitch.h"
#include "core/Pose.h"
#include "ui/Theme.h"

namespace quorvant {

namespace {

constexpr double kLeft = 46;  // the value labels
constexpr double kTop = 20;   // the frame ruler
constexpr double kPointRadius = 4;
// Larger than the drawn point, so a press a few pixels outside the circle still grabs it.
constexpr double kHitRadius = 7;

struct ChannelLook {
    const char* name;
    const char* label;
    QColor colour;
};
// Indexed by the Channel value, so the order of the entries must follow the enum.
const std::array<ChannelLook, GraphEditor::kChannelCount> kChannels{{
    {"x", "X", QColor("#f87171")},
    {"y", "Y", QColor("#4ade80")},
    {"rotation", "Rotation", QColor("#60a5fa")},
    {"scaleX", "Scale X", QColor("#fbbf24")},
    {"scaleY", "Scale Y", QColor("#c084fc")},
}};

double valueOf(const PoseFields& p, GraphEditor::Channel c) {
    switch (c) {
    case GraphEditor::X: return p.x;
    case GraphEditor::Y: return p.y;
    case GraphEditor::Rotation: return p.rotation;
    case GraphEditor::ScaleX: return p.scaleX;
    case GraphEditor::ScaleY: return p.scaleY;
    }
    return 0;
}

void setValue(PoseFields& p, GraphEditor::Channel c, double v) {
    switch (c) {
    case GraphEditor::X: p.x = v; break;
    case GraphEditor::Y: p.y = v; break;
    case GraphEditor::Rotation: p.rotation = v; break;
    case GraphEditor::ScaleX: p.scaleX = v; break;
    case GraphEditor::ScaleY: p.scaleY = v; break;
    }
}

// The handles that draw a key's easing as a bezier: its own for a custom curve, the exact ones of the
// cubic easings (t³ and its mirror), a close one for ease-in-out; none for a stepped key.
std::optional<BezierCurve> handlesOf(const Keyframe& key) {
    // A key without an easing counts as linear. An easing with no case below, and a bezier without
    // a curve, also end at the linear handles.
    const std::string easing = key.easing.value_or("linear");
    if (easing == "stepped") return std::nullopt;
    if (easing == "bezier" && key.curve) return key.curve;
    // With x handles at one and two thirds, x equals the curve's parameter, so y alone shapes the
    // easing: halfway, x is 0.5 and y is 0.125, which is 0.5 cubed.
    if (easing == "easeIn") return BezierCurve{1.0 / 3, 0, 2.0 / 3, 0};
    if (easing == "easeOut") return BezierCurve{1.0 / 3, 1, 2.0 / 3, 1};
    if (easing == "easeInOut") return BezierCurve{0.65, 0, 0.35, 1};
    // Evenly spaced control points on the diagonal make the curve a straight line.
    return BezierCurve{1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3};
}

// The smallest of 1, 2 and 5 times a power of ten that is at least `least`: grid steps that read.
double niceStep(double least) {
    // The power of ten at or below `least`, which must be above zero. For 3.3 the power is 1,
    // steps 1 and 2 are too small, and 5 is returned; for 7 it takes the 10.
    const double power = std::pow(10, std::floor(std::log10(least)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= least) return m * power;
    }
    // Reached when rounding in the logarithm leaves even ten times the power just short of
    // `least`.
    return 10 * power;
}

}  // namespace

// Holds the editor by reference and reads its view flags directly. The editor becomes its parent
// when its layout takes the canvas in.
class GraphCanvas : public QWidget {
public:
    explicit GraphCanvas(GraphEditor& editor) : editor_(editor) {
        setObjectName("graphCanvas");
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);  // the keys stay with the editor
        setMinimumHeight(60);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        editor_.paint(painter, size());
    }
    void mousePressEvent(QMouseEvent* e) override {
        editor_.press(e->position(), e->button(), e->modifiers() & Qt::ShiftModifier);
    }
    void mouseMoveEvent(QMouseEvent* e) override { editor_.drag(e->position()); }  // nothing unless a drag is under way
    void mouseReleaseEvent(QMouseEvent*) override { editor_.release(); }
    void wheelEvent(QWheelEvent* e) override {
        if (e->angleDelta().y() == 0) return;
        // A wheel notch is 120 units, so one notch scales by 1.15 and two by about 1.32. The
        // exponent makes a notch back undo a notch forward, and lets finer devices zoom in
        // fractions of a notch.
        editor_.zoom(e->position(), std::pow(1.15, e->angleDelta().y() / 120.0));
        e->accept();
    }
    void resizeEvent(QResizeEvent*) override {
        // A fitted view fits again at the new size; one the user zoomed or panned stays.
        if (!editor_.framed_ || !editor_.viewMoved_) editor_.frameAll();
    }

private:
    GraphEditor& editor_;
};

// The subscriptions come last because their callbacks use canvas_, which has to exist by then.
GraphEditor::GraphEditor(Document& doc, TimelineController& keys, QWidget* parent) : QWidget(parent), doc_(doc), keys_(keys) {
    setObjectName("graphEditor");
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(4);
    for (int c = 0; c < kChannelCount; ++c) {
        const ChannelLook& look = kChannels[static_cast<std::size_t>(c)];
        auto* b = new QPushButton(look.label);
        b->setObjectName(QString("channel-") + look.name);
        b->setCheckable(true);
        b->setChecked(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(QString("Show or hide the %1 curves").arg(look.label));
        b->setStyleSheet(QString("QPushButton { background: transparent; color: #64748b; border: 1px solid #2a2a3d;"
                                 " border-radius: 4px; padding: 2px 8px; font-size: 11px; }"
                                 " QPushButton:checked { color: %1; border-color: %1; }")
                             .arg(look.colour.name()));
        // Connected after setChecked(true), because the slot uses this button's entry in buttons_
        // and the canvas, and neither is set yet at that point.
        connect(b, &QPushButton::toggled, this, [this, c](bool on) { setChannelShown(static_cast<Channel>(c), on); });
        buttons_[static_cast<std::size_t>(c)] = b;
        row->addWidget(b);
    }
    row->addStretch(1);
    normalizeButton_ = new QPushButton("Normalize");
    normalizeButton_->setObjectName("graphNormalize");
    normalizeButton_->setCheckable(true);
    normalizeButton_->setFocusPolicy(Qt::NoFocus);
    normalizeButton_->setToolTip("Draw every curve over the same height, from its lowest to its highest value");
    normalizeButton_->setStyleSheet("QPushButton { background: transparent; color: #64748b; border: 1px solid #2a2a3d;"
                                    " border-radius: 4px; padding: 2px 8px; font-size: 11px; }"
                                    " QPushButton:hover { color: #e2e8f0; }"
                                    " QPushButton:checked { color: #e2e8f0; border-color: #e2e8f0; }");
    connect(normalizeButton_, &QPushButton::toggled, this, [this](bool on) { setNormalized(on); });
    row->addWidget(normalizeButton_);
    auto* fit = new QPushButton("Frame All");
    fit->setObjectName("graphFrameAll");
    fit->setFocusPolicy(Qt::NoFocus);
    fit->setToolTip("Fit the curves into the view (scrolling zooms, dragging empty space pans)");
    fit->setStyleSheet("QPushButton { background: transparent; color: #64748b; border: 1px solid #2a2a3d; border-radius: 4px;"
                       " padding: 2px 8px; font-size: 11px; } QPushButton:hover { color: #e2e8f0; }");
    connect(fit, &QPushButton::clicked, this, [this] { frameAll(); });
    row->addWidget(fit);
    column->addWidget(header);
    canvas_ = new GraphCanvas(*this);
    column->addWidget(canvas_, 1);

    // Also runs for the editor's own writes during a drag. The check that may end the drag comes
    // first, because the steps after it depend on whether a drag is still under way.
    subscriptions_.push_back(doc_.animation.subscribe([this](const AnimationState& next, const AnimationState& previous) {
        if (next.activeClip != previous.activeClip) framed_ = false;
        if (drag_) {
            // Keys changed under the drag (undo, another clip shown, an agent's edit): the drag ends
            // rather than writing over them.
            const auto entry = next.keyframes.find(drag_->hit.bone);
            const std::shared_ptr<const BoneKeys> now = entry == next.keyframes.end() ? nullptr : entry->second;
            // Compares the shared pointers, not the keys in them. Until the drag first writes, the
            // bone must still hold the keys of the press; after that, the very object the drag
            // wrote last. Anything else means another change came in between.
            if (next.activeClip != drag_->activeClip || now != (drag_->captured ? drag_->written : drag_->keysBefore))
                drag_.reset();
        }
        // During a drag the ranges stay as they were, or a normalised curve would rescale under
        // the pointer and the same pointer position would mean another value.
        if (!drag_) ranges_.clear();
        if (!framed_ && !drag_) frameAll();
        canvas_->update();
    }));
    subscriptions_.push_back(doc_.editor.subscribe([this](const EditorState& next, const EditorState& previous) {
        // Another selection shows other curves, so the view is fitted even if the user had zoomed
        // or panned it.
        if (next.selectedBoneIds != previous.selectedBoneIds || next.selectedBoneId != previous.selectedBoneId) frameAll();
        canvas_->update();
    }));
}

GraphEditor::~GraphEditor() = default;

QWidget* GraphEditor::canvas() const { return canvas_; }

// Setting the button emits toggled, which calls this again; the second call finds the button
// already in step and goes no deeper. The refit is needed because the vertical unit changes
// between stored values and the normalised scale.
void GraphEditor::setNormalized(bool on) {
    normalized_ = on;
    if (normalizeButton_->isChecked() != on) normalizeButton_->setChecked(on);
    frameAll();
}

// Finds the middle and half height of a channel's values over the clip and caches them in ranges_,
// even though the method is const. The cache has to be cleared when the keys change, or shown and
// stored values drift apart.
const GraphEditor::Range& GraphEditor::rangeOf(BoneId bone, Channel channel) const {
    const auto found = ranges_.find({bone, channel});
    if (found != ranges_.end()) return found->second;
    Range range;
    const AnimationState& an = doc_.animation.state();
    if (const BoneKeys* keys = an.keysOf(bone); keys && !keys->empty()) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        // Keys beyond the clip's end count too: with a duration of 24 and a last key at 30, frames
        // 0 to 30 are sampled.
        const int last = std::max({1, an.duration, keys->rbegin()->first});
        // Sampled instead of read from the keys, since a bezier whose handles lie outside 0 to 1
        // in y can pass beyond both of its keys.
        for (int f = 0; f <= last; ++f) {
            const double v = valueOf(*sampleKeys(keys, f), channel);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        range.middle = (lo + hi) / 2;
        // A flat curve is drawn on the middle line at its own scale.
        range.half = hi - lo > 1e-9 ? (hi - lo) / 2 : 1;
    }
    return ranges_.emplace(std::make_pair(bone, static_cast<int>(channel)), range).first->second;
}

// When normalised, the lowest value maps to -1 and the highest to 1. For values from 10 to 30 the
// middle is 20 and the half height 10, so 25 is shown as 0.5.
double GraphEditor::shownValue(BoneId bone, Channel channel, double value) const {
    if (!normalized_) return value;
    const Range& r = rangeOf(bone, channel);
    return (value - r.middle) / r.half;
}

// The inverse of shownValue, for turning pointer heights into channel values: with the same range,
// 0.5 goes back to 25.
double GraphEditor::storedValue(BoneId bone, Channel channel, double shown) const {
    if (!normalized_) return shown;
    const Range& r = rangeOf(bone, channel);
    return shown * r.half + r.middle;
}

// Takes a stored channel value, while the overload without a bone takes one already in the shown
// scale. Mixing them up misplaces points as soon as curves are normalised.
QPointF GraphEditor::pointOf(BoneId bone, Channel channel, double frame, double value) const {
    return pointOf(frame, shownValue(bone, channel, value));
}

// As in setNormalized, the nested call through toggled ends once the button agrees. The view is
// not refitted, so the remaining curves stay where they are.
void GraphEditor::setChannelShown(Channel channel, bool shown) {
    shown_[static_cast<std::size_t>(channel)] = shown;
    if (buttons_[static_cast<std::size_t>(channel)]->isChecked() != shown)
        buttons_[static_cast<std::size_t>(channel)]->setChecked(shown);
    canvas_->update();
}

// The single selected bone counts only when the list of selected bones is empty.
std::vector<BoneId> GraphEditor::shownBones() const {
    const EditorState& ed = doc_.editor.state();
    std::vector<BoneId> out = ed.selectedBoneIds;
    if (out.empty() && ed.selectedBoneId) out.push_back(*ed.selectedBoneId);
    return out;
}

// Values grow upwards but pixels downwards, hence topValue_ minus the value. With firstFrame_ at
// -2 and 10 pixels per frame, frame 0 lies at x = 46 + 20 = 66.
QPointF GraphEditor::pointOf(double frame, double value) const {
    return {kLeft + (frame - firstFrame_) * pixelsPerFrame_, kTop + (topValue_ - value) * pixelsPerValue_};
}

// The result is fractional and may lie outside the clip; callers that need a frame of the clip
// round and clamp it.
double GraphEditor::frameAt(double x) const { return firstFrame_ + (x - kLeft) / pixelsPerFrame_; }

double GraphEditor::valueAt(double y) const { return topValue_ - (y - kTop) / pixelsPerValue_; }

// Fits the clip's length and the sampled values of the shown channels into the canvas. It also
// clears viewMoved_, so later resizes fit again until the user moves the view.
void GraphEditor::frameAll() {
    const QSize size = canvas_->size();
    const AnimationState& an = doc_.animation.state();
    const int duration = std::max(1, an.duration);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (BoneId bone : shownBones()) {
        const BoneKeys* keys = an.keysOf(bone);
        // A bone without keys must be skipped here, because the sampled pose is dereferenced
        // below.
        if (!keys || keys->empty()) continue;
        for (int f = 0; f <= duration; ++f) {
            const auto pose = sampleKeys(keys, f);
            for (int c = 0; c < kChannelCount; ++c) {
                if (!shown_[static_cast<std::size_t>(c)]) continue;
                const double v = shownValue(bone, static_cast<Channel>(c), valueOf(*pose, static_cast<Channel>(c)));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    // Nothing was sampled, so lo is still infinite: show -1 to 1.
    if (!std::isfinite(lo)) {
        lo = -1;
        hi = 1;
    }
    // A flat curve would leave almost no height to divide by below. A constant 5 becomes the range
    // 4 to 6.
    if (hi - lo < 1e-6) {
        lo -= 1;
        hi += 1;
    }
    // Room above and below the curves: values from 0 to 100 get 12 on each side, so the top is 112
    // and 124 units share the height.
    const double pad = (hi - lo) * 0.12;
    // The lower limits keep both pixel scales above zero while the canvas is tiny or not laid out
    // yet.
    const double width = std::max(40.0, size.width() - kLeft - 12);
    const double height = std::max(20.0, size.height() - kTop - 10);
    // Two spare frames on each side: a clip of 24 frames is shown from -2 to 26, which is 28
    // frames.
    pixelsPerFrame_ = width / (duration + 4);
    firstFrame_ = -2;
    pixelsPerValue_ = height / (hi - lo + 2 * pad);
    topValue_ = hi + pad;
    // A fit made without a real size does not count, so the next resize fits again.
    framed_ = size.width() > 0 && size.height() > 0;
    viewMoved_ = false;
    canvas_->update();
}

// Keeps the frame and value under the pointer in place, so both are read before the scales change.
// At 10 pixels per frame from frame 0, x = 146 is frame 10; doubling the scale gives firstFrame_ =
// 10 - 100 / 20 = 5, and frame 10 is still at 146.
void GraphEditor::zoom(const QPointF& around, double factor) {
    const double frame = frameAt(around.x());
    const double value = valueAt(around.y());
    // The limits keep the scales above zero, since frameAt and valueAt divide by them. The origin
    // is worked out from the clamped scale, so the pointer's spot holds at the limits too.
    pixelsPerFrame_ = std::clamp(pixelsPerFrame_ * factor, 0.05, 400.0);
    pixelsPerValue_ = std::clamp(pixelsPerValue_ * factor, 1e-4, 1e5);
    firstFrame_ = frame - (around.x() - kLeft) / pixelsPerFrame_;
    topValue_ = value + (around.y() - kTop) / pixelsPerValue_;
    framed_ = true;
    viewMoved_ = true;
    canvas_->update();
}

std::optional<QPointF> GraphEditor::keyPoint(BoneId bone, int frame, Channel channel) const {
    const BoneKeys* keys = doc_.animation.state().keysOf(bone);
    // The default iterator is only a placeholder: the null check in the next line comes first, so
    // it is never compared.
    const auto it = keys ? keys->find(frame) : BoneKeys::const_iterator();
    if (!keys || it == keys->end()) return std::nullopt;
    return pointOf(bone, channel, frame, valueOf(it->second, channel));
}

// Handle 0 belongs to the start of the segment after the key and handle 1 to its end. There is no
// point for a missing key, for the last key, which starts no segment, or for a stepped one.
std::optional<QPointF> GraphEditor::handlePoint(BoneId bone, int frame, Channel channel, int which) const {
    const BoneKeys* keys = doc_.animation.state().keysOf(bone);
    const auto it = keys ? keys->find(frame) : BoneKeys::const_iterator();
    if (!keys || it == keys->end() || std::next(it) == keys->end()) return std::nullopt;
    const auto next = std::next(it);
    const auto handles = handlesOf(it->second);
    if (!handles) return std::nullopt;
    const double va = valueOf(it->second, channel);
    const double vb = valueOf(next->second, channel);
    const double span = next->first - it->first;
    const double hx = (*handles)[which == 0 ? 0 : 2];
    const double hy = (*handles)[which == 0 ? 1 : 3];
    // Handles are fractions of the segment. Between a key at frame 10 with value 0 and one at
    // frame 20 with value 50, a linear key's first handle lies at frame 13.3 and value 16.7.
    return pointOf(bone, channel, it->first + hx * span, va + hy * (vb - va));
}

std::optional<GraphEditor::Hit> GraphEditor::hitAt(const QPointF& p) const {
    // The nearest key or handle within reach; on a tie, the one drawn last (on top).
    std::optional<Hit> best;
    double bestDistance = kHitRadius;
    const auto consider = [&](const std::optional<QPointF>& q, const Hit& hit) {
        if (!q) return;
        const double d = std::hypot(q->x() - p.x(), q->y() - p.y());
        if (d <= bestDistance) {
            bestDistance = d;
            best = hit;
        }
    };
    const auto& selected = keys_.selectedKeys();
    for (BoneId bone : shownBones()) {
        const BoneKeys* keys = doc_.animation.state().keysOf(bone);
        if (!keys) continue;
        for (int c = 0; c < kChannelCount; ++c) {
            if (!shown_[static_cast<std::size_t>(c)]) continue;
            const Channel channel = static_cast<Channel>(c);
            for (const auto& [frame, key] : *keys) {
                // Handles can be hit only on selected keys, the ones paint draws them for.
                if (std::find(selected.begin(), selected.end(), KeyRef{bone, frame}) != selected.end()) {
                    for (int which = 0; which < 2; ++which)
                        consider(handlePoint(bone, frame, channel, which), Hit{bone, frame, channel, which});
                }
                // Considered after the key's handles, so a handle lying exactly on its own key
                // leaves the key within reach.
                consider(keyPoint(bone, frame, channel), Hit{bone, frame, channel, -1});
            }
        }
    }
    return best;
}

// Reports only real changes: pressing a key that is already selected passes the same list and
// calls nothing. The order of the keys counts in the comparison.
void GraphEditor::selectKeys(std::vector<KeyRef> keys) {
    if (keys == keys_.selectedKeys()) return;
    keys_.selectKeys(std::move(keys));
    if (onKeysSelected) onKeysSelected();
}

// Decides what the following moves will do by setting panFrom_ or drag_; a press on the ruler sets
// neither. The right and middle buttons pan whatever lies under the pointer.
void GraphEditor::press(const QPointF& p, Qt::MouseButton button, bool shift) {
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        panFrom_ = p;
        return;
    }
    if (button != Qt::LeftButton) return;
    const auto hit = hitAt(p);
    if (!hit) {
        if (!shift) selectKeys({});
        if (p.y() < kTop) {  // the ruler moves the current frame
            // Rounded to the nearest frame and kept in the clip: a press at 7.6 gives frame 8, one
            // left of the start gives 0.
            const int frame = std::clamp(static_cast<int>(std::lround(frameAt(p.x()))), 0,
                                         std::max(0, doc_.animation.state().duration));
            doc_.animation.setFrame(frame);
            poseBonesFromKeys(doc_);
        } else {
            panFrom_ = p;  // dragging empty space pans, as in the viewport
        }
        canvas_->update();
        return;
    }
    if (hit->handle < 0) {
        std::vector<KeyRef> selection = keys_.selectedKeys();
        const KeyRef key{hit->bone, hit->frame};
        const auto found = std::find(selection.begin(), selection.end(), key);
        // Shift adds the key or takes it out. Without Shift, a key already selected leaves the
        // selection alone, and any other becomes the only one.
        if (shift && found != selection.end()) selection.erase(found);
        else if (shift) selection.push_back(key);
        else if (found == selection.end()) selection = {key};
        selectKeys(std::move(selection));
    }
    const BoneKeys* keys = doc_.animation.state().keysOf(hit->bone);
    // Keeps a share of the bone's keys as they are now, for each move to start from. Nothing is
    // written and no snapshot is taken yet, so a plain click changes no keys. Only the pressed key
    // is dragged, not the rest of the selection.
    drag_ = Drag{*hit,
                 keys ? doc_.animation.state().keyframes.at(hit->bone) : nullptr,
                 hit->frame,
                 false,
                 p,
                 nullptr,
                 doc_.animation.state().activeClip};
    canvas_->update();
}

void GraphEditor::drag(const QPointF& p) {
    if (panFrom_) {
        // The curves follow the pointer: moving 20 pixels right at 10 pixels per frame lowers
        // firstFrame_ by 2. panFrom_ then moves along, so each step adds just its own distance.
        firstFrame_ -= (p.x() - panFrom_->x()) / pixelsPerFrame_;
        topValue_ += (p.y() - panFrom_->y()) / pixelsPerValue_;
        panFrom_ = p;
        framed_ = true;
        viewMoved_ = true;
        canvas_->update();
        return;
    }
    if (!drag_ || !drag_->keysBefore) return;
    // Until the first write, moves under 3 pixels are taken for an unsteady click. After it the
    // limit is off, so a key can be brought back to where it started.
    if (!drag_->captured && std::hypot(p.x() - drag_->from.x(), p.y() - drag_->from.y()) < 3) return;
    const Hit& hit = drag_->hit;
    // Each move starts again from the keys of the press. A key dragged from frame 10 across one at
    // 12 to 15 replaces the one at 12 only while it is there; on the next frame that key is back.
    BoneKeys keys = *drag_->keysBefore;
    const auto original = keys.find(hit.frame);
    if (original == keys.end()) return;
    int selectedFrame = hit.frame;
    if (hit.handle < 0) {
        // The key moves by as much as the pointer has since the press, in time to a whole frame.
        const double frameDelta = frameAt(p.x()) - frameAt(drag_->from.x());
        const int frame = std::clamp(static_cast<int>(std::lround(hit.frame + frameDelta)), 0,
                                     std::max(0, doc_.animation.state().duration));
        Keyframe key = original->second;
        // Both ends are converted before subtracting, so the difference is in stored units: with a
        // half height of 10, a normalised move of 0.5 changes the value by 5.
        const double valueDelta = storedValue(hit.bone, hit.channel, valueAt(p.y())) -
                                  storedValue(hit.bone, hit.channel, valueAt(drag_->from.y()));
        setValue(key, hit.channel, valueOf(original->second, hit.channel) + valueDelta);
        // The key was copied above because erasing invalidates `original`. Erasing must come
        // before inserting, or a key that stays on its frame would be removed again. A key already
        // on the target frame is replaced.
        keys.erase(original);
        keys.insert_or_assign(frame, std::move(key));
        selectedFrame = frame;
    } else {
        const auto next = std::next(original);
        if (next == keys.end()) return;
        // Starts from the handles as drawn, so the handle not being dragged keeps its place when a
        // named easing turns into a curve. A stepped key has none and takes the default.
        BezierCurve curve = handlesOf(original->second).value_or(kDefaultBezierCurve);
        const double span = next->first - original->first;
        const double va = valueOf(original->second, hit.channel);
        const double vb = valueOf(next->second, hit.channel);
        // A curve holds x and y of the first handle, then x and y of the second.
        const std::size_t at = hit.handle == 0 ? 0 : 2;
        // Kept within the segment so that time cannot run backwards along the curve. With keys at
        // 10 and 20, a pointer at frame 13 gives 0.3.
        curve[at] = std::clamp((frameAt(p.x()) - original->first) / span, 0.0, 1.0);
        // A flat segment has no height to measure the handle against: its y stays.
        if (std::abs(vb - va) > 1e-9)
            curve[at + 1] = std::clamp((storedValue(hit.bone, hit.channel, valueAt(p.y())) - va) / (vb - va), -1e3, 1e3);
        // Both fields are needed, since handlesOf uses the curve only when the easing is "bezier".
        original->second.easing = "bezier";
        original->second.curve = curve;
    }
    // One snapshot for the whole drag, taken before its first write so that it holds the keys as
    // they were.
    if (!drag_->captured) {
        doc_.history.captureSnapshot();
        drag_->captured = true;
    }
    auto written = std::make_shared<const BoneKeys>(std::move(keys));
    // Must be set before the write below: the subscription runs during it and would take the
    // drag's own keys for someone else's.
    drag_->written = written;
    doc_.animation.set([&](AnimationState& s) { s.keyframes[hit.bone] = std::move(written); });
    // The subscription may have ended the drag during the write. `hit` refers into drag_, so
    // nothing after this may run without it.
    if (!drag_) return;
    // Selected keys are named by bone and frame, so a key that changes frame must be selected anew
    // or it would lose its highlight and handles. This leaves it as the only selected key.
    if (hit.handle < 0 && selectedFrame != drag_->frame) {
        drag_->frame = selectedFrame;
        selectKeys({{hit.bone, selectedFrame}});
    }
    poseBonesFromKeys(doc_);
    canvas_->update();
}

void GraphEditor::release() {
    // The subscription leaves the ranges alone during a drag, so they have to be dropped here once
    // keys were written.
    if (drag_ && drag_->captured) ranges_.clear();  // normalised curves fit their new range
    drag_.reset();
    panFrom_.reset();
    canvas_->update();
}

void GraphEditor::paint(QPainter& painter, const QSize& size) const {
    painter.fillRect(QRect(QPoint(0, 0), size), theme::kPage);
    painter.setRenderHint(QPainter::Antialiasing);
    const AnimationState& an = doc_.animation.state();
    const int duration = std::max(0, an.duration);
    QFont small = painter.font();
    small.setPixelSize(10);
    painter.setFont(small);

    // The clip's frames, the grid and the ruler.
    const QPointF clipStart = pointOf(0, 0), clipEnd = pointOf(duration, 0);
    painter.fillRect(QRectF(clipStart.x(), kTop, clipEnd.x() - clipStart.x(), size.height() - kTop), theme::kPanel);
    // Lines are at least 40 pixels and one whole frame apart: at 12 pixels per frame that asks for
    // 3.3 frames and gives a line every 5.
    const double frameStep = std::max(1.0, niceStep(40 / pixelsPerFrame_));
    painter.setPen(QPen(theme::kBorder, 1));
    // Lines are counted in whole steps from frame 0, so their labels stay on round frames while
    // the view pans.
    const double firstLine = std::ceil(frameAt(kLeft) / frameStep);
    for (int i = 0; i < 1000; ++i) {
        const double f = (firstLine + i) * frameStep;
        if (f > frameAt(size.width())) break;
        const double x = pointOf(f, 0).x();
        painter.setPen(QPen(theme::kBorder, 1));
        painter.drawLine(QPointF(x, kTop), QPointF(x, size.height()));
        painter.setPen(theme::kTextDim);
        painter.drawText(QPointF(x + 2, kTop - 6), QString::number(static_cast<int>(f)));
    }
    const double valueStep = niceStep(24 / pixelsPerValue_);
    // Lines counted from the lowest, so that huge values with a fine step cannot stall the loop.
    const double lowestLine = std::floor(valueAt(size.height()) / valueStep);
    for (int i = 0; i < 1000; ++i) {
        const double v = (lowestLine + i) * valueStep;
        if (v > valueAt(kTop)) break;
        const double y = pointOf(0, v).y();
        if (y < kTop) continue;
        // A multiple within half a step of zero is the zero line. It gets a colour of its own, and
        // its label is written as 0 even if rounding left a tiny remainder.
        painter.setPen(QPen(std::abs(v) < valueStep / 2 ? theme::kTextDim : theme::kBorder, 1));
        painter.drawLine(QPointF(kLeft, y), QPointF(size.width(), y));
        painter.setPen(theme::kTextDim);
        painter.drawText(QRectF(0, y - 7, kLeft - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(std::abs(v) < valueStep / 2 ? 0.0 : v, 'g', 4));
    }
    const double playhead = pointOf(an.frame, 0).x();
    painter.setPen(QPen(theme::kAccent2, 1));
    painter.drawLine(QPointF(playhead, 0), QPointF(playhead, size.height()));

    const std::vector<BoneId> bones = shownBones();
    if (bones.empty()) {
        painter.setPen(theme::kTextDim);
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, "Select bones to see their curves");
        return;
    }
    // Set after the labels and the playhead, which reach outside this area, so that only the
    // curves, handles and points are cut at the ruler and the value labels.
    painter.setClipRect(QRectF(kLeft, kTop, size.width() - kLeft, size.height() - kTop));
    const auto& selected = keys_.selectedKeys();
    for (BoneId bone : bones) {
        const BoneKeys* keys = an.keysOf(bone);
        if (!keys || keys->empty()) continue;
        // The curves as playback samples them, about one point per pixel, plus each key's frame and the
        // instant before it so that a stepped segment's jump is drawn upright.
        std::vector<double> frames;
        const double shownFrom = std::max(0.0, frameAt(kLeft)), shownTo = std::min<double>(duration, frameAt(size.width()));
        // One pixel per sample, but never finer than a sixteenth of a frame: at 10 pixels per
        // frame the step is 0.1, at 400 it is 0.0625 or 25 pixels.
        const double step = std::max(1 / pixelsPerFrame_, 1.0 / 16);
        for (int i = 0; i < 100000; ++i) {
            const double f = shownFrom + i * step;
            // The last sample falls exactly on the end of the shown part. If the view lies wholly
            // past the clip's end, the loop stops after this one point.
            frames.push_back(std::min(f, shownTo));
            if (f >= shownTo) break;
        }
        for (const auto& [frame, key] : *keys) {
            if (frame > shownFrom && frame <= shownTo) {
                // A key at frame 12 adds 11.999999 and 12, so the old and the new value are drawn
                // at practically the same x.
                frames.push_back(frame - 1e-6);
                frames.push_back(frame);
            }
        }
        // The key frames were added at the end, and the path must run from left to right.
        std::sort(frames.begin(), frames.end());
        std::vector<LocalPose> samples;
        samples.reserve(frames.size());
        // Each pose holds all the channels, so one pass of sampling serves every curve of the
        // bone.
        for (double f : frames) samples.push_back(*sampleKeys(keys, f));
        for (int c = 0; c < kChannelCount; ++c) {
            if (!shown_[static_cast<std::size_t>(c)]) continue;
            const Channel channel = static_cast<Channel>(c);
            const QColor colour = kChannels[static_cast<std::size_t>(c)].colour;
            QPainterPath path;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const QPointF q = pointOf(bone, channel, frames[i], valueOf(samples[i], channel));
                if (i == 0) path.moveTo(q);
                else path.lineTo(q);
            }
            painter.setPen(QPen(colour, 1.6));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            for (const auto& [frame, key] : *keys) {
                const bool isSelected = std::find(selected.begin(), selected.end(), KeyRef{bone, frame}) != selected.end();
                const QPointF q = *keyPoint(bone, frame, channel);
                if (isSelected) {
                    // The segment's handles, on the lines from its keys.
                    for (int which = 0; which < 2; ++which) {
                        const auto h = handlePoint(bone, frame, channel, which);
                        if (!h) continue;
                        // A handle point exists only when a next key does, so stepping to it here
                        // is valid. Handle 0 is joined to this key and handle 1 to the next.
                        const auto next = std::next(keys->find(frame));
                        const QPointF from = which == 0 ? q : *keyPoint(bone, next->first, channel);
                        painter.setPen(QPen(QColor(226, 232, 240, 150), 1));
                        painter.drawLine(from, *h);
                        painter.setBrush(theme::kPage);
                        painter.setPen(QPen(colour, 1.4));
                        painter.drawRect(QRectF(h->x() - 3, h->y() - 3, 6, 6));
                    }
                }
                // Drawn after the handles so that the key's circle lies on top, which matches the
                // order in which hitAt settles ties.
                painter.setPen(QPen(isSelected ? theme::kText : colour, isSelected ? 2 : 1.2));
                painter.setBrush(isSelected ? colour : theme::kPage);
                painter.drawEllipse(q, kPointRadius, kPointRadius);
            }
        }
    }
}

}  // namespace quorvant
