// An agent's session against the built editor through the real MCP server and the SDK's client:
// answers that are never stale, atomic batches and their undo, answers that say what exists, media
// sent as data, renders of a rig without images and contact sheets, and the rules the instructions
// state, each checked in what the editor draws; poses copied, pasted and mirrored.
//
// Run with QUORVANT_BINARY set to the built program: node --test e2e/
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { decodePng, pngCoverage, solidPng, startEditor, stopEditor } from './lib/harness.mjs';

let run;

before(async () => {
  run = await startEditor('agents-e2e');
});
after(async () => stopEditor(run));

const callRaw = (name, args = {}) => run.client.callTool({ name, arguments: args });
const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
async function call(name, args = {}) {
  const result = await callRaw(name, args);
  assert.ok(!result.isError, `${name} failed: ${textOf(result)}`);
  return result;
}
const json = async (name, args) => JSON.parse(textOf(await call(name, args)));
async function refused(name, args, message) {
  const result = await callRaw(name, args);
  assert.equal(result.isError, true, `${name} ${JSON.stringify(args).slice(0, 200)} should fail: ${textOf(result)}`);
  assert.match(textOf(result), message);
}
const state = async () => (await call('quorvant_get_state')).structuredContent;
const picture = (result) => Buffer.from(result.content.find((c) => c.type === 'image').data, 'base64');

test('answers are never stale: reopening the open file, and a pause after keys written while playing', async () => {
  await call('quorvant_new_project');
  await call('quorvant_set_duration', { duration: 24 });
  const file = path.join(run.scratch, 'walk.qvp');
  await call('quorvant_save_project', { path: file });
  await call('quorvant_set_duration', { duration: 50 });
  const reopened = await json('quorvant_open_project', { path: file });
  assert.equal(reopened.state.duration, 24, 'the answer shows the file as opened');
  assert.equal((await state()).duration, 24, 'and so does the read right after');

  await call('quorvant_add_bone', { name: 'arm' });
  await call('quorvant_set_mode', { mode: 'animate' });
  await call('quorvant_set_keyframe', { boneName: 'arm', frame: 0 });
  await call('quorvant_set_keyframe', { boneName: 'arm', frame: 20, rotation: 40 });
  await call('quorvant_playback', { action: 'play' });
  await call('quorvant_set_keyframe', { boneName: 'arm', frame: 10, rotation: 5 });
  const paused = await json('quorvant_playback', { action: 'pause' });
  assert.equal(paused.state.playing, false);
  const armId = (await state()).bones[0].id;
  assert.deepEqual(paused.state.keyedFrames[armId].frames, [0, 10, 20]);
  assert.deepEqual(Object.keys((await state()).keyframes[armId]).map(Number), [0, 10, 20]);
});

test('a batch is all or nothing, one undo step, and large batches fit while oversized ones are refused in words', async () => {
  await call('quorvant_new_project');
  await call('quorvant_add_bone', { name: 'hip' });
  const before = await state();
  const commands = [];
  for (let i = 0; i < 50; ++i) commands.push({ commandType: 'add_bone', name: `b${i}`, parentBoneName: 'hip', x: i });
  commands.push({ commandType: 'set_keyframe', boneName: 'nobody', frame: 1 });
  await refused('quorvant_batch', { commands }, /Batch entry 50 \(set_keyframe\) failed: Bone not found for set_keyframe: no bone is named 'nobody'; the bones are: .*Nothing in the batch was applied/);
  const after = await state();
  assert.deepEqual(after.bones, before.bones, 'the failed batch changed nothing');

  commands.pop();
  const done = (await call('quorvant_batch', { commands })).structuredContent;
  assert.equal(done.count, 50);
  assert.equal(done.results.length, 50);
  assert.equal(done.state.boneCount, 51);
  const undone = await json('quorvant_history', { action: 'undo' });
  assert.equal(undone.state.boneCount, 1, 'one undo takes the whole batch back');

  // 5 MB in one batch: 12,000 renames with the longest names (200 characters).
  const name = (i) => `hip-${String(i).padStart(5, '0')}-${'x'.repeat(190)}`;
  const renames = Array.from({ length: 12000 }, (_, i) => ({ commandType: 'rename_bone', boneName: i ? name(i - 1) : 'hip', name: name(i) }));
  assert.ok(Buffer.byteLength(JSON.stringify(renames)) > 5 * 1024 * 1024);
  const renamed = (await call('quorvant_batch', { commands: renames })).structuredContent;
  assert.equal(renamed.count, 12000);
  assert.equal((await state()).bones[0].name, name(11999));

  const huge = [{ commandType: 'rename_bone', boneName: 'x', name: 'y'.repeat(20 * 1024 * 1024) }];
  await refused('quorvant_batch', { commands: huge }, /The batch is 20\.0 MB; at most 16\.0 MB go in one call: split it/);
});

