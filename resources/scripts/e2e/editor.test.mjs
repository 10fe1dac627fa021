// The built editor, headless, with its MCP server started by the editor's supervisor (--mcp), driven
// by the MCP SDK's own client over Streamable HTTP: build a rig with an image, key it, read the keys
// back, render a frame; then stop the editor and check that no process of the server is left.
//
// Run with QUORVANT_BINARY set to the built program: node --test e2e/
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, readdir, readFile, rm, writeFile, chmod } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { deflateSync, inflateSync } from 'node:zlib';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { crc32 } from '../quorvant-mcp-server.mjs';

const binary = process.env.QUORVANT_BINARY;

// A PNG file of one colour, made here so the test needs no image tool.
function solidPng(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, 'latin1'), data])) >>> 0, 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) rows.set([r, g, b], y * (width * 3 + 1) + 1 + x * 3);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Width, height and the share of pixels that are not fully transparent, of an 8-bit RGBA or RGB PNG.
function pngCoverage(png) {
  assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'not a PNG');
  let offset = 8;
  let width = 0, height = 0, colourType = 0, depth = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') [width, height, depth, colourType] = [body.readUInt32BE(0), body.readUInt32BE(4), body[8], body[9]];
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  assert.equal(depth, 8);
  const channels = colourType === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const previous = Buffer.alloc(stride);
  const line = Buffer.alloc(stride);
  let visible = 0;
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let p = src[i];
      if (filter === 1) p += a;
      else if (filter === 2) p += b;
      else if (filter === 3) p += (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c;
        const pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = p & 0xff;
    }
    for (let x = 0; x < width; ++x) {
      if (channels === 3 || line[x * 4 + 3] > 0) visible += 1;
    }
    line.copy(previous);
  }
  return { width, height, visible: visible / (width * height) };
}

