// Tools for keys: writing, removing, moving, copying and easing them, and whole-animation edits.

import { z } from 'zod';

import {
  POSE_FIELDS, boneEntry, boneFields, clipField, clipRef, curve, easing, extendField, extendRef, frameNumber, pick, poseShape, withBone,
} from '../schemas.mjs';
import { commandTool } from './common.mjs';

export function keyTools(add) {
  // ---- keys ----
  add(commandTool('quorvant_set_keyframe',
    'Writes a key for a bone at a frame (the current frame when omitted) with the given transform values; values left out take the bone\'s present values. The current frame moves to that frame. A frame outside the clip (0 to its duration) is refused with the clip\'s range, unless extendDuration is true: the clip is then lengthened to that frame (the answer\'s extendedDuration says from and to what).',
    withBone({ ...clipRef, frame: frameNumber('The frame of the key.').optional(), ...poseShape, easing: easing.optional(), curve: curve.optional(), ...extendRef }),
    (a) => {
      const p = { commandType: 'set_keyframe', ...clipField(a), ...boneFields(a), ...extendField(a), transform: pick(a, [...POSE_FIELDS, 'easing', 'curve']) };
      if (a.frame !== undefined) p.frame = a.frame;
      return p;
    }));

  add(commandTool('quorvant_set_multiple_keyframes',
    'Writes several keys in one step (same rules as quorvant_set_keyframe; an entry without a frame uses the current frame). The current frame stays where it was. If an entry names no bone or a frame outside the clip (without extendDuration), the call fails and writes nothing.',
    z.strictObject({
      ...clipRef,
      ...extendRef,
      keyframes: z.array(boneEntry({ frame: frameNumber('The frame of the key.').optional(), ...poseShape, easing: easing.optional(), curve: curve.optional() })).min(1).describe('One entry per key.'),
    }),
    (a) => ({ commandType: 'set_multiple_keyframes', ...clipField(a), ...extendField(a), keyframes: a.keyframes })));

  add(commandTool('quorvant_remove_keyframe', 'Removes a bone\'s key at a frame (the current frame when omitted). Fails, naming the frames the bone has keys at, when there is no key there.',
    withBone({ ...clipRef, frame: frameNumber('The frame of the key.').optional() }),
    (a) => ({ commandType: 'remove_keyframe', ...clipField(a), ...boneFields(a), ...pick(a, ['frame']) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_move_keyframe', 'Moves a bone\'s key from one frame to another (replacing a key there). A target outside the clip (0 to its duration) is refused, unless extendDuration is true.',
    withBone({
      ...clipRef,
      fromFrame: frameNumber('The frame the key is at (the current frame when omitted).').optional(),
      toFrame: frameNumber('The frame to move it to.'),
      ...extendRef,
    }),
    (a) => ({ commandType: 'move_keyframe', ...clipField(a), ...boneFields(a), ...extendField(a), ...(a.fromFrame !== undefined ? { frame: a.fromFrame } : {}), keyframeFrame: a.toFrame })));

  add(commandTool('quorvant_duplicate_keyframe', 'Copies a bone\'s key from one frame to another. Fails when there is no key at the source frame, or when the target lies outside the clip (0 to its duration) and extendDuration is not true.',
    withBone({
      ...clipRef,
      fromFrame: frameNumber('The frame of the key to copy (the current frame when omitted).').optional(),
      toFrame: frameNumber('The frame to copy it to.'),
      ...extendRef,
    }),
    (a) => ({ commandType: 'duplicate_keyframe', ...clipField(a), ...boneFields(a), ...extendField(a), ...(a.fromFrame !== undefined ? { frame: a.fromFrame } : {}), keyframeFrame: a.toFrame })));

  add(commandTool('quorvant_set_keyframe_easing', 'Sets the easing of a bone\'s key at a frame (the current frame when omitted): how the motion from this key to the next is interpolated. Nothing changes when there is no key there.',
    withBone({ ...clipRef, frame: frameNumber('The frame of the key.').optional(), easing: easing.optional(), curve: curve.optional() })
      .refine((v) => v.easing !== undefined || v.curve !== undefined, { message: 'Give easing or curve', path: ['easing'] }),
    (a) => ({ commandType: 'update_keyframe_easing', ...clipField(a), ...boneFields(a), ...pick(a, ['frame', 'easing', 'curve']) })));

  add(commandTool('quorvant_clear_bone_keyframes', 'Removes all keys of one bone.',
    withBone({ ...clipRef }),
    (a) => ({ commandType: 'clear_bone_keyframes', ...clipField(a), ...boneFields(a) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_copy_first_keyframe', 'Copies a bone\'s first key (lowest frame) to a frame (the current frame when omitted), e.g. to make a cycle end where it starts. The current frame moves there. A frame outside the clip is refused, unless extendDuration is true.',
    withBone({ ...clipRef, frame: frameNumber('The target frame.').optional(), ...extendRef }),
    (a) => ({ commandType: 'copy_first_keyframe', ...clipField(a), ...boneFields(a), ...extendField(a), ...pick(a, ['frame']) })));

  add(commandTool('quorvant_clear_animation_range', 'Removes every key of every bone in a frame range (inclusive).',
    z.strictObject({
      ...clipRef,
      startFrame: frameNumber('First frame of the range (default 0).').optional(),
      endFrame: frameNumber('Last frame of the range (default: the duration).').optional(),
    }),
    (a) => ({ commandType: 'clear_animation_range', ...clipField(a), ...pick(a, ['startFrame', 'endFrame']) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_loop_keyframes', 'Makes the animation loop: after the last key of the whole animation, each bone with two or more keys plays its motion backwards to its first pose (keys are added). The current frame goes to 0.',
    z.strictObject({ ...clipRef }),
    (a) => ({ commandType: 'loop_keyframes', ...clipField(a) })));

  add(commandTool('quorvant_step_keyframe', 'Timeline key navigation for the selected bone: previous / next move the current frame to its nearest key before / after it; select_frame selects the keys at the current frame in the timeline.',
    z.strictObject({ action: z.enum(['previous', 'next', 'select_frame']).describe('What to do.') }),
    (a) => ({ commandType: { previous: 'prev_keyframe', next: 'next_keyframe', select_frame: 'select_frame_keyframes' }[a.action] })));
}
