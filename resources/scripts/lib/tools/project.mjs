// Tools for the project file, the recent-projects list and the five exports.

import { z } from 'zod';

import { filePath, frameNumber, needs, pick } from '../schemas.mjs';
import { PATH_NOTE, TARGET_FIELDS, TARGET_NOTE, commandTool, exportOptions, targetShape } from './common.mjs';

export function projectTools(add) {
  // ---- project ----
  add(commandTool('quorvant_new_project', 'Starts a new, empty project, replacing the current one at once (unsaved changes are lost).',
    z.strictObject({}),
    () => ({ commandType: 'new_project' }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_open_project', 'Opens a project file (.qvp), replacing the current project at once (unsaved changes are lost).',
    z.strictObject({ path: filePath(`The project file. ${PATH_NOTE}`) }),
    (a) => ({ commandType: 'open_project', path: a.path }),
    { annotations: { destructiveHint: true } }));

  add(commandTool('quorvant_save_project',
    'Saves the project. With path, it is written there as a .qvp package without any dialog (and that becomes the project\'s file). Without path, it is saved to its current file; a project that has none needs path (the save dialog is only available when a person sits at the editor window; forceDialog / saveAs show it).',
    z.strictObject({
      path: filePath(`Where to save (a .qvp file). ${PATH_NOTE}`).optional(),
      saveAs: z.boolean().optional().describe('Save as (shows the save dialog unless path is given).'),
      forceDialog: z.boolean().optional().describe('Show the save dialog even when the project has a file.'),
    }),
    (a) => ({ commandType: a.saveAs ? 'save_project_as' : 'save_project', ...pick(a, ['path', 'forceDialog']) })));

  add(commandTool('quorvant_get_project_info', 'The current project\'s file path (null when unsaved) and the suggested file name.',
    z.strictObject({}),
    () => ({ commandType: 'get_project_info' }),
    { annotations: { readOnlyHint: true } }));

  add(commandTool('quorvant_recent_projects', 'The recent-projects list: list it, remove one entry (path), or clear it.',
    z.strictObject({
      action: z.enum(['list', 'remove', 'clear']).describe('What to do.'),
      path: z.string().min(1).optional().describe('The entry to remove (as listed).'),
    }).refine((v) => v.action !== 'remove' || v.path !== undefined, { message: 'remove needs path', path: ['path'] }),
    (a) => (a.action === 'list'
      ? { commandType: 'list_recent_projects' }
      : a.action === 'remove' ? { commandType: 'remove_recent_project', path: a.path } : { commandType: 'clear_recent_projects' })));

  // ---- exports ----
  add(commandTool('quorvant_export_video', 'Exports the animation as a video: frames 0 … duration − 1 at the frame rate, 1920 × 1080 unless width / height say otherwise. The format follows outputPath\'s extension: .webm VP8 (Opus sound), .mp4 H.264 (AAC sound), .gif looping, no sound (MP4 and WebM need an even width and height); transparent makes a VP9 WebM with an alpha channel and no background. By default it shows the editor camera\'s view (the camera\'s x, y at the centre, at its zoom) over the background image; fit frames the figure as the PNG sequence does instead (use it when the camera was never set). It shows the active clip, or the one named in clip. The clip\'s preview audio goes in at its volume and offset unless audio is false. startFrame / endFrame, or part / parts (part K of N nearly equal ranges), render a piece of it; pieces join with ffmpeg -f concat -c copy. Answers when the file is written (or, for long exports, while it is still being written).',
    z.strictObject({
      outputPath: filePath(`The video file to write (.webm, .mp4 or .gif). ${PATH_NOTE} ${TARGET_NOTE}`),
      width: z.number().int().min(16).max(4096).optional().describe('Frame width in pixels (default 1920).'),
      height: z.number().int().min(16).max(4096).optional().describe('Frame height in pixels (default 1080).'),
      fit: z.boolean().optional().describe('Frame the figure as the PNG sequence does instead of through the camera (default false).'),
      transparent: z.boolean().optional().describe('VP9 WebM with an alpha channel and no background (default false; .webm only).'),
      audio: z.boolean().optional().describe('Carry the clip\'s preview audio when it has one (default true).'),
      clip: z.string().min(1).optional().describe('Export this clip, by its exact name (quorvant_list_clips); the active clip when omitted.'),
      startFrame: frameNumber('First frame to export (default 0).').optional(),
      endFrame: frameNumber('Last frame to export (default the last).').optional(),
      part: z.number().int().min(1).max(10000).optional().describe('Render part K (from 1) of parts; needs parts.'),
      parts: z.number().int().min(1).max(10000).optional().describe('How many nearly equal parts the frames are split into.'),
      ...targetShape,
    }).refine((v) => (v.part === undefined) === (v.parts === undefined), { message: 'part and parts go together', path: ['part'] }),
    (a) => {
      const p = { commandType: 'export_video', outputPath: a.outputPath, ...pick(a, ['fit', 'transparent', 'audio', 'clip', 'startFrame', 'endFrame', 'part', 'parts', ...TARGET_FIELDS]) };
      if (a.width !== undefined) p.x = a.width;
      if (a.height !== undefined) p.y = a.height;
      return p;
    },
    exportOptions));

  add(commandTool('quorvant_export_sprite_sheet', 'Exports the animation as a sprite sheet in a ZIP archive: frames 0 … the last key\'s frame (0 … duration − 1 when nothing is keyed) in a grid, transparent background, the figure fitted to each frame (the same fit for all). A loop whose last key repeats the first pose therefore holds that pose twice when the frames play in a loop. It shows the active clip, or the one named in clip (without showing it in the editor).',
    z.strictObject({
      outputPath: filePath(`The .zip file to write. ${PATH_NOTE} ${TARGET_NOTE}`),
      frameWidth: z.number().int().min(64).max(4096).optional().describe('Width of one frame in pixels, 64–4096 (default 1024).'),
      frameHeight: z.number().int().min(64).max(4096).optional().describe('Height of one frame in pixels, 64–4096 (default 1024).'),
      clip: z.string().min(1).optional().describe('Export this clip, by its exact name (quorvant_list_clips); the active clip when omitted.'),
      ...targetShape,
    }),
    (a) => ({ commandType: 'export_sprite_sheet', outputPath: a.outputPath, ...pick(a, ['clip', ...TARGET_FIELDS]), ...(a.frameWidth !== undefined ? { x: a.frameWidth } : {}), ...(a.frameHeight !== undefined ? { y: a.frameHeight } : {}) }),
    exportOptions));

  add(commandTool('quorvant_export_png_sequence', 'Exports frames as PNG pictures in a ZIP archive (frames/frame_0000.png, …): frames 0 … the last key\'s frame (0 … duration − 1 when nothing is keyed), the figure fitted to the frame, or the camera\'s view when includeBackground. startFrame / endFrame limit it to a range (the files keep their frame numbers). It shows the active clip, or the one named in clip (without showing it in the editor).',
    z.strictObject({
      outputPath: filePath(`The .zip file to write. ${PATH_NOTE} ${TARGET_NOTE}`),
      frameWidth: z.number().int().min(64).max(4096).optional().describe('Picture width in pixels, 64–4096 (default 1024).'),
      frameHeight: z.number().int().min(64).max(4096).optional().describe('Picture height in pixels, 64–4096 (default 1024).'),
      includeBackground: z.boolean().optional().describe('Draw the background image behind the animation (default false).'),
      startFrame: frameNumber('First frame to export (default 0).').optional(),
      endFrame: frameNumber('Last frame to export (default the last).').optional(),
      clip: z.string().min(1).optional().describe('Export this clip, by its exact name (quorvant_list_clips); the active clip when omitted.'),
      ...targetShape,
    }),
    (a) => {
      const p = { commandType: 'export_png_sequence', outputPath: a.outputPath, ...pick(a, ['startFrame', 'endFrame', 'clip', ...TARGET_FIELDS]) };
      if (a.frameWidth !== undefined) p.x = a.frameWidth;
      if (a.frameHeight !== undefined) p.y = a.frameHeight;
      if (a.includeBackground !== undefined) p.value = a.includeBackground;
      return p;
    },
    exportOptions));

  add(commandTool('quorvant_export_lottie', 'Exports the skeleton itself as one Lottie JSON file (images embedded) that lottie-web, the iOS / Android / Flutter / React Native players, rlottie and Skottie play: bones as parented null layers, images as image layers, keys as keyframes with the same easing curves. Every clip follows the one before on the timeline, each marked by a marker named after the clip (players play a clip by its marker name); clip exports one clip alone. Each clip is framed as its PNG sequence is at the same size.',
    z.strictObject({
      outputPath: filePath(`The .json file to write. ${PATH_NOTE} ${TARGET_NOTE}`),
      width: z.number().int().min(64).max(4096).optional().describe('Canvas width in pixels, 64–4096 (default 1024).'),
      height: z.number().int().min(64).max(4096).optional().describe('Canvas height in pixels, 64–4096 (default 1024).'),
      clip: z.string().min(1).optional().describe('Export only this clip, by its exact name (quorvant_list_clips); every clip when omitted.'),
      ...targetShape,
    }),
    (a) => {
      const p = { commandType: 'export_lottie', outputPath: a.outputPath, ...pick(a, ['clip', ...TARGET_FIELDS]) };
      if (a.width !== undefined) p.x = a.width;
      if (a.height !== undefined) p.y = a.height;
      return p;
    },
    exportOptions));

  add(commandTool('quorvant_export_dragonbones', 'Exports the skeleton itself as DragonBones 5.5 data that DragonBonesJS (Pixi, Phaser), Cocos Creator and the C++ and Unity runtimes play: NAME_ske.json (one armature named after the project: bones, slots, the default skin, every clip a named animation with its keys and easing curves), NAME_tex.json and NAME_tex.png (the images packed into one atlas). Written into the folder outputPath, or as one ZIP when outputPath ends with .zip. clip exports one clip alone.',
    z.strictObject({
      outputPath: filePath(`The folder to write the three files into (a name without an extension, or ending with /), or a .zip file. ${PATH_NOTE} ${TARGET_NOTE}`),
      clip: z.string().min(1).optional().describe('Export only this clip, by its exact name (quorvant_list_clips); every clip when omitted.'),
      ...targetShape,
    }),
    (a) => ({ commandType: 'export_dragonbones', outputPath: a.outputPath, ...pick(a, ['clip', ...TARGET_FIELDS]) }),
    exportOptions));
}
