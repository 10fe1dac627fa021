// Loads a DragonBones export (NAME_ske.json + NAME_tex.json) with the DragonBonesJS runtime and
// prints, for every animation and every frame 0..duration, where the runtime puts each bone and each
// image. The C++ export tests compare that with the editor's own evaluation of the same frames. With
// --at, it also seeks every animation to each of those times in seconds the way games do
// (gotoAndStopByTime) and prints the poses there.
//
//   node sample.mjs SKE.json TEX.json [ARMATURE] [--at SECONDS,SECONDS,…]
//
// Prints one JSON object to stdout and exits 0. Anything the runtime refuses or complains about (data it
// cannot parse, an armature it cannot build, a texture it cannot find, any warning it prints) is reported
// on stderr with exit status 1; a wrong command line exits 2.
//
// No display is involved: the factory below builds armatures whose slots draw nothing, and the places
// the images would be drawn at are computed from the slots' matrices the way the runtime's renderers do.

import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import * as db from "@cocos/dragonbones-js";

// The runtime reports bad data through console.warn / console.assert and carries on with whatever it could
// read; its constructor also greets on console.info, which would corrupt stdout. Everything it says is
// collected here instead, and anything but the greeting counts as a failure.
const runtimeMessages = [];
const say = (...args) => runtimeMessages.push(args.map(String).join(" "));
console.info = () => {};
console.log = say;
console.warn = say;
console.assert = (condition, ...args) => {
  if (!condition) say("assertion failed:", ...args);
};

// Coordinates are y-down, as in the files themselves and as Pixi draws them: with yDown set the runtime
// uses the data's x/y/rotations as they are (Bone._updateGlobalTransformMatrix flips nothing), so the
// matrices printed are in the export's own armature space. This fork defaults to y-up (Cocos).
db.DragonBones.yDown = true;

class SampledTextureData extends db.TextureData {
  static toString() {
    return "[class quorvant.SampledTextureData]";
  }
}

class SampledTextureAtlasData extends db.TextureAtlasData {
  static toString() {
    return "[class quorvant.SampledTextureAtlasData]";
  }
  _onClear() {
    super._onClear();
    this.texture = null;
  }
  createTexture() {
    return db.BaseObject.borrowObject(SampledTextureData);
  }
}

// A slot whose displays are plain objects: every hook that would touch a display does nothing. The slot's
// own bookkeeping (display index, texture, pivot, globalTransformMatrix) is all done by the base class.
class SampledSlot extends db.Slot {
  static toString() {
    return "[class quorvant.SampledSlot]";
  }
  _initDisplay() {}
  _disposeDisplay() {}
  _onUpdateDisplay() {}
  _addDisplay() {}
  _replaceDisplay() {}
  _removeDisplay() {}
  _updateZOrder() {}
  _updateVisible() {}
  _updateBlendMode() {}
  _updateColor() {}
  _updateFrame() {}
  _updateMesh() {}
  _updateGlueMesh() {}
  _updateTransform() {}
  _identityTransform() {}
}

// What Armature needs from its display proxy (IArmatureProxy, an event dispatcher too): nobody listens.
class SampledArmatureProxy {
  constructor() {
    this._armature = null;
  }
  dbInit(armature) {
    this._armature = armature;
  }
  dbClear() {
    this._armature = null;
  }
  dbUpdate() {}
  dispose() {
    if (this._armature !== null) {
      this._armature.dispose();
      this._armature = null;
    }
  }
  hasDBEventListener() {
    return false;
  }
  dispatchDBEvent() {}
  addDBEventListener() {}
  removeDBEventListener() {}
  get armature() {
    return this._armature;
  }
  get animation() {
    return this._armature.animation;
  }
}

export class SampledFactory extends db.BaseFactory {
  constructor() {
    super(null);
    this._dragonBones = new db.DragonBones(new SampledArmatureProxy());
  }
  _buildTextureAtlasData(textureAtlasData, textureAtlas) {
    if (textureAtlasData !== null) {
      textureAtlasData.texture = textureAtlas;
      return textureAtlasData;
    }
    return db.BaseObject.borrowObject(SampledTextureAtlasData);
  }
  _buildArmature(dataPackage) {
    const armature = db.BaseObject.borrowObject(db.Armature);
    const proxy = new SampledArmatureProxy();
    armature.init(dataPackage.armature, proxy, proxy, this._dragonBones);
    return armature;
  }
  _buildSlot(dataPackage, slotData, armature) {
    const slot = db.BaseObject.borrowObject(SampledSlot);
    slot.init(slotData, armature, { display: "image" }, { display: "mesh" });
    return slot;
  }
}

class ExportError extends Error {}

function fail(message) {
  throw new ExportError(message);
}

// Fails if the runtime said anything since the last call.
function checkRuntimeQuiet(when) {
  if (runtimeMessages.length > 0) {
    const messages = runtimeMessages.splice(0);
    fail(`the runtime complained while ${when}:\n  ${messages.join("\n  ")}`);
  }
}

