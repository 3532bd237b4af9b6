// Bearer tokens, held in memory only: restarting the service signs every client out.
import { randomBytes } from "node:crypto";

export const kTokenLifetimeMs = 30 * 24 * 60 * 60 * 1000;
const kTokenBytes = 32;

export const kMissingTokenText = "Sign-in required: no bearer token sent";
export const kInvalidTokenText = "Invalid or expired token. Sign in again.";

export class Sessions {
  #expiry = new Map();
  #now;

  constructor(now) {
    this.#now = now;
  }

  create() {
    const token = randomBytes(kTokenBytes).toString("base64url");
    const expiresAt = this.#now() + kTokenLifetimeMs;
    this.#expiry.set(token, expiresAt);
    return { token, expires_at: new Date(expiresAt).toISOString() };
  }

  /** The token of a valid `Authorization: Bearer` header, or the text of the 401. */
  authenticate(header) {
    const match = typeof header === "string" ? /^Bearer +(\S+)$/i.exec(header.trim()) : null;
    if (!match) return { error: kMissingTokenText };
    const token = match[1];
    const expiresAt = this.#expiry.get(token);
    if (expiresAt === undefined) return { error: kInvalidTokenText };
    if (this.#now() >= expiresAt) {
      this.#expiry.delete(token);
      return { error: kInvalidTokenText };
    }
    return { token };
  }

  revoke(token) {
    this.#expiry.delete(token);
  }
}
