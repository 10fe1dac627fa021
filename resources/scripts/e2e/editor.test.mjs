// The built editor, headless, with its MCP server started by the editor's supervisor (--mcp), driven
// by the MCP SDK's own client over Streamable HTTP: build a rig with an image, key it, read the keys
// back, render a frame; then stop the editor and check that no process of the server is left.
//
// Run with QUORVANT_BINARY set to the built program: node --test e2e/
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { pngCoverage, serverProcesses, solidPng, startEditor, stopEditor } from './lib/harness.mjs';

let run;
let scratch;
let editor;
let stderr = '';
let serverUrl;
let client;

before(async () => {
  run = await startEditor('mcp-e2e');
  ({ scratch, editor, serverUrl, client } = run);
  stderr = run.stderr;
});

after(async () => {
  if (run) run.client = client;
  await stopEditor(run);
});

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
