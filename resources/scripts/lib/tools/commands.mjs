// Raw editor commands: one at a time (quorvant_send_command) or many as one all-or-nothing step
// (quorvant_batch). Each is checked here with the same types and ranges as the dedicated tools.

import { z } from 'zod';

import { ToolError, megabytes } from '../bridge.mjs';
import { runCommand } from '../effects.mjs';
import { COMMAND_TYPES, OUTSIDE_BATCHES, rawCommandProblem } from '../schemas.mjs';
import { structured } from './read.mjs';

// The most commands, and bytes of them, one batch call takes.
export const MAX_BATCH_COMMANDS = 100000;
export const MAX_BATCH_BYTES = 16 * 1024 * 1024;

const FIELDS_NOTE = 'The fields are the editor\'s own: boneId/boneName, parentBoneId/parentBoneName, slotId/slotName, attachmentName, transform {x, y, rotation, scaleX, scaleY, easing, curve, length}, x, y, rotation, frame, keyframeFrame, startFrame, endFrame, value, name, path, data, outputPath, keyframes, transforms, duration, fps, …';

export function commandTools(add) {
  add({
    name: 'quorvant_batch',
    description: `Runs many editor commands in order as one transaction: all or nothing, and one undo step. If any command fails, the document is left exactly as it was and the error names the entry (its 0-based index and command) and the reason. Answers one result per entry and the state after the batch. Up to ${MAX_BATCH_COMMANDS} commands or ${MAX_BATCH_BYTES / (1024 * 1024)} MB per call. Files, history, renders and exports (open/save/new project, undo/redo, render_frame, export_*) cannot be part of a batch. Each entry is {commandType, …fields}. ${FIELDS_NOTE}`,
    input: z.strictObject({
      commands: z.array(z.looseObject({ commandType: z.enum(COMMAND_TYPES) })).min(1).describe('The commands, in order: {"commandType": "add_bone", "name": "hip"}, …'),
    }),
    output: z.looseObject({
      ok: z.boolean(),
      count: z.number(),
      results: z.array(z.looseObject({ ok: z.boolean() })),
      revision: z.number().optional(),
      state: z.looseObject({}).optional(),
    }),
    run: async (bridge, args) => {
      const commands = args.commands;
      if (commands.length > MAX_BATCH_COMMANDS) {
        throw new ToolError(`The batch has ${commands.length} commands; at most ${MAX_BATCH_COMMANDS} go in one call: split it into smaller batches`);
      }
      const bytes = Buffer.byteLength(JSON.stringify(commands));
      if (bytes > MAX_BATCH_BYTES) {
        throw new ToolError(`The batch is ${megabytes(bytes)}; at most ${megabytes(MAX_BATCH_BYTES)} go in one call: split it into smaller batches`);
      }
      commands.forEach((entry, i) => {
        const { commandType, ...fields } = entry;
        if (OUTSIDE_BATCHES.has(commandType)) throw new ToolError(`Batch entry ${i} (${commandType}) cannot run inside a batch: send it on its own. Nothing was run.`);
        const problem = rawCommandProblem(commandType, fields);
        if (problem) throw new ToolError(`Batch entry ${i} (${commandType}) is refused: ${problem}. Nothing was run.`);
      });
      const answer = await runCommand(bridge, { commandType: 'batch', commands });
      const results = answer.result.results ?? [];
      return structured({ ok: true, count: results.length, results, revision: answer.revision, state: answer.state });
    },
  });

  add({
    name: 'quorvant_send_command',
    description: `Runs one editor command by its type with its raw fields (for fields the other tools do not offer). Prefer the dedicated tools. The fields are checked with the same types and ranges as the dedicated tools (unknown fields are refused). ${FIELDS_NOTE}`,
    input: z.strictObject({
      commandType: z.enum(COMMAND_TYPES).describe('The editor command.'),
      fields: z.record(z.string(), z.unknown()).optional().describe('The command\'s fields.'),
    }),
    run: async (bridge, args) => {
      const problem = rawCommandProblem(args.commandType, args.fields ?? {});
      if (problem) throw new ToolError(`${args.commandType} is refused: ${problem}`);
      if (args.commandType === 'render_frame') throw new ToolError('Use quorvant_render_frame to see a frame.');
      const answer = await runCommand(bridge, { ...(args.fields ?? {}), commandType: args.commandType });
      return { content: [{ type: 'text', text: JSON.stringify(answer, null, 2) }] };
    },
  });
}
