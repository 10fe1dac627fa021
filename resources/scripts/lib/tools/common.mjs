// What every tool family shares: how a tool is declared, the editor's state read for read tools, and
// the answer of an export.

import { stat } from 'node:fs/promises';

import { z } from 'zod';

import { ToolError } from '../bridge.mjs';

export const NOT_READY = 'The Quorvant editor has not sent its state yet (it does so shortly after it starts). Try again in a moment.';
export const PATH_NOTE = 'An absolute path, or one relative to the open project\'s folder (refused while the project has no file).';

// What every export takes about its target: the editor never writes over the open project, refuses a
// name whose extension is another kind of file, and replaces a file or makes a folder only when told.
export const TARGET_NOTE = 'Never the open project (a folder export may go beside it, never write one of its files over it); the extension must be the export\'s own. An existing file is refused unless overwrite is true; a missing folder is refused unless createFolders is true.';
export const targetShape = {
  overwrite: z.boolean().optional().describe('Replace an existing file (default false: an existing file is refused).'),
  createFolders: z.boolean().optional().describe('Make the folders the target lacks (default false: a missing folder is refused).'),
};
export const TARGET_FIELDS = ['overwrite', 'createFolders'];

// A tool that runs one editor command built from its arguments. `output` (a zod object shape) makes
// it answer structured content of that shape beside the text.
export function commandTool(name, description, input, build, options = {}) {
  return { name, description, input, annotations: options.annotations, command: build, options, output: options.output };
}

export function readTool(name, description, input, run, output) {
  return { name, description, input, annotations: { readOnlyHint: true }, read: run, output };
}

export async function readyState(bridge) {
  const { state, ready } = await bridge.readState();
  if (!ready) throw new ToolError(NOT_READY);
  return state;
}

async function fileInfo(file) {
  try {
    const s = await stat(file);
    return { file: { path: file, exists: true, bytes: s.size } };
  } catch {
    return { file: { path: file, exists: false } };
  }
}

export const exportOptions = {
  annotations: { openWorldHint: false },
  extra: async ({ result }) => (typeof result.outputPath === 'string' ? fileInfo(result.outputPath) : {}),
  onTimeout: (result, payload) => ({
    ok: true,
    command: payload.commandType,
    outputPath: payload.outputPath,
    note: 'The export takes longer than the editor\'s 10 s answer time and goes on in the editor; the file appears at the output path when it is done (an export that fails leaves nothing there).',
  }),
};
