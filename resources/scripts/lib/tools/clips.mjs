// Tools for clips: the character's several animations on one skeleton (idle, walk, run, …). Each clip
// has its own keys, length, frame rate and preview audio; the skeleton, slots and images are shared.

import { z } from 'zod';

import { pick } from '../schemas.mjs';
import { commandTool } from './common.mjs';

const clipName = (description) => z.string().min(1).describe(description);

export function clipTools(add) {
  add(commandTool('quorvant_list_clips', 'Lists the clips (animations) in order, each with its duration, fps, keyed bone and key counts and whether it has audio, and names the active one: the clip the timeline shows and that key tools edit by default.',
    z.strictObject({}),
    () => ({ commandType: 'list_clips' }),
    { annotations: { readOnlyHint: true } }));

  add(commandTool('quorvant_create_clip', 'Adds a clip after the others and makes it active: empty (60 frames at 24 fps, no keys), or with duplicate true a copy of the active clip\'s keys, timing and audio. Names are unique and matched exactly.',
    z.strictObject({
      name: clipName('The new clip\'s name, e.g. "walk" (surrounding blanks are dropped).'),
      duplicate: z.boolean().optional().describe('Copy the active clip instead of starting empty.'),
    }),
    (a) => ({ commandType: 'create_clip', ...pick(a, ['name', 'duplicate']) })));

  add(commandTool('quorvant_rename_clip', 'Renames a clip (animation); names are unique and matched exactly, as game engines look clips up by name.',
    z.strictObject({ clip: clipName('The clip\'s present name.'), name: clipName('Its new name.') }),
    (a) => ({ commandType: 'rename_clip', clip: a.clip, name: a.name })));

  add(commandTool('quorvant_delete_clip', 'Deletes a clip and its keys (the last clip cannot be deleted). When the active clip goes, the next one becomes active. Undo takes it back.',
    z.strictObject({ clip: clipName('The clip\'s name.') }),
    (a) => ({ commandType: 'delete_clip', clip: a.clip }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_set_active_clip', 'Shows a clip in the timeline and viewport: key and timeline tools then edit it by default. The current frame stays (limited to the clip\'s length); playback stops. A view change: it is no undo step and keeps the steps that can be redone. To read another clip\'s keys without showing it, use quorvant_get_keyframes with clip.',
    z.strictObject({ clip: clipName('The clip\'s name.') }),
    (a) => ({ commandType: 'set_active_clip', clip: a.clip })));
}
