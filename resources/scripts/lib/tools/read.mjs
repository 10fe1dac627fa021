// Tools that read: the whole state, the bones, the slots, the keys, and pictures of frames.

import { z } from 'zod';

import { ToolError } from '../bridge.mjs';
import { renderTool } from '../render.mjs';
import { boneRef, pick } from '../schemas.mjs';
import { boneView, bonesOf, keyedFrames, keysOf, lookupBone, selectionView, slotView, slotsOf, stateForAgent } from '../state.mjs';
import { readTool, readyState } from './common.mjs';

// A typed answer: the value as structured content, and as text for clients that read only text.
export function structured(value) {
  return { structuredContent: value, content: [{ type: 'text', text: JSON.stringify(value, null, 2) }] };
}

const bone = z.looseObject({
  id: z.number(), name: z.string(), parentId: z.number().nullable(), x: z.number().nullable(), y: z.number().nullable(),
  rotation: z.number().nullable(), scaleX: z.number().nullable(), scaleY: z.number().nullable(),
  length: z.number().nullable().optional(), worldX: z.number().nullable(), worldY: z.number().nullable(),
  worldRotation: z.number().nullable(), keyedFrames: z.array(z.number()),
});
const value = z.number().nullable().optional();
const key = z.looseObject({ x: value, y: value, rotation: value, scaleX: value, scaleY: value, easing: z.string().optional() });
const keyMap = z.record(z.string(), key);
const attachment = z.looseObject({ name: z.string(), slotId: z.number(), width: z.number().nullable(), height: z.number().nullable() });
const slot = z.looseObject({ id: z.number(), name: z.string(), boneId: z.number(), drawOrder: z.number(), attachmentName: z.string().nullable(), attachments: z.array(attachment) });

export function readTools(add) {
  add(readTool('quorvant_get_state',
    'The editor\'s whole state snapshot: project path, mode, tool, selection, view flags, camera, bones (local and world transforms, length), bone groups, skins, IK chain roots, slots, attachments, clips (the names in order) and activeClip, the active clip\'s timeline (frame, duration, fps, playing, playback range), audio settings and every keyframe (keyframes: bone id → frame → key) and its revision (a number that grows with every change). The background image and audio track are summarized as {present, mimeType, bytes} instead of their data.',
    z.strictObject({}),
    async (bridge) => structured(stateForAgent(await readyState(bridge))),
    z.looseObject({ ready: z.boolean(), revision: z.number().optional(), bones: z.array(z.looseObject({ id: z.number(), name: z.string() })), keyframes: z.record(z.string(), keyMap) })));

  add(readTool('quorvant_list_bones',
    'Lists all bones of the current project with their live data: id, name, parentId, local x/y/rotation/scaleX/scaleY, length, world worldX/worldY/worldRotation, and keyedFrames (the frames the bone has keys at). Also tells the mode, the current frame and the selection. Use the ids in other tools.',
    z.strictObject({}),
    async (bridge) => {
      const state = await readyState(bridge);
      return structured({
        mode: state.mode ?? null,
        frame: state.frame ?? null,
        duration: state.duration ?? null,
        ...selectionView(state),
        ikChainRootIds: state.ikChainRootIds ?? [],
        boneCount: bonesOf(state).length,
        bones: bonesOf(state).map((b) => boneView(state, b.id)),
      });
    },
    z.looseObject({
      mode: z.string().nullable(), frame: z.number().nullable(), duration: z.number().nullable(),
      selectedBoneId: z.number().nullable(), selectedBoneIds: z.array(z.number()), ikChainRootIds: z.array(z.number()),
      boneCount: z.number(), bones: z.array(bone),
    })));

  add(readTool('quorvant_list_slots',
    'Lists the slots (id, name, boneId, drawOrder, attachmentName = the attachment it shows) each with its attachments (name, type, width, height, x, y, rotation, scaleX, scaleY), in drawOrder.',
    z.strictObject({}),
    async (bridge) => {
      const state = await readyState(bridge);
      return structured({ slotCount: slotsOf(state).length, slots: slotsOf(state).map((s) => slotView(state, s.id)) });
    },
    z.looseObject({ slotCount: z.number(), slots: z.array(slot) })));

  add(readTool('quorvant_get_keyframes',
    'The keyframes of one bone (give boneId or boneName) or of every keyed bone (give neither): frame → {x, y, rotation, scaleX, scaleY, easing, and curve [x1, y1, x2, y2] for a custom bezier easing}. Also tells the clip, the current frame, duration and fps. With clip, reads that clip (animation) without showing it; the active clip otherwise.',
    z.strictObject({
      ...boneRef,
      clip: z.string().min(1).optional().describe('The clip to read, by its exact name (quorvant_list_clips); the active clip when omitted. Reading it does not show it.'),
    }),
    async (bridge, args) => {
      if (args.clip !== undefined) {
        // Another clip's keys are not in the state: the editor reads them out of the clip itself.
        const result = await bridge.command({ commandType: 'get_keyframes', ...pick(args, ['clip', 'boneId', 'boneName']) });
        if (!result.ok) throw new ToolError(result.error ?? 'The editor could not read the keys');
        const state = await readyState(bridge);
        return structured({ clip: result.clip, frame: state.frame ?? null, duration: result.duration ?? null, fps: result.fps ?? null, bones: result.bones ?? [] });
      }
      const state = await readyState(bridge);
      const timing = { clip: state.activeClip ?? null, frame: state.frame ?? null, duration: state.duration ?? null, fps: state.fps ?? null };
      if (args.boneId !== undefined || args.boneName !== undefined) {
        const found = lookupBone(state, args);
        if (!found) {
          const names = bonesOf(state).map((b) => `${b.name} (id ${b.id})`).join(', ') || 'none';
          throw new ToolError(`No bone ${args.boneId !== undefined ? `has id ${args.boneId}` : `is named '${args.boneName}'`}; the bones are: ${names}`);
        }
        return structured({ ...timing, bones: [{ boneId: found.id, boneName: found.name, keyframes: keysOf(state, found.id) }] });
      }
      const all = bonesOf(state)
        .filter((b) => keyedFrames(state, b.id).length)
        .map((b) => ({ boneId: b.id, boneName: b.name, keyframes: keysOf(state, b.id) }));
      return structured({ ...timing, bones: all });
    },
    z.looseObject({
      clip: z.string().nullable().optional(), frame: z.number().nullable(), duration: z.number().nullable(), fps: z.number().nullable(),
      bones: z.array(z.looseObject({ boneId: z.number(), boneName: z.string(), keyframes: keyMap })),
    })));

  add(renderTool());
}
