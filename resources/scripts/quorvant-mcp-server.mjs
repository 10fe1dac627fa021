#!/usr/bin/env node
// Quorvant MCP server: lets AI agents drive a running Quorvant editor.
//
// The editor listens on a loopback HTTP bridge (QUORVANT_MCP_URL). This script serves MCP over
// Streamable HTTP at http://127.0.0.1:QUORVANT_MCP_PORT/mcp and turns each tool call into bridge
// requests: GET /state reads the editor's state snapshot, POST /command?wait=1 runs one editor command
// and answers with the command's own result. The snapshot is pushed by the editor about 120 ms after
// changes settle, so every write tool, once the command has succeeded, reads /state again until the
// change shows (or about 2 s pass) and returns the command's result together with the part of the new
// state it touched.
//
// Run: node quorvant-mcp-server.mjs (Node 18 or later; `npm ci` in this folder first).
// Environment: QUORVANT_MCP_URL (default http://127.0.0.1:48570), QUORVANT_MCP_PORT (default 48600),
// QUORVANT_MCP_TRANSPORT ("http", the default; "stdio" serves one client over standard input/output).

import './lib/node-compat.mjs';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { realpathSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateRawSync } from 'node:zlib';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { createMcpExpressApp } from '@modelcontextprotocol/sdk/server/express.js';
import { z } from 'zod';

export const SERVER_NAME = 'quorvant';
export const SERVER_VERSION = '1.0.0';
export const DEFAULT_BRIDGE_URL = 'http://127.0.0.1:48570';
export const DEFAULT_PORT = 48600;

// The editor refuses numbers larger than this in size (coordinates, angles, scales, frames, …).
const MAX_NUMBER = 1e9;
// The bridge reads at most this many bytes of one request.
const MAX_COMMAND_BYTES = 262144;
// How long a write tool watches the state for the command's effect, and how often it reads it.
const EFFECT_TIMEOUT_MS = 2000;
const EFFECT_POLL_MS = 50;
// The bridge answers a waited-for command within 10 s (504 after that); a little slack on top.
const COMMAND_TIMEOUT_MS = 15000;
const STATE_TIMEOUT_MS = 5000;
// After a render that outlived the bridge's wait, how long to wait for the file to appear.
const RENDER_FILE_WAIT_MS = 60000;
// Strings longer than this that hold data URLs are replaced by a summary in anything shown to agents.
const DATA_URL_SUMMARY_THRESHOLD = 256;

export const EASINGS = ['linear', 'easeIn', 'easeOut', 'easeInOut'];
export const TOOLS = ['pose', 'bone', 'move', 'rotate', 'scale'];
export const MODES = ['setup', 'animate'];

// Every command type the editor runs; quorvant_send_command accepts these.
export const COMMAND_TYPES = [
  // bones
  'add_bone', 'rename_bone', 'delete_bone', 'reorder_bone', 'set_bone_transform', 'set_multiple_bone_transforms',
  'mirror_horizontal', 'mirror_vertical', 'set_bone_parent', 'clear_bone_parent', 'save_setup_pose',
  // skins, groups, IK
  'toggle_ik_chain', 'set_ik_target', 'create_bone_group', 'rename_bone_group', 'delete_bone_group',
  'assign_bone_to_group', 'unassign_bone_from_group', 'create_skin', 'set_active_skin', 'rename_skin', 'delete_skin',
  // editor state
  'set_mode', 'set_tool', 'select_bone', 'select_multiple_bones', 'clear_selection', 'set_onion_skin',
  'set_bone_indicators', 'toggle_attachment_drag', 'set_camera', 'pan_camera', 'zoom_camera', 'reset_camera',
  'set_background', 'clear_background', 'set_help_dialog', 'set_project_browser', 'undo', 'redo',
  'prev_keyframe', 'next_keyframe', 'select_frame_keyframes',
  // keys and timeline
  'set_frame', 'set_playback_range', 'set_duration', 'set_fps', 'play_animation', 'pause_animation',
  'stop_animation', 'set_keyframe', 'add_keyframe_for_specific_bone', 'set_multiple_keyframes', 'remove_keyframe',
  'move_keyframe', 'duplicate_keyframe', 'update_keyframe_easing', 'clear_bone_keyframes', 'copy_first_keyframe',
  'clear_animation_range', 'loop_keyframes',
  // slots, attachments, audio
  'add_slot', 'rename_slot', 'update_slot', 'delete_slot', 'set_slot_attachment', 'clear_slot_attachment',
  'create_attachment', 'update_attachment', 'delete_attachment', 'reorder_slots', 'set_audio_track',
  'clear_audio_track', 'set_audio_volume', 'set_audio_offset_frames',
  // project and export
  'new_project', 'open_project', 'save_project', 'save_project_as', 'get_project_info', 'list_recent_projects',
  'remove_recent_project', 'clear_recent_projects', 'export_video', 'export_sprite_sheet', 'export_png_sequence',
];

// ---------------------------------------------------------------------------------------------
// Errors shown to the agent as tool errors (isError true) with their message.

export class ToolError extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------------------------
// Bridge client

export class Bridge {
  constructor(baseUrl) {
    this.baseUrl = String(baseUrl).replace(/\/+$/, '');
  }

  unreachable(error) {
    const cause = error?.cause?.code || error?.cause?.message || error?.message || String(error);
    return new ToolError(`The Quorvant editor is not reachable at ${this.baseUrl}: is it running? (${cause})`);
  }

  async request(pathname, init, timeoutMs) {
    let response;
    try {
      response = await fetch(this.baseUrl + pathname, { ...init, signal: AbortSignal.timeout(timeoutMs) });
    } catch (error) {
      if (error?.name === 'TimeoutError') {
        throw new ToolError(`The Quorvant editor at ${this.baseUrl} did not answer ${pathname} within ${timeoutMs / 1000} s`);
      }
      throw this.unreachable(error);
    }
    let text;
    try {
      text = await response.text();
    } catch (error) {
      throw this.unreachable(error);
    }
    return { status: response.status, text };
  }

  // The snapshot as text and parsed; `ready` false until the editor has sent one.
  async readState() {
    const { status, text } = await this.request('/state', { method: 'GET' }, STATE_TIMEOUT_MS);
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      throw new ToolError(`The Quorvant bridge at ${this.baseUrl} answered /state with something that is not JSON (HTTP ${status}): ${text.slice(0, 200)}`);
    }
    if (status !== 200) throw new ToolError(`The Quorvant bridge answered /state with HTTP ${status}: ${text.slice(0, 200)}`);
    if (!value || typeof value !== 'object' || Array.isArray(value)) {
      throw new ToolError('The Quorvant bridge answered /state with something other than a state object');
    }
    return { text, state: value, ready: value.ready !== false };
  }

  // Runs one command and answers its result object: {ok:true, …} or {ok:false, error, timedOut?}.
  async command(payload) {
    const body = JSON.stringify(payload);
    if (Buffer.byteLength(body) > MAX_COMMAND_BYTES - 1024) {
      throw new ToolError(`The command is too large for the editor's bridge (${Buffer.byteLength(body)} bytes; at most about ${MAX_COMMAND_BYTES - 1024}): split it into smaller calls`);
    }
    const { status, text } = await this.request(
      '/command?wait=1',
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body },
      COMMAND_TIMEOUT_MS,
    );
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      throw new ToolError(`The Quorvant bridge answered the command with HTTP ${status}: ${text.slice(0, 300)}`);
    }
    if (!value || typeof value !== 'object' || Array.isArray(value)) {
      throw new ToolError(`The Quorvant bridge answered the command with an unexpected body (HTTP ${status}): ${text.slice(0, 300)}`);
    }
    if (status === 504) return { ...value, ok: false, timedOut: true };
    if (value.accepted === true && !('error' in value) && Object.keys(value).every((k) => ['accepted', 'commandType', 'ok'].includes(k))) {
      // An editor that does not report results: the command was only handed over.
      return { ...value, ok: true, resultNotReported: true };
    }
    if (value.ok === false || status >= 400) {
      return { ...value, ok: false, error: value.error ?? `HTTP ${status}` };
    }
    return value;
  }
}

// ---------------------------------------------------------------------------------------------
// Reading the snapshot

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A data URL, or a long string, reduced to what an agent needs to know about it.
export function summarizeMedia(value) {
  if (value === null || value === undefined) return { present: false };
  if (typeof value !== 'string') return { present: true };
  const match = /^data:([^;,]*)(;base64)?,/.exec(value);
  if (!match) return { present: true, characters: value.length };
  const payload = value.length - match[0].length;
  let bytes = payload;
  if (match[2]) {
    const padding = value.endsWith('==') ? 2 : value.endsWith('=') ? 1 : 0;
    bytes = Math.max(0, Math.floor((payload * 3) / 4) - padding);
  }
  return { present: true, mimeType: match[1] || 'text/plain', bytes };
}

// A copy of `value` in which every long data URL is summarized.
export function stripMedia(value) {
  if (typeof value === 'string') {
    return value.length > DATA_URL_SUMMARY_THRESHOLD && value.startsWith('data:') ? summarizeMedia(value) : value;
  }
  if (Array.isArray(value)) return value.map(stripMedia);
  if (isObject(value)) {
    const out = {};
    for (const [key, item] of Object.entries(value)) out[key] = stripMedia(item);
    return out;
  }
  return value;
}

