// Tests of the Quorvant MCP server script: a fake editor bridge (node:http on 127.0.0.1) stands in
// for the editor; the SDK's own client talks to the server over Streamable HTTP.
//
// Helpers live in this file: every .mjs under test/ is taken as a test file by `node --test test/`.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import {
  COMMAND_TYPES,
  EASINGS,
  INSTRUCTIONS,
  startHttpServer,
  stateForAgent,
  toolDefinitions,
} from '../quorvant-mcp-server.mjs';

import { Bridge } from '../lib/bridge.mjs';
import { VIEWS } from '../lib/effects.mjs';
import { EDITOR_COMMANDS, OUTSIDE_BATCHES, REQUIRED, clipRef } from '../lib/schemas.mjs';

const SCRIPT = fileURLToPath(new URL('../quorvant-mcp-server.mjs', import.meta.url));

// A 1×1 PNG picture.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// ---------------------------------------------------------------------------------------------
// Fake editor bridge

function freshState() {
  return {
    ready: true,
    projectPath: null,
    mode: 'setup',
    tool: 'pose',
    selectedBoneId: null,
    selectedBoneIds: [],
    playbackRangeStart: 0,
    playbackRangeEnd: null,
    showBoneIndicators: true,
    onionSkinEnabled: false,
    attachmentDragEnabled: false,
    backgroundImage: null,
    camera: { x: 0, y: 0, zoom: 1, canvasWidth: 800, canvasHeight: 600 },
    bones: [],
    boneGroups: [],
    skins: [{ id: 0, name: 'default', color: '#7c3aed' }],
    activeSkinId: 0,
    ikChainRootIds: [],
    boneCount: 0,
    slotCount: 0,
    attachmentCount: 0,
    keyframeBoneCount: 0,
    slots: [],
    attachments: [],
    frame: 0,
    duration: 120,
    fps: 30,
    playing: false,
    audioData: null,
    audioName: null,
    audioVolume: 1,
    audioOffsetFrames: 0,
    keyframes: {},
  };
}

