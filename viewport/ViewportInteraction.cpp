#include "viewport/ViewportInteraction.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <set>

#include "core/BoneEditing.h"
#include "core/Geometry.h"
#include "render/AttachmentDrawing.h"
#include "render/BoneShape.h"

namespace quorvant {

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kDegToRad = std::numbers::pi / 180.0;
// The bone tool: how near a bone's tip a press starts a child there (surface pixels), how far the
// pointer may move for a press and release to count as a click, the length a click gives (world
// units) and the angle step Shift keeps to (degrees).
constexpr double kTipReach = 10;
constexpr double kClickSlop = 4;
constexpr double kClickedBoneLength = 50;
constexpr double kAngleStep = 15;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool contains(const std::vector<BoneId>& ids, BoneId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The first slot of the bone with an active attachment name, and that attachment.
std::pair<const Slot*, const Attachment*> activeSlotOf(const SlotState& slots, BoneId bone) {
    auto slot = std::find_if(slots.slots.begin(), slots.slots.end(),
                             [&](const Slot& s) { return s.boneId == bone && s.attachmentName; });
    if (slot == slots.slots.end()) return {nullptr, nullptr};
    // The attachment can be null even when the slot is found, so callers test both. The pointers
    // lead into the slot state and are meant for immediate use.
    return {&*slot, slots.activeAttachment(*slot)};
}

}  // namespace

std::optional<BoneId> ViewportInteraction::hitBone(Point p) const {
    return boneAt(doc_.skeleton.state().bones, doc_.camera.state(), QPointF(p.x, p.y));
}

std::vector<BoneId> ViewportInteraction::topLevelSelection() const {
    const EditorState& ed = doc_.editor.state();
    if (ed.selectedBoneIds.empty()) {
        // With an empty multi-selection the single selected bone stands in for it.
        if (ed.selectedBoneId) return {*ed.selectedBoneId};
        return {};
    }
    std::vector<BoneId> out;
    for (BoneId id : ed.selectedBoneIds) {
        const Bone* bone = doc_.skeleton.state().findBone(id);
        // Drops a bone whose direct parent is selected too, because it already follows that parent
        // and would otherwise be transformed twice. In a chain A, B, C with all three selected, A
        // alone remains. An id without a bone is let through, so callers look it up again before
        // using it.
        if (!bone || !bone->parentId || !contains(ed.selectedBoneIds, *bone->parentId)) out.push_back(id);
    }
    return out;
}

std::vector<BoneId> ViewportInteraction::selectionWithDescendants() const {
    const auto& bones = doc_.skeleton.state().bones;
    std::vector<BoneId> out;
    // Shared by all the starting bones, so a bone reached from two of them is listed once.
    std::set<BoneId> seen;
    for (BoneId top : topLevelSelection()) {
        std::deque<BoneId> queue{top};
        while (!queue.empty()) {
            const BoneId id = queue.front();
            queue.pop_front();
            if (!seen.insert(id).second) continue;  // also stops on damaged, cyclic links
            out.push_back(id);
            for (const Bone& b : bones) {
                if (b.parentId == id) queue.push_back(b.id);
            }
        }
    }
    return out;
}

void ViewportInteraction::press(Point p, PointerButton button) {
    // A second button pressed during a drag must not overwrite the start values that the drag and
    // cancel depend on.
    if (gesture_ != Gesture::Idle) return;  // one gesture at a time
    if (button == PointerButton::Secondary) pressSecondary(p);
    else pressPrimary(p);
}

void ViewportInteraction::pressSecondary(Point p) {
    const auto hit = hitBone(p);
    const auto selected = doc_.editor.state().selectedBoneId;
    if (selected && hit && hit != selected) {
        // Outside setup mode the press ends here with the message and does not begin a pan.
        if (doc_.editor.state().mode != "setup") {
            if (alert_) alert_("Parent relationships can only be changed in Setup mode.");
            return;
        }
        const Bone* bone = doc_.skeleton.state().findBone(*selected);
        // Clicking the bone that is already the parent detaches the selected bone; clicking
        // another one makes that the parent.
        const std::optional<BoneId> newParent = bone && bone->parentId == hit ? std::nullopt : hit;
        // A false result falls through to panning, as does a press that hits nothing or the
        // selected bone itself.
        if (reparentKeepingWorldPlacement(doc_.skeleton, doc_.animation, &doc_.history, *selected, newParent)) return;
    }
    gesture_ = Gesture::Panning;
    last_ = p;
}

void ViewportInteraction::pressPrimary(Point p) {
    const EditorState& ed = doc_.editor.state();
    const CameraState& cam = doc_.camera.state();
    const auto hit = hitBone(p);
    const auto selected = ed.selectedBoneId;
    const Point w = cam.screenToWorld(p.x, p.y);
    const auto& bones = doc_.skeleton.state().bones;

    // 1. IK chain of the selected bone.
    if (selected) {
        const Bone* root = chainRoot(*selected, bones);
        if (root && contains(doc_.skeleton.state().ikChainRootIds, root->id)) {
            if (const auto info = chainInfo(root->id, bones)) {
                const Point target = cam.worldToScreen(info->target.x, info->target.y);
                const BoneId end = info->end ? info->end->id : info->child->id;
                const bool onTarget = distance(p, target) <= 12;
                const bool onEnd = (ed.tool == "move" || ed.tool == "pose") && hit == end && selected == end;
                if (onTarget || onEnd) {
                    ikRoot_ = info->root->id;
                    ikChild_ = info->child->id;
                    ikRootStart_ = info->root->pose();
                    ikChildStart_ = info->child->pose();
                    beginDrag(Gesture::IkDrag);
                    return;
                }
            }
        }
    }
    // 2. The selected bone's own image, while dragging it is on: with the pose and move tools only (the
    // rotate and scale tools keep their gestures), and not when the press is on another bone.
    const bool dragsImages = ed.tool == "pose" || ed.tool == "move";
    if (ed.attachmentDragEnabled && selected && dragsImages && (!hit || hit == selected)) {
        updateWorldTransforms(bones);
        const Bone* bone = doc_.skeleton.state().findBone(*selected);
        auto [slot, attachment] = activeSlotOf(doc_.slots.state(), *selected);
        const WorldToScreen toScreen = [&cam](double x, double y) {
            const Point s = cam.worldToScreen(x, y);
            return QPointF(s.x, s.y);
        };
        if (bone && slot && attachment && hitAttachment(p.x, p.y, *attachment, *bone, toScreen, cam.zoom)) {
            slotId_ = slot->id;
            attachmentName_ = attachment->name;
            attachmentX_ = attachment->x;
            attachmentY_ = attachment->y;
            attachmentAngle_ = (bone->_wrot + attachment->rotation) * kDegToRad;
            startScreen_ = p;
            beginDrag(Gesture::AttachmentDrag);
            return;
        }
    }
    // 3. Bone tool: a press starts drawing a bone, which the release makes.
    if (ed.tool == "bone") {
        if (!boneToolRefused()) startBoneDraw(p, hit);
        return;
    }
    // 4. Transform drag of the top-level selection. A press on a bone that was not selected selects it,
    // and the same drag moves it.
    std::optional<BoneId> target = hit;
    if (!target && ed.tool != "pose") target = selected;
    if (!target) {
        if (!selected && ed.selectedBoneIds.empty()) {
            gesture_ = Gesture::Panning;
            last_ = p;
        } else {
            doc_.editor.selectBone(std::nullopt);
        }
        return;
    }
    historyBefore_ = doc_.history.shared();
    doc_.history.captureSnapshot();
    historyAfter_ = doc_.history.shared();
    if (hit && hit != selected) doc_.editor.selectBone(*hit);
    updateWorldTransforms(doc_.skeleton.state().bones);
    startWorld_ = w;
    startScreen_ = p;
    anchor_ = *target;
    starts_.clear();
    for (BoneId id : topLevelSelection()) {
        if (const Bone* b = doc_.skeleton.state().findBone(id)) starts_[id] = {b->pose(), b->_wx, b->_wy, b->parentId};
    }
    gesture_ = Gesture::BoneDrag;
}

bool ViewportInteraction::boneToolRefused() {
    // In animate mode the bones show a frame's pose, not the rig's: bones are made in setup mode only.
    if (doc_.editor.state().mode == "setup") return false;
    if (notice_) notice_("The Bone tool makes bones in Setup mode only: press W to switch to it.");
    return true;
}

std::optional<BoneId> ViewportInteraction::boneTipAt(Point p) const {
    const auto& bones = doc_.skeleton.state().bones;
    updateWorldTransforms(bones);
    const CameraState& cam = doc_.camera.state();
    std::optional<BoneId> nearest;
    double nearestDistance = kTipReach;
    for (auto it = bones.rbegin(); it != bones.rend(); ++it) {
        const Point tip = boneTip(*it);
        const double d = distance(p, cam.worldToScreen(tip.x, tip.y));
        if (d < nearestDistance) {
            nearestDistance = d;
            nearest = it->id;
        }
    }
    return nearest;
}

void ViewportInteraction::startBoneDraw(Point p, std::optional<BoneId> hit) {
    const SkeletonState& sk = doc_.skeleton.state();
    updateWorldTransforms(sk.bones);
    // Near a bone's tip: a child starting there (a tip wins over the origin of a bone that starts at
    // it, so a joint branches). Elsewhere on a bone: a child on its origin. On empty space: a child of
    // the selected bone, or a root, starting under the pointer.
    drawParent_.reset();
    if (const auto tipOwner = boneTipAt(p)) {
        drawParent_ = tipOwner;
        drawOrigin_ = boneTip(*sk.findBone(*tipOwner));
    } else if (hit) {
        const Bone* bone = sk.findBone(*hit);
        drawParent_ = hit;
        drawOrigin_ = {bone->_wx, bone->_wy};
    } else {
        const auto selected = doc_.editor.state().selectedBoneId;
        if (selected && sk.findBone(*selected)) drawParent_ = selected;
        drawOrigin_ = doc_.camera.state().screenToWorld(p.x, p.y);
    }
    startScreen_ = p;
    drawPointer_ = p;
    gesture_ = Gesture::BoneDraw;
}

std::optional<ViewportInteraction::DrawnBone> ViewportInteraction::boneBeingDrawn() const {
    if (gesture_ != Gesture::BoneDraw) return std::nullopt;
    const Point pointer = doc_.camera.state().screenToWorld(drawPointer_.x, drawPointer_.y);
    return DrawnBone{drawOrigin_, snapAngle_ ? snapDirection(drawOrigin_, pointer, kAngleStep) : pointer, drawParent_};
}

void ViewportInteraction::finishBoneDraw(Point p) {
    if (boneToolRefused()) return;  // animate mode came on during the drag (a key, an agent)
    drawPointer_ = p;
    DrawnBone drawn = *boneBeingDrawn();
    // A click makes a bone of the usual length along the world x axis.
    if (distance(p, startScreen_) < kClickSlop) drawn.tip = {drawn.origin.x + kClickedBoneLength, drawn.origin.y};
    doc_.history.captureSnapshot();
    const auto& bones = doc_.skeleton.state().bones;
    updateWorldTransforms(bones);
    // The parent's placement now (an agent may have moved it meanwhile); gone, the bone is a root.
    const Bone* parent = drawn.parent ? doc_.skeleton.state().findBone(*drawn.parent) : nullptr;
    Bone fields = drawnBone(drawn.origin, drawn.tip, parent);
    if (parent) fields.parentId = parent->id;
    fields.name = freeBoneName(bones, "bone_" + std::to_string(bones.size()));
    fields.skinId = doc_.skeleton.state().activeSkinId;
    const Bone added = addNewBone(doc_, fields);
    // Its setup pose is where it was drawn.
    doc_.skeleton.updateSetupPoseBone(added.id, SetupPosePatch{added.x, added.y, added.rotation, added.scaleX, added.scaleY});
    doc_.editor.selectBone(added.id);
}

void ViewportInteraction::move(Point p) {
    const CameraState& cam = doc_.camera.state();
    switch (gesture_) {
    case Gesture::Panning:
        doc_.camera.pan(p.x - last_.x, p.y - last_.y);
        last_ = p;
        return;
    case Gesture::AttachmentDrag: {
        const double dx = p.x - startScreen_.x;
        const double dy = p.y - startScreen_.y;
        const double c = std::cos(-attachmentAngle_);
        const double s = std::sin(-attachmentAngle_);
        AttachmentPatch patch;
        patch.x = attachmentX_ + (dx * c - dy * s) / cam.zoom;
        patch.y = attachmentY_ + (dx * s + dy * c) / cam.zoom;
        doc_.slots.updateAttachment(slotId_, attachmentName_, patch);
        return;
    }
    case Gesture::IkDrag: {
        const Point w = cam.screenToWorld(p.x, p.y);
        const auto solution = solveTwoBoneIk(ikRoot_, w, doc_.skeleton.state().bones);
        if (!solution) return;
        doc_.skeleton.updateBone(ikRoot_, BonePatch{.rotation = solution->rootRotation});
        BonePatch child;
        child.rotation = solution->childRotation;
        child.x = solution->childX;
        child.y = solution->childY;
        doc_.skeleton.updateBone(ikChild_, child);
        return;
    }
    case Gesture::BoneDrag: moveBoneDrag(p); return;
    case Gesture::BoneDraw: drawPointer_ = p; return;
    case Gesture::Idle: hovered_ = hitBone(p); return;
    }
}

void ViewportInteraction::moveBoneDrag(Point p) {
    const CameraState& cam = doc_.camera.state();
    const Point w = cam.screenToWorld(p.x, p.y);
    const std::vector<BoneId> top = topLevelSelection();
    // The anchor or the selection may have vanished since the press; the move is then ignored.
    if (!doc_.skeleton.state().findBone(anchor_) || top.empty()) return;
    const std::string tool = doc_.editor.state().tool;
    updateWorldTransforms(doc_.skeleton.state().bones);
    const Bone* anchor = doc_.skeleton.state().findBone(anchor_);
    // The anchor's origin on screen is the centre from which angles and distances are measured for
    // the whole selection. Each bone still turns and scales about its own origin, because its own
    // rotation or scale is all that is written.
    const Point a = cam.worldToScreen(anchor->_wx, anchor->_wy);
    for (BoneId id : top) {
        auto start = starts_.find(id);
        if (start == starts_.end()) continue;
        const StartEntry& s = start->second;
        if (tool == "move" || tool == "pose") {
            // Repeated for each bone, because the update just made to another one may have moved
            // this bone's parent.
            updateWorldTransforms(doc_.skeleton.state().bones);
            // The new world origin, put into the parent's frame by the same rule reparenting uses
            // (a zero parent scale keeps the start value on that axis).
            Bone moved;
            // Start position plus the pointer's travel in world units, so the bone keeps its
            // offset from the pointer and does not jump to it.
            moved._wx = s.worldX + (w.x - startWorld_.x);
            moved._wy = s.worldY + (w.y - startWorld_.y);
            const Bone* parent = s.parentId ? doc_.skeleton.state().findBone(*s.parentId) : nullptr;
            const LocalPlacement local = localPlacement(moved, parent, s.pose.x, s.pose.y);
            const double x = local.x;
            const double y = local.y;
            doc_.skeleton.updateBone(id, BonePatch{.x = x, .y = y});
        } else if (tool == "rotate") {
            // With the anchor at (100,100), a press at (150,100) and the pointer now at (100,150),
            // the angles are 90 and 0, so 90 degrees are added to the starting rotation.
            const double angle = (std::atan2(p.y - a.y, p.x - a.x) - std::atan2(startScreen_.y - a.y, startScreen_.x - a.x)) *
                                 kRadToDeg;
            doc_.skeleton.updateBone(id, BonePatch{.rotation = s.pose.rotation + angle});
        } else if (tool == "scale") {
            const double d0 = distance(startScreen_, a);
            // A press exactly on the anchor gives no distance to compare with, and dividing by it
            // would spoil the scale.
            if (d0 <= 0) continue;
            // Pressed 50 px away and now 75 px away gives 1.5, so a starting scale of 2 becomes 3.
            const double f = distance(p, a) / d0;
            doc_.skeleton.updateBone(id, BonePatch{.scaleX = s.pose.scaleX * f, .scaleY = s.pose.scaleY * f});
        }
    }
}

void ViewportInteraction::keyBones(const std::vector<BoneId>& ids) {
    for (BoneId id : ids) {
        if (const Bone* b = doc_.skeleton.state().findBone(id)) {
            LocalPose pose;
            // Copies just the PoseFields part; the other members of LocalPose keep their defaults.
            static_cast<PoseFields&>(pose) = b->pose();
            doc_.animation.insertKeyframe(id, pose);
        }
    }
}

bool ViewportInteraction::dragChangedSomething() const {
    const auto changed = [this](BoneId id, const PoseFields& start) {
        const Bone* bone = doc_.skeleton.state().findBone(id);
        return bone && bone->pose() != start;
    };
    switch (gesture_) {
    case Gesture::BoneDrag:
        return std::any_of(starts_.begin(), starts_.end(),
                           [&](const auto& entry) { return changed(entry.first, entry.second.pose); });
    case Gesture::IkDrag: return changed(ikRoot_, ikRootStart_) || changed(ikChild_, ikChildStart_);
    case Gesture::AttachmentDrag: {
        const SlotState& slots = doc_.slots.state();
        const Slot* slot = slots.findSlot(slotId_);
        const Attachment* a = slot ? slots.activeAttachment(*slot) : nullptr;
        return a && a->name == attachmentName_ && (a->x != attachmentX_ || a->y != attachmentY_);
    }
    case Gesture::Idle:
    case Gesture::Panning:
    case Gesture::BoneDraw: break;
    }
    return false;
}

void ViewportInteraction::release(Point p) {
    if (gesture_ == Gesture::BoneDraw) {
        finishBoneDraw(p);
        endGesture();
        return;
    }
    const bool animate = doc_.editor.state().mode == "animate";
    const bool changed = dragChangedSomething();
    // A gesture that changed nothing (a click, or a drag back to where it began) writes no key and
    // leaves no undo step.
    if (changed && gesture_ == Gesture::IkDrag && animate) keyBones({ikRoot_, ikChild_});
    if (changed && gesture_ == Gesture::BoneDrag && animate) keyBones(selectionWithDescendants());
    if (!changed) dropDragStep();
    endGesture();
}

void ViewportInteraction::dropDragStep() {
    // Only while nothing else (an agent, say) has changed the history since the press; the redo steps
    // the capture dropped come back with it.
    if (historyBefore_ && doc_.history.shared() == historyAfter_) doc_.history.replace(*historyBefore_);
}

void ViewportInteraction::endGesture() {
    gesture_ = Gesture::Idle;
    starts_.clear();
    historyBefore_.reset();
    historyAfter_.reset();
}

void ViewportInteraction::beginDrag(Gesture gesture) {
    // The order matters: the history is noted, the snapshot taken, the history noted again. The
    // caller must have stored its start values and not yet edited anything.
    historyBefore_ = doc_.history.shared();
    doc_.history.captureSnapshot();
    historyAfter_ = doc_.history.shared();
    gesture_ = gesture;
}

bool ViewportInteraction::cancel() {
    switch (gesture_) {
    case Gesture::BoneDrag:
        for (const auto& [id, start] : starts_) doc_.skeleton.updateBone(id, BonePatch::fromPose(start.pose));
        break;
    case Gesture::IkDrag:
        doc_.skeleton.updateBone(ikRoot_, BonePatch::fromPose(ikRootStart_));
        doc_.skeleton.updateBone(ikChild_, BonePatch::fromPose(ikChildStart_));
        break;
    case Gesture::AttachmentDrag: {
        AttachmentPatch patch;
        patch.x = attachmentX_;
        patch.y = attachmentY_;
        doc_.slots.updateAttachment(slotId_, attachmentName_, patch);
        break;
    }
    case Gesture::BoneDraw: break;  // nothing was made yet, and no undo step taken
    case Gesture::Idle:
    case Gesture::Panning: return false;
    }
    // The drag made no edit after all: its undo step goes.
    dropDragStep();
    endGesture();
    return true;
}

// The sign of the delta alone decides: 120 and 15 both pass the factor 0.9.
void ViewportInteraction::wheel(double verticalDelta) { doc_.camera.zoomBy(verticalDelta > 0 ? 0.9 : 1.1); }

}  // namespace quorvant