// The snapshot without the large data URLs of the background image and the audio track.
export function stateForAgent(state) {
  const out = { ...state };
  if ('backgroundImage' in out) out.backgroundImage = summarizeMedia(out.backgroundImage);
  if ('audioData' in out) out.audioData = summarizeMedia(out.audioData);
  return stripMedia(out);
}

const bonesOf = (state) => (Array.isArray(state?.bones) ? state.bones : []);
const slotsOf = (state) => (Array.isArray(state?.slots) ? state.slots : []);
const attachmentsOf = (state) => (Array.isArray(state?.attachments) ? state.attachments : []);
const findBone = (state, id) => bonesOf(state).find((b) => b.id === id);
const findSlot = (state, id) => slotsOf(state).find((s) => s.id === id);

// The keys of one bone: frame (as text) → key record; empty when it has none.
export function keysOf(state, boneId) {
  const keys = isObject(state?.keyframes) ? state.keyframes[String(boneId)] : undefined;
  return isObject(keys) ? keys : {};
}

const keyAt = (state, boneId, frame) => keysOf(state, boneId)[String(frame)];

export function keyedFrames(state, boneId) {
  return Object.keys(keysOf(state, boneId)).map(Number).filter(Number.isFinite).sort((a, b) => a - b);
}

// A bone as agents see it: its snapshot record plus the frames it has keys at.
export function boneView(state, boneId) {
  const bone = findBone(state, boneId);
  if (!bone) return null;
  return { ...bone, keyedFrames: keyedFrames(state, boneId) };
}

// Finds a bone the way the editor does: by id when one is given, else by its name compared
// trimmed and without regard to case.
export function lookupBone(state, { boneId, boneName } = {}) {
  if (typeof boneId === 'number') return findBone(state, boneId);
  if (typeof boneName === 'string' && boneName.trim()) {
    const wanted = boneName.trim().toLowerCase();
    return bonesOf(state).find((b) => String(b.name).trim().toLowerCase() === wanted);
  }
  return undefined;
}

function slotView(state, slotId) {
  const slot = findSlot(state, slotId);
  if (!slot) return null;
  return { ...slot, attachments: attachmentsOf(state).filter((a) => a.slotId === slotId) };
}

function timelineView(state) {
  const pick = ['frame', 'duration', 'fps', 'playing', 'playbackRangeStart', 'playbackRangeEnd'];
  return Object.fromEntries(pick.map((k) => [k, state?.[k] ?? null]));
}

function audioView(state) {
  return {
    audio: {
      ...summarizeMedia(state?.audioData),
      name: state?.audioName ?? null,
      volume: state?.audioVolume ?? null,
      offsetFrames: state?.audioOffsetFrames ?? null,
    },
  };
}

function allKeyedFrames(state) {
  const out = {};
  for (const bone of bonesOf(state)) {
    const frames = keyedFrames(state, bone.id);
    if (frames.length) out[bone.id] = { name: bone.name, frames };
  }
  return out;
}

function selectionView(state) {
  return { selectedBoneId: state?.selectedBoneId ?? null, selectedBoneIds: state?.selectedBoneIds ?? [] };
}

const near = (a, b) => typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b));
const POSE_FIELDS = ['x', 'y', 'rotation', 'scaleX', 'scaleY'];

// Whether every pose value given in `wanted` is what `record` holds.
function poseMatches(record, wanted) {
  if (!record) return false;
  return POSE_FIELDS.every((f) => typeof wanted?.[f] !== 'number' || near(record[f], wanted[f]));
}

const sameIdSet = (a, b) => {
  const x = [...new Set(a ?? [])].sort((p, q) => p - q);
  const y = [...new Set(b ?? [])].sort((p, q) => p - q);
  return x.length === y.length && x.every((v, i) => v === y[i]);
};

// ---------------------------------------------------------------------------------------------
// What each command's effect looks like in the snapshot.
//
// `until(ctx)` tells when the new snapshot shows the command's effect; ctx has `before` and `after`
// (parsed snapshots), `changed` (the snapshot text differs from the one read before the command),
// `result` (the command's result) and `payload` (the command sent). Commands without `until` change
// nothing that the snapshot shows, and answer at once. `view(ctx)` picks the part of the new state
// returned to the agent.

const boneEffect = (view) => view ?? (({ after, result }) => ({ bone: boneView(after, result.boneId) }));
const keysEffect = ({ after, result }) => ({
  boneId: result.boneId,
  keyframes: keysOf(after, result.boneId),
  currentFrame: after?.frame ?? null,
});