test('commands that would do nothing or harm fail, or warn, and say what exists', async () => {
  await call('quorvant_new_project');
  await call('quorvant_add_bone', { name: 'head' });
  await call('quorvant_add_slot', { boneName: 'head', name: 'head_slot' });
  const png = solidPng(40, 40, [200, 60, 60]);
  await call('quorvant_create_attachment', { slotName: 'head_slot', data: `data:image/png;base64,${png.toString('base64')}`, attachmentName: 'head' });
  const slots = (await call('quorvant_list_slots')).structuredContent;
  assert.deepEqual(slots.slots[0].attachments.map((a) => a.name), ['head'], 'an attachment made from a data URL');
  assert.equal(slots.slots[0].attachments[0].width, 40);

  const warned = await json('quorvant_set_slot_attachment', { slotName: 'head_slot', attachmentName: 'hat' });
  assert.match(warned.warning, /^head_slot has no attachment 'hat'; it has: head\. The slot now shows nothing/);
  await call('quorvant_set_slot_attachment', { slotName: 'head_slot', attachmentName: 'head' });
  await refused('quorvant_update_attachment', { slotName: 'head_slot', attachmentName: 'hat', x: 3 }, /head_slot has no attachment 'hat'; it has: head/);

  await call('quorvant_set_mode', { mode: 'animate' });
  await call('quorvant_set_keyframe', { boneName: 'head', frame: 0 });
  await refused('quorvant_move_keyframe', { boneName: 'head', fromFrame: 5, toFrame: 9 }, /No keyframe at frame 5 for move_keyframe: head has keys at frames 0/);
  await refused('quorvant_remove_keyframe', { boneName: 'head', frame: 5 }, /No keyframe at frame 5/);
  await refused('quorvant_set_keyframe_easing', { boneName: 'head', frame: 5, easing: 'easeIn' }, /No keyframe at frame 5/);
  const image = path.join(run.scratch, 'not-audio.png');
  await writeFile(image, png);
  await refused('quorvant_set_audio_track', { path: image }, /Not audio for set_audio_track/);
  assert.equal((await state()).audioName, null);
  await refused('quorvant_skin', { action: 'create', color: 'not-a-colour' }, /Not a colour/);
  await refused('quorvant_send_command', { commandType: 'set_duration', fields: { duration: -5 } }, /set_duration is refused: duration/);
  await refused('quorvant_set_bone_transform', { boneName: 'haed', x: 1 }, /no bone is named 'haed'; the bones are: head \(id \d+\)/);
});

