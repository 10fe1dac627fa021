// Times an agent's work on the 12-bone rig through the running editor (optimised build, headless):
// sequential write tool calls through the MCP server beside the same commands sent straight to the
// bridge, a 1,000-entry batch both ways, and 1,000 write-then-read pairs checked for stale answers
// (among them reopening the open file and pausing after keys written while playing).
//
// Run through bench/agents.sh, which builds the editor and the rig. Environment: QUORVANT_BINARY,
// QUORVANT_BENCH_RIG (a project file), QUORVANT_BENCH_SCRATCH (a folder to write in).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';

import { Client } from '../../resources/scripts/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js';
import { StreamableHTTPClientTransport } from '../../resources/scripts/node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js';

const binary = process.env.QUORVANT_BINARY;
const scratch = process.env.QUORVANT_BENCH_SCRATCH;
const rigSource = process.env.QUORVANT_BENCH_RIG;
const CALLS = 500;

async function start() {
  const home = path.join(scratch, 'home');
  await mkdir(path.join(home, 'runtime'), { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_RUNTIME_DIR: path.join(home, 'runtime'),
    QT_QPA_PLATFORM: 'offscreen', QUORVANT_INSTANCE_NAME: `quorvant-bench-${process.pid}` };
  delete env.DISPLAY;
  const editor = spawn(binary, ['--headless', '--mcp'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  const urls = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the editor did not start:\n${stderr}`)), 60000);
    editor.stderr.on('data', (chunk) => {
      stderr += chunk;
      const server = /Quorvant MCP server ready at (\S+)\n/.exec(stderr);
      const bridge = /Quorvant MCP bridge ready at (\S+)\n/.exec(stderr);
      if (server && bridge) {
        clearTimeout(timer);
        resolve({ server: server[1], bridge: bridge[1] });
      }
    });
  });
  const client = new Client({ name: 'quorvant-bench', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(urls.server)));
  return { editor, client, ...urls };
}

async function tool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(`${name}: ${result.content.map((c) => c.text).join(' ')}`);
  return result;
}
const answerOf = (result) => JSON.parse(result.content.find((c) => c.type === 'text').text);

async function bridgeCommand(bridge, payload) {
  const response = await fetch(`${bridge}/command?wait=1`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload) });
  const value = await response.json();
  if (!value.ok) throw new Error(`${payload.commandType}: ${value.error}`);
  return value;
}

const perSecond = (count, ms) => (count / (ms / 1000)).toFixed(0);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const rig = path.join(scratch, 'rig.qvp');
  const run = await start();
  const { client, bridge } = run;
  try {
    await tool(client, 'quorvant_open_project', { path: rigSource });
    await tool(client, 'quorvant_save_project', { path: rig });
    const bones = (await tool(client, 'quorvant_list_bones')).structuredContent.bones;
    assert.equal(bones.length, 12, 'the 12-bone rig');

    // Sequential writes, each answered with the state it left (after a warm-up of both paths, so that
    // neither is timed while Node.js still compiles it).
    for (let i = 0; i < 100; ++i) {
      await tool(client, 'quorvant_set_bone_transform', { boneId: bones[i % 12].id, rotation: i % 90 });
      await bridgeCommand(bridge, { commandType: 'set_bone_transform', boneId: bones[i % 12].id, transform: { rotation: i % 90 } });
    }
    const times = [];
    let started = performance.now();
    for (let i = 0; i < CALLS; ++i) {
      const t = performance.now();
      await tool(client, 'quorvant_set_bone_transform', { boneId: bones[i % 12].id, rotation: i % 90 });
      times.push(performance.now() - t);
    }
    const mcpMs = performance.now() - started;
    started = performance.now();
    for (let i = 0; i < CALLS; ++i) await bridgeCommand(bridge, { commandType: 'set_bone_transform', boneId: bones[i % 12].id, transform: { rotation: i % 90 } });
    const bridgeMs = performance.now() - started;
    console.log(`write calls, ${CALLS} sequential: MCP server ${perSecond(CALLS, mcpMs)}/s (median ${median(times).toFixed(1)} ms each); bridge ${perSecond(CALLS, bridgeMs)}/s`);

    // A 1,000-entry batch of keys.
    await tool(client, 'quorvant_set_mode', { mode: 'animate' });
    const commands = Array.from({ length: 1000 }, (_, i) => ({ commandType: 'set_keyframe', boneId: bones[i % 12].id, frame: Math.floor(i / 12) % 60, transform: { rotation: i % 45 } }));
    started = performance.now();
    const batch = (await tool(client, 'quorvant_batch', { commands })).structuredContent;
    const batchMs = performance.now() - started;
    assert.equal(batch.count, 1000);
    started = performance.now();
    await bridgeCommand(bridge, { commandType: 'batch', commands });
    const bridgeBatchMs = performance.now() - started;
    console.log(`1,000-entry batch: MCP server ${batchMs.toFixed(0)} ms; bridge ${bridgeBatchMs.toFixed(0)} ms`);

    // Write-then-read pairs: the read must see the write.
    let stale = 0;
    let pairs = 0;
    await tool(client, 'quorvant_set_mode', { mode: 'setup' });
    for (let i = 0; i < 1000; ++i) {
      pairs += 1;
      if (i % 100 === 50) {
        // Reopen the open file after a change: the read shows the file's duration.
        await tool(client, 'quorvant_save_project', { path: rig });
        const saved = (await tool(client, 'quorvant_get_state')).structuredContent.duration;
        await tool(client, 'quorvant_set_duration', { duration: saved === 60 ? 61 : 60 });
        const opened = answerOf(await tool(client, 'quorvant_open_project', { path: rig }));
        const read = (await tool(client, 'quorvant_get_state')).structuredContent.duration;
        if (opened.state.duration !== saved || read !== saved) stale += 1;
        continue;
      }
      if (i % 100 === 75) {
        // Keys written while playing, then a pause: the keys show.
        await tool(client, 'quorvant_set_mode', { mode: 'animate' });
        await tool(client, 'quorvant_playback', { action: 'play' });
        const frame = 1 + (i % 50);
        await tool(client, 'quorvant_set_keyframe', { boneId: bones[0].id, frame, rotation: i });
        const paused = answerOf(await tool(client, 'quorvant_playback', { action: 'pause' }));
        const keys = (await tool(client, 'quorvant_get_keyframes', { boneId: bones[0].id })).structuredContent.bones[0].keyframes;
        if (paused.state.playing !== false || keys[String(frame)]?.rotation !== i) stale += 1;
        await tool(client, 'quorvant_set_mode', { mode: 'setup' });
        continue;
      }
      const bone = bones[i % 12];
      const x = 1000 + i;
      const written = answerOf(await tool(client, 'quorvant_set_bone_transform', { boneId: bone.id, x }));
      const read = (await tool(client, 'quorvant_list_bones')).structuredContent.bones.find((b) => b.id === bone.id);
      if (written.state.bone.x !== x || read.x !== x) stale += 1;
    }
    console.log(`write-then-read pairs: ${pairs}, stale answers: ${stale}`);
  } finally {
    await client.close().catch(() => {});
    run.editor.kill('SIGTERM');
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