const EFFECTS = {
  add_bone: {
    until: ({ after, result }) => !!findBone(after, result.bone?.id),
    view: ({ after, result }) => ({ bone: boneView(after, result.bone?.id) ?? result.bone }),
  },
  rename_bone: { until: ({ after, result }) => findBone(after, result.boneId)?.name === result.name, view: boneEffect() },
  delete_bone: {
    until: ({ after, result }) => !findBone(after, result.boneId),
    view: ({ after }) => ({ boneCount: bonesOf(after).length, bones: bonesOf(after).map(({ id, name, parentId }) => ({ id, name, parentId })) }),
  },
  reorder_bone: {
    until: ({ after, result }) => bonesOf(after).findIndex((b) => b.id === result.boneId) === result.toIndex,
    view: ({ after }) => ({ boneOrder: bonesOf(after).map(({ id, name }) => ({ id, name })) }),
  },
  set_bone_transform: {
    until: ({ after, result, payload, changed }) => changed || poseMatches(findBone(after, result.boneId), payload.transform ?? payload),
    view: boneEffect(),
  },
  set_multiple_bone_transforms: {
    until: ({ after, payload, changed }) =>
      changed || (payload.transforms ?? []).every((t) => poseMatches(lookupBone(after, t), t)),
    view: ({ after, result }) => ({ bones: (result.updatedBoneIds ?? []).map((id) => boneView(after, id)) }),
  },
  set_bone_parent: {
    until: ({ after, result }) => (findBone(after, result.boneId)?.parentId ?? null) === (result.parentId ?? null),
    view: boneEffect(),
  },
  save_setup_pose: {},
  toggle_ik_chain: {
    until: ({ after, result }) => sameIdSet(after?.ikChainRootIds, (result.ikRoots ?? []).map((r) => r.rootId)),
    view: ({ after }) => ({ ikChainRootIds: after?.ikChainRootIds ?? [] }),
  },
  set_ik_target: {
    until: ({ changed }) => changed,
    view: ({ after, result }) => ({ root: boneView(after, result.rootId), child: boneView(after, result.childId) }),
  },
  create_bone_group: {
    until: ({ after, result }) => (after?.boneGroups ?? []).some((g) => g.id === result.group?.id),
    view: ({ after }) => ({ boneGroups: after?.boneGroups ?? [] }),
  },
  rename_bone_group: {
    until: ({ after, result }) => (after?.boneGroups ?? []).some((g) => g.id === result.groupId && g.name === result.name),
    view: ({ after }) => ({ boneGroups: after?.boneGroups ?? [] }),
  },
  delete_bone_group: {
    until: ({ after, result }) => !(after?.boneGroups ?? []).some((g) => g.id === result.groupId),
    view: ({ after }) => ({ boneGroups: after?.boneGroups ?? [] }),
  },
  assign_bone_to_group: {
    until: ({ after, result }) => (after?.boneGroups ?? []).some((g) => g.id === result.groupId && (g.boneIds ?? []).includes(result.boneId)),
    view: ({ after }) => ({ boneGroups: after?.boneGroups ?? [] }),
  },
  unassign_bone_from_group: {
    until: ({ after, result }) => !(after?.boneGroups ?? []).some((g) => (g.boneIds ?? []).includes(result.boneId)),
    view: ({ after }) => ({ boneGroups: after?.boneGroups ?? [] }),
  },
  create_skin: {
    until: ({ after, result }) => (after?.skins ?? []).some((s) => s.id === result.skin?.id),
    view: ({ after }) => ({ skins: after?.skins ?? [], activeSkinId: after?.activeSkinId ?? null }),
  },
  set_active_skin: {
    until: ({ after, result }) => after?.activeSkinId === result.skinId,
    view: ({ after }) => ({ skins: after?.skins ?? [], activeSkinId: after?.activeSkinId ?? null }),
  },
  rename_skin: {
    until: ({ after, result }) => (after?.skins ?? []).some((s) => s.id === result.skinId && s.name === result.name),
    view: ({ after }) => ({ skins: after?.skins ?? [], activeSkinId: after?.activeSkinId ?? null }),
  },
  delete_skin: {
    until: ({ after, result }) => !(after?.skins ?? []).some((s) => s.id === result.skinId),
    view: ({ after }) => ({ skins: after?.skins ?? [], activeSkinId: after?.activeSkinId ?? null }),
  },

  set_mode: { until: ({ after, result }) => after?.mode === result.mode, view: ({ after }) => ({ mode: after?.mode }) },
  set_tool: { until: ({ after, result }) => after?.tool === result.tool, view: ({ after }) => ({ tool: after?.tool }) },
  select_bone: {
    until: ({ after, result }) => (after?.selectedBoneId ?? null) === (result.selectedBoneId ?? null),
    view: ({ after }) => selectionView(after),
  },
  select_multiple_bones: {
    until: ({ after, result }) => JSON.stringify(after?.selectedBoneIds ?? []) === JSON.stringify(result.selectedBoneIds ?? []),
    view: ({ after }) => selectionView(after),
  },
  clear_selection: { until: ({ after }) => (after?.selectedBoneId ?? null) === null, view: ({ after }) => selectionView(after) },
  set_onion_skin: {
    until: ({ after, result }) => after?.onionSkinEnabled === result.onionSkinEnabled,
    view: ({ after }) => ({ onionSkinEnabled: after?.onionSkinEnabled }),
  },
  set_bone_indicators: {
    until: ({ after, result }) => after?.showBoneIndicators === result.showBoneIndicators,
    view: ({ after }) => ({ showBoneIndicators: after?.showBoneIndicators }),
  },
  toggle_attachment_drag: {
    until: ({ after, result }) => after?.attachmentDragEnabled === result.attachmentDragEnabled,
    view: ({ after }) => ({ attachmentDragEnabled: after?.attachmentDragEnabled }),
  },
  // The editor does not send a new snapshot for camera changes alone; the result has the camera.
  set_camera: {},
  pan_camera: {},
  zoom_camera: {},
  reset_camera: {},
  set_background: {
    until: ({ after, changed }) => changed && after?.backgroundImage != null,
    view: ({ after }) => ({ backgroundImage: summarizeMedia(after?.backgroundImage) }),
  },
  clear_background: {
    until: ({ after }) => after?.backgroundImage == null,
    view: ({ after }) => ({ backgroundImage: summarizeMedia(after?.backgroundImage) }),
  },
  set_help_dialog: {},
  set_project_browser: {},
  // An undo that leaves nothing to redo (or a redo that leaves nothing to undo) had nothing to do.
  undo: { until: ({ changed, result }) => changed || result.futureCount === 0, view: ({ after }) => summaryView(after) },
  redo: { until: ({ changed, result }) => changed || result.pastCount === 0, view: ({ after }) => summaryView(after) },
  prev_keyframe: {
    until: ({ before, after }) => after?.frame === neighbourKeyFrame(before, -1),
    view: ({ after }) => ({ frame: after?.frame ?? null, selectedBoneId: after?.selectedBoneId ?? null }),
  },
  next_keyframe: {
    until: ({ before, after }) => after?.frame === neighbourKeyFrame(before, +1),
    view: ({ after }) => ({ frame: after?.frame ?? null, selectedBoneId: after?.selectedBoneId ?? null }),
  },
  select_frame_keyframes: {},

  set_frame: { until: ({ after, result }) => after?.frame === result.frame, view: ({ after }) => timelineView(after) },
  set_playback_range: {
    until: ({ after, result }) =>
      near(after?.playbackRangeStart, result.startFrame) &&
      (result.endFrame == null ? after?.playbackRangeEnd == null : near(after?.playbackRangeEnd, result.endFrame)),
    view: ({ after }) => timelineView(after),
  },
  set_duration: { until: ({ after, result }) => after?.duration === result.duration, view: ({ after }) => timelineView(after) },
  set_fps: { until: ({ after, result }) => after?.fps === result.fps, view: ({ after }) => timelineView(after) },
  // While it plays the editor sends no snapshot (changes never settle), so there is nothing to wait for.
  play_animation: {},
  pause_animation: { until: ({ after }) => after?.playing === false, view: ({ after }) => timelineView(after) },
  stop_animation: { until: ({ after }) => after?.playing === false && after?.frame === 0, view: ({ after }) => timelineView(after) },

  set_keyframe: { until: (ctx) => keyWritten(ctx), view: keysEffect },
  set_multiple_keyframes: {
    until: ({ after, result, payload }) => {
      const written = result.written ?? [];
      const entries = payload.keyframes ?? [];
      // Where several entries write the same bone and frame, the last one is what stays.
      const last = new Map();
      written.forEach((w, i) => last.set(`${w.boneId}@${w.frame}`, i));
      return [...last.values()].every((i) => {
        const key = keyAt(after, written[i].boneId, written[i].frame);
        return key && poseMatches(key, entries[i]) && (key.easing ?? 'linear') === (entries[i]?.easing ?? 'linear');
      });
    },
    view: ({ after, result }) => {
      const ids = [...new Set((result.written ?? []).map((w) => w.boneId))];
      return { keyframes: Object.fromEntries(ids.map((id) => [id, keysOf(after, id)])), currentFrame: after?.frame ?? null };
    },
  },
  remove_keyframe: { until: ({ after, result }) => !keyAt(after, result.boneId, result.frame), view: keysEffect },
  move_keyframe: {
    until: ({ before, after, result }) =>
      result.fromFrame === result.toFrame ||
      !keyAt(before, result.boneId, result.fromFrame) ||
      (!!keyAt(after, result.boneId, result.toFrame) && !keyAt(after, result.boneId, result.fromFrame)),
    view: keysEffect,
  },
  duplicate_keyframe: {
    until: ({ before, after, result }) => {
      const target = keyAt(after, result.boneId, result.targetFrame);
      const source = keyAt(before, result.boneId, result.sourceFrame) ?? keyAt(after, result.boneId, result.sourceFrame);
      return !!target && poseMatches(target, source);
    },
    view: keysEffect,
  },
  update_keyframe_easing: {
    until: ({ after, result }) => {
      const key = keyAt(after, result.boneId, result.frame);
      return !key || key.easing === result.easing;
    },
    view: keysEffect,
  },
  clear_bone_keyframes: { until: ({ after, result }) => keyedFrames(after, result.boneId).length === 0, view: keysEffect },
  copy_first_keyframe: {
    until: ({ after, result }) => !!keyAt(after, result.boneId, result.targetFrame) && after?.frame === result.targetFrame,
    view: keysEffect,
  },
  clear_animation_range: {
    until: ({ after, result }) =>
      bonesOfKeys(after).every((id) => keyedFrames(after, id).every((f) => f < result.startFrame || f > result.endFrame)),
    view: ({ after }) => ({ keyedFrames: allKeyedFrames(after) }),
  },
  loop_keyframes: {
    until: ({ before, after, changed }) => after?.frame === 0 && (changed || !hasLoopableBone(before)),
    view: ({ after }) => ({ keyedFrames: allKeyedFrames(after), currentFrame: after?.frame ?? null }),
  },

  add_slot: {
    until: ({ after, result }) => !!findSlot(after, result.slot?.id),
    view: ({ after, result }) => ({ slot: slotView(after, result.slot?.id) ?? result.slot }),
  },
  update_slot: {
    until: ({ after, result, changed }) => {
      const slot = findSlot(after, result.slotId);
      const u = result.updates ?? {};
      return (!!slot && Object.entries(u).every(([k, v]) => slot[k] === v)) || changed;
    },
    view: ({ after, result }) => ({ slot: slotView(after, result.slotId) }),
  },
  delete_slot: {
    until: ({ after, result }) => !findSlot(after, result.slotId),
    view: ({ after }) => ({ slots: slotsOf(after) }),
  },
  set_slot_attachment: {
    until: ({ after, result }) => (findSlot(after, result.slotId)?.attachmentName ?? null) === (result.attachmentName ?? null),
    view: ({ after, result }) => ({ slot: slotView(after, result.slotId) }),
  },
  create_attachment: {
    until: ({ after, result }) =>
      attachmentsOf(after).some((a) => a.slotId === result.slotId && a.name === result.attachmentName) &&
      findSlot(after, result.slotId)?.attachmentName === result.attachmentName,
    view: ({ after, result }) => ({ slot: slotView(after, result.slotId) }),
  },
  update_attachment: {
    until: ({ after, result }) => {
      const u = result.updates ?? {};
      const name = u.name ?? result.attachmentName;
      const a = attachmentsOf(after).find((x) => x.slotId === result.slotId && x.name === name);
      return !!a && Object.entries(u).every(([k, v]) => (typeof v === 'number' ? near(a[k], v) : a[k] === v));
    },
    view: ({ after, result }) => ({ slot: slotView(after, result.slotId) }),
  },
  delete_attachment: {
    until: ({ after, result }) => !attachmentsOf(after).some((a) => a.slotId === result.slotId && a.name === result.attachmentName),
    view: ({ after, result }) => ({ slot: slotView(after, result.slotId) }),
  },
  reorder_slots: {
    until: ({ after, result, changed }) => changed || findSlot(after, result.slotId)?.drawOrder === result.drawOrder,
    view: ({ after }) => ({ slots: slotsOf(after) }),
  },
  set_audio_track: {
    until: ({ after, result }) => after?.audioData != null && after?.audioName === result.audioName,
    view: ({ after }) => audioView(after),
  },
  clear_audio_track: { until: ({ after }) => after?.audioData == null, view: ({ after }) => audioView(after) },
  set_audio_volume: {
    until: ({ after, result }) => near(after?.audioVolume, result.audioVolume) && near(after?.audioOffsetFrames, result.audioOffsetFrames),
    view: ({ after }) => audioView(after),
  },

  new_project: {
    until: ({ after, changed }) => changed || (bonesOf(after).length === 0 && after?.projectPath == null),
    view: ({ after }) => summaryView(after),
  },
  open_project: {
    until: ({ after, result, changed }) => changed || after?.projectPath === result.path,
    view: ({ after }) => summaryView(after),
  },
  save_project: {
    until: ({ after, result, changed }) => result.cancelled || changed || after?.projectPath === result.path,
    view: ({ after }) => ({ projectPath: after?.projectPath ?? null }),
  },
  get_project_info: {},
  list_recent_projects: {},
  remove_recent_project: {},
  clear_recent_projects: {},
  export_video: {},
  export_sprite_sheet: {},
  export_png_sequence: {},
};
EFFECTS.add_keyframe_for_specific_bone = EFFECTS.set_keyframe;
EFFECTS.mirror_horizontal = {
  until: (ctx) => mirrored(ctx, 'scaleX'),
  view: ({ after, result }) => ({ bones: (result.boneIds ?? []).map((id) => boneView(after, id)).filter(Boolean) }),
};
EFFECTS.mirror_vertical = { ...EFFECTS.mirror_horizontal, until: (ctx) => mirrored(ctx, 'scaleY') };
EFFECTS.clear_bone_parent = EFFECTS.set_bone_parent;
EFFECTS.rename_slot = EFFECTS.update_slot;
EFFECTS.clear_slot_attachment = EFFECTS.set_slot_attachment;
EFFECTS.set_audio_offset_frames = EFFECTS.set_audio_volume;
EFFECTS.save_project_as = EFFECTS.save_project;