test('renders: the bones of a rig without images, and a contact sheet', async () => {
  await call('quorvant_new_project');
  await call('quorvant_add_bone', { name: 'hip', length: 80 });
  await call('quorvant_add_bone', { name: 'thigh', parentBoneName: 'hip', x: 80, rotation: 60 });
  const bare = pngCoverage(picture(await call('quorvant_render_frame', { size: 200 })));
  assert.equal(bare.visible, 0, 'no images: nothing drawn');
  const boned = pngCoverage(picture(await call('quorvant_render_frame', { size: 200, showBones: true })));
  assert.ok(boned.visible > 0.01, `bones drawn: ${boned.visible}`);

  await call('quorvant_set_mode', { mode: 'animate' });
  await call('quorvant_batch', { commands: [
    { commandType: 'set_keyframe', boneName: 'thigh', frame: 0, transform: { rotation: 0 } },
    { commandType: 'set_keyframe', boneName: 'thigh', frame: 12, transform: { rotation: 90 } },
  ] });
  const sheet = await call('quorvant_render_frame', { frames: [0, 4, 8, 12], size: 128, showBones: true });
  assert.match(textOf(sheet), /Frames 0, 4, 8, 12 as a contact sheet/);
  const decoded = decodePng(picture(sheet));
  assert.deepEqual([decoded.width, decoded.height], [256, 256]);
});

test('the stated rules hold in what the editor draws', async () => {
  const { instructions } = { instructions: run.client.getInstructions() };
  assert.match(instructions, /HALF its pixel size/);
  assert.match(instructions, /bone-list order/);
  assert.match(instructions, /y grows DOWNWARDS/);

  await call('quorvant_new_project');
  // Half size: a 200 × 100 image at scale 1 covers 100 × 50 units, seen at zoom 1 in the camera's view.
  await call('quorvant_add_bone', { name: 'a' });
  await call('quorvant_add_slot', { boneName: 'a', name: 'red' });
  await call('quorvant_create_attachment', { slotName: 'red', data: solidPng(200, 100, [220, 0, 0]).toString('base64'), scaleX: 1, scaleY: 1 });
  const half = pngCoverage(picture(await call('quorvant_render_frame', { size: 400, includeBackground: true })));
  assert.ok(Math.abs(half.visible * 400 * 400 - 100 * 50) < 400, `covers ${half.visible * 400 * 400} px`);

  // Draw order: bone b comes later in the list, so its blue image is on top, whatever the red
  // slot's drawOrder says.
  await call('quorvant_add_bone', { name: 'b' });
  await call('quorvant_add_slot', { boneName: 'b', name: 'blue' });
  await call('quorvant_create_attachment', { slotName: 'blue', data: solidPng(100, 100, [0, 0, 220]).toString('base64'), scaleX: 1, scaleY: 1 });
  await call('quorvant_reorder_slot', { slotName: 'red', drawOrder: 5 });
  let image = decodePng(picture(await call('quorvant_render_frame', { size: 400, includeBackground: true })));
  assert.deepEqual(image.at(200, 200).slice(0, 3), [0, 0, 220], 'the later bone draws on top');
  await call('quorvant_reorder_bone', { boneName: 'a', index: 1 });
  image = decodePng(picture(await call('quorvant_render_frame', { size: 400, includeBackground: true })));
  assert.deepEqual(image.at(200, 200).slice(0, 3), [220, 0, 0], 'moving the bone later brings its image forward');

  // y down, clockwise angles, positions from the parent's origin in its turned frame.
  await call('quorvant_set_bone_transform', { boneName: 'a', rotation: 90 });
  await call('quorvant_add_bone', { name: 'child', parentBoneName: 'a', x: 100 });
  const bones = (await call('quorvant_list_bones')).structuredContent.bones;
  const child = bones.find((b) => b.name === 'child');
  assert.ok(Math.abs(child.worldX) < 1e-6 && Math.abs(child.worldY - 100) < 1e-6, `child at ${child.worldX}, ${child.worldY}`);
  assert.equal(bones.find((b) => b.name === 'a').length, 50);
  await call('quorvant_set_bone_transform', { boneName: 'child', length: 120 });
  assert.equal((await call('quorvant_list_bones')).structuredContent.bones.find((b) => b.name === 'child').length, 120);
});

