// Tools for slots and attachments: the images a bone shows, and their draw order.

import { z } from 'zod';

import { MAX_NUMBER, boneFields, filePath, mediaData, needs, num, pick, slotFields, withBone, withSlot } from '../schemas.mjs';
import { PATH_NOTE, commandTool } from './common.mjs';

export function slotTools(add) {
  // ---- slots and attachments ----
  add(commandTool('quorvant_add_slot', 'Adds a slot (a place that shows one attachment image) on a bone.',
    withBone({ name: z.string().optional().describe('Name of the slot (default "slot_N").') }),
    (a) => ({ commandType: 'add_slot', ...boneFields(a), ...pick(a, ['name']) })));

  add(commandTool('quorvant_update_slot', 'Renames a slot, changes its draw order value, and/or moves it to another bone (newBoneId / newBoneName).',
    withSlot({
      name: z.string().trim().min(1).optional().describe('The new name.'),
      drawOrder: z.number().int().min(-MAX_NUMBER).max(MAX_NUMBER).optional().describe('The new draw order value (use quorvant_reorder_slot to move it among the others).'),
      newBoneId: z.number().int().optional().describe('Id of the bone the slot moves to.'),
      newBoneName: z.string().min(1).optional().describe('Name of the bone the slot moves to.'),
    }).refine(needs(['name', 'drawOrder', 'newBoneId', 'newBoneName']), { message: 'Give something to change: name, drawOrder, newBoneId or newBoneName', path: ['name'] }),
    (a) => {
      const onlyName = a.drawOrder === undefined && a.newBoneId === undefined && a.newBoneName === undefined;
      const p = { commandType: onlyName ? 'rename_slot' : 'update_slot', ...slotFields(a), ...pick(a, ['name', 'drawOrder']) };
      if (a.newBoneId !== undefined) p.boneId = a.newBoneId;
      if (a.newBoneName !== undefined) p.boneName = a.newBoneName;
      return p;
    }));

  add(commandTool('quorvant_delete_slot', 'Deletes a slot together with its attachments.',
    withSlot({}),
    (a) => ({ commandType: 'delete_slot', ...slotFields(a) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_set_slot_attachment', 'Chooses which attachment a slot shows (by attachment name), or shows none (omit attachmentName).',
    withSlot({ attachmentName: z.string().optional().describe('The attachment to show; omit to show none.') }),
    (a) => (a.attachmentName === undefined
      ? { commandType: 'clear_slot_attachment', ...slotFields(a) }
      : { commandType: 'set_slot_attachment', ...slotFields(a), attachmentName: a.attachmentName })));

  add(commandTool('quorvant_create_attachment',
    'Creates an image attachment in a slot from an image file (PNG, JPEG, WebP, …) or its bytes, and makes the slot show it. The image is centred on its bone\'s origin plus x, y (in the bone\'s rotated frame) and drawn at half its pixel size times its scale: a 400 × 100 px image at scale 1 covers 200 × 50 world units. Without a scale, images longer than 200 px get scale 200 / (longer side), so they cover at most 100 units; smaller ones get 1.',
    withSlot({
      imagePath: filePath(`The image file. ${PATH_NOTE}`).optional(),
      data: mediaData('image').optional(),
      fileName: z.string().min(1).optional().describe('With data: the file name it came from (names the attachment and tells its type).'),
      attachmentName: z.string().optional().describe('Name of the attachment (default: the file name without extension).'),
      x: num('x offset from the bone.').optional(),
      y: num('y offset from the bone.').optional(),
      rotation: num('Rotation in degrees.').optional(),
      scaleX: num('Horizontal scale.').optional(),
      scaleY: num('Vertical scale.').optional(),
    }).refine((v) => (v.imagePath === undefined) !== (v.data === undefined), { message: 'Give imagePath or data (one of them)', path: ['imagePath'] }),
    (a) => {
      const p = { commandType: 'create_attachment', ...slotFields(a), ...pick(a, ['data', 'fileName', 'attachmentName', 'x', 'y', 'rotation']) };
      if (a.imagePath !== undefined) p.attachmentPath = a.imagePath;
      if (a.scaleX !== undefined || a.scaleY !== undefined) p.transform = pick(a, ['scaleX', 'scaleY']);
      return p;
    }));

  add(commandTool('quorvant_update_attachment', 'Changes an attachment\'s name, position, rotation or scale (values left out stay).',
    withSlot({
      attachmentName: z.string().min(1).describe('The attachment to change.'),
      newName: z.string().trim().min(1).optional().describe('Its new name.'),
      x: num('x offset from the bone.').optional(),
      y: num('y offset from the bone.').optional(),
      rotation: num('Rotation in degrees.').optional(),
      scaleX: num('Horizontal scale.').optional(),
      scaleY: num('Vertical scale.').optional(),
    }),
    (a) => {
      const p = { commandType: 'update_attachment', ...slotFields(a), attachmentName: a.attachmentName, ...pick(a, ['x', 'y', 'rotation']) };
      if (a.newName !== undefined) p.name = a.newName;
      if (a.scaleX !== undefined || a.scaleY !== undefined) p.transform = pick(a, ['scaleX', 'scaleY']);
      return p;
    }));

  add(commandTool('quorvant_delete_attachment', 'Deletes an attachment from a slot (the slot then shows none if it showed it).',
    withSlot({ attachmentName: z.string().min(1).describe('The attachment to delete.') }),
    (a) => ({ commandType: 'delete_attachment', ...slotFields(a), attachmentName: a.attachmentName }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_reorder_slot', 'Moves a slot to another drawOrder position; the other slots shift to make room. drawOrder only orders the slots of one bone (higher on top): images are drawn bone by bone in bone-list order, so to bring an image in front of another bone\'s, move its bone later with quorvant_reorder_bone.',
    withSlot({ drawOrder: z.number().int().min(-MAX_NUMBER).max(MAX_NUMBER).describe('The new draw order position.') }),
    (a) => ({ commandType: 'reorder_slots', ...slotFields(a), drawOrder: a.drawOrder })));
}
