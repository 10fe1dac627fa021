// Editor actions shared by the toolbar, the keyboard and the menu: mode switches, mirroring, keying
// the selection, copying first keys, poses, toggling an IK chain, deleting the selection, frame steps.
#pragma once

#include "core/Document.h"
#include "core/MirrorPose.h"
#include "core/ModeSwitch.h"
#include "core/PoseClipboard.h"

namespace quorvant {

// Negates the selected bones' own scale on the axis (keys them at the current frame in animate mode).
void mirrorSelection(Document& doc, MirrorAxis axis);
// Poses (Edit menu). Each answers what it did, for the status line. The pose is the selected bones'
// (every bone's with nothing selected).
// Ctrl+A: selects every bone.
std::string selectAllBonesAction(Document& doc);
// Ctrl+C: copies the pose shown (the current frame's in animate mode, the setup pose in setup mode).
std::string copyPoseAction(Document& doc, PoseClipboard& clipboard, int documentGeneration);
// Ctrl+V: pastes it as keys at the current frame of the clip shown (animate mode) or into the bones'
// setup pose, in one undo step; bones gone since the copy are skipped and named.
std::string pastePoseAction(Document& doc, const PoseClipboard& clipboard, int documentGeneration);
// Swaps left/right pairs, mirrored, and mirrors the other bones (see mirroredPoses), in one undo step.
std::string mirrorPoseAction(Document& doc, MirrorAxis axis);
// A and View > Frame All: fits the selected bones (every bone with nothing selected), origins and
// tips, into the view with a margin; the answer is for the status line.
std::string frameAllAction(Document& doc);
// K and the timeline's Key button: keys every selected bone at the current frame.
void keySelection(Document& doc);
// F: copies the first key of the primary bone (or of every bone) to the current frame.
void copyFirstKeys(Document& doc);
// C: toggles the IK chain found from the primary bone; false when there is none.
bool toggleIkOfSelection(Document& doc);
// Whether the primary bone shows an image, which the viewport can then drag.
bool selectionShowsImage(const Document& doc);
// D, the toolbar's Canvas Drag and the properties' toggle: turns dragging the primary bone's image on
// (only when it shows one) or off.
void toggleAttachmentDrag(Document& doc);
// Delete/Backspace: deletes the selected bones with their branches (one undo step) and clears the
// selection.
void deleteSelection(Document& doc);
// Space and the play button: starts or stops playback.
void togglePlayback(Document& doc);
// Arrow keys: one frame forward or back within 0..duration; applies the keys in animate mode.
void stepFrame(Document& doc, int delta);

// Clips. Each change of the clips is one undo step; showing another is not (it keeps the redo steps).
// In animate mode the shown clip's keys are applied at once.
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
