// Input schemas: the building blocks of the tools' arguments, and the check of a raw editor command
// (quorvant_send_command, quorvant_batch) with the same types and ranges as the dedicated tools.

import { readFileSync } from 'node:fs';

import { z } from 'zod';

// The editor refuses numbers larger than this in size (coordinates, angles, scales, …).
export const MAX_NUMBER = 1e9;

export const EASINGS = ['linear', 'easeIn', 'easeOut', 'easeInOut', 'stepped', 'bezier'];
export const TOOLS = ['pose', 'bone', 'move', 'rotate', 'scale'];
export const MODES = ['setup', 'animate'];
export const POSE_FIELDS = ['x', 'y', 'rotation', 'scaleX', 'scaleY'];

// The editor's command table as `quorvant --list-commands` prints it: each command type with its
// console label and how the editor runs it (takesNoStep, outsideBatches, runsUnheld, inClip, async).
// The copy kept here lets the script run on its own; a test checks it against the program.
export const EDITOR_COMMANDS = JSON.parse(readFileSync(new URL('./editor-commands.json', import.meta.url), 'utf8')).commands;

// Every command type the editor runs (a batch is sent by quorvant_batch alone); quorvant_send_command
// and quorvant_batch accept these.
export const COMMAND_TYPES = Object.keys(EDITOR_COMMANDS).filter((type) => type !== 'batch');

// The commands a batch cannot hold (the editor refuses them there too).
export const OUTSIDE_BATCHES = new Set(COMMAND_TYPES.filter((type) => EDITOR_COMMANDS[type].outsideBatches));

export const num = (description) => z.number().min(-MAX_NUMBER).max(MAX_NUMBER).describe(description);
export const frameNumber = (description) => z.number().int().min(0).max(MAX_NUMBER).describe(description);
export const easing = z.enum(EASINGS).describe('Interpolation from this key to the next: linear (default), easeIn, easeOut, easeInOut, stepped (hold this pose until the next key, then jump) or bezier (a custom curve: give its handles in curve).');
export const curve = z.array(z.number().min(-MAX_NUMBER).max(MAX_NUMBER)).length(4)
  .refine((c) => c[0] >= 0 && c[0] <= 1 && c[2] >= 0 && c[2] <= 1, { message: 'x1 and x2 must lie within 0..1' })
  .describe('The handles of a custom bezier easing, [x1, y1, x2, y2] as in CSS cubic-bezier(): the curve runs from (0, 0) to (1, 1); x1, x2 within 0..1, y free (beyond 0..1 overshoots). Given alone it means easing bezier.');
export const filePath = (description) => z.string().min(1).describe(description);
export const length = (description) => z.number().gt(0).max(MAX_NUMBER).describe(description);
export const mediaData = (what) =>
  z.string().min(1).describe(`The ${what}'s bytes: base64, or a data URL ("data:TYPE;base64,…"). Use instead of a path, e.g. for a file the editor's machine does not have.`);

export const boneRef = {
  boneId: z.number().int().optional().describe('The bone\'s id (from quorvant_list_bones). Takes precedence over boneName.'),
  boneName: z.string().min(1).optional().describe('The bone\'s name (matched ignoring case and surrounding blanks); used when boneId is not given.'),
};
export const slotRef = {
  slotId: z.number().int().optional().describe('The slot\'s id (from quorvant_list_slots). Takes precedence over slotName.'),
  slotName: z.string().min(1).optional().describe('The slot\'s name (matched ignoring case and surrounding blanks); used when slotId is not given.'),
};
export const poseShape = {
  x: num('Local x: from the parent bone\'s origin along its rotated x axis (world x for a root bone). y grows downwards.').optional(),
  y: num('Local y: from the parent bone\'s origin along its rotated y axis, which points down at rotation 0.').optional(),
  rotation: num('Local rotation in degrees, added to the parent\'s; positive turns clockwise on screen (90 points down).').optional(),
  scaleX: num('Horizontal scale (1 = unscaled; negative mirrors).').optional(),
  scaleY: num('Vertical scale (1 = unscaled; negative mirrors).').optional(),
};

