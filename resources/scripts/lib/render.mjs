// Pictures of frames for agents: the editor draws them (render_frame) and answers the PNG itself, so
// nothing is written to disk and nothing has to be unpacked here.

import { z } from 'zod';

import { ToolError } from './bridge.mjs';
import { frameNumber } from './schemas.mjs';

export function renderTool() {
  return {
    name: 'quorvant_render_frame',
    description: 'Draws animation frames of the current project (of the active clip, or the one named in clip) as a PNG picture and returns it as an image, to look at the pose. One frame (frame; the current frame when omitted), or up to 16 (frames) as one contact sheet with each cell labelled with its frame number. showBones draws every bone (a line from its origin to its tip, a dot at the origin) and its name on top, so a rig without images shows too. Without the background the figure is fitted into the picture, the same fit for every frame of the animation; with includeBackground the editor camera\'s view is kept. Transparent background for one frame; a dark one behind a contact sheet.',
    input: z.strictObject({
      frame: frameNumber('The frame to draw; the current frame when omitted.').optional(),
      frames: z.array(frameNumber('A frame.')).min(1).max(16).optional().describe('Up to 16 frames, drawn as one labelled contact sheet.'),
      size: z.number().int().min(64).max(2048).optional().describe('Width and height of the picture (of each cell for a contact sheet) in pixels, 64–2048 (default 512, 256 for a sheet).'),
      showBones: z.boolean().optional().describe('Draw the bones and their names on top (default false).'),
      includeBackground: z.boolean().optional().describe('Draw the background image behind the animation, in the camera\'s view (default false).'),
      clip: z.string().min(1).optional().describe('Draw this clip, by its exact name (quorvant_list_clips), without showing it in the editor; the active clip when omitted.'),
    }).refine((v) => v.frame === undefined || v.frames === undefined, { message: 'Give frame or frames, not both', path: ['frames'] }),
    annotations: { readOnlyHint: true },
    read: async (bridge, args) => {
      const payload = { commandType: 'render_frame' };
      for (const k of ['frame', 'frames', 'size', 'showBones', 'includeBackground', 'clip']) if (args[k] !== undefined) payload[k] = args[k];
      const result = await bridge.command(payload);
      if (!result.ok) throw new ToolError(`Rendering failed: ${result.error ?? 'unknown error'}`);
      if (typeof result.data !== 'string') throw new ToolError('The editor answered the render without a picture: is it an older Quorvant?');
      const frames = Array.isArray(result.frames) ? result.frames : [];
      const what = `${frames.length > 1 ? `Frames ${frames.join(', ')} as a contact sheet` : `Frame ${frames[0]}`}${typeof result.clip === 'string' ? ` of clip ${result.clip}` : ''}`;
      const text = `${what}, ${result.width} × ${result.height} px, ${result.framing === 'camera' ? 'in the camera\'s view' : 'figure fitted'}${args.showBones ? ', bones drawn' : ''}.`;
      return { content: [{ type: 'text', text }, { type: 'image', data: result.data, mimeType: 'image/png' }] };
    },
  };
}
