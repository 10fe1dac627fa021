// Turns pointer input on the viewport's surface into edits: panning, selecting, drawing bones with the
// bone tool, move/rotate/scale drags over the top-level selection, IK drags, attachment drags, reparenting with
// the secondary button and wheel zoom. One explicit gesture state; the widget only forwards events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"
#include "core/Pose.h"

namespace quorvant {

enum class PointerButton { Primary, Secondary, Middle };

class ViewportInteraction {
public:
    enum class Gesture { Idle, Panning, BoneDrag, IkDrag, AttachmentDrag, BoneDraw };

    // The bone the bone tool is drawing: world points of its origin and of its tip (under the pointer,
    // or turned to the angle step while snapping), and the bone it will hang from.
    struct DrawnBone {
        Point origin, tip;
        std::optional<BoneId> parent;
    };

    // `alert` shows a message to the user (the reparent refusal in animate mode); `notice` puts a
    // passing one in the status line (why the bone tool made nothing).
    ViewportInteraction(Document& doc, std::function<void(const std::string&)> alert,
                        std::function<void(const std::string&)> notice = {})
        : doc_(doc), alert_(std::move(alert)), notice_(std::move(notice)) {}

    // Points are in surface pixels.
    void press(Point p, PointerButton button);
    void move(Point p);
    void release(Point p);
    void wheel(double verticalDelta);
    // Whether the bone being drawn keeps its angle to 15° steps (Shift held); takes effect at once.
    void setAngleSnap(bool on) { snapAngle_ = on; }
    // Escape during a bone, IK or attachment drag: everything the drag moved goes back to where it
    // began and the undo step its press took is taken back; a bone being drawn is not made. True when
    // a drag was cancelled.
    bool cancel();

    Gesture gesture() const { return gesture_; }
    std::optional<BoneId> hoveredBone() const { return hovered_; }
    // The bone being drawn, while the bone tool's drag lasts.
    std::optional<DrawnBone> boneBeingDrawn() const;

    // The bone whose drawn shape (its kite or its joint ring) lies under a surface point.
    std::optional<BoneId> hitBone(Point p) const;
    // Selected bones whose parent is not also selected (or the primary bone when the list is empty).
    std::vector<BoneId> topLevelSelection() const;
    // The top-level selection followed by all descendants, breadth first, without repeats.
    std::vector<BoneId> selectionWithDescendants() const;

private:
    struct StartEntry {
        PoseFields pose;
        double worldX, worldY;
        std::optional<BoneId> parentId;
    };

    void pressSecondary(Point p);
    void pressPrimary(Point p);
    void moveBoneDrag(Point p);
    // Outside setup mode the bone tool makes nothing and says why; true then.
    bool boneToolRefused();
    void startBoneDraw(Point p, std::optional<BoneId> hit);
    void finishBoneDraw(Point p);
    // The bone whose tip lies within reach of a surface point, the nearest (later bones on a tie).
    std::optional<BoneId> boneTipAt(Point p) const;
    void keyBones(const std::vector<BoneId>& ids);
    // Whether the drag under way has changed what it moves since its press.
    bool dragChangedSomething() const;
    // Takes back the undo step the drag's press captured.
    void dropDragStep();
    void endGesture();

    Document& doc_;
    std::function<void(const std::string&)> alert_;
    std::function<void(const std::string&)> notice_;
    // Begins a drag gesture: remembers the history as it was, then captures the drag's undo step.
    void beginDrag(Gesture gesture);

    Gesture gesture_ = Gesture::Idle;
    // The history before the drag's press and just after its capture: a cancel takes the capture back
    // only while nothing else (an agent, say) has changed the history since.
    std::shared_ptr<const HistoryState> historyBefore_, historyAfter_;
    std::optional<BoneId> hovered_;
    Point last_;  // panning: the last pointer point
    // Bone drag.
    Point startWorld_, startScreen_;
    BoneId anchor_ = 0;
    std::map<BoneId, StartEntry> starts_;
    // Bone draw: the origin in world units, the parent, and the pointer (in surface pixels).
    Point drawOrigin_, drawPointer_;
    std::optional<BoneId> drawParent_;
    bool snapAngle_ = false;
    // IK drag.
    BoneId ikRoot_ = 0, ikChild_ = 0;
    PoseFields ikRootStart_, ikChildStart_;
    // Attachment drag.
    int slotId_ = 0;
    std::string attachmentName_;
    double attachmentX_ = 0, attachmentY_ = 0, attachmentAngle_ = 0;
};

}  // namespace quorvant