export const needs = (fields) => (value) => fields.some((f) => value[f] !== undefined);
export const withBone = (shape) =>
  z.strictObject({ ...boneRef, ...shape }).refine(needs(['boneId', 'boneName']), { message: 'Give boneId or boneName', path: ['boneId'] });
export const withSlot = (shape) =>
  z.strictObject({ ...slotRef, ...shape }).refine(needs(['slotId', 'slotName']), { message: 'Give slotId or slotName', path: ['slotId'] });
export const boneEntry = (shape) =>
  z.strictObject({ ...boneRef, ...shape }).refine(needs(['boneId', 'boneName']), { message: 'Each entry needs boneId or boneName', path: ['boneId'] });

// The clip a key or timing tool edits: another than the one shown, without showing it.
export const clipRef = {
  clip: z.string().min(1).optional().describe('The clip (animation) to edit, by its exact name (quorvant_list_clips); the active clip when omitted. Editing another clip does not show it.'),
};
export const clipField = (args) => pick(args, ['clip']);

// Key tools: a frame outside the clip is refused, unless the call lets the clip grow to reach it.
export const extendRef = {
  extendDuration: z.boolean().optional().describe('When the frame lies past the clip\'s end, lengthen the clip to reach it instead of refusing the call.'),
};
export const extendField = (args) => pick(args, ['extendDuration']);

export const pick = (args, names) => {
  const out = {};
  for (const n of names) if (args[n] !== undefined) out[n] = args[n];
  return out;
};
export const boneFields = (args) => pick(args, ['boneId', 'boneName']);
export const slotFields = (args) => pick(args, ['slotId', 'slotName']);

// ---- raw editor commands ----

const id = z.number().int();
const text = z.string();
const rawTransform = z.strictObject({
  x: num('x').optional(),
  y: num('y').optional(),
  rotation: num('rotation').optional(),
  scaleX: num('scaleX').optional(),
  scaleY: num('scaleY').optional(),
  easing: easing.optional(),
  curve: curve.optional(),
  length: length('length').optional(),
});
const rawEntry = z.strictObject({ ...boneRef, ...poseShape, frame: frameNumber('frame').optional(), easing: easing.optional(), curve: curve.optional() });