// Processes running the server script for the given server port (read from /proc).
async function serverProcesses(port) {
  const found = [];
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmdline = (await readFile(`/proc/${pid}/cmdline`, 'latin1')).split('\0').join(' ');
      if (!cmdline.includes('quorvant-mcp-server.mjs')) continue;
      const env = (await readFile(`/proc/${pid}/environ`, 'latin1')).split('\0');
      if (env.includes(`QUORVANT_MCP_PORT=${port}`)) found.push(Number(pid));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

let scratch;
let editor;
let stderr = '';
let serverUrl;
let client;

before(async () => {
  assert.ok(binary, 'QUORVANT_BINARY names the built program');
  scratch = await mkdtemp(path.join(os.tmpdir(), 'quorvant-mcp-e2e-'));
  const home = path.join(scratch, 'home');
  await mkdir(path.join(home, 'config'), { recursive: true });
  await mkdir(path.join(home, 'runtime'), { recursive: true });
  await chmod(path.join(home, 'runtime'), 0o700);
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'), QUORVANT_INSTANCE_NAME: `quorvant-mcp-e2e-${process.pid}`,
    QT_QPA_PLATFORM: 'offscreen' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  editor = spawn(binary, ['--headless', '--mcp'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  serverUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no server start-up line within 60 s:\n${stderr}`)), 60000);
    editor.stderr.on('data', (chunk) => {
      stderr += chunk;
      const m = /Quorvant MCP server ready at (http:\/\/127\.0\.0\.1:\d+\/mcp)\n/.exec(stderr);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    editor.on('exit', (code) => reject(new Error(`the editor ended (${code}):\n${stderr}`)));
  });
  client = new Client({ name: 'quorvant-e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(serverUrl)));
});

after(async () => {
  await client?.close().catch(() => {});
  // A test that failed half-way still leaves nothing running: the editor is asked to stop (it stops
  // its server), then whatever is left of either is killed.
  if (editor && editor.exitCode === null && editor.signalCode === null) {
    const ended = new Promise((resolve) => editor.once('exit', resolve));
    editor.kill('SIGTERM');
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
    if (editor.exitCode === null && editor.signalCode === null) editor.kill('SIGKILL');
  }
  if (serverUrl) {
    for (const pid of await serverProcesses(new URL(serverUrl).port)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
    }
  }
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// Server processes of `port` once they have had up to `ms` to end.
async function serverProcessesAfter(port, ms) {
  const deadline = Date.now() + ms;
  let left = await serverProcesses(port);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = await serverProcesses(port);
  }
  return left;
}

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.ok(!result.isError, `${name} failed: ${JSON.stringify(result.content)}`);
  return result;
}
const json = (result) => JSON.parse(result.content.find((c) => c.type === 'text').text);

test('an MCP client builds, keys, reads back and renders a rig; stopping leaves no server process', async () => {
  assert.match(stderr, /Quorvant MCP bridge ready at http:\/\/127\.0\.0\.1:\d+\n/);
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  for (const wanted of ['quorvant_list_bones', 'quorvant_get_state', 'quorvant_render_frame', 'quorvant_add_bone', 'quorvant_set_keyframe']) {
    assert.ok(names.includes(wanted), `${wanted} is listed`);
  }

  const image = path.join(scratch, 'arm.png');
  await writeFile(image, solidPng(120, 40, [40, 200, 90]));
  const root = json(await call('quorvant_add_bone', { name: 'root' }));
  assert.equal(typeof JSON.stringify(root), 'string');
  await call('quorvant_add_bone', { name: 'upper', parentBoneName: 'root', x: 60 });
  await call('quorvant_add_bone', { name: 'lower', parentBoneName: 'upper', x: 60 });
  await call('quorvant_add_slot', { boneName: 'upper', name: 'arm-art' });
  await call('quorvant_create_attachment', { slotName: 'arm-art', imagePath: image, x: 30 });
  await call('quorvant_set_mode', { mode: 'animate' });
  for (const boneName of ['root', 'upper', 'lower']) {
    await call('quorvant_set_keyframe', { boneName, frame: 0, rotation: 0 });
    await call('quorvant_set_keyframe', { boneName, frame: 10, rotation: 30, easing: 'easeInOut' });
  }

  const listed = json(await call('quorvant_list_bones'));
  const bones = listed.bones ?? listed;
  assert.deepEqual(bones.map((b) => b.name), ['root', 'upper', 'lower']);
  for (const bone of bones) assert.deepEqual(bone.keyedFrames, [0, 10], `${bone.name} keyed at 0 and 10`);

  const state = json(await call('quorvant_get_state'));
  assert.equal(state.boneCount, 3);
  assert.equal(state.mode, 'animate');
  assert.equal(state.attachments[0].width, 120);
  const upperId = bones.find((b) => b.name === 'upper').id;
  assert.equal(state.keyframes[String(upperId)]['10'].rotation, 30);
  assert.equal(state.keyframes[String(upperId)]['10'].easing, 'easeInOut');

  const rendered = await call('quorvant_render_frame', { frame: 5, size: 256 });
  const picture = rendered.content.find((c) => c.type === 'image');
  assert.ok(picture, 'an image is returned');
  assert.equal(picture.mimeType, 'image/png');
  const coverage = pngCoverage(Buffer.from(picture.data, 'base64'));
  assert.equal(coverage.width, 256);
  assert.equal(coverage.height, 256);
  assert.ok(coverage.visible > 0.01, `visible pixels: ${coverage.visible}`);

  const port = new URL(serverUrl).port;
  assert.ok((await serverProcesses(port)).length >= 1, 'the server runs while the editor does');
  await client.close();
  client = undefined;
  const ended = new Promise((resolve) => editor.on('exit', (code, signal) => resolve({ code, signal })));
  editor.kill('SIGTERM');
  assert.deepEqual(await ended, { code: 0, signal: null });
  assert.deepEqual(await serverProcessesAfter(port, 3000), [], 'no process of the server is left');
});
