// Runs sample.mjs on the hand-written fixture/Hero_* export and checks what the runtime reports against
// poses worked out by hand. Run with `node --test` in this folder.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const skePath = join(here, "fixture", "Hero_ske.json");
const texPath = join(here, "fixture", "Hero_tex.json");

function runSample(...args) {
  return spawnSync(process.execPath, [join(here, "sample.mjs"), ...args], { encoding: "utf8" });
}

const run = runSample(skePath, texPath);
assert.equal(run.status, 0, run.stderr);
const sampled = JSON.parse(run.stdout);
const wave = sampled.animations.wave;

const DEG = Math.PI / 180;
// The runtime's Transform.toMatrix: skY rotates the x axis, skX the y axis.
function matrix(x, y, skX, skY, scX, scY) {
  return [Math.cos(skY * DEG) * scX, Math.sin(skY * DEG) * scX, -Math.sin(skX * DEG) * scY, Math.cos(skX * DEG) * scY, x, y];
}
function concat(parent, child) {
  const [a, b, c, d, tx, ty] = parent;
  const [ca, cb, cc, cd, ctx, cty] = child;
  return [a * ca + c * cb, b * ca + d * cb, a * cc + c * cd, b * cc + d * cd, a * ctx + c * cty + tx, b * ctx + d * cty + ty];
}
function assertClose(actual, expected, tolerance, what) {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((value, i) => {
    assert.ok(Math.abs(value - expected[i]) <= tolerance, `${what}[${i}]: ${value} vs ${expected[i]}`);
  });
}

test("lists the armature, its bones parents first and its slots in draw order", () => {
  assert.equal(sampled.armature, "Hero");
  assert.equal(sampled.frameRate, 24);
  assert.deepEqual(sampled.bones, ["root", "body", "arm"]);
  assert.deepEqual(sampled.slots, ["armImage"]);
  assert.equal(wave.duration, 16);
  assert.equal(wave.frames.length, 17);
});

test("a stepped key shows its value exactly from its own frame on", () => {
  // body's translate key at frame 7 has no tween before it; 7 / 24 * 24 rounds below 7, which is where
  // gotoAndStopByFrame would still show the key before.
  assert.equal(wave.frames[6].bones.body[4], 100);
  assert.equal(wave.frames[7].bones.body[4], 130);
  // then linear from (30, 0) to (60, -18) over frames 7..16
  assert.equal(wave.frames[10].bones.body[4], 140);
  assert.equal(wave.frames[10].bones.body[5], 44);
});

test("the last frame is the pose the animation ends on", () => {
  assert.deepEqual(wave.frames[16].bones.body.slice(4), [160, 32]);
});

test("a child's world matrix is its parent's applied to its own transform", () => {
  const body = wave.frames[0].bones.body;
  assertClose(body, matrix(100, 50, 30, 30, 1.5, 1), 1e-12, "body at frame 0");
  assertClose(wave.frames[0].bones.arm, concat(body, matrix(40, -10, 10, 10, 1, 1)), 1e-12, "arm at frame 0");

  // Frame 12: rotation keys 170 -> -170 unwrap to 170 -> 190 (setup 10 added), half way is 190 degrees;
  // scale 1 -> (2, 0.5) linear over 16 frames. Key values are single precision in the runtime.
  const body12 = wave.frames[12].bones.body;
  assertClose(wave.frames[12].bones.arm, concat(body12, matrix(40, -10, 190, 190, 1.75, 0.625)), 1e-5, "arm at frame 12");
});

test("the image's corners follow the slot matrix, the display offset and the pivot", () => {
  const slot = wave.frames[0].slots.armImage;
  assert.equal(slot.displayIndex, 0);
  assert.equal(slot.display, "arm");
  const slotMatrix = concat(wave.frames[0].bones.arm, matrix(10, 2, 0, 0, 1, 1));
  assertClose(slot.matrix, slotMatrix, 1e-9, "slot matrix");
  // 40 x 20 region, pivot (0.25, 0.5): the image's top-left corner is at (-10, -10) in slot space.
  const expected = [[-10, -10], [30, -10], [30, 10], [-10, 10]].map(([x, y]) => concat(slotMatrix, [1, 0, 0, 1, x, y]).slice(4));
  slot.corners.forEach((corner, i) => assertClose(corner, expected[i], 1e-9, `corner ${i}`));

  const hidden = wave.frames[12].slots.armImage;
  assert.deepEqual(hidden, { displayIndex: -1, display: null, corners: null, matrix: null });
});

test("--at seeks every animation by time as games do", () => {
  const seeking = runSample(skePath, texPath, "--at", "0.25,0.5");
  assert.equal(seeking.status, 0, seeking.stderr);
  const at = JSON.parse(seeking.stdout).animations.wave.at;
  assert.deepEqual(at.map((a) => a.time), [0.25, 0.5]);
  // 0.25 s at 24 frames per second is frame 6, before the stepped key at 7; 0.5 s is frame 12.
  assert.equal(at[0].bones.body[4], 100);
  assert.deepEqual(at[1].bones, wave.frames[12].bones);
  assert.deepEqual(at[1].slots, wave.frames[12].slots);

  const wrong = runSample(skePath, texPath, "--at", "soon");
  assert.equal(wrong.status, 2);
  assert.match(wrong.stderr, /usage/);
});

test("fails with a message when the runtime cannot use the export", () => {
  const dir = mkdtempSync(join(tmpdir(), "quorvant-dragonbones-"));
  try {
    const tex = JSON.parse(readFileSync(texPath, "utf8"));
    const renamedAtlas = join(dir, "other_tex.json");
    writeFileSync(renamedAtlas, JSON.stringify({ ...tex, name: "Other" }));
    const missing = runSample(skePath, renamedAtlas);
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /"arm".*not find/);

    const ske = JSON.parse(readFileSync(skePath, "utf8"));
    const oldVersion = join(dir, "old_ske.json");
    writeFileSync(oldVersion, JSON.stringify({ ...ske, version: "3.0", compatibleVersion: "3.0" }));
    const refused = runSample(oldVersion, texPath);
    assert.equal(refused.status, 1);
    assert.match(refused.stderr, /Nonsupport data version/);

    const notJson = join(dir, "broken_ske.json");
    writeFileSync(notJson, "{");
    const broken = runSample(notJson, texPath);
    assert.equal(broken.status, 1);
    assert.match(broken.stderr, /is not JSON/);
    assert.equal(broken.stdout, "");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