// The editor's command fields, each with the type and range the dedicated tools give it.
const RAW_FIELDS = {
  boneId: id, boneName: text.min(1), boneIds: z.array(id).min(1), parentBoneId: id, parentBoneName: text.min(1),
  slotId: id, slotName: text.min(1), attachmentName: text, attachmentPath: text.min(1), path: text.min(1),
  outputPath: text.min(1), name: text, x: num('x'), y: num('y'), rotation: num('rotation'), transform: rawTransform,
  frame: frameNumber('frame'), keyframeFrame: frameNumber('keyframeFrame'), startFrame: frameNumber('startFrame'),
  endFrame: frameNumber('endFrame'), value: z.union([num('value'), z.boolean()]), groupId: id, groupName: text.min(1),
  skinId: id, skinName: text.min(1),
  color: text.regex(/^(#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|#[0-9a-fA-F]{8}|[a-zA-Z]+)$/, 'a colour such as "#7c3aed" or "teal"'),
  drawOrder: z.number().int().min(-MAX_NUMBER).max(MAX_NUMBER), duration: z.number().int().min(1).max(100000),
  fps: z.number().int().min(1).max(120), volume: z.number().min(0).max(1), offsetFrames: num('offsetFrames'),
  factor: z.number().positive().max(MAX_NUMBER), zoom: z.number().min(0.1).max(10), forceDialog: z.boolean(),
  mode: z.enum(MODES), tool: z.enum(TOOLS), easing, curve, length: length('length'), data: text.min(1), fileName: text.min(1),
  keyframes: z.array(rawEntry).min(1), transforms: z.array(rawEntry.omit({ frame: true, easing: true, curve: true })).min(1),
  frames: z.array(frameNumber('frame')).min(1).max(16), size: z.number().int().min(64).max(4096),
  showBones: z.boolean(), includeBackground: z.boolean(), clip: text.min(1), duplicate: z.boolean(), extendDuration: z.boolean(),
  fit: z.boolean(), transparent: z.boolean(), audio: z.boolean(), overwrite: z.boolean(), createFolders: z.boolean(),
  part: z.number().int().min(1).max(10000),
  parts: z.number().int().min(1).max(10000), keepChildren: z.boolean(), axis: z.enum(['horizontal', 'vertical']),
};

// What a command cannot do without.
export const REQUIRED = {
  rename_bone: [['boneId', 'boneName'], ['name']], delete_bone: [['boneId', 'boneName']],
  reorder_bone: [['boneId', 'boneName']], set_bone_transform: [['boneId', 'boneName']],
  set_multiple_bone_transforms: [['transforms']], set_bone_parent: [['boneId', 'boneName']],
  clear_bone_parent: [['boneId', 'boneName']], toggle_ik_chain: [['boneId', 'boneName']],
  set_ik_target: [['boneId', 'boneName']], rename_bone_group: [['groupId', 'groupName'], ['name']],
  delete_bone_group: [['groupId', 'groupName']], assign_bone_to_group: [['groupId', 'groupName'], ['boneId', 'boneName']],
  unassign_bone_from_group: [['groupId', 'groupName'], ['boneId', 'boneName']], set_active_skin: [['skinId', 'skinName']],
  rename_skin: [['skinId', 'skinName'], ['name']], delete_skin: [['skinId', 'skinName']], set_tool: [['tool']],
  set_frame: [['frame']], set_duration: [['duration']], set_fps: [['fps']], set_keyframe: [['boneId', 'boneName']],
  add_keyframe_for_specific_bone: [['boneId', 'boneName']], set_multiple_keyframes: [['keyframes']],
  remove_keyframe: [['boneId', 'boneName']], move_keyframe: [['boneId', 'boneName'], ['keyframeFrame', 'endFrame']],
  duplicate_keyframe: [['boneId', 'boneName'], ['keyframeFrame', 'endFrame']],
  update_keyframe_easing: [['boneId', 'boneName'], ['easing', 'transform']], clear_bone_keyframes: [['boneId', 'boneName']],
  copy_first_keyframe: [['boneId', 'boneName']], add_slot: [['boneId', 'boneName']],
  rename_slot: [['slotId', 'slotName'], ['name']], update_slot: [['slotId', 'slotName']], delete_slot: [['slotId', 'slotName']],
  set_slot_attachment: [['slotId', 'slotName'], ['attachmentName']], clear_slot_attachment: [['slotId', 'slotName']],
  create_attachment: [['slotId', 'slotName'], ['attachmentPath', 'path', 'data']],
  update_attachment: [['slotId', 'slotName'], ['attachmentName']], delete_attachment: [['slotId', 'slotName'], ['attachmentName']],
  reorder_slots: [['slotId', 'slotName'], ['drawOrder']], set_audio_track: [['path', 'data']],
  set_background: [['path', 'data']], open_project: [['path']], remove_recent_project: [['path']],
  create_clip: [['name']], rename_clip: [['clip'], ['name']], delete_clip: [['clip']], set_active_clip: [['clip']],
  // Every export (one command for each of the editor's export formats) writes to outputPath.
  ...Object.fromEntries(COMMAND_TYPES.filter((type) => EDITOR_COMMANDS[type].label === 'MCP export:').map((type) => [type, [['outputPath']]])),
};

const RAW_SCHEMA = z.strictObject(Object.fromEntries(Object.entries(RAW_FIELDS).map(([k, v]) => [k, v.optional()])));

const issueText = (issue) => `${issue.path.length ? issue.path.join('.') : 'fields'}: ${issue.message}`;

// The reason a raw command is refused, or null when it passes. `fields` are the command's members
// without commandType.
export function rawCommandProblem(commandType, fields) {
  if (!COMMAND_TYPES.includes(commandType)) return `unknown command type "${commandType}"`;
  const parsed = RAW_SCHEMA.safeParse(fields ?? {});
  if (!parsed.success) return parsed.error.issues.slice(0, 5).map(issueText).join('; ');
  for (const group of REQUIRED[commandType] ?? []) {
    if (!group.some((f) => fields?.[f] !== undefined)) return `${commandType} needs ${group.join(' or ')}`;
  }
  return null;
}