test('agent edits are undone by the agent as one step per burst', async () => {
  await call('quorvant_new_project');
  await call('quorvant_add_bone', { name: 'one' });
  await call('quorvant_add_bone', { name: 'two' });
  const undone = await json('quorvant_history', { action: 'undo' });
  assert.equal(undone.result.pastCount, 0);
  assert.equal(undone.state.boneCount, 0, 'both bones of the burst go');
  const redone = await json('quorvant_history', { action: 'redo' });
  assert.equal(redone.state.boneCount, 2);
});

test('clips: several animations on one skeleton, edited by name, saved and undone', async () => {
  await call('quorvant_new_project');
  await refused('quorvant_history', { action: 'undo' }, /Nothing to undo/);
  await call('quorvant_add_bone', { name: 'arm' });
  await call('quorvant_set_mode', { mode: 'animate' });
  await call('quorvant_rename_clip', { clip: 'animation', name: 'idle' });
  await call('quorvant_set_keyframe', { boneName: 'arm', frame: 0, rotation: 0 });
  const created = await json('quorvant_create_clip', { name: 'walk', duplicate: true });
  assert.deepEqual(created.state.clips, ['idle', 'walk']);
  assert.equal(created.state.activeClip, 'walk');
  await call('quorvant_set_active_clip', { clip: 'idle' });

  // Keys and timing written into "walk" while "idle" shows: the answer says which clip changed.
  const written = await json('quorvant_set_keyframe', { boneName: 'arm', frame: 12, rotation: 45, clip: 'walk' });
  assert.equal(written.state.editedClip, 'walk');
  assert.equal(written.state.activeClip, 'idle');
  await call('quorvant_set_duration', { clip: 'walk', duration: 36 });
  await refused('quorvant_set_keyframe', { boneName: 'arm', clip: 'run' }, /No clip is named 'run'; the clips are: idle, walk/);
  const listed = await json('quorvant_list_clips');
  assert.deepEqual(listed.result.clips.map(({ name, duration, keyCount }) => [name, duration, keyCount]), [['idle', 60, 1], ['walk', 36, 2]]);
  const now = await state();
  assert.deepEqual([now.clips, now.activeClip, now.duration], [['idle', 'walk'], 'idle', 60]);
  // Another clip's keys are read without showing it; a key past its end is refused in words.
  const read = (await call('quorvant_get_keyframes', { clip: 'walk', boneName: 'arm' })).structuredContent;
  assert.deepEqual([read.clip, read.duration, Object.keys(read.bones[0].keyframes).map(Number)], ['walk', 36, [0, 12]]);
  assert.equal((await state()).activeClip, 'idle');
  await refused('quorvant_set_keyframe', { boneName: 'arm', frame: 48, clip: 'walk' },
    /Frame 48 is outside clip "walk" for set_keyframe: its frames are 0 to 36\. Give a frame within them, or extendDuration: true/);

  // Saved and opened again, every clip is there; deleting one is undone as one step.
  const file = path.join(run.scratch, 'clips.qvp');
  await call('quorvant_save_project', { path: file });
  await call('quorvant_open_project', { path: file });
  const deleted = await json('quorvant_delete_clip', { clip: 'walk' });
  assert.deepEqual(deleted.state.clips, ['idle']);
  await refused('quorvant_delete_clip', { clip: 'idle' }, /last clip cannot be deleted/);
  const undone = await json('quorvant_history', { action: 'undo' });
  assert.deepEqual(undone.state.clips, ['idle', 'walk']);
  await call('quorvant_set_active_clip', { clip: 'walk' });
  const walk = await state();
  assert.deepEqual([walk.duration, Object.keys(walk.keyframes[walk.bones[0].id]).map(Number)], [36, [0, 12]]);
});

