// The client of the editor's loopback bridge: POST /command?wait=1 runs one command (or a batch) and
// answers its result together with the revision of the editor state it left (and, with state=1, that
// state itself); GET /state?since=N answers a state snapshot at least that new.

import http from 'node:http';

// Connections to the bridge stay open between requests (it keeps those that ask).
const keptOpen = new http.Agent({ keepAlive: true });

// The bridge answers a waited-for command within 10 s (504 after that); a little slack on top.
const COMMAND_TIMEOUT_MS = 15000;
const STATE_TIMEOUT_MS = 5000;
// The largest request the bridge takes.
export const MAX_BRIDGE_REQUEST_BYTES = 32 * 1024 * 1024;

// Errors shown to the agent as tool errors (isError true) with their message.
export class ToolError extends Error {}

export const megabytes = (bytes) => `${(bytes / (1024 * 1024)).toFixed(1)} MB`;

export class Bridge {
  constructor(baseUrl) {
    this.baseUrl = String(baseUrl).replace(/\/+$/, '');
  }

  unreachable(error) {
    const cause = error?.code || error?.cause?.code || error?.cause?.message || error?.message || String(error);
    return new ToolError(`The Quorvant editor is not reachable at ${this.baseUrl}: is it running? (${cause})`);
  }

  // One request over a kept-open loopback connection (node:http: lighter than fetch for the many
  // small requests an agent makes). Answers the status and the body's text. The bridge closes a
  // connection that stayed idle only while no byte of a request has reached it, so a request that
  // finds its reused connection closed was never read, and is sent again once on a new one.
  request(pathname, init, timeoutMs, retried = false) {
    return new Promise((resolve, reject) => {
      let settled = false;
      let answered = false;
      const settle = (fn, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        fn(value);
      };
      let request;
      const failed = (error) => {
        if (!answered && !retried && request?.reusedSocket && (error?.code === 'ECONNRESET' || error?.code === 'EPIPE')) {
          if (settled) return;
          settled = true;
          clearTimeout(timer);
          this.request(pathname, init, timeoutMs, true).then(resolve, reject);
          return;
        }
        settle(reject, this.unreachable(error));
      };
      try {
        request = http.request(this.baseUrl + pathname, { method: init.method, headers: init.headers, agent: keptOpen }, (response) => {
          answered = true;
          const chunks = [];
          response.on('data', (chunk) => chunks.push(chunk));
          response.on('end', () => settle(resolve, { status: response.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
          response.on('error', failed);
        });
      } catch (error) {
        reject(this.unreachable(error));
        return;
      }
      const timer = setTimeout(() => {
        settle(reject, new ToolError(`The Quorvant editor at ${this.baseUrl} did not answer ${pathname} within ${timeoutMs / 1000} s`));
        request.destroy();
      }, timeoutMs);
      request.on('error', failed);
      request.end(init.body);
    });
  }

  // The snapshot as text and parsed; `ready` false until the editor has sent one. With `since`, a
  // snapshot of that revision or newer.
  async readState(since) {
    const query = Number.isInteger(since) && since > 0 ? `?since=${since}` : '';
    const { status, text } = await this.request(`/state${query}`, { method: 'GET' }, STATE_TIMEOUT_MS);
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      throw new ToolError(`The Quorvant bridge at ${this.baseUrl} answered /state with something that is not JSON (HTTP ${status}): ${text.slice(0, 200)}`);
    }
    if (status !== 200) throw new ToolError(`The Quorvant bridge answered /state with HTTP ${status}: ${text.slice(0, 200)}`);
    if (!value || typeof value !== 'object' || Array.isArray(value)) {
      throw new ToolError('The Quorvant bridge answered /state with something other than a state object');
    }
    return { text, state: value, ready: value.ready !== false };
  }

  // Runs one command (or a list of them, as one batch) and answers its result object: {ok:true, …,
  // revision} or {ok:false, error, timedOut?}. With `withState`, a successful result also carries the
  // state snapshot that the command left as `state` (one round trip instead of two).
  async command(payload, { withState = false } = {}) {
    const body = JSON.stringify(payload);
    const bytes = Buffer.byteLength(body);
    if (bytes > MAX_BRIDGE_REQUEST_BYTES - 4096) {
      throw new ToolError(`The command is ${megabytes(bytes)}; the editor takes at most ${megabytes(MAX_BRIDGE_REQUEST_BYTES - 4096)} in one call: split it into smaller calls`);
    }
    const { status, text } = await this.request(
      withState ? '/command?wait=1&state=1' : '/command?wait=1',
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body },
      COMMAND_TIMEOUT_MS,
    );
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      throw new ToolError(`The Quorvant bridge answered the command with HTTP ${status}: ${text.slice(0, 300)}`);
    }
    if (!value || typeof value !== 'object' || Array.isArray(value)) {
      throw new ToolError(`The Quorvant bridge answered the command with an unexpected body (HTTP ${status}): ${text.slice(0, 300)}`);
    }
    if (status === 504) return { ...value, ok: false, timedOut: true };
    if (value.ok === false || status >= 400) {
      return { ...value, ok: false, error: value.error ?? `HTTP ${status}` };
    }
    return value;
  }
}
