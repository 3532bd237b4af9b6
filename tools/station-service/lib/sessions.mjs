// Bearer tokens. Only a hash of each is kept, so the state file that carries the sessions across
// restarts holds nothing that signs anyone in.
import { createHash, randomBytes } from "node:crypto";

export const kTokenLifetimeMs = 30 * 24 * 60 * 60 * 1000;
const kTokenBytes = 32;

export const kMissingTokenText = "Sign-in required: no bearer token sent";
export const kInvalidTokenText = "Invalid or expired token. Sign in again.";

// A token is 32 random bytes, so one fast hash is enough: there is nothing to guess that a
// slow hash would protect.
function hashOf(token) {
  return createHash("sha256").update(token).digest("hex");
}

/** Null for a session as the state file keeps it ({hash, expires_at (ms)}), else what is wrong with it. */
export function storedSessionError(value, where) {
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    return `${where} must be an object with "hash" and "expires_at"`;
  }
  for (const key of Object.keys(value)) {
    if (key !== "hash" && key !== "expires_at") return `${where} has an unknown key ${JSON.stringify(key)}`;
  }
  // hashOf writes lower case; any other text could never match a token.
  if (typeof value.hash !== "string" || !/^[0-9a-f]{64}$/.test(value.hash)) {
    return `${where}.hash must be 64 lower-case hexadecimal digits`;
  }
  if (!Number.isSafeInteger(value.expires_at)) return `${where}.expires_at must be a whole number of milliseconds`;
  return null;
}

export class Sessions {
  #expiry = new Map();
  #now;

  constructor(now, stored = []) {
    this.#now = now;
    for (const { hash, expires_at: expiresAt } of stored) this.#expiry.set(hash, expiresAt);
    this.#dropExpired();
  }

  create() {
    const token = randomBytes(kTokenBytes).toString("base64url");
    const expiresAt = this.#now() + kTokenLifetimeMs;
    this.#expiry.set(hashOf(token), expiresAt);
    return { token, expires_at: new Date(expiresAt).toISOString() };
  }

  /** The token of a valid `Authorization: Bearer` header, or the text of the 401. */
  authenticate(header) {
    const match = typeof header === "string" ? /^Bearer +(\S+)$/i.exec(header.trim()) : null;
    if (!match) return { error: kMissingTokenText };
    const token = match[1];
    const hash = hashOf(token);
    const expiresAt = this.#expiry.get(hash);
    if (expiresAt === undefined) return { error: kInvalidTokenText };
    if (this.#now() >= expiresAt) {
      this.#expiry.delete(hash);
      return { error: kInvalidTokenText };
    }
    return { token };
  }

  revoke(token) {
    this.#expiry.delete(hashOf(token));
  }

  /** The live sessions as the state file keeps them. */
  exportSessions() {
    this.#dropExpired();
    return [...this.#expiry].map(([hash, expiresAt]) => ({ hash, expires_at: expiresAt }));
  }

  #dropExpired() {
    const now = this.#now();
    for (const [hash, expiresAt] of this.#expiry) {
      if (now >= expiresAt) this.#expiry.delete(hash);
    }
  }
}