test('deleting a bone takes its branch or leaves its children where they stand; bone names are unique', async () => {
  await call('quorvant_new_project');
  await call('quorvant_add_bone', { name: 'hip', x: 100, y: 50, rotation: 30 });
  await call('quorvant_add_bone', { name: 'torso', parentBoneName: 'hip', x: 40, rotation: 20 });
  await call('quorvant_add_bone', { name: 'head', parentBoneName: 'torso', x: 30 });
  await call('quorvant_add_bone', { name: 'arm', parentBoneName: 'torso', y: 10 });
  await refused('quorvant_rename_bone', { boneName: 'arm', name: 'head' }, /There is already a bone named "head" \(id 2\); "head_2" is free/);
  const headBefore = (await state()).bones.find((b) => b.name === 'head');

  const kept = await json('quorvant_delete_bone', { boneName: 'torso', keepChildren: true });
  assert.deepEqual(kept.result.reparentedBoneIds, [2, 3]);
  assert.deepEqual(kept.state.bones.map((b) => [b.name, b.parentId]), [['hip', null], ['head', 0], ['arm', 0]]);
  const head = (await state()).bones.find((b) => b.name === 'head');
  assert.ok(Math.abs(head.worldX - headBefore.worldX) < 1e-6 && Math.abs(head.worldY - headBefore.worldY) < 1e-6, 'the head stays where it was');

  const gone = await json('quorvant_delete_bone', { boneName: 'hip' });
  assert.deepEqual(gone.result.deletedBoneIds, [0, 2, 3]);
  assert.equal(gone.state.boneCount, 0, 'every bone below the hip goes with it');
});

test('poses: copied at one frame, pasted at another and into another clip, mirrored by left/right names', async () => {
  await call('quorvant_new_project');
  await call('quorvant_add_bone', { name: 'hip', x: 100, y: 50, rotation: -90 });
  await call('quorvant_add_bone', { name: 'arm_l', parentBoneName: 'hip', x: 40, y: -20, rotation: -100 });
  await call('quorvant_add_bone', { name: 'arm_r', parentBoneName: 'hip', x: 40, y: 20, rotation: 60 });
  await call('quorvant_set_mode', { mode: 'animate' });
  await call('quorvant_set_keyframe', { boneName: 'arm_l', frame: 0, rotation: -30 });
  const copied = await json('quorvant_copy_pose', { boneName: 'arm_l' });
  assert.deepEqual([copied.result.boneNames, copied.result.frame], [['arm_l'], 0]);

  const pasted = await json('quorvant_paste_pose', { frame: 10 });
  assert.deepEqual([pasted.result.pastedBoneIds, pasted.result.frame, pasted.state.currentFrame], [[1], 10, 10]);
  await call('quorvant_create_clip', { name: 'walk' });
  await call('quorvant_set_active_clip', { clip: 'animation' });
  assert.equal((await json('quorvant_paste_pose', { clip: 'walk', frame: 3 })).result.clip, 'walk');
  for (const [clip, frames] of [['animation', [0, 10]], ['walk', [3]]]) {
    const keys = (await call('quorvant_get_keyframes', { clip, boneName: 'arm_l' })).structuredContent.bones[0].keyframes;
    assert.deepEqual(Object.keys(keys).map(Number), frames, clip);
    for (const frame of frames) assert.equal(keys[frame].rotation, -30, `${clip} ${frame}`);
  }

  // Mirrored about the hip: the arms swap sides, each where the other's mirror image was.
  const before = (await state()).bones;
  const selected = await json('quorvant_select_bones', { all: true });
  assert.deepEqual(selected.state.selectedBoneIds, [0, 1, 2]);
  const mirrored = await json('quorvant_mirror_pose');
  assert.deepEqual(mirrored.result.pairs, [['arm_l', 'arm_r']]);
  const after = (await state()).bones;
  for (const [bone, source] of [['arm_l', 'arm_r'], ['arm_r', 'arm_l'], ['hip', 'hip']]) {
    const now = after.find((b) => b.name === bone);
    const was = before.find((b) => b.name === source);
    assert.ok(Math.abs(now.worldX - (200 - was.worldX)) < 1e-6 && Math.abs(now.worldY - was.worldY) < 1e-6, `${bone} mirrors ${source}`);
  }
  await call('quorvant_set_mode', { mode: 'setup' });
  await refused('quorvant_paste_pose', { frame: 3 }, /needs animate mode/);
});
