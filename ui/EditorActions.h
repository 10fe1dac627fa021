// Editor actions shared by the toolbar, the keyboard and the menu: mode switches, mirroring, keying
// the selection, copying first keys, toggling an IK chain, deleting the selection, frame steps.
#pragma once

#include "core/Document.h"

namespace quorvant {

// Restores the stored setup pose into the bones, then enters setup mode. No undo step. Does nothing
// in setup mode.
void switchToSetupMode(Document& doc);
// Shifts every key of each bone by its change from the stored setup pose, stores the current pose as
// the setup pose, then enters animate mode. No undo step; the current frame's keys are not applied.
// Does nothing in animate mode.
void switchToAnimateMode(Document& doc);

enum class MirrorAxis { Horizontal, Vertical };
// Negates the selected bones' own scale on the axis (keys them at the current frame in animate mode).
void mirrorSelection(Document& doc, MirrorAxis axis);
// K and the timeline's Key button: keys every selected bone at the current frame.
void keySelection(Document& doc);
// F: copies the first key of the primary bone (or of every bone) to the current frame.
void copyFirstKeys(Document& doc);
// C: toggles the IK chain found from the primary bone; false when there is none.
bool toggleIkOfSelection(Document& doc);
// Delete/Backspace: deletes the selected bones with their branches (one undo step) and clears the
// selection.
void deleteSelection(Document& doc);
// Space and the play button: starts or stops playback.
void togglePlayback(Document& doc);
// Arrow keys: one frame forward or back within 0..duration; applies the keys in animate mode.
void stepFrame(Document& doc, int delta);

// Clips. Each change is one undo step; in animate mode the shown clip's keys are applied at once.
// Shows clip `index` (nothing when it already shows).
void showClip(Document& doc, int index);
// Page Down / Page Up: the next or previous clip, going round.
void stepClip(Document& doc, int delta);
// A new clip after the others, shown at once: empty, or a copy of the shown clip. Named "clip N" or
// "NAME copy" (the first free one); the name is returned.
std::string addClip(Document& doc, bool duplicate);
// Renames clip `index`; the reason when the name cannot be taken (nothing changes then).
std::optional<std::string> renameClipTo(Document& doc, int index, const std::string& name);
// Deletes clip `index`; the reason when it cannot go (the last clip).
std::optional<std::string> removeClip(Document& doc, int index);

}  // namespace quorvant
