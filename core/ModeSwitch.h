// Switching between setup and animate mode, the same for the window and for agents: the setup pose
// comes back into the bones on entering setup mode, and setup edits carry into the keys on leaving it.
#pragma once

#include <map>

#include "core/Document.h"

namespace quorvant {

// Restores the stored setup pose into the bones, then enters setup mode. No undo step. Does nothing
// in setup mode.
void switchToSetupMode(Document& doc);
// Shifts every key of each bone by its change from the stored setup pose, stores the current pose as
// the setup pose, then enters animate mode. No undo step; the current frame's keys are not applied.
// Does nothing in animate mode.
void switchToAnimateMode(Document& doc);

// In setup mode, each bone's change from its stored setup-pose entry: what entering animate mode
// will add to every key of that bone (see shiftKeyframeMap). Bones unchanged, or without an entry, have none.
std::map<BoneId, KeyDelta> pendingSetupEdits(const SkeletonState& skeleton);

}  // namespace quorvant