// The smallest time at which the runtime shows frame k. Timelines find their key with
// Math.floor(time * frameRate) (TimelineState.update), and k / frameRate times frameRate comes out just
// below k for some k and rates (7 / 24 * 24 = 6.999...), which would show frame k - 1; gotoAndStopByFrame
// is no better (duration * k / frameCount, same rounding). So the time is nudged up by as few ulps as
// that takes: tweens read it as k / frameRate to within an ulp, and stepped keys switch exactly on k.
export function frameTime(k, frameRate) {
  let t = k / frameRate;
  while (Math.floor(t * frameRate) < k) {
    t = nextUp(t);
  }
  return t;
}

function nextUp(x) {
  const bits = new BigInt64Array(new Float64Array([x]).buffer);
  bits[0] += x >= 0 ? 1n : -1n;
  return new Float64Array(bits.buffer)[0];
}

function matrixArray(m) {
  return [m.a, m.b, m.c, m.d, m.tx, m.ty];
}

// Where the four corners of the slot's image land in armature space, in the order (0,0), (w,0), (w,h),
// (0,h) of its texture region. This is how the runtime's renderers place an image: Slot._updateDisplayData
// turns the display's pivot (a fraction of the frame, or of the region when the texture is untrimmed) into
// _pivotX/_pivotY in texture pixels times the texture scale (frameX/frameY added for trimmed textures),
// and the renderer (PixiSlot._updateTransform) draws the texture region from its top-left corner, scaled by
// that same texture scale, with its origin at globalTransformMatrix applied to (-_pivotX, -_pivotY). So a
// texture pixel (u, v) lands at globalTransformMatrix * (u * scale - _pivotX, v * scale - _pivotY).
function imageCorners(slot) {
  const texture = slot._textureData;
  const scale = texture.parent.scale * slot.armature.armatureData.scale;
  // A rotated region is stored turned a quarter in the atlas; it is drawn with its sides swapped.
  const w = texture.rotated ? texture.region.height : texture.region.width;
  const h = texture.rotated ? texture.region.width : texture.region.height;
  const m = slot.globalTransformMatrix;
  return [
    [0, 0],
    [w, 0],
    [w, h],
    [0, h],
  ].map(([u, v]) => {
    const x = u * scale - slot._pivotX;
    const y = v * scale - slot._pivotY;
    return [m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty];
  });
}

function slotState(slot) {
  const displayData = slot._displayData;
  const shown = slot.displayIndex >= 0 && displayData !== null;
  if (!shown) {
    // A slot showing nothing is not updated by the runtime (Slot.update returns before its matrix), so
    // there is no matrix to report.
    return { displayIndex: slot.displayIndex, display: null, corners: null, matrix: null };
  }
  const isImage = displayData.type === db.DisplayType.Image && slot._textureData !== null;
  return {
    displayIndex: slot.displayIndex,
    display: isImage ? slot._textureData.name : null,
    corners: isImage ? imageCorners(slot) : null,
    matrix: matrixArray(slot.globalTransformMatrix),
  };
}

function pose(armature) {
  const bones = {};
  for (const bone of armature.getBones()) {
    bones[bone.name] = matrixArray(bone.globalTransformMatrix);
  }
  const slots = {};
  for (const slot of armature.getSlots()) {
    slots[slot.name] = slotState(slot);
  }
  return { bones, slots, drawOrder: armature.getSlots().map((slot) => slot.name) };
}

// Puts the armature at frame k of the animation, alone (any earlier state is dropped first, so nothing
// fades or mixes), and brings bones and slots up to date.
//
// Frames before the end are reached with gotoAndPlayByTime at frameTime(k), stopped there, with the
// animation's own playTimes: a looping animation (playTimes 0) tweens its last key back towards its first
// one (TweenTimelineState._onArriveAtFrame), as a player looping it shows. The runtime never seeks to the
// very end (playConfig and the currentTime setter both pull a seek to `duration` back by 1e-6 s), so
// frame `duration` is taken as the pose a single play ends on: played once from 0 until it completes,
// when the timelines stand at duration + 1e-6 s (TimelineState._setCurrentTime) on their last keys.
function goToFrame(armature, animationData, k) {
  const animation = armature.animation;
  animation.reset();
  let state;
  if (k < animationData.frameCount) {
    state = animation.gotoAndPlayByTime(animationData.name, frameTime(k, animationData.parent.frameRate), -1);
    state.stop();
  } else {
    state = animation.gotoAndPlayByTime(animationData.name, 0, 1);
    // The animation's "scale" only sets the playing speed (timeScale = 1 / scale); play at speed 1 so
    // that advancing by the duration reaches the end.
    state.timeScale = 1;
    armature.advanceTime(animationData.duration);
    state.stop();
  }
  armature.advanceTime(0);
}

// The pose where a game seeking by time puts the animation: gotoAndStopByTime, from no earlier state.
function poseAtTime(armature, name, seconds) {
  armature.animation.reset();
  armature.animation.gotoAndStopByTime(name, seconds);
  armature.advanceTime(0);
  return pose(armature);
}

