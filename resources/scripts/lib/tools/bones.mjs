// Tools for bones: adding, naming, ordering, posing, mirroring, parenting and the setup pose.

import { z } from 'zod';

import {
  MAX_NUMBER, POSE_FIELDS, boneEntry, boneFields, boneRef, clipField, clipRef, extendField, extendRef, frameNumber, length, needs,
  pick, poseShape, withBone,
} from '../schemas.mjs';
import { commandTool } from './common.mjs';

export function boneTools(add) {
  // ---- bones ----
  add(commandTool('quorvant_add_bone',
    'Adds a bone (and selects it). Position, rotation and scale are local to the parent. Its setup pose is set to these values. Answers the new bone with its id.',
    z.strictObject({
      name: z.string().optional().describe('Name of the new bone (default "bone_N", made unique). Bone names are unique: a name another bone has is refused, with a free one suggested. At most 200 characters.'),
      parentBoneId: z.number().int().optional().describe('Id of the parent bone; none makes a root bone.'),
      parentBoneName: z.string().min(1).optional().describe('Name of the parent bone, used when parentBoneId is not given.'),
      ...poseShape,
      length: length('Length of the bone in world units (default 50): it runs from the bone\'s origin along its rotation, is drawn, and is used by IK. Never keyed.').optional(),
    }),
    (a) => {
      const p = { commandType: 'add_bone', ...pick(a, ['name', 'parentBoneId', 'parentBoneName', 'x', 'y', 'rotation']) };
      if (a.length !== undefined) p.length = a.length;
      const scale = pick(a, ['scaleX', 'scaleY', 'rotation']);
      if (a.scaleX !== undefined || a.scaleY !== undefined) p.transform = scale;
      return p;
    }));

  add(commandTool('quorvant_rename_bone', 'Renames a bone (the new name is trimmed). Bone names are unique: a name another bone has is refused, and the answer suggests the nearest free one (arm → arm_2). At most 200 characters.',
    withBone({ name: z.string().trim().min(1).describe('The new name.') }),
    (a) => ({ commandType: 'rename_bone', ...boneFields(a), name: a.name })));

  add(commandTool('quorvant_delete_bone', 'Deletes a bone with every bone below it, their slots and images, their keys in every clip and their group and IK memberships (one undo step). With keepChildren, only the bone goes: its children move to its parent (or become roots) and keep their world placement in the setup pose and at their keys. Answers deletedBoneIds (and reparentedBoneIds).',
    withBone({ keepChildren: z.boolean().optional().describe('Keep the child bones: they move to the deleted bone\'s parent where they stand.') }),
    (a) => ({ commandType: 'delete_bone', ...boneFields(a), ...pick(a, ['keepChildren']) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_reorder_bone', 'Moves a bone to another position in the bone list (index 0 is the first; the index is limited to the list).',
    withBone({ index: z.number().int().min(0).max(MAX_NUMBER).describe('The new 0-based index in the bone list.') }),
    (a) => ({ commandType: 'reorder_bone', ...boneFields(a), value: a.index })));

  add(commandTool('quorvant_set_bone_transform',
    'Sets a bone\'s local transform (values left out stay as they are) and/or its length, and selects it. In setup mode this also changes the setup pose. In animate mode the frame\'s keys (or, for a bone without keys, its setup pose) pose the bones again at once: a transform that would not stay is refused with an error saying why (use quorvant_set_keyframe to key the pose). The length belongs to the bone in every mode (it is never keyed).',
    withBone({ ...poseShape, length: length('The bone\'s length in world units.').optional() }),
    (a) => ({ commandType: 'set_bone_transform', ...boneFields(a), transform: pick(a, [...POSE_FIELDS, 'length']) })));

  add(commandTool('quorvant_set_multiple_bone_transforms',
    'Sets the local transforms of several bones in one step (same rules as quorvant_set_bone_transform). Entries are applied in order; if one names no bone, or (animate mode) a pose would not stay, the call fails and changes nothing.',
    z.strictObject({ transforms: z.array(boneEntry({ ...poseShape })).min(1).describe('One entry per bone.') }),
    (a) => ({ commandType: 'set_multiple_bone_transforms', transforms: a.transforms })));

  add(commandTool('quorvant_mirror_bones',
    'Mirrors bones by negating scaleX (horizontal) or scaleY (vertical). In setup mode this changes the setup pose; in animate mode it writes a key at the current frame.',
    z.strictObject({
      axis: z.enum(['horizontal', 'vertical']).describe('horizontal negates scaleX, vertical negates scaleY.'),
      boneIds: z.array(z.number().int()).optional().describe('The bones to mirror; or give one bone with boneId / boneName.'),
      ...boneRef,
    }).refine(needs(['boneIds', 'boneId', 'boneName']), { message: 'Give boneIds, boneId or boneName', path: ['boneIds'] }),
    (a) => ({ commandType: a.axis === 'vertical' ? 'mirror_vertical' : 'mirror_horizontal', ...pick(a, ['boneIds', 'boneId', 'boneName']) })));

  add(commandTool('quorvant_set_bone_parent',
    'Changes a bone\'s parent, keeping its place in the world (setup mode only). Give the parent with parentBoneId or parentBoneName; give neither to make the bone a root bone.',
    withBone({
      parentBoneId: z.number().int().optional().describe('Id of the new parent.'),
      parentBoneName: z.string().min(1).optional().describe('Name of the new parent, used when parentBoneId is not given.'),
    }),
    (a) => a.parentBoneId === undefined && a.parentBoneName === undefined
      ? { commandType: 'clear_bone_parent', ...boneFields(a) }
      : { commandType: 'set_bone_parent', ...boneFields(a), ...pick(a, ['parentBoneId', 'parentBoneName']) }));

  // ---- poses ----
  const poseBones = {
    boneIds: z.array(z.number().int()).min(1).optional().describe('The bones; or one with boneId / boneName. Without any: the selected bones, or every bone when none is selected.'),
    ...boneRef,
  };
  add(commandTool('quorvant_copy_pose',
    'Copies the bones\' transforms (x, y, rotation, scale) as they stand: in animate mode at the current frame, or at frame (of clip) read from the keys; in setup mode the setup pose. The copy is shared with the editor\'s Ctrl+C / Ctrl+V. Changes nothing.',
    z.strictObject({ ...poseBones, frame: frameNumber('The frame to copy from (animate mode).').optional(), ...clipRef }),
    (a) => ({ commandType: 'copy_pose', ...clipField(a), ...pick(a, ['boneIds', 'boneId', 'boneName', 'frame']) })));

  add(commandTool('quorvant_paste_pose',
    'Pastes the copied pose (quorvant_copy_pose, or Ctrl+C in the editor). In animate mode it keys each copied bone at frame (default the current one; the current frame moves there) of clip (default the one shown), keeping the easing of keys already there; in setup mode it sets the setup pose (frame and clip are refused). Bones are found by id in the project copied in, by name in another; bones deleted since the copy are skipped and listed in skippedBones. One undo step.',
    z.strictObject({ frame: frameNumber('The frame to key (animate mode).').optional(), ...clipRef, ...extendRef }),
    (a) => ({ commandType: 'paste_pose', ...clipField(a), ...extendField(a), ...pick(a, ['frame']) })));

  add(commandTool('quorvant_mirror_pose',
    'Mirrors the pose: bones paired by name (arm_l/arm_r, arm_L/arm_R, LeftLeg/RightLeg, left_x/right_x, …) swap their transforms, mirrored, and the others are mirrored themselves, so the figure becomes its mirror image about its first root bone. horizontal (default) swaps left and right; vertical flips up and down and swaps no pairs. Images turn with their bones (they are not flipped; quorvant_mirror_bones flips them). In animate mode it keys the current frame, in setup mode it sets the setup pose. Answers the bones changed and the pairs found.',
    z.strictObject({ axis: z.enum(['horizontal', 'vertical']).optional().describe('horizontal (default) or vertical.'), ...poseBones }),
    (a) => ({ commandType: 'mirror_pose', ...pick(a, ['axis', 'boneIds', 'boneId', 'boneName']) })));

  add(commandTool('quorvant_save_setup_pose', 'Saves the bones\' current transforms as the setup pose (the rest pose that unkeyed bones return to).',
    z.strictObject({}),
    () => ({ commandType: 'save_setup_pose' })));
}