class FakeBridge {
  constructor() {
    this.reset();
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  reset() {
    this.state = freshState();
    this.ready = true;
    this.commands = [];
    this.requests = [];
    this.revision = 1;
    this.staleReads = false; // GET /state without since answers the snapshot stored before
    this.carriesState = true; // a command asked with state=1 answers the state it left, as the editor does
    this.store();
    this.failWith = null; // every command fails with this error
    this.outlive = new Set(); // command types answered 504 (past the wait), then run 300 ms later
    this.nextBoneId = 1;
    this.clips = {}; // clip name → { duration, fps, bones } that get_keyframes answers
  }

  store() {
    this.stored = { ...structuredClone(this.state), revision: this.revision };
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}`;
  }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  addBone(fields) {
    const bone = { id: this.nextBoneId++, name: 'bone', parentId: null, x: 0, y: 0, rotation: 0, scaleX: 1, scaleY: 1, ...fields };
    bone.worldX ??= bone.x;
    bone.worldY ??= bone.y;
    bone.worldRotation ??= bone.rotation;
    this.state.bones.push(bone);
    this.state.boneCount = this.state.bones.length;
    return bone;
  }

  findBone(p) {
    if (typeof p.boneId === 'number') return this.state.bones.find((b) => b.id === p.boneId);
    if (typeof p.boneName === 'string') return this.state.bones.find((b) => b.name.toLowerCase() === p.boneName.trim().toLowerCase());
    return undefined;
  }

  // A few commands with the editor's results; each answers [result, change of the state].
  run(p) {
    const s = this.state;
    switch (p.commandType) {
      case 'add_bone': {
        const id = this.nextBoneId;
        const bone = { id, name: p.name ?? `bone_${id}`, parentId: p.parentBoneId ?? null, x: p.x ?? 0, y: p.y ?? 0, rotation: p.rotation ?? 0, scaleX: 1, scaleY: 1, length: p.length ?? 50 };
        return [{ bone }, () => this.addBone(bone)];
      }
      case 'rename_bone': {
        const bone = this.findBone(p);
        if (!bone) throw new Error('Bone not found for rename_bone');
        return [{ boneId: bone.id, name: p.name }, () => { bone.name = p.name; }];
      }
      case 'set_frame': {
        const frame = Math.min(Math.max(Math.round(p.frame ?? s.frame), 0), s.duration);
        return [{ frame }, () => { s.frame = frame; }];
      }
      case 'set_keyframe': {
        const bone = this.findBone(p);
        if (!bone) throw new Error('Bone not found for set_keyframe');
        const frame = Math.min(Math.max(Math.round(p.frame ?? s.frame), 0), s.duration);
        const t = p.transform ?? {};
        const key = { x: t.x ?? bone.x, y: t.y ?? bone.y, rotation: t.rotation ?? bone.rotation, scaleX: t.scaleX ?? bone.scaleX, scaleY: t.scaleY ?? bone.scaleY, easing: t.easing ?? 'linear' };
        return [{ boneId: bone.id, frame }, () => {
          s.frame = frame;
          (s.keyframes[String(bone.id)] ??= {})[String(frame)] = key;
        }];
      }
      case 'undo':
        throw new Error('Nothing to undo: the history holds no step before the present state');
      case 'get_keyframes': {
        const clip = this.clips[p.clip];
        if (!clip) throw new Error(`No clip is named '${p.clip}'`);
        return [{ clip: p.clip, shown: false, duration: clip.duration, fps: clip.fps, bones: clip.bones }, null];
      }
      case 'pause_animation':
        return [{ playing: false, paused: true }, () => { s.playing = false; }];
      case 'batch': {
        const results = [];
        const before = structuredClone(s);
        for (const [i, entry] of p.commands.entries()) {
          try {
            const [result, change] = this.run(entry);
            change?.();
            results.push({ ok: true, ...result });
          } catch (error) {
            this.state = before;
            throw new Error(`Batch entry ${i} (${entry.commandType}) failed: ${error.message}. Nothing in the batch was applied.`);
          }
        }
        return [{ count: results.length, results }, null];
      }
      case 'render_frame':
        if (this.renderError) throw new Error(this.renderError);
        return [{ mimeType: 'image/png', width: 1, height: 1, frames: p.frames ?? [p.frame ?? s.frame], framing: 'fitted', data: PNG.toString('base64'),
          ...(p.clip !== undefined ? { clip: p.clip } : {}) }, null];
      case 'export_video':
        writeFileSync(p.outputPath, 'webm');
        return [{ outputPath: p.outputPath }, null];
      default:
        throw new Error(`Unknown MCP command: ${p.commandType}`);
    }
  }

  reply(res, status, body) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json', Connection: 'close' });
    res.end(text);
  }

  handle(req, res) {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      this.requests.push({ method: req.method, url: req.url, headers: req.headers });
      if (req.method === 'GET' && req.url.startsWith('/health')) return this.reply(res, 200, { ok: true, port: this.port });
      if (req.method === 'GET' && req.url.startsWith('/state')) {
        // Like the editor: the stored snapshot, or (asked for a newer revision) the present state.
        const since = Number(new URL(req.url, 'http://x').searchParams.get('since') ?? 0);
        if (!this.staleReads || since > this.stored.revision) this.store();
        return this.reply(res, 200, this.ready ? this.stored : { ready: false });
      }
      if (req.method === 'POST' && req.url.startsWith('/command')) {
        const payload = JSON.parse(body);
        this.commands.push(payload);
        if (!req.url.includes('wait=1')) return this.reply(res, 200, { accepted: true, commandType: payload.commandType, ok: true });
        if (this.failWith) return this.reply(res, 200, { ok: false, error: this.failWith });
        if (this.outlive.has(payload.commandType)) {
          setTimeout(() => {
            try {
              this.run(payload);
            } catch {
              // like the editor, work that fails after the wait is only logged
            }
          }, 300);
          return this.reply(res, 504, { ok: false, error: 'The command did not finish within 10 s' });
        }
        let result;
        let change;
        try {
          [result, change] = this.run(payload);
        } catch (error) {
          return this.reply(res, 200, { ok: false, error: error.message });
        }
        change?.();
        // The editor stores a snapshot before it answers; this one stores it only when asked for
        // a newer one, so an answer read from a plain GET /state would be stale.
        this.revision += 1;
        if (this.carriesState && req.url.includes('state=1')) {
          this.store();
          return this.reply(res, 200, { ok: true, ...result, revision: this.revision, state: this.stored });
        }
        return this.reply(res, 200, { ok: true, ...result, revision: this.revision });
      }
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end(`Unknown MCP bridge path: ${req.url}`);
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers

async function connect(url) {
  const client = new Client({ name: 'quorvant-test', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
const jsonOf = (result) => JSON.parse(textOf(result));

// A port nothing listens on.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function rawRequest(port, { host, origin, method = 'POST', body } = {}) {
  const payload = body ?? JSON.stringify({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
  });
  const headers = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', 'Content-Length': Buffer.byteLength(payload) };
  if (host) headers.Host = host;
  if (origin) headers.Origin = origin;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/mcp', method, headers }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(method === 'POST' ? payload : undefined);
  });
}

// Starts the script as its own process; resolves once it prints its ready line (or exits).
function spawnScript(env) {
  const child = spawn(process.execPath, [SCRIPT], { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve) => {
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      if (stderr.includes('\n')) resolve();
    });
    exited.then(resolve);
  });
  return { child, exited, ready, stderr: () => stderr };
}

// ---------------------------------------------------------------------------------------------

describe('tool definitions', () => {
  const tools = new Map(toolDefinitions().map((t) => [t.name, t]));

  // tool, arguments, the command it sends. Together these reach every command type but the
  // editor's own alias of set_keyframe.
  const cases = [
    ['quorvant_add_bone', { name: 'arm', parentBoneName: 'torso', x: 1, y: 2, rotation: 30, scaleX: 2, length: 80 },
      { commandType: 'add_bone', name: 'arm', parentBoneName: 'torso', x: 1, y: 2, rotation: 30, length: 80, transform: { scaleX: 2, rotation: 30 } }],
    ['quorvant_rename_bone', { boneId: 3, name: 'leg' }, { commandType: 'rename_bone', boneId: 3, name: 'leg' }],
    ['quorvant_delete_bone', { boneName: 'leg' }, { commandType: 'delete_bone', boneName: 'leg' }],
    ['quorvant_delete_bone', { boneId: 2, keepChildren: true }, { commandType: 'delete_bone', boneId: 2, keepChildren: true }],
    ['quorvant_reorder_bone', { boneId: 1, index: 0 }, { commandType: 'reorder_bone', boneId: 1, value: 0 }],
    ['quorvant_set_bone_transform', { boneId: 1, rotation: 45 }, { commandType: 'set_bone_transform', boneId: 1, transform: { rotation: 45 } }],
    ['quorvant_set_bone_transform', { boneId: 1, length: 70 }, { commandType: 'set_bone_transform', boneId: 1, transform: { length: 70 } }],
    ['quorvant_set_multiple_bone_transforms', { transforms: [{ boneId: 1, x: 5 }, { boneName: 'b', y: 6 }] },
      { commandType: 'set_multiple_bone_transforms', transforms: [{ boneId: 1, x: 5 }, { boneName: 'b', y: 6 }] }],
    ['quorvant_mirror_bones', { axis: 'horizontal', boneIds: [1, 2] }, { commandType: 'mirror_horizontal', boneIds: [1, 2] }],
    ['quorvant_mirror_bones', { axis: 'vertical', boneId: 1 }, { commandType: 'mirror_vertical', boneId: 1 }],
    ['quorvant_set_bone_parent', { boneId: 2, parentBoneId: 1 }, { commandType: 'set_bone_parent', boneId: 2, parentBoneId: 1 }],
    ['quorvant_set_bone_parent', { boneId: 2 }, { commandType: 'clear_bone_parent', boneId: 2 }],
    ['quorvant_save_setup_pose', {}, { commandType: 'save_setup_pose' }],
    ['quorvant_set_keyframe', { boneId: 1, frame: 10, x: 3, easing: 'easeIn' }, { commandType: 'set_keyframe', boneId: 1, frame: 10, transform: { x: 3, easing: 'easeIn' } }],
    ['quorvant_set_multiple_keyframes', { keyframes: [{ boneId: 1, frame: 0, rotation: 10 }] },
      { commandType: 'set_multiple_keyframes', keyframes: [{ boneId: 1, frame: 0, rotation: 10 }] }],
    ['quorvant_remove_keyframe', { boneId: 1, frame: 4 }, { commandType: 'remove_keyframe', boneId: 1, frame: 4 }],
    ['quorvant_move_keyframe', { boneId: 1, fromFrame: 4, toFrame: 8 }, { commandType: 'move_keyframe', boneId: 1, frame: 4, keyframeFrame: 8 }],
    ['quorvant_duplicate_keyframe', { boneId: 1, toFrame: 8 }, { commandType: 'duplicate_keyframe', boneId: 1, keyframeFrame: 8 }],
    ['quorvant_set_keyframe_easing', { boneId: 1, frame: 4, easing: 'easeInOut' }, { commandType: 'update_keyframe_easing', boneId: 1, frame: 4, easing: 'easeInOut' }],
    ['quorvant_set_keyframe_easing', { boneId: 1, frame: 4, curve: [0.3, -0.4, 0.6, 1.5] }, { commandType: 'update_keyframe_easing', boneId: 1, frame: 4, curve: [0.3, -0.4, 0.6, 1.5] }],
    ['quorvant_set_keyframe', { boneId: 1, frame: 2, easing: 'stepped' }, { commandType: 'set_keyframe', boneId: 1, frame: 2, transform: { easing: 'stepped' } }],
    ['quorvant_set_keyframe', { boneName: 'arm', frame: 3, rotation: 5, clip: 'walk' }, { commandType: 'set_keyframe', clip: 'walk', boneName: 'arm', frame: 3, transform: { rotation: 5 } }],
    ['quorvant_set_keyframe', { boneId: 1, frame: 90, extendDuration: true }, { commandType: 'set_keyframe', boneId: 1, extendDuration: true, frame: 90, transform: {} }],
    ['quorvant_move_keyframe', { boneId: 1, toFrame: 90, extendDuration: true }, { commandType: 'move_keyframe', boneId: 1, extendDuration: true, keyframeFrame: 90 }],
    ['quorvant_set_multiple_keyframes', { extendDuration: true, keyframes: [{ boneId: 1, frame: 90 }] },
      { commandType: 'set_multiple_keyframes', extendDuration: true, keyframes: [{ boneId: 1, frame: 90 }] }],
    ['quorvant_clear_animation_range', { clip: 'run', startFrame: 2 }, { commandType: 'clear_animation_range', clip: 'run', startFrame: 2 }],
    ['quorvant_set_duration', { clip: 'run', duration: 30 }, { commandType: 'set_duration', clip: 'run', duration: 30 }],
    ['quorvant_list_clips', {}, { commandType: 'list_clips' }],
    ['quorvant_create_clip', { name: 'walk', duplicate: true }, { commandType: 'create_clip', name: 'walk', duplicate: true }],
    ['quorvant_rename_clip', { clip: 'walk', name: 'stroll' }, { commandType: 'rename_clip', clip: 'walk', name: 'stroll' }],
    ['quorvant_delete_clip', { clip: 'stroll' }, { commandType: 'delete_clip', clip: 'stroll' }],
    ['quorvant_set_active_clip', { clip: 'idle' }, { commandType: 'set_active_clip', clip: 'idle' }],
    ['quorvant_clear_bone_keyframes', { boneId: 1 }, { commandType: 'clear_bone_keyframes', boneId: 1 }],
    ['quorvant_copy_first_keyframe', { boneId: 1, frame: 60 }, { commandType: 'copy_first_keyframe', boneId: 1, frame: 60 }],
    ['quorvant_clear_animation_range', { startFrame: 5, endFrame: 9 }, { commandType: 'clear_animation_range', startFrame: 5, endFrame: 9 }],
    ['quorvant_loop_keyframes', {}, { commandType: 'loop_keyframes' }],
    ['quorvant_step_keyframe', { action: 'previous' }, { commandType: 'prev_keyframe' }],
    ['quorvant_step_keyframe', { action: 'next' }, { commandType: 'next_keyframe' }],
    ['quorvant_step_keyframe', { action: 'select_frame' }, { commandType: 'select_frame_keyframes' }],
    ['quorvant_set_frame', { frame: 12 }, { commandType: 'set_frame', frame: 12 }],
    ['quorvant_set_playback_range', { startFrame: 2 }, { commandType: 'set_playback_range', startFrame: 2 }],
    ['quorvant_set_duration', { duration: 48 }, { commandType: 'set_duration', duration: 48 }],
    ['quorvant_set_fps', { fps: 24 }, { commandType: 'set_fps', fps: 24 }],
    ['quorvant_playback', { action: 'play' }, { commandType: 'play_animation' }],
    ['quorvant_playback', { action: 'pause' }, { commandType: 'pause_animation' }],
    ['quorvant_playback', { action: 'stop' }, { commandType: 'stop_animation' }],
    ['quorvant_set_audio_track', { path: '/a/b.wav' }, { commandType: 'set_audio_track', path: '/a/b.wav' }],
    ['quorvant_set_audio_track', { data: 'UklGRg==', fileName: 'b.wav' }, { commandType: 'set_audio_track', data: 'UklGRg==', fileName: 'b.wav' }],
    ['quorvant_set_audio_track', { clear: true }, { commandType: 'clear_audio_track' }],
    ['quorvant_set_audio_levels', { volume: 0.5, offsetFrames: 3 }, { commandType: 'set_audio_volume', volume: 0.5, offsetFrames: 3 }],
    ['quorvant_set_audio_levels', { offsetFrames: -2 }, { commandType: 'set_audio_offset_frames', offsetFrames: -2 }],
    ['quorvant_add_slot', { boneId: 1, name: 'head' }, { commandType: 'add_slot', boneId: 1, name: 'head' }],
    ['quorvant_update_slot', { slotId: 2, name: 'face' }, { commandType: 'rename_slot', slotId: 2, name: 'face' }],
    ['quorvant_update_slot', { slotName: 'face', drawOrder: 1, newBoneId: 4 }, { commandType: 'update_slot', slotName: 'face', drawOrder: 1, boneId: 4 }],
    ['quorvant_delete_slot', { slotId: 2 }, { commandType: 'delete_slot', slotId: 2 }],
    ['quorvant_set_slot_attachment', { slotId: 2, attachmentName: 'smile' }, { commandType: 'set_slot_attachment', slotId: 2, attachmentName: 'smile' }],
    ['quorvant_set_slot_attachment', { slotId: 2 }, { commandType: 'clear_slot_attachment', slotId: 2 }],
    ['quorvant_create_attachment', { slotId: 2, imagePath: '/img/head.png', x: 4, scaleY: 0.5 },
      { commandType: 'create_attachment', slotId: 2, attachmentPath: '/img/head.png', x: 4, transform: { scaleY: 0.5 } }],
    ['quorvant_create_attachment', { slotName: 'head', data: 'data:image/png;base64,AAAA' },
      { commandType: 'create_attachment', slotName: 'head', data: 'data:image/png;base64,AAAA' }],
    ['quorvant_update_attachment', { slotId: 2, attachmentName: 'head', newName: 'head2', rotation: 5, scaleX: 2 },
      { commandType: 'update_attachment', slotId: 2, attachmentName: 'head', name: 'head2', rotation: 5, transform: { scaleX: 2 } }],
    ['quorvant_delete_attachment', { slotId: 2, attachmentName: 'head' }, { commandType: 'delete_attachment', slotId: 2, attachmentName: 'head' }],
    ['quorvant_reorder_slot', { slotId: 2, drawOrder: 0 }, { commandType: 'reorder_slots', slotId: 2, drawOrder: 0 }],
    ['quorvant_bone_group', { action: 'create', name: 'Arms' }, { commandType: 'create_bone_group', name: 'Arms' }],
    ['quorvant_bone_group', { action: 'rename', groupId: 1, name: 'Legs' }, { commandType: 'rename_bone_group', groupId: 1, name: 'Legs' }],
    ['quorvant_bone_group', { action: 'delete', groupName: 'Legs' }, { commandType: 'delete_bone_group', groupName: 'Legs' }],
    ['quorvant_bone_group', { action: 'assign', groupId: 1, boneId: 2 }, { commandType: 'assign_bone_to_group', groupId: 1, boneId: 2 }],
    ['quorvant_bone_group', { action: 'unassign', groupId: 1, boneId: 2 }, { commandType: 'unassign_bone_from_group', groupId: 1, boneId: 2 }],
    ['quorvant_skin', { action: 'create', name: 'red', color: '#f00' }, { commandType: 'create_skin', name: 'red', color: '#f00' }],
    ['quorvant_skin', { action: 'set_active', skinId: 1 }, { commandType: 'set_active_skin', skinId: 1 }],
    ['quorvant_skin', { action: 'rename', skinName: 'red', name: 'blue' }, { commandType: 'rename_skin', skinName: 'red', name: 'blue' }],
    ['quorvant_skin', { action: 'delete', skinId: 1 }, { commandType: 'delete_skin', skinId: 1 }],
    ['quorvant_toggle_ik_chain', { boneId: 1 }, { commandType: 'toggle_ik_chain', boneId: 1 }],
    ['quorvant_set_ik_target', { boneId: 1, x: 10, y: -4 }, { commandType: 'set_ik_target', boneId: 1, x: 10, y: -4 }],
    ['quorvant_set_mode', { mode: 'animate' }, { commandType: 'set_mode', mode: 'animate' }],
    ['quorvant_set_tool', { tool: 'rotate' }, { commandType: 'set_tool', tool: 'rotate' }],
    ['quorvant_select_bones', { boneIds: [1, 2] }, { commandType: 'select_multiple_bones', boneIds: [1, 2] }],
    ['quorvant_select_bones', { boneName: 'arm' }, { commandType: 'select_bone', boneName: 'arm' }],
    ['quorvant_select_bones', { clear: true }, { commandType: 'clear_selection' }],
    ['quorvant_select_bones', { all: true }, { commandType: 'select_all_bones' }],
    ['quorvant_copy_pose', {}, { commandType: 'copy_pose' }],
    ['quorvant_copy_pose', { boneIds: [1, 2], frame: 0, clip: 'walk' }, { commandType: 'copy_pose', clip: 'walk', boneIds: [1, 2], frame: 0 }],
    ['quorvant_paste_pose', { frame: 10, clip: 'run' }, { commandType: 'paste_pose', clip: 'run', frame: 10 }],
    ['quorvant_mirror_pose', {}, { commandType: 'mirror_pose' }],
    ['quorvant_mirror_pose', { axis: 'vertical', boneName: 'arm_l' }, { commandType: 'mirror_pose', axis: 'vertical', boneName: 'arm_l' }],
    ['quorvant_set_view_option', { option: 'onion_skin', enabled: true }, { commandType: 'set_onion_skin', value: true }],
    ['quorvant_set_view_option', { option: 'bone_indicators', enabled: false }, { commandType: 'set_bone_indicators', value: false }],
    ['quorvant_set_view_option', { option: 'attachment_drag', enabled: true }, { commandType: 'toggle_attachment_drag', value: true }],
    ['quorvant_camera', { action: 'set', x: 1, zoom: 2 }, { commandType: 'set_camera', x: 1, zoom: 2 }],
    ['quorvant_camera', { action: 'pan', x: 5, y: 5 }, { commandType: 'pan_camera', x: 5, y: 5 }],
    ['quorvant_camera', { action: 'zoom', factor: 1.5 }, { commandType: 'zoom_camera', factor: 1.5 }],
    ['quorvant_camera', { action: 'reset' }, { commandType: 'reset_camera' }],
    ['quorvant_set_background', { path: '/img/bg.png' }, { commandType: 'set_background', path: '/img/bg.png' }],
    ['quorvant_set_background', { clear: true }, { commandType: 'clear_background' }],
    ['quorvant_set_background', { data: 'AAAA' }, { commandType: 'set_background', data: 'AAAA' }],
    ['quorvant_show_panel', { panel: 'help' }, { commandType: 'set_help_dialog', value: true }],
    ['quorvant_show_panel', { panel: 'project_browser', visible: false }, { commandType: 'set_project_browser', value: false }],
    ['quorvant_history', { action: 'undo' }, { commandType: 'undo' }],
    ['quorvant_history', { action: 'redo' }, { commandType: 'redo' }],
    ['quorvant_new_project', {}, { commandType: 'new_project' }],
    ['quorvant_open_project', { path: '/p/walk.qvp' }, { commandType: 'open_project', path: '/p/walk.qvp' }],
    ['quorvant_save_project', { path: '/p/walk.qvp' }, { commandType: 'save_project', path: '/p/walk.qvp' }],
    ['quorvant_save_project', { saveAs: true }, { commandType: 'save_project_as' }],
    ['quorvant_get_project_info', {}, { commandType: 'get_project_info' }],
    ['quorvant_recent_projects', { action: 'list' }, { commandType: 'list_recent_projects' }],
    ['quorvant_recent_projects', { action: 'remove', path: '/p/old.qvp' }, { commandType: 'remove_recent_project', path: '/p/old.qvp' }],
    ['quorvant_recent_projects', { action: 'clear' }, { commandType: 'clear_recent_projects' }],
    ['quorvant_export_video', { outputPath: '/o/walk.webm' }, { commandType: 'export_video', outputPath: '/o/walk.webm' }],
    ['quorvant_export_sprite_sheet', { outputPath: '/o/s.zip', frameWidth: 128 }, { commandType: 'export_sprite_sheet', outputPath: '/o/s.zip', x: 128 }],
    ['quorvant_export_sprite_sheet', { outputPath: '/o/s.zip', clip: 'wave', overwrite: true },
      { commandType: 'export_sprite_sheet', outputPath: '/o/s.zip', clip: 'wave', overwrite: true }],
    ['quorvant_export_png_sequence', { outputPath: '/o/f.zip', frameHeight: 256, includeBackground: true, startFrame: 3, endFrame: 4 },
      { commandType: 'export_png_sequence', outputPath: '/o/f.zip', y: 256, value: true, startFrame: 3, endFrame: 4 }],
    ['quorvant_export_png_sequence', { outputPath: '/o/new/f.zip', clip: 'wave', createFolders: true },
      { commandType: 'export_png_sequence', outputPath: '/o/new/f.zip', clip: 'wave', createFolders: true }],
    ['quorvant_export_lottie', { outputPath: '/o/a.json', width: 512, clip: 'walk' }, { commandType: 'export_lottie', outputPath: '/o/a.json', clip: 'walk', x: 512 }],
    ['quorvant_export_dragonbones', { outputPath: '/o/hero.zip', clip: 'walk' }, { commandType: 'export_dragonbones', outputPath: '/o/hero.zip', clip: 'walk' }],
    ['quorvant_export_dragonbones', { outputPath: '/o/hero', overwrite: true, createFolders: false },
      { commandType: 'export_dragonbones', outputPath: '/o/hero', overwrite: true, createFolders: false }],
    ['quorvant_export_video', { outputPath: '/o/v.mp4', width: 640, height: 360, fit: true, audio: false, part: 2, parts: 4, clip: 'walk', overwrite: true },
      { commandType: 'export_video', outputPath: '/o/v.mp4', fit: true, audio: false, clip: 'walk', part: 2, parts: 4, overwrite: true, x: 640, y: 360 }],
  ];

  test('each tool sends the editor command with the editor\'s field names', () => {
    for (const [name, args, expected] of cases) {
      const tool = tools.get(name);
      assert.ok(tool, `${name} exists`);
      const parsed = tool.input.safeParse(args);
      assert.ok(parsed.success, `${name} accepts ${JSON.stringify(args)}: ${parsed.error?.message}`);
      assert.ok(tool.command, `${name} runs one command`);
      assert.deepEqual(tool.command(parsed.data), expected, name);
    }
  });

  test('the dedicated tools reach every editor command', () => {
    const reached = new Set(cases.map(([, , p]) => p.commandType));
    // render_frame is reached by quorvant_render_frame, which reads the picture itself, and
    // get_keyframes by quorvant_get_keyframes for another clip than the one shown.
    const missing = COMMAND_TYPES.filter((t) => !reached.has(t) && !['add_keyframe_for_specific_bone', 'render_frame', 'get_keyframes'].includes(t));
    assert.deepEqual(missing, []);
  });

  // The editor's command table, as kept beside the script (the program's own test checks that copy
  // against `quorvant --list-commands`): what the script sends or keeps per command type agrees with it.
  test('the tools, views and field checks agree with the editor\'s command table', async () => {
    const problems = [];
    const described = new Set(cases.map(([name]) => name));
    for (const tool of tools.values()) {
      if (tool.command && !described.has(tool.name)) problems.push(`${tool.name} builds a command but has no case above`);
    }
    for (const [name, , payload] of cases) {
      const tool = tools.get(name);
      const command = EDITOR_COMMANDS[payload.commandType];
      if (!command) {
        problems.push(`${name} sends ${payload.commandType}, which the editor does not run`);
        continue;
      }
      // A tool offers the clip to edit exactly when its command runs in the clip it names, and reports a
      // command still running past the bridge's wait exactly when the command finishes later.
      const offersClip = tool.input.shape?.clip === clipRef.clip;
      if (offersClip !== command.inClip) {
        problems.push(`${name} ${offersClip ? 'offers' : 'does not offer'} the clip to edit, but ${payload.commandType} ${command.inClip ? 'takes' : 'does not take'} one`);
      }
      const reportsRunning = typeof tool.options?.onTimeout === 'function';
      if (reportsRunning !== command.async) {
        problems.push(`${name} ${reportsRunning ? 'reports' : 'does not report'} a command still running, but ${payload.commandType} ${command.async ? 'finishes later' : 'finishes at once'}`);
      }
    }
    // The tools that post their commands themselves.
    const sent = [];
    const recording = {
      command: async (payload) => {
        sent.push(payload);
        return { ok: false, error: 'recorded' };
      },
      readState: async () => ({ ready: true, state: freshState() }),
    };
    const posting = [
      ['quorvant_render_frame', {}], ['quorvant_get_keyframes', { clip: 'walk' }],
      ['quorvant_send_command', { commandType: 'add_bone' }], ['quorvant_batch', { commands: [{ commandType: 'add_bone' }] }],
    ];
    for (const [name, args] of posting) {
      const tool = tools.get(name);
      await (tool.read ?? tool.run)(recording, args).catch(() => {});
    }
    assert.equal(sent.length, posting.length, 'each posting tool sent its command');
    for (const payload of sent) {
      if (!EDITOR_COMMANDS[payload.commandType]) problems.push(`a tool sends ${payload.commandType}, which the editor does not run`);
    }
    for (const type of Object.keys(VIEWS)) if (!EDITOR_COMMANDS[type]) problems.push(`VIEWS has ${type}, which the editor does not run`);
    for (const type of Object.keys(REQUIRED)) if (!EDITOR_COMMANDS[type]) problems.push(`REQUIRED has ${type}, which the editor does not run`);
    assert.deepEqual(problems, []);

    // The lists made from the table: every command but the batch itself, and those a batch cannot hold.
    assert.deepEqual([...COMMAND_TYPES, 'batch'].sort(), Object.keys(EDITOR_COMMANDS).sort());
    for (const type of COMMAND_TYPES) assert.equal(OUTSIDE_BATCHES.has(type), EDITOR_COMMANDS[type].outsideBatches, type);
    for (const type of ['undo', 'open_project', 'render_frame', 'export_video']) assert.ok(OUTSIDE_BATCHES.has(type), type);
    assert.ok(!OUTSIDE_BATCHES.has('add_bone'));
  });

  test('schemas refuse input the editor would misread or refuse', () => {
    const refused = [
      ['quorvant_set_bone_transform', { boneId: 1, x: '10' }, /expected number/],
      ['quorvant_set_bone_transform', { x: 10 }, /boneId or boneName/],
      ['quorvant_set_bone_transform', { boneId: 1, x: 2e9 }, /too big|<=/i],
      ['quorvant_set_bone_transform', { boneId: 1, xx: 2 }, /unrecognized/i],
      ['quorvant_set_keyframe', { boneId: 1, frame: 2.5 }, /int/i],
      ['quorvant_set_keyframe', { boneId: 1, easing: 'bounce' }, /easeIn/],
      ['quorvant_set_keyframe', { boneId: 1, curve: [1.5, 0, 0.5, 1] }, /x1 and x2/],
      ['quorvant_set_keyframe', { boneId: 1, curve: [0.5, 0, 0.5] }, /4|too small/i],
      ['quorvant_set_keyframe_easing', { boneId: 1, frame: 2 }, /easing or curve/],
      ['quorvant_set_duration', { duration: 0 }, /1|too small/i],
      ['quorvant_set_duration', { duration: 100001 }, /100000|too big/i],
      ['quorvant_set_fps', { fps: 240 }, /120|too big/i],
      ['quorvant_set_mode', { mode: 'edit' }, /setup|animate/],
      ['quorvant_set_tool', { tool: 'brush' }, /pose/],
      ['quorvant_set_multiple_keyframes', { keyframes: [] }, /too small|>=1/i],
      ['quorvant_set_multiple_keyframes', { keyframes: [{ frame: 1 }] }, /boneId or boneName/],
      ['quorvant_bone_group', { action: 'assign', groupId: 1 }, /boneId or boneName/],
      ['quorvant_skin', { action: 'rename', skinId: 1 }, /needs name/],
      ['quorvant_render_frame', { size: 10 }, /64|too small/i],
      ['quorvant_camera', { action: 'set', zoom: 50 }, /10|too big/i],
      ['quorvant_send_command', { commandType: 'launch_rockets' }, /add_bone/],
      ['quorvant_send_command', { commandType: 'set_multiple_bone_transforms', transforms: [{ boneId: 1, curve: [0, 0, 1, 1] }] }, /unrecognized/i],
      ['quorvant_create_attachment', { slotId: 1 }, /imagePath or data/],
      ['quorvant_create_attachment', { slotId: 1, imagePath: '/a.png', data: 'AAAA' }, /imagePath or data/],
      ['quorvant_set_bone_transform', { boneId: 1, length: 0 }, /too small|>0/i],
      ['quorvant_render_frame', { frames: Array.from({ length: 17 }, (_, i) => i) }, /too big|<=16/i],
      ['quorvant_mirror_pose', { axis: 'diagonal' }, /horizontal/],
      ['quorvant_paste_pose', { frame: -1 }, /too small|>=0/i],
    ];
    for (const [name, args, message] of refused) {
      const parsed = tools.get(name).input.safeParse(args);
      assert.equal(parsed.success, false, `${name} refuses ${JSON.stringify(args)}`);
      assert.match(parsed.error.message, message, `${name} ${JSON.stringify(args)}`);
    }
  });
});

describe('state shown to agents', () => {
  test('the media data URLs are replaced by their size', () => {
    const image = 'data:image/png;base64,' + Buffer.alloc(3000, 7).toString('base64');
    const shown = stateForAgent({ ...freshState(), backgroundImage: image, audioData: null, audioName: null });
    assert.deepEqual(shown.backgroundImage, { present: true, mimeType: 'image/png', bytes: 3000 });
    assert.deepEqual(shown.audioData, { present: false });
    assert.equal(shown.duration, 120);
  });
});

describe('MCP server with a fake editor', () => {
  const bridge = new FakeBridge();
  let server;
  let client;

  before(async () => {
    await bridge.start();
    server = await startHttpServer({ bridgeUrl: bridge.url, port: 0 });
    client = await connect(server.url);
  });
  after(async () => {
    await client?.close();
    await server?.close();
    await bridge.stop();
  });
  beforeEach(() => bridge.reset());

  test('lists the tools with their input schemas', async () => {
    const { tools } = await client.listTools();
    const byName = new Map(tools.map((t) => [t.name, t]));
    assert.ok(tools.every((t) => t.name.startsWith('quorvant_') && t.description.length > 20));
    for (const name of ['quorvant_list_bones', 'quorvant_get_state', 'quorvant_list_slots', 'quorvant_get_keyframes', 'quorvant_render_frame']) {
      assert.ok(byName.has(name), name);
    }
    const schema = (name) => byName.get(name).inputSchema;
    assert.deepEqual(schema('quorvant_set_frame').required, ['frame']);
    assert.deepEqual(schema('quorvant_set_mode').properties.mode.enum, ['setup', 'animate']);
    assert.deepEqual(schema('quorvant_set_tool').properties.tool.enum, ['pose', 'bone', 'move', 'rotate', 'scale']);
    assert.deepEqual(schema('quorvant_set_keyframe').properties.easing.enum, EASINGS);
    assert.equal(schema('quorvant_set_keyframe').required, undefined);
    assert.deepEqual(schema('quorvant_rename_bone').required, ['name']);
    const size = schema('quorvant_render_frame').properties.size;
    assert.deepEqual([size.type, size.minimum, size.maximum], ['integer', 64, 2048]);
    for (const name of ['quorvant_list_bones', 'quorvant_get_state', 'quorvant_list_slots', 'quorvant_get_keyframes', 'quorvant_batch']) {
      assert.equal(byName.get(name).outputSchema?.type, 'object', `${name} declares its output`);
    }
    assert.equal(schema('quorvant_set_bone_transform').additionalProperties, false);
    assert.deepEqual([schema('quorvant_set_duration').properties.duration.minimum, schema('quorvant_set_duration').properties.duration.maximum], [1, 100000]);
  });

  test('a wrongly typed argument is refused before anything reaches the editor', async () => {
    const result = await client.callTool({ name: 'quorvant_set_bone_transform', arguments: { boneId: 1, x: 'ten' } });
    assert.equal(result.isError, true);
    assert.match(textOf(result), /Input validation error/);
    assert.deepEqual(bridge.commands, []);
  });

  test('list_bones shows live bone data and keyed frames in frame order', async () => {
    bridge.addBone({ name: 'hip', x: 10, y: 20, worldX: 110, worldY: 220, worldRotation: 5 });
    bridge.addBone({ name: 'leg', parentId: 1, rotation: 90, worldX: 120, worldY: 240, worldRotation: 95 });
    bridge.state.keyframes = { 2: { 10: { x: 0 }, 2: { x: 1 }, 100: { x: 2 } } };
    bridge.state.selectedBoneId = 2;
    const listed = await client.callTool({ name: 'quorvant_list_bones', arguments: {} });
    const shown = listed.structuredContent;
    assert.equal(shown.boneCount, 2);
    assert.equal(shown.selectedBoneId, 2);
    assert.deepEqual(shown.bones[0], { id: 1, name: 'hip', parentId: null, x: 10, y: 20, rotation: 0, scaleX: 1, scaleY: 1, worldX: 110, worldY: 220, worldRotation: 5, keyedFrames: [] });
    assert.deepEqual(JSON.parse(textOf(await client.callTool({ name: 'quorvant_list_bones', arguments: {} }))), shown, 'structured and text agree');
    assert.equal(shown.bones[1].parentId, 1);
    assert.deepEqual(shown.bones[1].keyedFrames, [2, 10, 100]);
  });

  test('read tools name the missing state and strip the media', async () => {
    bridge.ready = false;
    for (const name of ['quorvant_list_bones', 'quorvant_get_state', 'quorvant_list_slots', 'quorvant_get_keyframes']) {
      const result = await client.callTool({ name, arguments: {} });
      assert.equal(result.isError, true, name);
      assert.match(textOf(result), /has not sent its state yet/, name);
    }
    bridge.ready = true;
    bridge.state.audioData = 'data:audio/wav;base64,' + 'A'.repeat(4000);
    bridge.state.audioName = 'beat.wav';
    const text = textOf(await client.callTool({ name: 'quorvant_get_state', arguments: {} }));
    assert.ok(text.length < 4000, 'the audio data is not repeated');
    const state = JSON.parse(text);
    assert.deepEqual(state.audioData, { present: true, mimeType: 'audio/wav', bytes: 3000 });
    assert.equal(state.audioName, 'beat.wav');
  });

  test('get_keyframes finds a bone by name as the editor does', async () => {
    bridge.addBone({ name: 'Arm' });
    bridge.state.keyframes = { 1: { 0: { x: 1, easing: 'linear' } } };
    const shown = jsonOf(await client.callTool({ name: 'quorvant_get_keyframes', arguments: { boneName: '  arm ' } }));
    assert.deepEqual(shown.bones[0].keyframes, { 0: { x: 1, easing: 'linear' } });
    const missing = await client.callTool({ name: 'quorvant_get_keyframes', arguments: { boneName: 'tail' } });
    assert.equal(missing.isError, true);
    assert.match(textOf(missing), /No bone is named 'tail'; the bones are: Arm \(id 1\)/);
  });

  test('a write answers with the state its command left, in one request to the bridge', async () => {
    bridge.staleReads = true;
    const answer = jsonOf(await client.callTool({ name: 'quorvant_add_bone', arguments: { name: 'hip', x: 7 } }));
    assert.equal(answer.state.bone.x, 7);
    assert.equal(answer.revision, 2);
    assert.deepEqual(bridge.requests.map((r) => `${r.method} ${r.url}`), ['POST /command?wait=1&state=1']);
    assert.equal(answer.result.state, undefined, 'the state is not repeated among the result members');
  });

  test('a bridge that answers no state is asked for the state at the command\'s revision, never an older one', async () => {
    bridge.staleReads = true;
    bridge.carriesState = false;
    const answer = jsonOf(await client.callTool({ name: 'quorvant_add_bone', arguments: { name: 'hip', x: 4 } }));
    assert.equal(answer.result.bone.id, 1);
    assert.equal(answer.state.bone.name, 'hip');
    assert.equal(answer.state.bone.x, 4);
    assert.equal(answer.revision, 2);
    assert.deepEqual(bridge.commands, [{ commandType: 'add_bone', name: 'hip', x: 4 }]);
    assert.ok(bridge.requests.some((r) => r.url === '/state?since=2'), 'the state is read at the command\'s revision');
    assert.ok(!bridge.requests.some((r) => r.url.startsWith('/state') && r.method === 'GET' && r.url === '/state'), 'no plain read before or after');
  });

  test('a key written over an equal one and a pause answer at once with the new state', async () => {
    bridge.staleReads = true;
    bridge.addBone({ name: 'arm' });
    bridge.state.keyframes = { 1: { 10: { x: 5, y: 0, rotation: 0, scaleX: 1, scaleY: 1, easing: 'linear' } } };
    bridge.state.playing = true;
    bridge.store();
    const started = Date.now();
    const keyed = jsonOf(await client.callTool({ name: 'quorvant_set_keyframe', arguments: { boneId: 1, frame: 10, x: 5 } }));
    assert.equal(keyed.state.keyframes['10'].x, 5);
    const paused = jsonOf(await client.callTool({ name: 'quorvant_playback', arguments: { action: 'pause' } }));
    assert.equal(paused.state.playing, false);
    assert.ok(Date.now() - started < 1000, 'nothing is waited for');
  });

  test('an undo with nothing to undo is an error that says so', async () => {
    const answer = await client.callTool({ name: 'quorvant_history', arguments: { action: 'undo' } });
    assert.equal(answer.isError, true);
    assert.match(textOf(answer), /undo failed: Nothing to undo/);
  });

  test('get_keyframes reads another clip through the editor, without showing it', async () => {
    bridge.addBone({ name: 'arm' });
    bridge.state.activeClip = 'idle';
    bridge.state.keyframes = { 1: { 0: { x: 1 } } };
    bridge.clips = { walk: { duration: 30, fps: 12, bones: [{ boneId: 1, boneName: 'arm', keyframes: { 8: { x: 5, easing: 'linear' } } }] } };
    const walk = await client.callTool({ name: 'quorvant_get_keyframes', arguments: { clip: 'walk', boneName: 'arm' } });
    assert.equal(walk.isError, undefined, textOf(walk));
    assert.deepEqual(walk.structuredContent, { clip: 'walk', frame: 0, duration: 30, fps: 12, bones: [{ boneId: 1, boneName: 'arm', keyframes: { 8: { x: 5, easing: 'linear' } } }] });
    assert.deepEqual(bridge.commands, [{ commandType: 'get_keyframes', clip: 'walk', boneName: 'arm' }]);
    // Without a clip, the state's keys of the clip shown, named.
    const shown = await client.callTool({ name: 'quorvant_get_keyframes', arguments: {} });
    assert.equal(shown.structuredContent.clip, 'idle');
    assert.deepEqual(shown.structuredContent.bones[0].keyframes, { 0: { x: 1 } });
    const missing = await client.callTool({ name: 'quorvant_get_keyframes', arguments: { clip: 'run' } });
    assert.equal(missing.isError, true);
    assert.match(textOf(missing), /No clip is named 'run'/);
  });

  test('work that outlives the bridge\'s wait is reported as still running', async () => {
    bridge.outlive = new Set(['export_video']);
    const folder = await mkdtemp(path.join(os.tmpdir(), 'quorvant-test-'));
    try {
      const exported = await client.callTool({ name: 'quorvant_export_video', arguments: { outputPath: path.join(folder, 'walk.webm') } });
      assert.equal(exported.isError, undefined, textOf(exported));
      assert.match(jsonOf(exported).note, /goes on in the editor/);
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });

  test('render_frame answers the editor\'s picture, or its error', async () => {
    bridge.state.frame = 7;
    const result = await client.callTool({ name: 'quorvant_render_frame', arguments: { frames: [0, 4], showBones: true, size: 128 } });
    assert.equal(result.isError, undefined, textOf(result));
    const image = result.content.find((c) => c.type === 'image');
    assert.equal(image.mimeType, 'image/png');
    assert.deepEqual(Buffer.from(image.data, 'base64'), PNG);
    assert.match(textOf(result), /Frames 0, 4 as a contact sheet.*bones drawn/);
    assert.deepEqual(bridge.commands.at(-1), { commandType: 'render_frame', frames: [0, 4], size: 128, showBones: true });
    const other = await client.callTool({ name: 'quorvant_render_frame', arguments: { frame: 2, clip: 'wave' } });
    assert.match(textOf(other), /Frame 2 of clip wave/);
    assert.deepEqual(bridge.commands.at(-1), { commandType: 'render_frame', frame: 2, clip: 'wave' });
    bridge.renderError = 'The image of attachment \'x\' does not decode';
    const failed = await client.callTool({ name: 'quorvant_render_frame', arguments: {} });
    assert.equal(failed.isError, true);
    assert.match(textOf(failed), /Rendering failed: The image of attachment 'x' does not decode/);
  });

  test('a batch is checked entry by entry before it is sent, and answers typed results', async () => {
    bridge.addBone({ name: 'hip' });
    const refused = await client.callTool({ name: 'quorvant_batch', arguments: { commands: [{ commandType: 'add_bone' }, { commandType: 'set_duration', duration: -5 }] } });
    assert.equal(refused.isError, true);
    assert.match(textOf(refused), /Batch entry 1 \(set_duration\) is refused: duration: .*Nothing was run/);
    const outside = await client.callTool({ name: 'quorvant_batch', arguments: { commands: [{ commandType: 'save_project' }] } });
    assert.match(textOf(outside), /Batch entry 0 \(save_project\) cannot run inside a batch/);
    assert.deepEqual(bridge.commands, []);

    const done = await client.callTool({ name: 'quorvant_batch', arguments: { commands: [{ commandType: 'add_bone', name: 'leg' }, { commandType: 'set_keyframe', boneName: 'leg', frame: 3 }] } });
    assert.equal(done.isError, undefined, textOf(done));
    assert.equal(done.structuredContent.count, 2);
    assert.equal(done.structuredContent.results[0].bone.name, 'leg');
    assert.deepEqual(done.structuredContent.state.keyedFrames, { 2: { name: 'leg', frames: [3] } });
    assert.deepEqual(JSON.parse(textOf(done)), done.structuredContent, 'the same answer as text');

    const failed = await client.callTool({ name: 'quorvant_batch', arguments: { commands: [{ commandType: 'add_bone', name: 'x' }, { commandType: 'rename_bone', boneName: 'ghost', name: 'y' }] } });
    assert.equal(failed.isError, true);
    assert.match(textOf(failed), /Batch entry 1 \(rename_bone\) failed: Bone not found/);
  });

  test('send_command runs the checks of the dedicated tools', async () => {
    const cases = [
      [{ commandType: 'set_duration', fields: { duration: -5 } }, /set_duration is refused: duration: /],
      [{ commandType: 'set_duration', fields: {} }, /set_duration needs duration/],
      [{ commandType: 'set_keyframe', fields: { boneId: 1, easing: 'bounce' } }, /easing/],
      [{ commandType: 'create_skin', fields: { color: 'not-a-colour' } }, /color: a colour/],
      [{ commandType: 'add_bone', fields: { nmae: 'x' } }, /nmae/],
    ];
    for (const [args, message] of cases) {
      const result = await client.callTool({ name: 'quorvant_send_command', arguments: args });
      assert.equal(result.isError, true, JSON.stringify(args));
      assert.match(textOf(result), message);
    }
    assert.deepEqual(bridge.commands, []);
  });

  test('oversized requests are answered in plain words: a tool error, or a JSON-RPC error past the server\'s limit', async () => {
    const big = 'x'.repeat(20 * 1024 * 1024);
    const result = await client.callTool({ name: 'quorvant_batch', arguments: { commands: [{ commandType: 'add_bone', name: big }] } });
    assert.equal(result.isError, true);
    assert.match(textOf(result), /The batch is 20\.0 MB; at most 16\.0 MB go in one call: split it/);
    const huge = await rawRequest(server.port, { body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { pad: 'x'.repeat(65 * 1024 * 1024) } }) });
    assert.equal(huge.status, 413);
    assert.match(JSON.parse(huge.text).error.message, /The request is 65\.0 MB; this server takes at most 64\.0 MB per request/);
    assert.doesNotMatch(huge.text, /<html|node_modules|\/home\//i);
  });

  test('the instructions state the editor\'s rules', async () => {
    const instructions = client.getInstructions();
    assert.equal(instructions, INSTRUCTIONS);
    for (const rule of [/y grows DOWNWARDS/, /clockwise/, /parent's origin/, /HALF its pixel size/, /bone-list order/, /frames are numbered from 0/, /1920 × 1080/, /last key's frame/]) {
      assert.match(instructions, rule);
    }
  });

  test('an editor error is a tool error with the editor\'s text', async () => {
    const result = await client.callTool({ name: 'quorvant_rename_bone', arguments: { boneName: 'ghost', name: 'x' } });
    assert.equal(result.isError, true);
    assert.match(textOf(result), /Bone not found for rename_bone/);
  });

  test('bridge requests carry the loopback Host and no Origin', async () => {
    await client.callTool({ name: 'quorvant_set_frame', arguments: { frame: 3 } });
    await client.callTool({ name: 'quorvant_get_state', arguments: {} });
    assert.ok(bridge.requests.length >= 2);
    for (const r of bridge.requests) {
      assert.equal(r.headers.host, `127.0.0.1:${bridge.port}`);
      assert.equal(r.headers.origin, undefined);
    }
    assert.ok(bridge.requests.some((r) => r.method === 'POST' && r.url.startsWith('/command?wait=1')));
  });

  test('several clients can work at once', async () => {
    bridge.addBone({ name: 'hip' });
    const others = await Promise.all([connect(server.url), connect(server.url)]);
    try {
      const answers = await Promise.all(others.map((c) => c.callTool({ name: 'quorvant_list_bones', arguments: {} })));
      for (const a of answers) assert.equal(jsonOf(a).bones[0].name, 'hip');
    } finally {
      await Promise.all(others.map((c) => c.close()));
    }
  });

  test('requests naming a foreign host or origin are refused', async () => {
    const { port } = server;
    const cases = [
      [{ host: `evil.example:${port}` }, 403],
      [{ host: `127.0.0.1:${port + 1}` }, 403],
      [{ origin: 'http://evil.example' }, 403],
      [{ host: `localhost:${port}` }, 200],
      [{ host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}` }, 200],
    ];
    for (const [headers, status] of cases) {
      const response = await rawRequest(port, headers);
      assert.equal(response.status, status, `${JSON.stringify(headers)}: ${response.text}`);
    }
  });
});