// Builds the armature (the one named, else the data's stage armature, which is the first one unless the
// file names a "stage") and samples every frame of every animation, and each animation at `times`.
export function sampleExport(skeRaw, texRaw, armatureName = null, times = []) {
  runtimeMessages.length = 0;
  const factory = new SampledFactory();

  const data = factory.parseDragonBonesData(skeRaw);
  checkRuntimeQuiet("parsing the skeleton data");
  if (data === null) {
    fail("the skeleton data did not parse");
  }
  const atlas = factory.parseTextureAtlasData(texRaw, { stub: "texture" });
  checkRuntimeQuiet("parsing the texture atlas");
  if (Object.keys(atlas.textures).length === 0) {
    fail("the texture atlas has no SubTexture");
  }

  const armatureData = armatureName !== null ? data.getArmature(armatureName) : data.stage;
  if (armatureData === null) {
    fail(armatureName !== null ? `no armature named "${armatureName}"` : "the skeleton data has no armature");
  }
  for (const slotData of armatureData.sortedSlots) {
    if (slotData.parent === null) {
      fail(`slot "${slotData.name}" has no parent bone the runtime could find`);
    }
  }
  checkBoneParents(skeRaw, armatureData);

  const armature = factory.buildArmature(armatureData.name, data.name);
  checkRuntimeQuiet(`building armature "${armatureData.name}"`);
  if (armature === null) {
    fail(`armature "${armatureData.name}" could not be built`);
  }
  // Images are looked up in the atlas registered under the skeleton data's name, by the display's path.
  for (const slot of armature.getSlots()) {
    for (const displayData of slot.rawDisplayDatas ?? []) {
      if (displayData !== null && displayData.type === db.DisplayType.Image && displayData.texture === null) {
        fail(
          `slot "${slot.name}" shows "${displayData.path}", which the runtime did not find in an atlas named ` +
            `"${data.name}" (the atlas is named "${atlas.name}")`,
        );
      }
    }
  }

  const result = {
    armature: armatureData.name,
    frameRate: armatureData.frameRate,
    bones: armature.getBones().map((bone) => bone.name),
    slots: armature.getSlots().map((slot) => slot.name),
    animations: {},
  };
  for (const name of armatureData.animationNames) {
    const animationData = armatureData.animations[name];
    const frames = [];
    for (let k = 0; k <= animationData.frameCount; ++k) {
      goToFrame(armature, animationData, k);
      frames.push(pose(armature));
    }
    const at = times.map((time) => ({ time, ...poseAtTime(armature, name, time) }));
    checkRuntimeQuiet(`playing animation "${name}"`);
    result.animations[name] = {
      duration: animationData.frameCount,
      playTimes: animationData.playTimes,
      scale: animationData.scale,
      frames,
      at,
    };
  }
  armature.dispose();
  return result;
}

// The parser silently makes a bone whose parent it cannot find a root bone.
function checkBoneParents(skeRaw, armatureData) {
  const rawArmature = (skeRaw.armature ?? []).find((raw) => String(raw.name ?? "") === armatureData.name);
  for (const rawBone of rawArmature?.bone ?? []) {
    if (rawBone.parent !== undefined && !(String(rawBone.parent) in armatureData.bones)) {
      fail(`bone "${rawBone.name}" names parent "${rawBone.parent}", which is not a bone of the armature`);
    }
  }
}

function readJson(path, what) {
  let text;
  try {
    text = readFileSync(path, "utf8");
  } catch (error) {
    fail(`cannot read the ${what} ${path}: ${error.message}`);
  }
  try {
    return JSON.parse(text);
  } catch (error) {
    fail(`the ${what} ${path} is not JSON: ${error.message}`);
  }
}

// The command line's files, armature and times; null when it is wrong.
function parseArguments(argv) {
  const positional = [];
  let times = [];
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--at") {
      const list = argv[++i];
      if (list === undefined) return null;
      times = list.split(",").map(Number);
      if (times.some((t) => !Number.isFinite(t) || t < 0)) return null;
    } else {
      positional.push(argv[i]);
    }
  }
  if (positional.length < 2 || positional.length > 3) return null;
  return { ske: positional[0], tex: positional[1], armature: positional[2] ?? null, times };
}

function main(argv) {
  const args = parseArguments(argv);
  if (args === null) {
    process.stderr.write("usage: node sample.mjs SKE.json TEX.json [ARMATURE] [--at SECONDS,SECONDS,…]\n");
    return 2;
  }
  try {
    const ske = readJson(args.ske, "skeleton file");
    const tex = readJson(args.tex, "texture atlas file");
    const result = sampleExport(ske, tex, args.armature, args.times);
    process.stdout.write(JSON.stringify(result) + "\n");
    return 0;
  } catch (error) {
    const message = error instanceof ExportError ? error.message : `the runtime failed: ${error.stack}`;
    process.stderr.write(`sample.mjs: ${message}\n`);
    return 1;
  }
}

if (process.argv[1] !== undefined && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.exitCode = main(process.argv.slice(2));
}
