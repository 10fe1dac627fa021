// Running one editor command for a write tool: the bridge answers the command's own result and the
// revision of the editor state that the command left; the tool then reads that state (never an older
// one) and answers the part of it the command touched.

import { ToolError } from './bridge.mjs';
import {
  allKeyedFrames,
  attachmentsOf,
  audioView,
  boneView,
  bonesOf,
  keysOf,
  selectionView,
  slotView,
  slotsOf,
  stripMedia,
  summarizeMedia,
  summaryView,
  timelineView,
} from './state.mjs';

const keysView = ({ after, result }) => ({ boneId: result.boneId, keyframes: keysOf(after, result.boneId), currentFrame: after?.frame ?? null });
const boneOf = ({ after, result }) => ({ bone: boneView(after, result.boneId) });
const groupsView = ({ after }) => ({ boneGroups: after?.boneGroups ?? [] });
const skinsView = ({ after }) => ({ skins: after?.skins ?? [], activeSkinId: after?.activeSkinId ?? null });
const slotOf = ({ after, result }) => ({ slot: slotView(after, result.slotId) });
const slotsView = ({ after }) => ({ slots: slotsOf(after) });
const timeline = ({ after }) => timelineView(after);
const cameraView = ({ after }) => ({ camera: after?.camera ?? null });
const summary = ({ after }) => summaryView(after);
const clipsView = ({ after }) => ({ clips: after?.clips ?? [], activeClip: after?.activeClip ?? null, ...timelineView(after) });

// The part of the new state each command's answer carries. Commands without a view answer their
// result alone (it says everything: project info, recent projects, exports).
export const VIEWS = {
  add_bone: ({ after, result }) => ({ bone: boneView(after, result.bone?.id) ?? result.bone }),
  rename_bone: boneOf,
  delete_bone: ({ after }) => ({ boneCount: bonesOf(after).length, bones: bonesOf(after).map(({ id, name, parentId }) => ({ id, name, parentId })) }),
  reorder_bone: ({ after }) => ({ boneOrder: bonesOf(after).map(({ id, name }) => ({ id, name })) }),
  set_bone_transform: boneOf,
  set_multiple_bone_transforms: ({ after, result }) => ({ bones: (result.updatedBoneIds ?? []).map((id) => boneView(after, id)) }),
  mirror_horizontal: ({ after, result }) => ({ bones: (result.boneIds ?? []).map((id) => boneView(after, id)).filter(Boolean) }),
  set_bone_parent: boneOf,
  paste_pose: ({ after, result }) => ({
    bones: (result.pastedBoneIds ?? []).map((id) => boneView(after, id)).filter(Boolean),
    keyframes: result.frame === undefined ? undefined : Object.fromEntries((result.pastedBoneIds ?? []).map((id) => [id, keysOf(after, id)])),
    currentFrame: after?.frame ?? null,
  }),
  mirror_pose: ({ after, result }) => ({ bones: (result.boneIds ?? []).map((id) => boneView(after, id)).filter(Boolean) }),
  save_setup_pose: summary,
  toggle_ik_chain: ({ after }) => ({ ikChainRootIds: after?.ikChainRootIds ?? [] }),
  set_ik_target: ({ after, result }) => ({ root: boneView(after, result.rootId), child: boneView(after, result.childId) }),
  create_bone_group: groupsView,
  rename_bone_group: groupsView,
  delete_bone_group: groupsView,
  assign_bone_to_group: groupsView,
  unassign_bone_from_group: groupsView,
  create_skin: skinsView,
  set_active_skin: skinsView,
  rename_skin: skinsView,
  delete_skin: skinsView,

  set_mode: ({ after }) => ({ mode: after?.mode }),
  set_tool: ({ after }) => ({ tool: after?.tool }),
  select_bone: ({ after }) => selectionView(after),
  select_multiple_bones: ({ after }) => selectionView(after),
  clear_selection: ({ after }) => selectionView(after),
  select_all_bones: ({ after }) => selectionView(after),
  set_onion_skin: ({ after }) => ({ onionSkinEnabled: after?.onionSkinEnabled }),
  set_bone_indicators: ({ after }) => ({ showBoneIndicators: after?.showBoneIndicators }),
  toggle_attachment_drag: ({ after }) => ({ attachmentDragEnabled: after?.attachmentDragEnabled }),
  set_camera: cameraView,
  pan_camera: cameraView,
  zoom_camera: cameraView,
  reset_camera: cameraView,
  set_background: ({ after }) => ({ backgroundImage: summarizeMedia(after?.backgroundImage) }),
  clear_background: ({ after }) => ({ backgroundImage: summarizeMedia(after?.backgroundImage) }),
  undo: summary,
  redo: summary,
  prev_keyframe: ({ after }) => ({ frame: after?.frame ?? null, selectedBoneId: after?.selectedBoneId ?? null }),
  next_keyframe: ({ after }) => ({ frame: after?.frame ?? null, selectedBoneId: after?.selectedBoneId ?? null }),

  create_clip: clipsView,
  rename_clip: clipsView,
  delete_clip: clipsView,
  set_active_clip: clipsView,

  set_frame: timeline,
  set_playback_range: timeline,
  set_duration: timeline,
  set_fps: timeline,
  play_animation: timeline,
  pause_animation: ({ after }) => ({ ...timelineView(after), keyedFrames: allKeyedFrames(after) }),
  stop_animation: timeline,

  set_keyframe: keysView,
  set_multiple_keyframes: ({ after, result }) => {
    const ids = [...new Set((result.written ?? []).map((w) => w.boneId))];
    return { keyframes: Object.fromEntries(ids.map((id) => [id, keysOf(after, id)])), currentFrame: after?.frame ?? null };
  },
  remove_keyframe: keysView,
  move_keyframe: keysView,
  duplicate_keyframe: keysView,
  update_keyframe_easing: keysView,
  clear_bone_keyframes: keysView,
  copy_first_keyframe: keysView,
  clear_animation_range: ({ after }) => ({ keyedFrames: allKeyedFrames(after) }),
  loop_keyframes: ({ after }) => ({ keyedFrames: allKeyedFrames(after), currentFrame: after?.frame ?? null }),

  add_slot: ({ after, result }) => ({ slot: slotView(after, result.slot?.id) ?? result.slot }),
  update_slot: slotOf,
  delete_slot: slotsView,
  set_slot_attachment: slotOf,
  create_attachment: slotOf,
  update_attachment: slotOf,
  delete_attachment: slotOf,
  reorder_slots: slotsView,
  set_audio_track: ({ after }) => audioView(after),
  clear_audio_track: ({ after }) => audioView(after),
  set_audio_volume: ({ after }) => audioView(after),

  new_project: summary,
  open_project: summary,
  save_project: ({ after }) => ({ projectPath: after?.projectPath ?? null }),
};
VIEWS.add_keyframe_for_specific_bone = VIEWS.set_keyframe;
VIEWS.mirror_vertical = VIEWS.mirror_horizontal;
VIEWS.clear_bone_parent = VIEWS.set_bone_parent;
VIEWS.rename_slot = VIEWS.update_slot;
VIEWS.clear_slot_attachment = VIEWS.set_slot_attachment;
VIEWS.set_audio_offset_frames = VIEWS.set_audio_volume;
VIEWS.save_project_as = VIEWS.save_project;

