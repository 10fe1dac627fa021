// Tools for the timeline: the current frame, range, length, rate, playback and the audio track.

import { z } from 'zod';

import { clipField, clipRef, filePath, frameNumber, length, mediaData, needs, num, pick } from '../schemas.mjs';
import { PATH_NOTE, commandTool } from './common.mjs';

export function timelineTools(add) {
  // ---- timeline ----
  add(commandTool('quorvant_set_frame', 'Moves the current frame (limited to 0…duration). In animate mode the bones take their keys\' pose there; in setup mode they keep the setup pose.',
    z.strictObject({ frame: frameNumber('The frame.') }),
    (a) => ({ commandType: 'set_frame', frame: a.frame })));

  add(commandTool('quorvant_set_playback_range', 'Limits playback to a frame range (end limited to start…duration). Give no endFrame to play to the end.',
    z.strictObject({
      startFrame: frameNumber('First frame played (default 0).').optional(),
      endFrame: frameNumber('Last frame played; omit for the end of the animation.').optional(),
    }),
    (a) => ({ commandType: 'set_playback_range', ...pick(a, ['startFrame', 'endFrame']) })));

  add(commandTool('quorvant_set_duration', 'Sets the length in frames (1–100000) of the active clip, or of the clip named.',
    z.strictObject({ ...clipRef, duration: z.number().int().min(1).max(100000).describe('Number of frames, 1–100000.') }),
    (a) => ({ commandType: 'set_duration', ...clipField(a), duration: a.duration })));

  add(commandTool('quorvant_set_fps', 'Sets the frame rate (1–120 frames per second) of the active clip, or of the clip named.',
    z.strictObject({ ...clipRef, fps: z.number().int().min(1).max(120).describe('Frames per second, 1–120.') }),
    (a) => ({ commandType: 'set_fps', ...clipField(a), fps: a.fps })));

  add(commandTool('quorvant_playback', 'Plays, pauses or stops the animation preview (stop also goes back to frame 0). While it plays, the state read by other tools is not updated.',
    z.strictObject({ action: z.enum(['play', 'pause', 'stop']).describe('What to do.') }),
    (a) => ({ commandType: `${a.action}_animation` })));

  add(commandTool('quorvant_set_audio_track', 'Sets the preview audio track from an audio file (WAV, MP3, OGG, …) or its bytes, or removes it (clear true). A file that does not decode as sound is refused.',
    z.strictObject({
      ...clipRef,
      path: filePath(`The audio file. ${PATH_NOTE}`).optional(),
      data: mediaData('audio file').optional(),
      fileName: z.string().min(1).optional().describe('With data: the file name it came from (names the track).'),
      clear: z.boolean().optional().describe('Remove the audio track instead.'),
    }).refine((v) => v.clear === true || v.path !== undefined || v.data !== undefined, { message: 'Give path or data, or clear: true', path: ['path'] }),
    (a) => (a.clear ? { commandType: 'clear_audio_track', ...clipField(a) } : { commandType: 'set_audio_track', ...clipField(a), ...pick(a, ['path', 'data', 'fileName']) })));

  add(commandTool('quorvant_set_audio_levels', 'Sets the audio track\'s volume (0–1) and/or its offset in frames (positive starts the audio later).',
    z.strictObject({
      ...clipRef,
      volume: z.number().min(0).max(1).optional().describe('Volume, 0–1.'),
      offsetFrames: num('Offset of the audio in frames.').optional(),
    }).refine(needs(['volume', 'offsetFrames']), { message: 'Give volume or offsetFrames', path: ['volume'] }),
    (a) => ({ commandType: a.volume !== undefined ? 'set_audio_volume' : 'set_audio_offset_frames', ...clipField(a), ...pick(a, ['volume', 'offsetFrames']) })));
}