// For a command the script does not know: any change of the snapshot.
const GENERIC_EFFECT = { until: ({ changed }) => changed, view: ({ after }) => summaryView(after) };

function summaryView(state) {
  return {
    projectPath: state?.projectPath ?? null,
    mode: state?.mode ?? null,
    boneCount: bonesOf(state).length,
    slotCount: slotsOf(state).length,
    attachmentCount: attachmentsOf(state).length,
    bones: bonesOf(state).map(({ id, name, parentId }) => ({ id, name, parentId })),
    ...timelineView(state),
  };
}

function bonesOfKeys(state) {
  return isObject(state?.keyframes) ? Object.keys(state.keyframes).map(Number) : [];
}

function hasLoopableBone(state) {
  return bonesOfKeys(state).some((id) => keyedFrames(state, id).length >= 2);
}

// The frame the timeline's previous / next key step lands on: the selected bone's nearest key
// before / after the current frame, or the current frame when there is none.
function neighbourKeyFrame(state, direction) {
  const frame = state?.frame;
  const bone = state?.selectedBoneId;
  if (bone === null || bone === undefined) return frame;
  const frames = keyedFrames(state, bone);
  const found = direction < 0 ? frames.filter((f) => f < frame).pop() : frames.find((f) => f > frame);
  return found ?? frame;
}

function mirrored({ before, after, result }, field) {
  return (result.boneIds ?? []).every((id) => {
    const was = findBone(before, id);
    if (!was) return true;
    return near(findBone(after, id)?.[field], -was[field]);
  });
}

function keyWritten({ after, result, payload }) {
  const key = keyAt(after, result.boneId, result.frame);
  const values = isObject(payload.transform) ? payload.transform : payload;
  return !!key && after?.frame === result.frame && poseMatches(key, values) && (key.easing ?? 'linear') === (values.easing ?? 'linear');
}

// ---------------------------------------------------------------------------------------------
// Running one command and waiting for its effect

function textResult(value) {
  return { content: [{ type: 'text', text: JSON.stringify(value, null, 2) }] };
}

function resultMembers(result) {
  const { ok, ...members } = result;
  return stripMedia(members);
}

// Posts one command, fails with the editor's error, and watches the state for the command's effect.
export async function runCommand(bridge, payload, options = {}) {
  const commandType = payload.commandType;
  let effect = options.effect ?? EFFECTS[commandType] ?? GENERIC_EFFECT;
  const timeoutMs = options.effectTimeoutMs ?? EFFECT_TIMEOUT_MS;
  const before = effect.until ? await bridge.readState() : null;
  const result = await bridge.command(payload);
  // An editor that only accepts commands tells no result: any change of the state is the effect.
  if (result.resultNotReported && effect.until) effect = GENERIC_EFFECT;
  if (!result.ok) {
    if (result.timedOut && options.onTimeout) return options.onTimeout(result, payload);
    const still = result.timedOut ? ' (it may still finish in the editor: read the state to check)' : '';
    throw new ToolError(`${commandType} failed: ${result.error ?? 'the editor reported an error without a message'}${still}`);
  }
  const answer = { ok: true, command: commandType, result: resultMembers(result) };
  if (!effect.until) {
    if (options.extra) Object.assign(answer, await options.extra({ result }));
    return answer;
  }
  const ctx = { before: before.ready ? before.state : null, payload, result };
  const deadline = Date.now() + timeoutMs;
  let latest = before;
  let shown = false;
  for (;;) {
    const now = await bridge.readState();
    latest = now;
    if (now.ready) {
      ctx.after = now.state;
      ctx.changed = now.text !== before.text;
      try {
        shown = !!effect.until(ctx);
      } catch {
        shown = false;
      }
      if (shown) break;
    }
    if (Date.now() >= deadline) break;
    await sleep(EFFECT_POLL_MS);
  }
  if (latest.ready && effect.view) {
    try {
      answer.state = stripMedia(effect.view({ ...ctx, after: latest.state }));
    } catch {
      // A view that does not fit an unexpected snapshot leaves the state out.
    }
  }
  if (!shown) {
    answer.note = latest.ready
      ? `The editor ran the command, but its state snapshot did not show the change within ${timeoutMs / 1000} s: the snapshot may not have caught up yet, or the command left the state as it was. Read the state again to check.`
      : 'The editor ran the command, but it has not sent its state yet, so the effect could not be checked.';
  }
  if (options.extra) Object.assign(answer, await options.extra({ result, state: latest.ready ? latest.state : null }));
  return answer;
}

// ---------------------------------------------------------------------------------------------
// ZIP reading (the PNG sequence export is a ZIP archive): central directory, stored and deflated
// entries, ZIP64 sizes and offsets.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function bigToNumber(value, what) {
  if (value > BigInt(Number.MAX_SAFE_INTEGER)) throw new Error(`ZIP ${what} too large`);
  return Number(value);
}

// The entries of a ZIP archive in `buffer`: name, method, sizes, CRC and local header offset.
export function listZipEntries(buffer) {
  const EOCD = 0x06054b50;
  const minimum = 22;
  if (buffer.length < minimum) throw new Error('Not a ZIP archive (too short)');
  let eocd = -1;
  for (let i = buffer.length - minimum; i >= Math.max(0, buffer.length - minimum - 0xffff); i--) {
    if (buffer.readUInt32LE(i) === EOCD) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error('Not a ZIP archive (no end of central directory)');
  let count = buffer.readUInt16LE(eocd + 10);
  let cdSize = buffer.readUInt32LE(eocd + 12);
  let cdOffset = buffer.readUInt32LE(eocd + 16);
  if (count === 0xffff || cdSize === 0xffffffff || cdOffset === 0xffffffff) {
    const locator = eocd - 20;
    if (locator >= 0 && buffer.readUInt32LE(locator) === 0x07064b50) {
      const record = bigToNumber(buffer.readBigUInt64LE(locator + 8), 'offset');
      if (record + 56 > buffer.length || buffer.readUInt32LE(record) !== 0x06064b50) throw new Error('Damaged ZIP64 end record');
      count = bigToNumber(buffer.readBigUInt64LE(record + 32), 'entry count');
      cdSize = bigToNumber(buffer.readBigUInt64LE(record + 40), 'size');
      cdOffset = bigToNumber(buffer.readBigUInt64LE(record + 48), 'offset');
    }
  }
  if (cdOffset + cdSize > buffer.length) throw new Error('Damaged ZIP archive (central directory out of bounds)');
  const entries = [];
  let p = cdOffset;
  for (let i = 0; i < count; i++) {
    if (p + 46 > buffer.length || buffer.readUInt32LE(p) !== 0x02014b50) throw new Error('Damaged ZIP central directory');
    const flags = buffer.readUInt16LE(p + 8);
    const method = buffer.readUInt16LE(p + 10);
    const crc = buffer.readUInt32LE(p + 16);
    let compressedSize = buffer.readUInt32LE(p + 20);
    let size = buffer.readUInt32LE(p + 24);
    const nameLength = buffer.readUInt16LE(p + 28);
    const extraLength = buffer.readUInt16LE(p + 30);
    const commentLength = buffer.readUInt16LE(p + 32);
    let localOffset = buffer.readUInt32LE(p + 42);
    const name = buffer.toString(flags & 0x800 ? 'utf8' : 'latin1', p + 46, p + 46 + nameLength);
    // ZIP64: the extra field holds the 64-bit values of the fields that read all ones, in order.
    let e = p + 46 + nameLength;
    const extraEnd = e + extraLength;
    while (e + 4 <= extraEnd) {
      const id = buffer.readUInt16LE(e);
      const length = buffer.readUInt16LE(e + 2);
      if (id === 0x0001) {
        let q = e + 4;
        if (size === 0xffffffff) { size = bigToNumber(buffer.readBigUInt64LE(q), 'size'); q += 8; }
        if (compressedSize === 0xffffffff) { compressedSize = bigToNumber(buffer.readBigUInt64LE(q), 'size'); q += 8; }
        if (localOffset === 0xffffffff) { localOffset = bigToNumber(buffer.readBigUInt64LE(q), 'offset'); q += 8; }
      }
      e += 4 + length;
    }
    entries.push({ name, method, flags, crc, compressedSize, size, localOffset });
    p = extraEnd + commentLength;
  }
  return entries;
}

// The bytes of one entry, checked against its CRC.
export function readZipEntry(buffer, entry) {
  const p = entry.localOffset;
  if (p + 30 > buffer.length || buffer.readUInt32LE(p) !== 0x04034b50) throw new Error(`Damaged ZIP entry ${entry.name}`);
  if (entry.flags & 0x1) throw new Error(`ZIP entry ${entry.name} is encrypted`);
  const start = p + 30 + buffer.readUInt16LE(p + 26) + buffer.readUInt16LE(p + 28);
  const end = start + entry.compressedSize;
  if (end > buffer.length) throw new Error(`Damaged ZIP entry ${entry.name} (data out of bounds)`);
  const raw = buffer.subarray(start, end);
  let data;
  if (entry.method === 0) data = Buffer.from(raw);
  else if (entry.method === 8) data = inflateRawSync(raw);
  else throw new Error(`ZIP entry ${entry.name} uses compression method ${entry.method}, which is not supported`);
  if (data.length !== entry.size || crc32(data) !== entry.crc) throw new Error(`ZIP entry ${entry.name} is damaged (size or CRC mismatch)`);
  return data;
}

// ---------------------------------------------------------------------------------------------
// Rendering one frame through the PNG sequence export

export const frameEntryName = (frame) => `frames/frame_${String(frame).padStart(4, '0')}.png`;

async function waitForFile(file, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    try {
      if ((await stat(file)).size > 0) return true;
    } catch {
      // not there yet
    }
    await sleep(200);
  }
  return false;
}

