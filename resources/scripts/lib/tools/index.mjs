// Every tool, family by family.

import { boneTools } from './bones.mjs';
import { clipTools } from './clips.mjs';
import { commandTools } from './commands.mjs';
import { keyTools } from './keys.mjs';
import { projectTools } from './project.mjs';
import { readTools } from './read.mjs';
import { rigTools } from './rig.mjs';
import { slotTools } from './slots.mjs';
import { timelineTools } from './timeline.mjs';

export function toolDefinitions() {
  const tools = [];
  const add = (t) => tools.push(t);
  readTools(add);
  boneTools(add);
  keyTools(add);
  clipTools(add);
  timelineTools(add);
  slotTools(add);
  rigTools(add);
  projectTools(add);
  commandTools(add);
  return tools;
}