describe('MCP server without an editor', () => {
  let server;
  let client;
  let bridgeUrl;

  before(async () => {
    bridgeUrl = `http://127.0.0.1:${await closedPort()}`;
    server = await startHttpServer({ bridgeUrl, port: 0 });
    client = await connect(server.url);
  });
  after(async () => {
    await client?.close();
    await server?.close();
  });

  test('read and write tools say the editor is not reachable at its URL', async () => {
    for (const [name, args] of [['quorvant_list_bones', {}], ['quorvant_add_bone', { name: 'x' }], ['quorvant_render_frame', { frame: 1 }]]) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, name);
      assert.ok(textOf(result).includes(`not reachable at ${bridgeUrl}: is it running?`), textOf(result));
    }
  });
});

describe('the bridge client', () => {
  test('a request whose kept-open connection was closed unread goes again on a new one, once', async () => {
    // Answers the first request on each connection and keeps it open; a second request on the same
    // connection finds it reset, as when the editor closes an idle connection just as it is reused.
    const connections = [];
    const server = net.createServer((socket) => {
      connections.push(socket);
      let served = 0;
      socket.on('data', () => {
        served += 1;
        if (served > 1) return socket.resetAndDestroy();
        const body = '{"ok":true,"zeta":1}';
        socket.write(`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\nConnection: keep-alive\r\n\r\n${body}`);
      });
      socket.on('error', () => {});
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const bridge = new Bridge(`http://127.0.0.1:${server.address().port}`);
      assert.deepEqual(await bridge.command({ commandType: 'a' }), { ok: true, zeta: 1 });
      assert.deepEqual(await bridge.command({ commandType: 'b' }), { ok: true, zeta: 1 }, 'sent again on a new connection');
      assert.equal(connections.length, 2);
    } finally {
      for (const socket of connections) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    }
  });
});

describe('the script run as a program', () => {
  test('announces its URL, serves MCP, and ends on SIGTERM', async () => {
    const port = await closedPort();
    const run = spawnScript({ QUORVANT_MCP_PORT: String(port), QUORVANT_MCP_URL: 'http://127.0.0.1:9', QUORVANT_MCP_TRANSPORT: 'http' });
    try {
      await run.ready;
      assert.equal(run.stderr(), `Quorvant MCP server ready at http://127.0.0.1:${port}/mcp\n`);
      const client = await connect(`http://127.0.0.1:${port}/mcp`);
      assert.ok((await client.listTools()).tools.length > 40);
      await client.close();
    } finally {
      run.child.kill('SIGTERM');
    }
    const { code } = await run.exited;
    assert.equal(code, 0);
  });

  test('ends with the shell that started it when asked to, and only then', async () => {
    const port = await closedPort();
    const startUnder = (exitWithParent) => spawn('/bin/sh', ['-c', `"${process.execPath}" "${SCRIPT}"; echo not-reached`], {
      env: { ...process.env, QUORVANT_MCP_PORT: String(port), QUORVANT_MCP_EXIT_WITH_PARENT: exitWithParent ? '1' : '' },
      stdio: 'ignore',
      detached: true,
    });
    const listening = async () => new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    const waitFor = async (wanted, ms) => {
      const deadline = Date.now() + ms;
      while (Date.now() < deadline) {
        if ((await listening()) === wanted) return true;
        await new Promise((r) => setTimeout(r, 100));
      }
      return false;
    };
    // Not asked: the server outlives the shell (as one started from the editor's panel outlives the
    // editor), until its own group is stopped.
    const keeps = startUnder(false);
    assert.ok(await waitFor(true, 5000), 'the server started');
    keeps.kill('SIGKILL');
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(await listening(), 'the server keeps running');
    process.kill(-keeps.pid, 'SIGTERM');
    assert.ok(await waitFor(false, 5000), 'the server stopped with its group');

    const ends = startUnder(true);
    assert.ok(await waitFor(true, 5000), 'the server started');
    ends.kill('SIGKILL');
    assert.ok(await waitFor(false, 5000), 'the server let go of its port');
  });

  test('exits 1 with a clear message when its port is taken', async () => {
    const blocker = net.createServer();
    await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
    const { port } = blocker.address();
    try {
      const run = spawnScript({ QUORVANT_MCP_PORT: String(port) });
      const { code } = await run.exited;
      assert.equal(code, 1);
      assert.match(run.stderr(), new RegExp(`port ${port} on 127\\.0\\.0\\.1 is already in use`));
    } finally {
      await new Promise((resolve) => blocker.close(resolve));
    }
  });
});
