// What the timeline does with the pointer, the keyboard and its controls: key hit tests, selecting,
// dragging and deleting keys, scrubbing, the audio-offset drag, and the control-bar actions (Clear,
// Loop, Select Frame Keys, easing, previous/next key, stop, FPS, Duration). Key, 1st Key and
// play/pause are the editor's own actions, shared with the keyboard.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"
#include "timeline/TimelineDrawing.h"

namespace quorvant {

class TimelineController {
public:
    enum class DragKind { None, Keyframe, AudioOffset, Playhead };

    explicit TimelineController(Document& doc) : doc_(doc) {}

    // The size of the surface the geometry follows.
    void setWidth(double width) { width_ = width; }
    void setHeight(double height) { height_ = height; }
    TimelineGeometry geometry() const;

    // The view: zoom and scroll, always kept within what the content allows.
    double zoom() const { return geometry().zoom; }
    double scrollX() const { return geometry().scrollX; }
    double scrollY() const { return geometry().scrollY; }
    double maxScrollX() const;
    double maxScrollY() const;
    void setScroll(double x, double y);
    // Zooms by `factor`, keeping the frame under `anchorX` (a surface x) where it is.
    void zoomBy(double factor, double anchorX);
    // Scrolls just enough to bring the frame into view.
    void revealFrame(int frame);

    std::optional<KeyRef> keyAt(double x, double y) const;

    void press(double x, double y, bool shift, bool doubleClick);
    void move(double x, double y);
    void release();
    // The pointer left the surface: no key is hovered any more.
    void leave();
    // Secondary click: deletes the key under the pointer.
    void contextClick(double x, double y);
    // Delete/Backspace with selected keys; x/X/Delete on the hovered key. True when it took the key.
    bool keyPressed(const std::string& key);

    // Control-bar actions.
    void stopPlayback();
    void previousKey();
    void nextKey();
    void clearSelectedBones();
    void loop();
    void selectFrameKeys();
    void setEasing(const std::string& easing);
    // The easing shared by the selected keys, "" when none is selected or they differ.
    std::string selectedEasing() const;
    // The handles shared by the selected keys, when they all have the same.
    std::optional<BezierCurve> selectedCurve() const;
    void commitFps(const std::string& text);
    void commitDuration(const std::string& text);

    // Drops selected keys that no longer exist (call when the keyframes change).
    void pruneSelection();
    // Drops every selected and hovered key (another clip shows).
    void clearKeySelection();
    // Makes `keys` the selection (the graph editor picks keys too).
    void selectKeys(std::vector<KeyRef> keys) { selected_ = std::move(keys); }

    const std::vector<KeyRef>& selectedKeys() const { return selected_; }
    std::optional<KeyRef> hoveredKey() const { return hovered_; }
    DragKind dragKind() const { return drag_; }
    bool hasAudio() const { return !doc_.animation.state().audioData.isNull(); }

private:
    // Moves to `frame`. Its keys pose the bones in animate mode only: in setup mode the bones hold the
    // setup pose, which the keys must never overwrite.
    void setFrame(int frame);
    // After every edit of keys: the selection keeps only keys that are there, and the bones show the
    // keys' pose (in animate mode).
    void keysEdited();
    void deleteKey(const KeyRef& key);

    Document& doc_;
    double width_ = 800;
    double height_ = 0;
    double zoom_ = 1;
    double scrollX_ = 0;
    double scrollY_ = 0;
    std::vector<KeyRef> selected_;
    std::optional<KeyRef> hovered_;
    DragKind drag_ = DragKind::None;
    KeyRef anchor_;
    std::vector<KeyRef> group_;
};

// Reads a whole number the way the timeline's fields do: leading blanks and sign, then base-10 digits;
// nothing when there are no digits.
std::optional<long long> parseLeadingInteger(const std::string& text);

}  // namespace quorvant
