#!/usr/bin/env node
// Quorvant MCP server: lets AI agents drive a running Quorvant editor.
//
// The editor listens on a loopback HTTP bridge (QUORVANT_MCP_URL). This script serves MCP over
// Streamable HTTP at http://127.0.0.1:QUORVANT_MCP_PORT/mcp and turns each tool call into bridge
// requests: POST /command?wait=1 runs one editor command (or a batch) and answers the command's own
// result with the revision of the editor state it left; GET /state?since=REVISION reads that state.
// The modules under lib/: bridge (the bridge client), state (reading snapshots), effects (running a
// command for a write tool), schemas (with the editor's command table, editor-commands.json),
// tools/ (the tool families), render, instructions, server.
//
// Run: node quorvant-mcp-server.mjs (Node 18 or later; `npm ci` in this folder first).
// Environment: QUORVANT_MCP_URL (default http://127.0.0.1:48570), QUORVANT_MCP_PORT (default 48600),
// QUORVANT_MCP_TRANSPORT ("http", the default; "stdio" serves one client over standard input/output).

import './lib/node-compat.mjs';
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

import { Bridge } from './lib/bridge.mjs';
import { DEFAULT_BRIDGE_URL, DEFAULT_PORT, buildMcpServer, startHttpServer } from './lib/server.mjs';

export { Bridge, ToolError } from './lib/bridge.mjs';
export { runCommand, VIEWS } from './lib/effects.mjs';
export { INSTRUCTIONS } from './lib/instructions.mjs';
export { COMMAND_TYPES, EASINGS, MODES, TOOLS, rawCommandProblem } from './lib/schemas.mjs';
export { MAX_REQUEST_BYTES, SERVER_NAME, SERVER_VERSION, buildMcpServer, startHttpServer } from './lib/server.mjs';
export { stateForAgent, stripMedia, summarizeMedia } from './lib/state.mjs';
export { MAX_BATCH_BYTES, MAX_BATCH_COMMANDS } from './lib/tools/commands.mjs';
export { toolDefinitions } from './lib/tools/index.mjs';
export { DEFAULT_BRIDGE_URL, DEFAULT_PORT };

// ---------------------------------------------------------------------------------------------
// Command line

function parsePort(text) {
  if (text === undefined || text === '') return DEFAULT_PORT;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error(`QUORVANT_MCP_PORT must be a port number (1–65535), not "${text}"`);
  return port;
}

// Asked for by an editor that owns the server for its own lifetime (QUORVANT_MCP_EXIT_WITH_PARENT=1,
// as `quorvant --headless --mcp` sets): the server ends when its parent does, even one killed
// outright. Without it, a server started from the editor's panel keeps running after the editor quits.
function exitWithParent(onExit) {
  const parent = process.ppid;
  const timer = setInterval(() => {
    if (process.ppid !== parent) onExit();
  }, 1000);
  timer.unref();
}

export async function main(env = process.env) {
  const bridgeUrl = env.QUORVANT_MCP_URL || DEFAULT_BRIDGE_URL;
  const transport = (env.QUORVANT_MCP_TRANSPORT || 'http').toLowerCase();
  let port;
  try {
    port = parsePort(env.QUORVANT_MCP_PORT);
    new URL(bridgeUrl);
  } catch (error) {
    process.stderr.write(`Quorvant MCP server: ${error.message}\n`);
    process.exit(1);
  }

  if (transport === 'stdio') {
    const server = buildMcpServer(new Bridge(bridgeUrl));
    await server.connect(new StdioServerTransport());
    process.stderr.write(`Quorvant MCP server ready on standard input/output (editor bridge ${bridgeUrl})\n`);
    return;
  }
  if (transport !== 'http') {
    process.stderr.write(`Quorvant MCP server: unknown QUORVANT_MCP_TRANSPORT "${transport}" (use "http" or "stdio")\n`);
    process.exit(1);
  }

  let running;
  try {
    running = await startHttpServer({ bridgeUrl, port });
  } catch (error) {
    const reason = error?.code === 'EADDRINUSE'
      ? `port ${port} on 127.0.0.1 is already in use (is another Quorvant MCP server running?)`
      : error?.message ?? String(error);
    process.stderr.write(`Quorvant MCP server could not start: ${reason}\n`);
    process.exit(1);
  }
  process.stderr.write(`Quorvant MCP server ready at ${running.url}\n`);

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    const forced = setTimeout(() => process.exit(0), 2000);
    forced.unref();
    await running.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.on('SIGHUP', stop);
  if (env.QUORVANT_MCP_EXIT_WITH_PARENT === '1') exitWithParent(stop);
}

function isMainModule() {
  if (!process.argv[1]) return false;
  try {
    return realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (isMainModule()) {
  main().catch((error) => {
    process.stderr.write(`Quorvant MCP server failed: ${error?.stack ?? error}\n`);
    process.exit(1);
  });
}
