// Imported before anything else: Node.js 18 (Debian 12's) has Web Crypto only as a module, while the
// MCP SDK uses the global `crypto` (for session and request ids).
import { webcrypto } from 'node:crypto';

if (!globalThis.crypto) globalThis.crypto = webcrypto;
