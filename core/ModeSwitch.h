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
// the setup pose, enters animate mode and poses the bones from the keys at the current frame. No undo
// step. Does nothing in animate mode.
void switchToAnimateMode(Document& doc);

// After the keys or the current frame change: in animate mode the bones take the shown clip's pose at
// the current frame; in setup mode they keep the setup pose, which keys never overwrite. Every edit of
// keys, in the window and by agents, ends with it, so that the bones never show a stale pose (which
// the next key would then record).
void poseBonesFromKeys(Document& doc);

// In setup mode, each bone's change from its stored setup-pose entry: what entering animate mode
// will add to every key of that bone (see shiftKeyframeMap). Bones unchanged, or without an entry, have none.
std::map<BoneId, KeyDelta> pendingSetupEdits(const SkeletonState& skeleton);

}  // namespace quorvant
