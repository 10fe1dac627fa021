// Shared by the end-to-end tests: the built editor started headless with its MCP server (--mcp), the
// SDK's client connected to it, and PNG pictures made and read without an image tool.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG file of one colour, made here so the test needs no image tool.
export function solidPng(width, height, [r, g, b]) {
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

// An 8-bit RGBA or RGB PNG decoded: width, height, channels and the unfiltered rows.
export function decodePng(png) {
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
  const pixels = Buffer.alloc(stride * height);
  const previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const line = pixels.subarray(y * stride, (y + 1) * stride);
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
    line.copy(previous);
  }
  const at = (x, y) => [...pixels.subarray((y * width + x) * channels, (y * width + x + 1) * channels)];
  return { width, height, channels, at };
}

// Width, height and the share of pixels that are not fully transparent.
export function pngCoverage(png) {
  const image = decodePng(png);
  let visible = 0;
  for (let y = 0; y < image.height; ++y) {
    for (let x = 0; x < image.width; ++x) {
      if (image.channels === 3 || image.at(x, y)[3] > 0) visible += 1;
    }
  }
  return { width: image.width, height: image.height, visible: visible / (image.width * image.height) };
}

// Processes running the server script for the given server port (read from /proc).
export async function serverProcesses(port) {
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

// The editor started headless with its MCP server, in a scratch home; the client connected to it.
export async function startEditor(tag) {
  const binary = process.env.QUORVANT_BINARY;
  assert.ok(binary, 'QUORVANT_BINARY names the built program');
  const run = { scratch: await mkdtemp(path.join(os.tmpdir(), `quorvant-${tag}-`)), stderr: '' };
  const home = path.join(run.scratch, 'home');
  await mkdir(path.join(home, 'config'), { recursive: true });
  await mkdir(path.join(home, 'runtime'), { recursive: true });
  await chmod(path.join(home, 'runtime'), 0o700);
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'), QUORVANT_INSTANCE_NAME: `quorvant-${tag}-${process.pid}`,
    QT_QPA_PLATFORM: 'offscreen' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  run.editor = spawn(binary, ['--headless', '--mcp'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  // A start that fails stops what it started: a live editor would keep the test run waiting for ever.
  const started = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no server start-up line within 60 s:\n${run.stderr}`)), 60000);
    run.editor.stderr.on('data', (chunk) => {
      run.stderr += chunk;
      const m = /Quorvant MCP server ready at (http:\/\/127\.0\.0\.1:\d+\/mcp)\n/.exec(run.stderr);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    run.editor.on('exit', (code) => reject(new Error(`the editor ended (${code}):\n${run.stderr}`)));
  });
  try {
    run.serverUrl = await started;
  } catch (error) {
    await stopEditor(run);
    throw error;
  }
  const bridge = /Quorvant MCP bridge ready at (http:\/\/127\.0\.0\.1:\d+)\n/.exec(run.stderr);
  run.bridgeUrl = bridge?.[1];
  run.client = new Client({ name: `quorvant-${tag}`, version: '1.0.0' });
  await run.client.connect(new StreamableHTTPClientTransport(new URL(run.serverUrl)));
  return run;
}

// Whatever a test left running is stopped: the editor is asked to end (it stops its server), then
// whatever is left of either is killed.
export async function stopEditor(run) {
  if (!run) return;
  await run.client?.close().catch(() => {});
  const { editor } = run;
  if (editor && editor.exitCode === null && editor.signalCode === null) {
    const ended = new Promise((resolve) => editor.once('exit', resolve));
    editor.kill('SIGTERM');
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
    if (editor.exitCode === null && editor.signalCode === null) editor.kill('SIGKILL');
  }
  if (run.serverUrl) {
    for (const pid of await serverProcesses(new URL(run.serverUrl).port)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
    }
  }
  if (run.scratch) await rm(run.scratch, { recursive: true, force: true });
}
