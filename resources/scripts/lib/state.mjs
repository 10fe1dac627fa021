// Reading the editor's state snapshot as agents see it: media data URLs summarised, bones with their
// keyed frames, slots with their attachments, and the views that write tools answer with.

// Strings longer than this that hold data URLs are replaced by a summary in anything shown to agents.
const DATA_URL_SUMMARY_THRESHOLD = 256;

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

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

export const bonesOf = (state) => (Array.isArray(state?.bones) ? state.bones : []);
export const slotsOf = (state) => (Array.isArray(state?.slots) ? state.slots : []);
export const attachmentsOf = (state) => (Array.isArray(state?.attachments) ? state.attachments : []);
export const findBone = (state, id) => bonesOf(state).find((b) => b.id === id);
export const findSlot = (state, id) => slotsOf(state).find((s) => s.id === id);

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

export function slotView(state, slotId) {
  const slot = findSlot(state, slotId);
  if (!slot) return null;
  return { ...slot, attachments: attachmentsOf(state).filter((a) => a.slotId === slotId) };
}

export function timelineView(state) {
  const pick = ['activeClip', 'frame', 'duration', 'fps', 'playing', 'playbackRangeStart', 'playbackRangeEnd'];
  return Object.fromEntries(pick.map((k) => [k, state?.[k] ?? null]));
}

export function audioView(state) {
  return {
    audio: {
      ...summarizeMedia(state?.audioData),
      name: state?.audioName ?? null,
      volume: state?.audioVolume ?? null,
      offsetFrames: state?.audioOffsetFrames ?? null,
    },
  };
}

export function allKeyedFrames(state) {
  const out = {};
  for (const bone of bonesOf(state)) {
    const frames = keyedFrames(state, bone.id);
    if (frames.length) out[bone.id] = { name: bone.name, frames };
  }
  return out;
}

export function selectionView(state) {
  return { selectedBoneId: state?.selectedBoneId ?? null, selectedBoneIds: state?.selectedBoneIds ?? [] };
}

export function summaryView(state) {
  return {
    projectPath: state?.projectPath ?? null,
    mode: state?.mode ?? null,
    boneCount: bonesOf(state).length,
    slotCount: slotsOf(state).length,
    attachmentCount: attachmentsOf(state).length,
    bones: bonesOf(state).map(({ id, name, parentId }) => ({ id, name, parentId })),
    clips: state?.clips ?? [],
    ...timelineView(state),
  };
}