// A batch answers the whole picture after it: every bone, slot and keyed frame.
VIEWS.batch = ({ after }) => ({
  ...summaryView(after),
  slots: slotsOf(after).map((s) => ({ ...s, attachments: attachmentsOf(after).filter((a) => a.slotId === s.id).map((a) => a.name) })),
  keyedFrames: allKeyedFrames(after),
});

export function textResult(value) {
  return { content: [{ type: 'text', text: JSON.stringify(value, null, 2) }] };
}

function resultMembers(result) {
  const { ok, revision, warning, state, ...members } = result;
  return stripMedia(members);
}

// Posts one command (or a batch), fails with the editor's error, and answers the command's result
// with the state it left (read at the revision the editor answered with, so never older).
export async function runCommand(bridge, payload, options = {}) {
  const commandType = Array.isArray(payload) ? 'batch' : payload.commandType;
  const view = options.view ?? VIEWS[commandType];
  const result = await bridge.command(payload, { withState: Boolean(view) });
  if (!result.ok) {
    if (result.timedOut && options.onTimeout) return options.onTimeout(result, payload);
    const still = result.timedOut ? ' (it may still finish in the editor: read the state to check)' : '';
    throw new ToolError(`${commandType} failed: ${result.error ?? 'the editor reported an error without a message'}${still}`);
  }
  const answer = { ok: true, command: commandType, result: resultMembers(result) };
  if (typeof result.warning === 'string') answer.warning = result.warning;
  if (view && Number.isInteger(result.revision)) {
    // The state the command left came with its result; a bridge that did not send it is asked for it.
    const carried = result.state && typeof result.state === 'object' && !Array.isArray(result.state);
    const now = carried ? { state: result.state, ready: result.state.ready !== false } : await bridge.readState(result.revision);
    if (now.ready) {
      answer.revision = now.state.revision ?? result.revision;
      try {
        // A command that edited a clip other than the one shown: the state shows the active clip, so
        // it says which clip was edited instead of showing the other's keys as if they were it.
        answer.state = typeof result.clip === 'string' && result.clip !== now.state.activeClip
          ? { editedClip: result.clip, activeClip: now.state.activeClip ?? null, note: `The change is in clip "${result.clip}", which the timeline does not show; read it with quorvant_set_active_clip or quorvant_list_clips.` }
          : stripMedia(view({ after: now.state, result, payload }));
      } catch {
        // A view that does not fit an unexpected snapshot leaves the state out.
      }
    }
  }
  if (options.extra) Object.assign(answer, await options.extra({ result }));
  return answer;
}

