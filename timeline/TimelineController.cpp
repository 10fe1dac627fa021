/*
 * Translates pointer, keyboard and toolbar input on the timeline into changes of the document, and
 * itself keeps only the view (zoom and scroll), the selected and hovered keys and the drag under
 * way. press picks the kind of drag, move carries it out and release ends it. Positions are read
 * through a geometry built anew from the current state, so a stored scroll or zoom is never used
 * unchecked. Frame changes go through setFrame, which also poses the bones, and key deletions and
 * easing changes end in keysEdited, which drops vanished keys from the selection first.
 */
#include "timeline/TimelineController.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "core/ModeSwitch.h"

namespace quorvant {

// Skips leading spaces, takes an optional sign and stops at the first character that is not a
// digit: " 24fps" gives 24, "-3.5" gives -3, and "abc" or a lone "-" gives nothing.
std::optional<long long> parseLeadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        // Beyond this bound further digits are passed over but not added, so the value stays below
        // ten times the bound and cannot overflow.
        if (value < 1'000'000'000'000LL) value = value * 10 + (text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    return negative ? -value : value;
}

TimelineGeometry TimelineController::geometry() const {
    TimelineGeometry g{width_, doc_.animation.state().duration, hasAudio(), zoom_, 0, 0};
    // The zoom as the spacing allows it, then the scroll within the content.
    g.zoom = g.frameSpacing() / g.fittedSpacing();
    // Only the returned scroll is limited; scrollX_ keeps its value, since the content may shrink
    // without setScroll being called.
    g.scrollX = std::clamp(scrollX_, 0.0, std::max(0.0, g.contentWidth() - width_));
    const double contentHeight = g.height(static_cast<int>(doc_.skeleton.state().bones.size()));
    g.scrollY = std::clamp(scrollY_, 0.0, std::max(0.0, contentHeight - height_));
    return g;
}

double TimelineController::maxScrollX() const {
    const TimelineGeometry g = geometry();
    return std::max(0.0, g.contentWidth() - width_);
}

double TimelineController::maxScrollY() const {
    const TimelineGeometry g = geometry();
    return std::max(0.0, g.height(static_cast<int>(doc_.skeleton.state().bones.size())) - height_);
}

void TimelineController::setScroll(double x, double y) {
    // clamp would let a NaN through, so values that are not finite, infinity included, become 0.
    scrollX_ = std::isfinite(x) ? std::clamp(x, 0.0, maxScrollX()) : 0;
    scrollY_ = std::isfinite(y) ? std::clamp(y, 0.0, maxScrollY()) : 0;
}

// Keeps the frame under anchorX in place. With no scroll, 10 px per frame and an anchor 300 px
// right of the labels, that is frame 30; at 20 px per frame it lies 600 px in, so the scroll
// becomes 300, as far as the content allows.
void TimelineController::zoomBy(double factor, double anchorX) {
    if (!std::isfinite(factor) || factor <= 0) return;
    const TimelineGeometry before = geometry();
    const double frameAtAnchor = (anchorX + before.scrollX - kLabelWidth) / before.frameSpacing();
    // Multiplies the zoom in effect and not the stored one, so steps beyond a limit do not pile up
    // and have to be undone first.
    zoom_ = std::clamp(before.zoom * factor, before.smallestSpacing() / before.fittedSpacing(), kMaxTimelineZoom);
    const TimelineGeometry after = geometry();
    setScroll(kLabelWidth + frameAtAnchor * after.frameSpacing() - anchorX, scrollY_);
}

// Scrolls only when the frame is outside the visible part or close to its edge, and then leaves it
// two frames and 12 px inside: 32 px at a spacing of 10. setScroll may cut this short at the ends
// of the content.
void TimelineController::revealFrame(int frame) {
    const TimelineGeometry g = geometry();
    const double x = g.xOfFrame(frame);
    const double margin = 2 * g.frameSpacing() + 12;
    if (x < kLabelWidth + 6) setScroll(g.scrollX - (kLabelWidth + margin - x), scrollY_);
    else if (x > width_ - 12) setScroll(g.scrollX + (x - (width_ - margin)), scrollY_);
}

std::optional<KeyRef> TimelineController::keyAt(double x, double y) const {
    if (x < kLabelWidth) return std::nullopt;
    const auto& bones = doc_.skeleton.state().bones;
    const TimelineGeometry g = geometry();
    const auto row = g.rowAtY(y, static_cast<int>(bones.size()));
    if (!row) return std::nullopt;
    const Bone& bone = bones[static_cast<std::size_t>(*row)];
    const BoneKeys* keys = doc_.animation.state().keysOf(bone.id);
    if (!keys) return std::nullopt;
    const double cy = g.rowTop(*row) + 14;
    // Keys come in frame order and the first within 8 px is returned, so where neighbours closer
    // than 16 px overlap, the earlier frame wins even if the later one is nearer.
    for (const auto& [frame, key] : *keys) {
        if (std::hypot(x - g.xOfFrame(frame), y - cy) < 8) return KeyRef{bone.id, frame};
    }
    return std::nullopt;
}

void TimelineController::setFrame(int frame) {
    doc_.animation.setFrame(frame);
    poseBonesFromKeys(doc_);
}

void TimelineController::keysEdited() {
    pruneSelection();
    poseBonesFromKeys(doc_);
}

void TimelineController::deleteKey(const KeyRef& key) {
    doc_.animation.deleteKeyframe(key.boneId, key.frame);
    keysEdited();
}

// The order of the tests decides what a press means: a row selects its bone in any case, then a
// key comes before the audio band, and the band before the playhead. A press in the label column
// starts no drag.
void TimelineController::press(double x, double y, bool shift, bool doubleClick) {
    const auto& bones = doc_.skeleton.state().bones;
    const TimelineGeometry g = geometry();
    const auto key = keyAt(x, y);
    // A row selects its bone; the ruler and the rest leave the selection alone, so scrubbing keeps
    // the bone being animated.
    if (const auto row = g.rowAtY(y, static_cast<int>(bones.size())))
        doc_.editor.selectBone(bones[static_cast<std::size_t>(*row)].id);
    if (doubleClick && key) {
        deleteKey(*key);
        return;
    }
    if (key) {
        auto it = std::find(selected_.begin(), selected_.end(), *key);
        // Shift toggles the key. A plain press on a selected key keeps the whole selection, so
        // that the group can be dragged; on another key it replaces the selection.
        if (shift) {
            if (it != selected_.end()) selected_.erase(it);
            else selected_.push_back(*key);
        } else if (it == selected_.end()) {
            selected_ = {*key};
        }
        group_ = selected_;
        // Taken once at the press, before any key moves, so a single undo reverts the whole drag.
        doc_.history.captureSnapshot();
        drag_ = DragKind::Keyframe;
        anchor_ = *key;
        doc_.editor.selectBone(key->boneId);
        setFrame(key->frame);
        return;
    }
    if (!shift) selected_.clear();
    if (hasAudio() && g.inAudioBand(y) && x > kLabelWidth) {
        drag_ = DragKind::AudioOffset;
        doc_.animation.setAudioOffsetFrames(g.frameAtX(x));
        return;
    }
    if (x > kLabelWidth) {
        drag_ = DragKind::Playhead;
        setFrame(g.frameAtX(x));
    }
}

void TimelineController::move(double x, double y) {
    // Updated during drags as well as without one, since keyPressed deletes the key under the
    // pointer.
    hovered_ = keyAt(x, y);
    const TimelineGeometry g = geometry();
    switch (drag_) {
    case DragKind::None: return;
    case DragKind::AudioOffset:
        if (hasAudio()) doc_.animation.setAudioOffsetFrames(g.frameAtX(x));
        return;
    case DragKind::Playhead: setFrame(g.frameAtX(x)); return;
    case DragKind::Keyframe: {
        const int f = g.frameAtX(x);
        if (f != anchor_.frame) {
            // anchor_ moves along with the pointer, so each delta counts from the previous step: a
            // key grabbed at 10 and taken to 12 and then 15 moves by 2 and then by 3.
            const int delta = f - anchor_.frame;
            // A copy with the old frames, which the loops below compare against and lift from
            // while group_ and selected_ already hold the new ones. group_ is empty when shift has
            // just deselected the only selected key; then the pressed key moves alone.
            std::vector<KeyRef> moving = group_.empty() ? std::vector<KeyRef>{anchor_} : group_;
            // The selection moves with the keys before they are published: whoever listens to the
            // keyframes (and drops selected keys that no longer exist) sees it at the new frames.
            for (KeyRef& k : selected_) {
                if (std::find(moving.begin(), moving.end(), k) != moving.end()) k.frame += delta;
            }
            for (KeyRef& k : group_) k.frame += delta;
            anchor_.frame = f;
            // All keys of the group move at once, so none of them replaces another; a key of the same
            // bone outside the group on a target frame is replaced.
            doc_.animation.set([&](AnimationState& s) {
                // Two passes: all moving keys are taken out before one is put back. With keys at 5
                // and 6 moving by 1, a single pass would drop 5 onto 6 before 6 had left.
                std::map<BoneId, std::vector<std::pair<int, Keyframe>>> lifted;
                std::map<BoneId, BoneKeys> edited;
                for (const KeyRef& k : moving) {
                    auto entry = s.keyframes.find(k.boneId);
                    if (entry == s.keyframes.end() || !entry->second) continue;
                    // The stored keys are shared and const, so the edit works on a copy and a new
                    // pointer replaces the old one. Whoever still holds the earlier state keeps it
                    // unchanged.
                    if (!edited.contains(k.boneId)) edited[k.boneId] = *entry->second;
                    auto node = edited[k.boneId].extract(k.frame);
                    if (node) lifted[k.boneId].emplace_back(k.frame + delta, std::move(node.mapped()));
                }
                for (auto& [bone, keys] : lifted) {
                    for (auto& [frame, key] : keys) edited[bone].insert_or_assign(frame, std::move(key));
                }
                for (auto& [bone, keys] : edited) {
                    if (keys.empty()) s.keyframes.erase(bone);
                    else s.keyframes[bone] = std::make_shared<const BoneKeys>(std::move(keys));
                }
            });
        }
        setFrame(f);
        return;
    }
    }
}

void TimelineController::leave() { hovered_.reset(); }

// The selection outlives the drag; only the group that was moving is forgotten.
void TimelineController::release() {
    drag_ = DragKind::None;
    group_.clear();
}

void TimelineController::contextClick(double x, double y) {
    if (const auto key = keyAt(x, y)) {
        doc_.history.captureSnapshot();
        deleteKey(*key);
    }
}

// The selection comes first: "delete" falls through to the hovered key only when nothing is
// selected, "x" acts on the hovered key alone and "backspace" on the selection alone. Returns
// whether the key press was used.
bool TimelineController::keyPressed(const std::string& key) {
    if ((key == "backspace" || key == "delete") && !selected_.empty()) {
        doc_.history.captureSnapshot();
        // A copy, because each deletion is published and a listener may shorten selected_ while
        // the loop runs.
        const std::vector<KeyRef> doomed = selected_;
        for (const KeyRef& k : doomed) doc_.animation.deleteKeyframe(k.boneId, k.frame);
        selected_.clear();
        keysEdited();
        return true;
    }
    if ((key == "x" || key == "delete") && hovered_) {
        deleteKey(*hovered_);
        hovered_.reset();
        return true;
    }
    return false;
}

void TimelineController::stopPlayback() {
    // Stopped before the frame changes, as a frame change during playback would make the clock
    // restart its wait.
    doc_.animation.stop();
    setFrame(0);
}

void TimelineController::previousKey() {
    const auto bone = doc_.editor.state().selectedBoneId;
    if (!bone) return;
    const BoneKeys* keys = doc_.animation.state().keysOf(*bone);
    if (!keys) return;
    // Finds the first key at or after the current frame, so the one before it is strictly earlier.
    // With keys at 0, 10 and 20, frame 15 goes to 10 and frame 10 to 0; at or before the first key
    // nothing happens.
    auto it = keys->lower_bound(doc_.animation.state().frame);
    if (it == keys->begin()) return;
    setFrame(std::prev(it)->first);
}

void TimelineController::nextKey() {
    const auto bone = doc_.editor.state().selectedBoneId;
    if (!bone) return;
    const BoneKeys* keys = doc_.animation.state().keysOf(*bone);
    if (!keys) return;
    // Strictly later than the current frame: with keys at 0, 10 and 20, frame 10 goes to 20. After
    // the last key there is no wrap to the start.
    auto it = keys->upper_bound(doc_.animation.state().frame);
    if (it == keys->end()) return;
    setFrame(it->first);
}

void TimelineController::clearSelectedBones() {
    const std::vector<BoneId> ids = doc_.editor.state().selectedBoneIds;
    if (ids.empty()) return;
    // Taken after the check for an empty selection, so clearing nothing leaves no undo step, and
    // one step covers all the bones.
    doc_.history.captureSnapshot();
    for (BoneId id : ids) doc_.animation.clearKeyframes(id);
    keysEdited();
}

// Appends each bone's keys in reverse order behind the last key of the whole animation, so that
// the motion runs back to its start. Keys at 0, 10 and 30 gain copies of 10 at frame 50 and of 0
// at frame 60.
void TimelineController::loop() {
    // The loop reads this copy, so keys it inserts are not mirrored again and do not shift the
    // last frame.
    const KeyframeMap keys = doc_.animation.state().keyframes;  // as at the click
    if (keys.empty()) return;
    doc_.history.captureSnapshot();
    int last = 0;
    bool any = false;
    for (const auto& [id, frames] : keys) {
        if (frames && !frames->empty()) {
            last = any ? std::max(last, frames->rbegin()->first) : frames->rbegin()->first;
            any = true;
        }
    }
    for (const auto& [id, frames] : keys) {
        // A single key has nothing before it to run back to.
        if (!frames || frames->size() < 2) continue;
        const int a = frames->rbegin()->first;
        // Begins at the key before the bone's last one, because the last is the turning point and
        // is not repeated.
        for (auto it = std::next(frames->rbegin()); it != frames->rend(); ++it) {
            // insertKeyframe takes no frame and writes at the current one, so the playhead serves
            // as the cursor and has to be set first.
            doc_.animation.setFrame(last + (a - it->first));
            doc_.animation.insertKeyframe(id, it->second);
        }
    }
    doc_.animation.setFrame(0);
    keysEdited();
}

void TimelineController::selectFrameKeys() {
    selected_.clear();
    const int frame = doc_.animation.state().frame;
    for (const Bone& b : doc_.skeleton.state().bones) {
        if (const BoneKeys* keys = doc_.animation.state().keysOf(b.id); keys && keys->contains(frame))
            selected_.push_back({b.id, frame});
    }
}

void TimelineController::setEasing(const std::string& easing) {
    // An empty name is what selectedEasing returns for a mixed selection, so choosing it again
    // changes nothing and takes no undo step.
    if (easing.empty() || selected_.empty()) return;
    doc_.history.captureSnapshot();
    for (const KeyRef& k : selected_) doc_.animation.updateKeyframeEasing(k.boneId, k.frame, easing);
    keysEdited();
}

// Gives the one easing the selected keys share, "linear" if none of them has one set, and an empty
// string for no selection or for several easings. Keys without an easing are passed over: one key
// with an easing and one without still give that easing.
std::string TimelineController::selectedEasing() const {
    if (selected_.empty()) return "";
    std::set<std::string> easings;
    for (const KeyRef& k : selected_) {
        const BoneKeys* keys = doc_.animation.state().keysOf(k.boneId);
        if (!keys) continue;
        auto it = keys->find(k.frame);
        if (it != keys->end() && it->second.easing) easings.insert(*it->second.easing);
    }
    if (easings.empty()) return "linear";
    return easings.size() == 1 ? *easings.begin() : "";
}

// Returns a curve only when every selected key exists, has a curve and has the same one. An empty
// selection gives none.
std::optional<BezierCurve> TimelineController::selectedCurve() const {
    std::optional<BezierCurve> shared;
    for (const KeyRef& k : selected_) {
        const BoneKeys* keys = doc_.animation.state().keysOf(k.boneId);
        const auto it = keys ? keys->find(k.frame) : BoneKeys::const_iterator();
        // keys is tested first, since without it the iterator belongs to no map and must not be
        // compared.
        if (!keys || it == keys->end() || !it->second.curve) return std::nullopt;
        if (shared && *shared != *it->second.curve) return std::nullopt;
        shared = it->second.curve;
    }
    return shared;
}

void TimelineController::commitFps(const std::string& text) {
    const auto value = parseLeadingInteger(text);
    // Clamped as long long before the cast, so a huge number cannot wrap in an int: "500" gives
    // 120, and "0" or text without a number gives 1.
    const int fps = value ? static_cast<int>(std::clamp<long long>(*value, 1, 120)) : 1;
    doc_.history.captureSnapshot();
    doc_.animation.setFps(fps);
}

void TimelineController::commitDuration(const std::string& text) {
    const auto value = parseLeadingInteger(text);
    // Text without a number falls back to the shortest length allowed, as commitFps falls back to
    // its lowest rate.
    const int duration = value ? static_cast<int>(std::clamp<long long>(*value, kMinDuration, kMaxDuration)) : kMinDuration;
    doc_.history.captureSnapshot();
    doc_.animation.setDuration(duration);
}

void TimelineController::clearKeySelection() {
    selected_.clear();
    hovered_.reset();
}

// Run after key edits, so the selection does not refer to keys that are gone. The hovered key is
// left alone; the next move finds it anew.
void TimelineController::pruneSelection() {
    std::erase_if(selected_, [&](const KeyRef& k) {
        const BoneKeys* keys = doc_.animation.state().keysOf(k.boneId);
        return !keys || !keys->contains(k.frame);
    });
}

}  // namespace quorvant
