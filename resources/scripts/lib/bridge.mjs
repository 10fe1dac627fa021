// The client of the editor's loopback bridge: POST /command?wait=1 runs one command (or a batch) and
// answers its result together with the revision of the editor state it left (and, with state=1, that
// state itself); GET /state?since=N answers a state snapshot at least that new.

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
    const cause = error?.cause?.code || error?.cause?.message || error?.message || String(error);
    return new ToolError(`The Quorvant editor is not reachable at ${this.baseUrl}: is it running? (${cause})`);
  }

  async request(pathname, init, timeoutMs) {
    let response;
    try {
      response = await fetch(this.baseUrl + pathname, { ...init, signal: AbortSignal.timeout(timeoutMs) });
    } catch (error) {
      if (error?.name === 'TimeoutError') {
        throw new ToolError(`The Quorvant editor at ${this.baseUrl} did not answer ${pathname} within ${timeoutMs / 1000} s`);
      }
      throw this.unreachable(error);
    }
    let text;
    try {
      text = await response.text();
    } catch (error) {
      throw this.unreachable(error);
    }
    return { status: response.status, text };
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
