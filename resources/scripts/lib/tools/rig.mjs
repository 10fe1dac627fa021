// Tools for bone groups, skins and two-bone IK chains, and the editor's mode, tool, selection and view.

import { z } from 'zod';

import { MAX_NUMBER, MODES, TOOLS, boneFields, boneRef, filePath, mediaData, needs, num, pick, withBone } from '../schemas.mjs';
import { PATH_NOTE, commandTool } from './common.mjs';

export function rigTools(add) {
  // ---- skins, groups, IK ----
  add(commandTool('quorvant_bone_group',
    'Bone groups: create (name optional), rename (group + name), delete (group), assign a bone to a group (group + bone), unassign a bone from its group (group + bone). Name the group with groupId or groupName.',
    z.strictObject({
      action: z.enum(['create', 'rename', 'delete', 'assign', 'unassign']).describe('What to do.'),
      groupId: z.number().int().optional().describe('The group\'s id.'),
      groupName: z.string().min(1).optional().describe('The group\'s name, used when groupId is not given.'),
      name: z.string().optional().describe('Name for create / the new name for rename.'),
      ...boneRef,
    }).superRefine((v, ctx) => {
      if (v.action !== 'create' && v.groupId === undefined && v.groupName === undefined) ctx.addIssue({ code: 'custom', path: ['groupId'], message: `${v.action} needs groupId or groupName` });
      if ((v.action === 'assign' || v.action === 'unassign') && v.boneId === undefined && v.boneName === undefined) ctx.addIssue({ code: 'custom', path: ['boneId'], message: `${v.action} needs boneId or boneName` });
      if (v.action === 'rename' && !v.name?.trim()) ctx.addIssue({ code: 'custom', path: ['name'], message: 'rename needs name' });
    }),
    (a) => ({
      commandType: { create: 'create_bone_group', rename: 'rename_bone_group', delete: 'delete_bone_group', assign: 'assign_bone_to_group', unassign: 'unassign_bone_from_group' }[a.action],
      ...pick(a, ['groupId', 'groupName', 'name', 'boneId', 'boneName']),
    })));

  add(commandTool('quorvant_skin',
    'Skins: create (name and color optional), set_active (skin), rename (skin + name), delete (skin; the default skin 0 cannot be deleted). Name the skin with skinId or skinName. New bones get the active skin.',
    z.strictObject({
      action: z.enum(['create', 'set_active', 'rename', 'delete']).describe('What to do.'),
      skinId: z.number().int().optional().describe('The skin\'s id.'),
      skinName: z.string().min(1).optional().describe('The skin\'s name, used when skinId is not given.'),
      name: z.string().optional().describe('Name for create / the new name for rename.'),
      color: z.string().optional().describe('Colour for create, e.g. "#7c3aed".'),
    }).superRefine((v, ctx) => {
      if (v.action !== 'create' && v.skinId === undefined && v.skinName === undefined) ctx.addIssue({ code: 'custom', path: ['skinId'], message: `${v.action} needs skinId or skinName` });
      if (v.action === 'rename' && !v.name?.trim()) ctx.addIssue({ code: 'custom', path: ['name'], message: 'rename needs name' });
    }),
    (a) => ({
      commandType: { create: 'create_skin', set_active: 'set_active_skin', rename: 'rename_skin', delete: 'delete_skin' }[a.action],
      ...pick(a, ['skinId', 'skinName', 'name', 'color']),
    })));

  add(commandTool('quorvant_toggle_ik_chain', 'Turns two-bone IK on or off for the chain that starts at this bone (the root; its first child and that child\'s first child make the chain). Answers all IK chains.',
    withBone({}),
    (a) => ({ commandType: 'toggle_ik_chain', ...boneFields(a) })));

  add(commandTool('quorvant_set_ik_target', 'Solves a two-bone IK chain (given by its root bone) so that its end reaches a world point; x / y left out keep the current target. Setup mode changes the setup pose; animate mode writes keys for both bones at the current frame.',
    withBone({ x: num('Target x in world coordinates.').optional(), y: num('Target y in world coordinates.').optional() }),
    (a) => ({ commandType: 'set_ik_target', ...boneFields(a), ...pick(a, ['x', 'y']) })));

  // ---- editor state ----
  add(commandTool('quorvant_set_mode', 'Switches between setup mode (build the skeleton and its rest pose; parent changes allowed) and animate mode (pose bones and write keys).',
    z.strictObject({ mode: z.enum(MODES).describe('setup or animate.') }),
    (a) => ({ commandType: 'set_mode', mode: a.mode })));

  add(commandTool('quorvant_set_tool', 'Chooses the viewport tool a person would use next: pose, bone, move, rotate or scale.',
    z.strictObject({ tool: z.enum(TOOLS).describe('The tool.') }),
    (a) => ({ commandType: 'set_tool', tool: a.tool })));

  add(commandTool('quorvant_select_bones', 'Selects bones: several with boneIds, one with boneId / boneName (a name that matches no bone clears the selection), every bone (all true), or none (clear true).',
    z.strictObject({
      boneIds: z.array(z.number().int()).min(1).optional().describe('Bones to select; the last one becomes the primary selection.'),
      ...boneRef,
      all: z.boolean().optional().describe('Select every bone, in bone order.'),
      clear: z.boolean().optional().describe('Clear the selection.'),
    }).refine((v) => v.clear === true || v.all === true || v.boneIds !== undefined || v.boneId !== undefined || v.boneName !== undefined, { message: 'Give boneIds, boneId, boneName, all: true or clear: true', path: ['boneIds'] }),
    (a) => {
      if (a.clear) return { commandType: 'clear_selection' };
      if (a.all) return { commandType: 'select_all_bones' };
      if (a.boneIds) return { commandType: 'select_multiple_bones', boneIds: a.boneIds };
      return { commandType: 'select_bone', ...boneFields(a) };
    }));

  add(commandTool('quorvant_set_view_option', 'Turns a viewport display option on or off: onion_skin (ghosts of nearby frames), bone_indicators (bone shapes), attachment_drag (dragging attachments with the pointer).',
    z.strictObject({
      option: z.enum(['onion_skin', 'bone_indicators', 'attachment_drag']).describe('The option.'),
      enabled: z.boolean().describe('On or off.'),
    }),
    (a) => ({ commandType: { onion_skin: 'set_onion_skin', bone_indicators: 'set_bone_indicators', attachment_drag: 'toggle_attachment_drag' }[a.option], value: a.enabled })));

  add(commandTool('quorvant_camera', 'Moves the viewport camera: set (x, y, zoom; values left out stay), pan (by x, y), zoom (multiply by factor), reset (0, 0, zoom 1). Zoom is limited to 0.1–10. Answers the camera.',
    z.strictObject({
      action: z.enum(['set', 'pan', 'zoom', 'reset']).describe('What to do.'),
      x: num('x for set, or the pan distance.').optional(),
      y: num('y for set, or the pan distance.').optional(),
      zoom: z.number().min(0.1).max(10).optional().describe('Zoom for set, 0.1–10.'),
      factor: z.number().positive().max(MAX_NUMBER).optional().describe('Zoom factor for zoom (2 = twice as close).'),
    }),
    (a) => {
      if (a.action === 'set') return { commandType: 'set_camera', ...pick(a, ['x', 'y', 'zoom']) };
      if (a.action === 'pan') return { commandType: 'pan_camera', ...pick(a, ['x', 'y']) };
      if (a.action === 'zoom') return { commandType: 'zoom_camera', ...pick(a, ['factor']) };
      return { commandType: 'reset_camera' };
    }));

  add(commandTool('quorvant_set_background', 'Sets the viewport\'s background image from an image file or its bytes (a reference to animate over), or removes it (clear true).',
    z.strictObject({
      path: filePath(`The image file. ${PATH_NOTE}`).optional(),
      data: mediaData('image').optional(),
      clear: z.boolean().optional().describe('Remove the background image instead.'),
    }).refine((v) => v.clear === true || v.path !== undefined || v.data !== undefined, { message: 'Give path or data, or clear: true', path: ['path'] }),
    (a) => (a.clear ? { commandType: 'clear_background' } : { commandType: 'set_background', ...pick(a, ['path', 'data']) })));

  add(commandTool('quorvant_show_panel', 'Shows or hides the user guide (help) or the project browser in the editor window.',
    z.strictObject({
      panel: z.enum(['help', 'project_browser']).describe('Which one.'),
      visible: z.boolean().optional().describe('Show (default) or hide.'),
    }),
    (a) => ({ commandType: a.panel === 'help' ? 'set_help_dialog' : 'set_project_browser', value: a.visible ?? true })));

  add(commandTool('quorvant_history', 'Undoes or redoes the last edit step, the person\'s or the agents\'. Agents\' edits are undoable: the edits of one burst (until a pause of about a second, or until the person edits) are one step, and a batch is one step; the Edit menu names them "Agent Edits". Answers the remaining undo / redo counts; fails with "Nothing to undo" / "Nothing to redo" when there is no step to take back or bring back. Showing another clip is no step and keeps what can be redone.',
    z.strictObject({ action: z.enum(['undo', 'redo']).describe('What to do.') }),
    (a) => ({ commandType: a.action })));
}
