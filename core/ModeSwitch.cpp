#include "core/ModeSwitch.h"

#include <map>

namespace quorvant {

// Pressed in the mode already active, a switch does nothing: running its steps again would rewrite
// the setup pose (or drop setup edits) with no undo step.
void switchToSetupMode(Document& doc) {
    if (doc.editor.state().mode == "setup") return;
    doc.skeleton.restoreSetupPose();
    doc.editor.setMode("setup");
}

void poseBonesFromKeys(Document& doc) {
    if (doc.editor.state().mode == "animate") doc.animation.applyKeyframes();
}

std::map<BoneId, KeyDelta> pendingSetupEdits(const SkeletonState& sk) {
    std::map<BoneId, KeyDelta> deltas;
    for (const Bone& b : sk.bones) {
        auto entry = sk.setupPose.find(b.id);
        if (entry == sk.setupPose.end()) continue;
        const SetupPoseEntry& e = entry->second;
        const KeyDelta d{b.x - e.x, b.y - e.y, b.rotation - e.rotation, b.scaleX - e.scaleX, b.scaleY - e.scaleY};
        if (d.dx != 0 || d.dy != 0 || d.dRot != 0 || d.dScaleX != 0 || d.dScaleY != 0) deltas[b.id] = d;
    }
    return deltas;
}

void switchToAnimateMode(Document& doc) {
    if (doc.editor.state().mode == "animate") return;
    if (const auto deltas = pendingSetupEdits(doc.skeleton.state()); !deltas.empty()) doc.animation.shiftKeyframes(deltas);
    doc.skeleton.saveSetupPose();
    doc.editor.setMode("animate");
    // The bones show the frame's pose at once, so that the next key records what is shown.
    poseBonesFromKeys(doc);
}

}  // namespace quorvant