async function renderFrame(bridge, { frame, size = 512, includeBackground }) {
  let wanted = frame;
  if (wanted === undefined) {
    const { state, ready } = await bridge.readState();
    if (!ready) throw new ToolError(NOT_READY);
    wanted = typeof state.frame === 'number' ? state.frame : 0;
  }
  const folder = await mkdtemp(path.join(os.tmpdir(), 'quorvant-render-'));
  const outputPath = path.join(folder, 'frame.zip');
  try {
    const payload = { commandType: 'export_png_sequence', outputPath, x: size, y: size, startFrame: wanted, endFrame: wanted };
    if (includeBackground !== undefined) payload.value = includeBackground;
    const result = await bridge.command(payload);
    if (result.ok && result.resultNotReported && !(await waitForFile(outputPath, RENDER_FILE_WAIT_MS))) {
      throw new ToolError(`The editor accepted the render of frame ${wanted} but wrote no file within ${RENDER_FILE_WAIT_MS / 1000} s`);
    }
    if (!result.ok) {
      // A render that outlives the bridge's wait goes on in the editor: wait for its file a while.
      if (!(result.timedOut && (await waitForFile(outputPath, RENDER_FILE_WAIT_MS)))) {
        throw new ToolError(`Rendering frame ${wanted} failed: ${result.error ?? 'unknown error'}`);
      }
    }
    let archive;
    try {
      archive = await readFile(outputPath);
    } catch (error) {
      throw new ToolError(`The editor reported the render as done, but its file could not be read at ${outputPath}: ${error.message}`);
    }
    let entries;
    try {
      entries = listZipEntries(archive);
    } catch (error) {
      throw new ToolError(`The rendered archive could not be read: ${error.message}`);
    }
    // A frame past the animation's last key is rendered as the last frame (the pose holds there).
    const frames = entries.filter((e) => /^frames\/frame_\d+\.png$/.test(e.name));
    const entry = entries.find((e) => e.name === frameEntryName(wanted)) ?? (frames.length === 1 ? frames[0] : undefined);
    if (!entry) {
      throw new ToolError(`The rendered archive has no ${frameEntryName(wanted)} (entries: ${entries.map((e) => e.name).join(', ') || 'none'})`);
    }
    let png;
    try {
      png = readZipEntry(archive, entry);
    } catch (error) {
      throw new ToolError(`The rendered archive could not be read: ${error.message}`);
    }
    const renderedFrame = Number(/(\d+)\.png$/.exec(entry.name)[1]);
    let text = `Frame ${renderedFrame} rendered at ${size}×${size} px${includeBackground ? ' with the background image' : ''}.`;
    if (renderedFrame !== wanted) {
      text += ` Frame ${wanted} is past the animation's last frame, so the last frame (${renderedFrame}) was rendered; the pose holds after the last key.`;
    }
    return {
      content: [
        { type: 'text', text },
        { type: 'image', data: png.toString('base64'), mimeType: 'image/png' },
      ],
    };
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------
// Input schemas

const NOT_READY = 'The Quorvant editor has not sent its state yet (it does so shortly after it starts). Try again in a moment.';

const num = (description) => z.number().min(-MAX_NUMBER).max(MAX_NUMBER).describe(description);
const frameNumber = (description) => z.number().int().min(0).max(MAX_NUMBER).describe(description);
const easing = z.enum(EASINGS).describe('Interpolation from this key to the next: linear (default), easeIn, easeOut or easeInOut.');
const filePath = (description) => z.string().min(1).describe(description);

const boneRef = {
  boneId: z.number().int().optional().describe('The bone\'s id (from quorvant_list_bones). Takes precedence over boneName.'),
  boneName: z.string().min(1).optional().describe('The bone\'s name (matched ignoring case and surrounding blanks); used when boneId is not given.'),
};
const slotRef = {
  slotId: z.number().int().optional().describe('The slot\'s id (from quorvant_list_slots). Takes precedence over slotName.'),
  slotName: z.string().min(1).optional().describe('The slot\'s name (matched ignoring case and surrounding blanks); used when slotId is not given.'),
};
const poseShape = {
  x: num('Local x position (relative to the parent bone).').optional(),
  y: num('Local y position (relative to the parent bone).').optional(),
  rotation: num('Local rotation in degrees.').optional(),
  scaleX: num('Horizontal scale (1 = unscaled; negative mirrors).').optional(),
  scaleY: num('Vertical scale (1 = unscaled; negative mirrors).').optional(),
};

const needs = (fields) => (value) => fields.some((f) => value[f] !== undefined);
const withBone = (shape) =>
  z.strictObject({ ...boneRef, ...shape }).refine(needs(['boneId', 'boneName']), { message: 'Give boneId or boneName', path: ['boneId'] });
const withSlot = (shape) =>
  z.strictObject({ ...slotRef, ...shape }).refine(needs(['slotId', 'slotName']), { message: 'Give slotId or slotName', path: ['slotId'] });
const boneEntry = (shape) =>
  z.strictObject({ ...boneRef, ...shape }).refine(needs(['boneId', 'boneName']), { message: 'Each entry needs boneId or boneName', path: ['boneId'] });

const pick = (args, names) => {
  const out = {};
  for (const n of names) if (args[n] !== undefined) out[n] = args[n];
  return out;
};
const boneFields = (args) => pick(args, ['boneId', 'boneName']);
const slotFields = (args) => pick(args, ['slotId', 'slotName']);

// ---------------------------------------------------------------------------------------------
// Tools

const PATH_NOTE = 'Use an absolute path: a relative one is resolved by the editor against its own working directory.';

// A tool that runs one editor command built from its arguments.
function commandTool(name, description, input, build, options = {}) {
  return { name, description, input, annotations: options.annotations, command: build, options };
}

function readTool(name, description, input, run) {
  return { name, description, input, annotations: { readOnlyHint: true }, read: run };
}

async function readyState(bridge) {
  const { state, ready } = await bridge.readState();
  if (!ready) throw new ToolError(NOT_READY);
  return state;
}

async function fileInfo(file) {
  try {
    const s = await stat(file);
    return { file: { path: file, exists: true, bytes: s.size } };
  } catch {
    return { file: { path: file, exists: false } };
  }
}

const exportOptions = {
  annotations: { openWorldHint: false },
  extra: async ({ result }) => (typeof result.outputPath === 'string' ? fileInfo(result.outputPath) : {}),
  onTimeout: (result, payload) => ({
    ok: true,
    command: payload.commandType,
    outputPath: payload.outputPath,
    note: 'The export takes longer than the editor\'s 10 s answer time and goes on in the editor; the file appears at the output path when it is done (an export that fails leaves nothing there).',
  }),
};

export function toolDefinitions() {
  const tools = [];
  const add = (t) => tools.push(t);

  // ---- reading ----
  add(readTool('quorvant_get_state',
    'The editor\'s whole state snapshot: project path, mode, tool, selection, view flags, camera, bones (local and world transforms), bone groups, skins, IK chain roots, slots, attachments, timeline (frame, duration, fps, playing, playback range), audio settings and every keyframe (keyframes: bone id → frame → key). The background image and audio track are summarized as {present, mimeType, bytes} instead of their data.',
    z.strictObject({}),
    async (bridge) => textResult(stateForAgent(await readyState(bridge)))));

  add(readTool('quorvant_list_bones',
    'Lists all bones of the current project with their live data: id, name, parentId, local x/y/rotation/scaleX/scaleY, world worldX/worldY/worldRotation, and keyedFrames (the frames the bone has keys at). Also tells the mode, the current frame and the selection. Use the ids in other tools.',
    z.strictObject({}),
    async (bridge) => {
      const state = await readyState(bridge);
      return textResult({
        mode: state.mode ?? null,
        frame: state.frame ?? null,
        duration: state.duration ?? null,
        ...selectionView(state),
        ikChainRootIds: state.ikChainRootIds ?? [],
        boneCount: bonesOf(state).length,
        bones: bonesOf(state).map((b) => boneView(state, b.id)),
      });
    }));

  add(readTool('quorvant_list_slots',
    'Lists the slots (id, name, boneId, drawOrder, attachmentName = the attachment it shows) each with its attachments (name, type, width, height, x, y, rotation, scaleX, scaleY), in draw order.',
    z.strictObject({}),
    async (bridge) => {
      const state = await readyState(bridge);
      return textResult({ slotCount: slotsOf(state).length, slots: slotsOf(state).map((s) => slotView(state, s.id)) });
    }));

  add(readTool('quorvant_get_keyframes',
    'The keyframes of one bone (give boneId or boneName) or of every bone (give neither): frame → {x, y, rotation, scaleX, scaleY, easing}. Also tells the current frame, duration and fps.',
    z.strictObject({ ...boneRef }),
    async (bridge, args) => {
      const state = await readyState(bridge);
      const timing = { frame: state.frame ?? null, duration: state.duration ?? null, fps: state.fps ?? null };
      if (args.boneId !== undefined || args.boneName !== undefined) {
        const bone = lookupBone(state, args);
        if (!bone) throw new ToolError(`No bone ${args.boneId !== undefined ? `with id ${args.boneId}` : `named "${args.boneName}"`}`);
        return textResult({ ...timing, boneId: bone.id, boneName: bone.name, keyframes: keysOf(state, bone.id) });
      }
      const all = bonesOf(state)
        .filter((b) => keyedFrames(state, b.id).length)
        .map((b) => ({ boneId: b.id, boneName: b.name, keyframes: keysOf(state, b.id) }));
      return textResult({ ...timing, bones: all });
    }));

  add({
    name: 'quorvant_render_frame',
    description: 'Renders one animation frame of the current project as a PNG picture (square, transparent background unless includeBackground) and returns it as an image, so you can look at the pose. Without the background the animation is fitted into the picture; with it, the editor\'s camera view is kept.',
    input: z.strictObject({
      frame: frameNumber('The frame to render; the current frame when omitted.').optional(),
      size: z.number().int().min(64).max(4096).optional().describe('Width and height of the picture in pixels, 64–4096 (default 512).'),
      includeBackground: z.boolean().optional().describe('Draw the background image behind the animation (default false).'),
    }),
    annotations: { readOnlyHint: true },
    read: (bridge, args) => renderFrame(bridge, args),
  });

  // ---- bones ----
  add(commandTool('quorvant_add_bone',
    'Adds a bone (and selects it). Position, rotation and scale are local to the parent. Its setup pose is set to these values. Answers the new bone with its id.',
    z.strictObject({
      name: z.string().optional().describe('Name of the new bone (default "bone_N").'),
      parentBoneId: z.number().int().optional().describe('Id of the parent bone; none makes a root bone.'),
      parentBoneName: z.string().min(1).optional().describe('Name of the parent bone, used when parentBoneId is not given.'),
      ...poseShape,
      length: num('Length of the bone in pixels (default 50; 0 means the default).').optional(),
    }),
    (a) => {
      const p = { commandType: 'add_bone', ...pick(a, ['name', 'parentBoneId', 'parentBoneName', 'x', 'y', 'rotation']) };
      if (a.length !== undefined) p.value = a.length;
      const scale = pick(a, ['scaleX', 'scaleY', 'rotation']);
      if (a.scaleX !== undefined || a.scaleY !== undefined) p.transform = scale;
      return p;
    }));

  add(commandTool('quorvant_rename_bone', 'Renames a bone (the new name is trimmed). Tools that take boneName use the first bone with that name, so unique names are easier to work with.',
    withBone({ name: z.string().trim().min(1).describe('The new name.') }),
    (a) => ({ commandType: 'rename_bone', ...boneFields(a), name: a.name })));

  add(commandTool('quorvant_delete_bone', 'Deletes a bone together with its direct child bones, and takes it out of bone groups and IK chains.',
    withBone({}),
    (a) => ({ commandType: 'delete_bone', ...boneFields(a) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_reorder_bone', 'Moves a bone to another position in the bone list (index 0 is the first; the index is limited to the list).',
    withBone({ index: z.number().int().min(0).max(MAX_NUMBER).describe('The new 0-based index in the bone list.') }),
    (a) => ({ commandType: 'reorder_bone', ...boneFields(a), value: a.index })));

  add(commandTool('quorvant_set_bone_transform',
    'Sets a bone\'s local transform (values left out stay as they are) and selects it. In setup mode this also changes the setup pose. In animate mode, keyed bones are posed by their keys again right away, so use quorvant_set_keyframe to change the animation.',
    withBone({ ...poseShape }),
    (a) => ({ commandType: 'set_bone_transform', ...boneFields(a), transform: pick(a, POSE_FIELDS) })));

  add(commandTool('quorvant_set_multiple_bone_transforms',
    'Sets the local transforms of several bones in one step (same rules as quorvant_set_bone_transform). Entries are applied in order; if one names no bone, the ones before it stay applied.',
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

  add(commandTool('quorvant_save_setup_pose', 'Saves the bones\' current transforms as the setup pose (the rest pose that unkeyed bones return to).',
    z.strictObject({}),
    () => ({ commandType: 'save_setup_pose' })));

  // ---- keys ----
  add(commandTool('quorvant_set_keyframe',
    'Writes a key for a bone at a frame (the current frame when omitted; frames past the duration are limited to it) with the given transform values; values left out take the bone\'s present values. The current frame moves to that frame.',
    withBone({ frame: frameNumber('The frame of the key.').optional(), ...poseShape, easing: easing.optional() }),
    (a) => {
      const p = { commandType: 'set_keyframe', ...boneFields(a), transform: pick(a, [...POSE_FIELDS, 'easing']) };
      if (a.frame !== undefined) p.frame = a.frame;
      return p;
    }));

  add(commandTool('quorvant_set_multiple_keyframes',
    'Writes several keys in one step (same rules as quorvant_set_keyframe; an entry without a frame uses the current frame). The current frame stays where it was. If an entry names no bone, the ones before it stay written.',
    z.strictObject({
      keyframes: z.array(boneEntry({ frame: frameNumber('The frame of the key.').optional(), ...poseShape, easing: easing.optional() })).min(1).describe('One entry per key.'),
    }),
    (a) => ({ commandType: 'set_multiple_keyframes', keyframes: a.keyframes })));

  add(commandTool('quorvant_remove_keyframe', 'Removes a bone\'s key at a frame (the current frame when omitted).',
    withBone({ frame: frameNumber('The frame of the key.').optional() }),
    (a) => ({ commandType: 'remove_keyframe', ...boneFields(a), ...pick(a, ['frame']) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_move_keyframe', 'Moves a bone\'s key from one frame to another (replacing a key there). Frames are limited to 0…duration.',
    withBone({
      fromFrame: frameNumber('The frame the key is at (the current frame when omitted).').optional(),
      toFrame: frameNumber('The frame to move it to.'),
    }),
    (a) => ({ commandType: 'move_keyframe', ...boneFields(a), ...(a.fromFrame !== undefined ? { frame: a.fromFrame } : {}), keyframeFrame: a.toFrame })));

  add(commandTool('quorvant_duplicate_keyframe', 'Copies a bone\'s key from one frame to another. Fails when there is no key at the source frame.',
    withBone({
      fromFrame: frameNumber('The frame of the key to copy (the current frame when omitted).').optional(),
      toFrame: frameNumber('The frame to copy it to.'),
    }),
    (a) => ({ commandType: 'duplicate_keyframe', ...boneFields(a), ...(a.fromFrame !== undefined ? { frame: a.fromFrame } : {}), keyframeFrame: a.toFrame })));

  add(commandTool('quorvant_set_keyframe_easing', 'Sets the easing of a bone\'s key at a frame (the current frame when omitted): how the motion from this key to the next is interpolated. Nothing changes when there is no key there.',
    withBone({ frame: frameNumber('The frame of the key.').optional(), easing }),
    (a) => ({ commandType: 'update_keyframe_easing', ...boneFields(a), ...pick(a, ['frame']), easing: a.easing })));

  add(commandTool('quorvant_clear_bone_keyframes', 'Removes all keys of one bone.',
    withBone({}),
    (a) => ({ commandType: 'clear_bone_keyframes', ...boneFields(a) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_copy_first_keyframe', 'Copies a bone\'s first key (lowest frame) to a frame (the current frame when omitted), e.g. to make a cycle end where it starts. The current frame moves there.',
    withBone({ frame: frameNumber('The target frame.').optional() }),
    (a) => ({ commandType: 'copy_first_keyframe', ...boneFields(a), ...pick(a, ['frame']) })));

  add(commandTool('quorvant_clear_animation_range', 'Removes every key of every bone in a frame range (inclusive).',
    z.strictObject({
      startFrame: frameNumber('First frame of the range (default 0).').optional(),
      endFrame: frameNumber('Last frame of the range (default: the duration).').optional(),
    }),
    (a) => ({ commandType: 'clear_animation_range', ...pick(a, ['startFrame', 'endFrame']) }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_loop_keyframes', 'Makes the animation loop: after the last key of the whole animation, each bone with two or more keys plays its motion backwards to its first pose (keys are added). The current frame goes to 0.',
    z.strictObject({}),
    () => ({ commandType: 'loop_keyframes' })));

  add(commandTool('quorvant_step_keyframe', 'Timeline key navigation for the selected bone: previous / next move the current frame to its nearest key before / after it; select_frame selects the keys at the current frame in the timeline.',
    z.strictObject({ action: z.enum(['previous', 'next', 'select_frame']).describe('What to do.') }),
    (a) => ({ commandType: { previous: 'prev_keyframe', next: 'next_keyframe', select_frame: 'select_frame_keyframes' }[a.action] })));

  // ---- timeline ----
  add(commandTool('quorvant_set_frame', 'Moves the current frame (limited to 0…duration) and poses the bones from their keys there.',
    z.strictObject({ frame: frameNumber('The frame.') }),
    (a) => ({ commandType: 'set_frame', frame: a.frame })));

  add(commandTool('quorvant_set_playback_range', 'Limits playback to a frame range (end limited to start…duration). Give no endFrame to play to the end.',
    z.strictObject({
      startFrame: frameNumber('First frame played (default 0).').optional(),
      endFrame: frameNumber('Last frame played; omit for the end of the animation.').optional(),
    }),
    (a) => ({ commandType: 'set_playback_range', ...pick(a, ['startFrame', 'endFrame']) })));

  add(commandTool('quorvant_set_duration', 'Sets the animation length in frames (10–300).',
    z.strictObject({ duration: z.number().int().min(10).max(300).describe('Number of frames, 10–300.') }),
    (a) => ({ commandType: 'set_duration', duration: a.duration })));

  add(commandTool('quorvant_set_fps', 'Sets the frame rate (1–120 frames per second).',
    z.strictObject({ fps: z.number().int().min(1).max(120).describe('Frames per second, 1–120.') }),
    (a) => ({ commandType: 'set_fps', fps: a.fps })));

  add(commandTool('quorvant_playback', 'Plays, pauses or stops the animation preview (stop also goes back to frame 0). While it plays, the state read by other tools is not updated.',
    z.strictObject({ action: z.enum(['play', 'pause', 'stop']).describe('What to do.') }),
    (a) => ({ commandType: `${a.action}_animation` })));

  add(commandTool('quorvant_set_audio_track', 'Sets the preview audio track from an audio file, or removes it (clear true).',
    z.strictObject({
      path: filePath(`The audio file. ${PATH_NOTE}`).optional(),
      clear: z.boolean().optional().describe('Remove the audio track instead.'),
    }).refine((v) => v.clear === true || v.path !== undefined, { message: 'Give path, or clear: true', path: ['path'] }),
    (a) => (a.clear ? { commandType: 'clear_audio_track' } : { commandType: 'set_audio_track', path: a.path })));

  add(commandTool('quorvant_set_audio_levels', 'Sets the audio track\'s volume (0–1) and/or its offset in frames (positive starts the audio later).',
    z.strictObject({
      volume: z.number().min(0).max(1).optional().describe('Volume, 0–1.'),
      offsetFrames: num('Offset of the audio in frames.').optional(),
    }).refine(needs(['volume', 'offsetFrames']), { message: 'Give volume or offsetFrames', path: ['volume'] }),
    (a) => ({ commandType: a.volume !== undefined ? 'set_audio_volume' : 'set_audio_offset_frames', ...pick(a, ['volume', 'offsetFrames']) })));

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
    'Creates an image attachment in a slot from an image file (PNG, JPEG, …) and makes the slot show it. Position and rotation are relative to the slot\'s bone. Images larger than 200 px are scaled down to 200 px on their longer side unless a scale is given.',
    withSlot({
      imagePath: filePath(`The image file. ${PATH_NOTE}`),
      attachmentName: z.string().optional().describe('Name of the attachment (default: the file name without extension).'),
      x: num('x offset from the bone.').optional(),
      y: num('y offset from the bone.').optional(),
      rotation: num('Rotation in degrees.').optional(),
      scaleX: num('Horizontal scale.').optional(),
      scaleY: num('Vertical scale.').optional(),
    }),
    (a) => {
      const p = { commandType: 'create_attachment', ...slotFields(a), attachmentPath: a.imagePath, ...pick(a, ['attachmentName', 'x', 'y', 'rotation']) };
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

  add(commandTool('quorvant_reorder_slot', 'Moves a slot to another draw order position (higher draws on top); the other slots shift to make room.',
    withSlot({ drawOrder: z.number().int().min(-MAX_NUMBER).max(MAX_NUMBER).describe('The new draw order position.') }),
    (a) => ({ commandType: 'reorder_slots', ...slotFields(a), drawOrder: a.drawOrder })));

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

  add(commandTool('quorvant_select_bones', 'Selects bones: several with boneIds, one with boneId / boneName (a name that matches no bone clears the selection), or none (clear true).',
    z.strictObject({
      boneIds: z.array(z.number().int()).min(1).optional().describe('Bones to select; the last one becomes the primary selection.'),
      ...boneRef,
      clear: z.boolean().optional().describe('Clear the selection.'),
    }).refine((v) => v.clear === true || v.boneIds !== undefined || v.boneId !== undefined || v.boneName !== undefined, { message: 'Give boneIds, boneId, boneName, or clear: true', path: ['boneIds'] }),
    (a) => {
      if (a.clear) return { commandType: 'clear_selection' };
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

  add(commandTool('quorvant_set_background', 'Sets the viewport\'s background image from an image file (a reference to animate over), or removes it (clear true).',
    z.strictObject({
      path: filePath(`The image file. ${PATH_NOTE}`).optional(),
      clear: z.boolean().optional().describe('Remove the background image instead.'),
    }).refine((v) => v.clear === true || v.path !== undefined, { message: 'Give path, or clear: true', path: ['path'] }),
    (a) => (a.clear ? { commandType: 'clear_background' } : { commandType: 'set_background', path: a.path })));

  add(commandTool('quorvant_show_panel', 'Shows or hides the user guide (help) or the project browser in the editor window.',
    z.strictObject({
      panel: z.enum(['help', 'project_browser']).describe('Which one.'),
      visible: z.boolean().optional().describe('Show (default) or hide.'),
    }),
    (a) => ({ commandType: a.panel === 'help' ? 'set_help_dialog' : 'set_project_browser', value: a.visible ?? true })));

  add(commandTool('quorvant_history', 'Undoes or redoes the last edit step (agent edits become part of the next step a person captures). Answers the remaining undo / redo counts.',
    z.strictObject({ action: z.enum(['undo', 'redo']).describe('What to do.') }),
    (a) => ({ commandType: a.action })));

  // ---- project ----
  add(commandTool('quorvant_new_project', 'Starts a new, empty project, replacing the current one at once (unsaved changes are lost).',
    z.strictObject({}),
    () => ({ commandType: 'new_project' }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_open_project', 'Opens a project file (.qvp), replacing the current project at once (unsaved changes are lost).',
    z.strictObject({ path: filePath(`The project file. ${PATH_NOTE}`) }),
    (a) => ({ commandType: 'open_project', path: a.path }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_save_project',
    'Saves the project. With path, it is written there as a .qvp package without any dialog (and that becomes the project\'s file). Without path, it is saved to its current file; a project that has none needs path (the save dialog is only available when a person sits at the editor window; forceDialog / saveAs show it).',
    z.strictObject({
      path: filePath(`Where to save (a .qvp file). ${PATH_NOTE}`).optional(),
      saveAs: z.boolean().optional().describe('Save as (shows the save dialog unless path is given).'),
      forceDialog: z.boolean().optional().describe('Show the save dialog even when the project has a file.'),
    }),
    (a) => ({ commandType: a.saveAs ? 'save_project_as' : 'save_project', ...pick(a, ['path', 'forceDialog']) })));

  add(commandTool('quorvant_get_project_info', 'The current project\'s file path (null when unsaved) and the suggested file name.',
    z.strictObject({}),
    () => ({ commandType: 'get_project_info' }),
    { annotations: { readOnlyHint: true } }));

  add(commandTool('quorvant_recent_projects', 'The recent-projects list: list it, remove one entry (path), or clear it.',
    z.strictObject({
      action: z.enum(['list', 'remove', 'clear']).describe('What to do.'),
      path: z.string().min(1).optional().describe('The entry to remove (as listed).'),
    }).refine((v) => v.action !== 'remove' || v.path !== undefined, { message: 'remove needs path', path: ['path'] }),
    (a) => (a.action === 'list'
      ? { commandType: 'list_recent_projects' }
      : a.action === 'remove' ? { commandType: 'remove_recent_project', path: a.path } : { commandType: 'clear_recent_projects' })));

  // ---- exports ----
  add(commandTool('quorvant_export_video', 'Exports the animation as a WebM video file. Answers when the file is written (or, for long exports, while it is still being written).',
    z.strictObject({ outputPath: filePath(`The video file to write (.webm). ${PATH_NOTE}`) }),
    (a) => ({ commandType: 'export_video', outputPath: a.outputPath }),
    exportOptions));

  add(commandTool('quorvant_export_sprite_sheet', 'Exports the animation as a sprite sheet (every frame in a grid, transparent background).',
    z.strictObject({
      outputPath: filePath(`The file to write. ${PATH_NOTE}`),
      frameWidth: z.number().int().min(64).max(4096).optional().describe('Width of one frame in pixels, 64–4096 (default 1024).'),
      frameHeight: z.number().int().min(64).max(4096).optional().describe('Height of one frame in pixels, 64–4096 (default 1024).'),
    }),
    (a) => ({ commandType: 'export_sprite_sheet', outputPath: a.outputPath, ...(a.frameWidth !== undefined ? { x: a.frameWidth } : {}), ...(a.frameHeight !== undefined ? { y: a.frameHeight } : {}) }),
    exportOptions));

  add(commandTool('quorvant_export_png_sequence', 'Exports frames as PNG pictures in a ZIP archive (frames/frame_0000.png, …). startFrame / endFrame limit it to a range (the files keep their frame numbers).',
    z.strictObject({
      outputPath: filePath(`The .zip file to write. ${PATH_NOTE}`),
      frameWidth: z.number().int().min(64).max(4096).optional().describe('Picture width in pixels, 64–4096 (default 1024).'),
      frameHeight: z.number().int().min(64).max(4096).optional().describe('Picture height in pixels, 64–4096 (default 1024).'),
      includeBackground: z.boolean().optional().describe('Draw the background image behind the animation (default false).'),
      startFrame: frameNumber('First frame to export (default 0).').optional(),
      endFrame: frameNumber('Last frame to export (default the last).').optional(),
    }),
    (a) => {
      const p = { commandType: 'export_png_sequence', outputPath: a.outputPath, ...pick(a, ['startFrame', 'endFrame']) };
      if (a.frameWidth !== undefined) p.x = a.frameWidth;
      if (a.frameHeight !== undefined) p.y = a.frameHeight;
      if (a.includeBackground !== undefined) p.value = a.includeBackground;
      return p;
    },
    exportOptions));

  // ---- any command ----
  add(commandTool('quorvant_send_command',
    'Runs any editor command by its type with its raw fields (for fields the other tools do not offer). Prefer the dedicated tools. The fields are the editor\'s own: boneId/boneName, slotId/slotName, transform {x, y, rotation, scaleX, scaleY, easing}, frame, keyframeFrame, startFrame, endFrame, value, path, outputPath, …',
    z.strictObject({
      commandType: z.enum(COMMAND_TYPES).describe('The editor command.'),
      fields: z.record(z.string(), z.unknown()).optional().describe('The command\'s fields.'),
    }),
    (a) => ({ ...(a.fields ?? {}), commandType: a.commandType })));

  return tools;
}

// ---------------------------------------------------------------------------------------------
// MCP server

export function buildMcpServer(bridge, tools = toolDefinitions()) {
  const server = new McpServer(
    { name: SERVER_NAME, version: SERVER_VERSION },
    {
      instructions:
        'Quorvant is a 2D skeletal (cut-out) animation editor. Read the project with quorvant_list_bones, quorvant_list_slots, quorvant_get_keyframes or quorvant_get_state; look at a frame with quorvant_render_frame. Build the skeleton in setup mode (bones, parents, slots, attachments), then switch to animate mode and write keys with quorvant_set_keyframe / quorvant_set_multiple_keyframes. Every write tool answers with the command\'s result and the changed part of the editor state.',
    },
  );
  for (const tool of tools) {
    server.registerTool(
      tool.name,
      { description: tool.description, inputSchema: tool.input, annotations: tool.annotations },
      async (args) => {
        try {
          if (tool.read) return await tool.read(bridge, args ?? {});
          const payload = tool.command(args ?? {});
          return textResult(await runCommand(bridge, payload, tool.options));
        } catch (error) {
          if (error instanceof ToolError) return { content: [{ type: 'text', text: error.message }], isError: true };
          return { content: [{ type: 'text', text: `Internal error in the Quorvant MCP server: ${error?.message ?? error}` }], isError: true };
        }
      },
    );
  }
  return server;
}

const jsonRpcError = (res, status, message) =>
  res.status(status).json({ jsonrpc: '2.0', error: { code: -32000, message }, id: null });

// A browser page sends an Origin; only pages served from this machine's loopback names may call.
function rejectForeignOrigins(req, res, next) {
  const origin = req.headers.origin;
  if (origin === undefined) return next();
  let hostname = '';
  try {
    hostname = new URL(origin).hostname;
  } catch {
    // an unreadable origin is foreign
  }
  if (['127.0.0.1', 'localhost', '[::1]'].includes(hostname)) return next();
  return jsonRpcError(res, 403, `Invalid Origin: ${origin}`);
}

// Starts the MCP server over Streamable HTTP on 127.0.0.1:port. Stateless: every POST /mcp gets a
// fresh MCP server and transport, so any number of clients can call at once and a client keeps
// working when this server restarts.
export async function startHttpServer({ bridgeUrl = DEFAULT_BRIDGE_URL, port = DEFAULT_PORT, host = '127.0.0.1' } = {}) {
  const bridge = new Bridge(bridgeUrl);
  const tools = toolDefinitions();
  // DNS rebinding protection: the SDK's Host-header check admits only the loopback names, ...
  const app = createMcpExpressApp({ host, allowedHosts: ['127.0.0.1', 'localhost'] });
  app.use(rejectForeignOrigins);
  let boundPort = port;

  app.post('/mcp', async (req, res) => {
    const server = buildMcpServer(bridge, tools);
    // ... and the transport's own check also pins the port (a Host naming another port is refused).
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: undefined,
      enableDnsRebindingProtection: true,
      allowedHosts: [`127.0.0.1:${boundPort}`, `localhost:${boundPort}`],
    });
    res.on('close', () => {
      transport.close().catch(() => {});
      server.close().catch(() => {});
    });
    try {
      await server.connect(transport);
      await transport.handleRequest(req, res, req.body);
    } catch (error) {
      if (!res.headersSent) jsonRpcError(res, 500, `Internal server error: ${error?.message ?? error}`);
    }
  });
  // Without sessions there is no stream to open (GET) or session to end (DELETE).
  app.all('/mcp', (req, res) => {
    res.set('Allow', 'POST');
    jsonRpcError(res, 405, 'Method not allowed: this server is stateless; send JSON-RPC requests with POST.');
  });

  const httpServer = http.createServer(app);
  await new Promise((resolve, reject) => {
    const onError = (error) => {
      httpServer.off('listening', onListening);
      reject(error);
    };
    const onListening = () => {
      httpServer.off('error', onError);
      resolve();
    };
    httpServer.once('error', onError);
    httpServer.once('listening', onListening);
    httpServer.listen(port, host);
  });
  boundPort = httpServer.address().port;
  const url = `http://${host}:${boundPort}/mcp`;
  return {
    url,
    port: boundPort,
    httpServer,
    close: () =>
      new Promise((resolve) => {
        httpServer.close(() => resolve());
        httpServer.closeAllConnections?.();
      }),
  };
}

// ---------------------------------------------------------------------------------------------
// Command line

function parsePort(text) {
  if (text === undefined || text === '') return DEFAULT_PORT;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error(`QUORVANT_MCP_PORT must be a port number (1–65535), not "${text}"`);
  return port;
}

// Asked for by an editor that owns the server for its own lifetime (QUORVANT_MCP_EXIT_WITH_PARENT=1,
// as `quorvant --headless --mcp` sets): the server ends when its parent does, even one killed
// outright. Without it, a server started from the editor's panel keeps running after the editor quits.
function exitWithParent(onExit) {
  const parent = process.ppid;
  const timer = setInterval(() => {
    if (process.ppid !== parent) onExit();
  }, 1000);
  timer.unref();
}

export async function main(env = process.env) {
  const bridgeUrl = env.QUORVANT_MCP_URL || DEFAULT_BRIDGE_URL;
  const transport = (env.QUORVANT_MCP_TRANSPORT || 'http').toLowerCase();
  let port;
  try {
    port = parsePort(env.QUORVANT_MCP_PORT);
    new URL(bridgeUrl);
  } catch (error) {
    process.stderr.write(`Quorvant MCP server: ${error.message}\n`);
    process.exit(1);
  }

  if (transport === 'stdio') {
    const server = buildMcpServer(new Bridge(bridgeUrl));
    await server.connect(new StdioServerTransport());
    process.stderr.write(`Quorvant MCP server ready on standard input/output (editor bridge ${bridgeUrl})\n`);
    return;
  }
  if (transport !== 'http') {
    process.stderr.write(`Quorvant MCP server: unknown QUORVANT_MCP_TRANSPORT "${transport}" (use "http" or "stdio")\n`);
    process.exit(1);
  }

  let running;
  try {
    running = await startHttpServer({ bridgeUrl, port });
  } catch (error) {
    const reason = error?.code === 'EADDRINUSE'
      ? `port ${port} on 127.0.0.1 is already in use (is another Quorvant MCP server running?)`
      : error?.message ?? String(error);
    process.stderr.write(`Quorvant MCP server could not start: ${reason}\n`);
    process.exit(1);
  }
  process.stderr.write(`Quorvant MCP server ready at ${running.url}\n`);

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    const forced = setTimeout(() => process.exit(0), 2000);
    forced.unref();
    await running.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.on('SIGHUP', stop);
  if (env.QUORVANT_MCP_EXIT_WITH_PARENT === '1') exitWithParent(stop);
}

function isMainModule() {
  if (!process.argv[1]) return false;
  try {
    return realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (isMainModule()) {
  main().catch((error) => {
    process.stderr.write(`Quorvant MCP server failed: ${error?.stack ?? error}\n`);
    process.exit(1);
  });
}
