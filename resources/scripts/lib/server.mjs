// The MCP server: the tools registered on the SDK's server, served statelessly over Streamable HTTP
// on the loopback interface.

import http from 'node:http';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { hostHeaderValidation } from '@modelcontextprotocol/sdk/server/middleware/hostHeaderValidation.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import express from 'express';

import { Bridge, ToolError, megabytes } from './bridge.mjs';
import { runCommand, textResult } from './effects.mjs';
import { INSTRUCTIONS } from './instructions.mjs';
import { toolDefinitions } from './tools/index.mjs';
import { structured } from './tools/read.mjs';

export const SERVER_NAME = 'quorvant';
export const SERVER_VERSION = '1.1.0';
export const DEFAULT_BRIDGE_URL = 'http://127.0.0.1:48570';
export const DEFAULT_PORT = 48600;
// The largest MCP request taken; a batch inside it is limited again by the batch tool, which answers
// a tool error in plain words.
export const MAX_REQUEST_BYTES = 64 * 1024 * 1024;
const MAX_IDLE_SERVERS = 8;

async function callTool(tool, bridge, args) {
  if (tool.read) return tool.read(bridge, args);
  if (tool.run) return tool.run(bridge, args);
  const answer = await runCommand(bridge, tool.command(args), tool.options);
  return tool.output ? structured(answer) : textResult(answer);
}

// Each request gets a server of its own (stateless), but they share one schema validator: making a
// validator compiles its rule set, which cost more than the tool call itself.
let sharedValidator;

export function buildMcpServer(bridge, tools = toolDefinitions()) {
  sharedValidator ??= new AjvJsonSchemaValidator();
  const server = new McpServer({ name: SERVER_NAME, version: SERVER_VERSION }, { instructions: INSTRUCTIONS, jsonSchemaValidator: sharedValidator });
  for (const tool of tools) {
    const config = { description: tool.description, inputSchema: tool.input, annotations: tool.annotations };
    if (tool.output) config.outputSchema = tool.output;
    server.registerTool(tool.name, config, async (args) => {
      try {
        return await callTool(tool, bridge, args ?? {});
      } catch (error) {
        if (error instanceof ToolError) return { content: [{ type: 'text', text: error.message }], isError: true };
        return { content: [{ type: 'text', text: `Internal error in the Quorvant MCP server: ${error?.message ?? error}` }], isError: true };
      }
    });
  }
  return server;
}

const jsonRpcError = (res, status, message) =>
  res.status(status).json({ jsonrpc: '2.0', error: { code: -32000, message }, id: null });

// A browser page sends an Origin; only pages served from this machine's loopback names may call.
function rejectForeignOrigins(req, res, next) {
  const origin = req.headers.origin;
  if (origin === undefined) return next();
  let hostname = '';
  try {
    hostname = new URL(origin).hostname;
  } catch {
    // an unreadable origin is foreign
  }
  if (['127.0.0.1', 'localhost', '[::1]'].includes(hostname)) return next();
  return jsonRpcError(res, 403, `Invalid Origin: ${origin}`);
}

// Body-reading failures answered in plain words as JSON-RPC errors (never an HTML page with the
// server's file paths).
function bodyErrors(error, req, res, next) {
  if (res.headersSent) return next(error);
  if (error?.type === 'entity.too.large') {
    const size = Number(req.headers['content-length']);
    const what = Number.isFinite(size) ? `The request is ${megabytes(size)}` : 'The request is too large';
    return jsonRpcError(res, 413, `${what}; this server takes at most ${megabytes(MAX_REQUEST_BYTES)} per request: split the work into smaller calls (a batch of at most 16 MB each).`);
  }
  if (error?.type === 'entity.parse.failed') return jsonRpcError(res, 400, 'The request body is not valid JSON.');
  return jsonRpcError(res, error?.status && error.status < 600 ? error.status : 400, 'The request could not be read.');
}

// Starts the MCP server over Streamable HTTP on 127.0.0.1:port. Stateless: every POST /mcp gets a
// fresh MCP server and transport, so any number of clients can call at once and a client keeps
// working when this server restarts.
export async function startHttpServer({ bridgeUrl = DEFAULT_BRIDGE_URL, port = DEFAULT_PORT, host = '127.0.0.1' } = {}) {
  const bridge = new Bridge(bridgeUrl);
  const tools = toolDefinitions();
  const app = express();
  // DNS rebinding protection: only the loopback names may be the Host (checked before the body is
  // read), and the transport's own check below also pins the port.
  app.use(hostHeaderValidation(['127.0.0.1', 'localhost']));
  app.use(rejectForeignOrigins);
  app.use(express.json({ limit: MAX_REQUEST_BYTES }));
  app.use(bodyErrors);
  let boundPort = port;

  // Servers whose request has been answered, ready for the next one: making one registers every tool
  // again, which costs more than many a tool call. A server serves one request at a time.
  const idle = [];
  app.post('/mcp', async (req, res) => {
    const server = idle.pop() ?? buildMcpServer(bridge, tools);
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: undefined,
      enableDnsRebindingProtection: true,
      enableJsonResponse: true,
      allowedHosts: [`127.0.0.1:${boundPort}`, `localhost:${boundPort}`],
    });
    res.on('close', () => {
      server
        .close()
        .then(() => {
          if (!server.isConnected() && idle.length < MAX_IDLE_SERVERS) idle.push(server);
        })
        .catch(() => {});
    });
    try {
      await server.connect(transport);
      await transport.handleRequest(req, res, req.body);
    } catch (error) {
      if (!res.headersSent) jsonRpcError(res, 500, `Internal server error: ${error?.message ?? error}`);
    }
  });
  // Without sessions there is no stream to open (GET) or session to end (DELETE).
  app.all('/mcp', (req, res) => {
    res.set('Allow', 'POST');
    jsonRpcError(res, 405, 'Method not allowed: this server is stateless; send JSON-RPC requests with POST.');
  });
  app.use((req, res) => jsonRpcError(res, 404, `Not found: ${req.method} ${req.path} (the MCP endpoint is POST /mcp)`));

  const httpServer = http.createServer(app);
  await new Promise((resolve, reject) => {
    const onError = (error) => {
      httpServer.off('listening', onListening);
      reject(error);
    };
    const onListening = () => {
      httpServer.off('error', onError);
      resolve();
    };
    httpServer.once('error', onError);
    httpServer.once('listening', onListening);
    httpServer.listen(port, host);
  });
  boundPort = httpServer.address().port;
  const url = `http://${host}:${boundPort}/mcp`;
  return {
    url,
    port: boundPort,
    httpServer,
    close: () =>
      new Promise((resolve) => {
        httpServer.close(() => resolve());
        httpServer.closeAllConnections?.();
      }),
  };
}
