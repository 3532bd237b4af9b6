// One-time sign-in codes: one pending code per address, short-lived, void after a few wrong tries.
import { randomInt, timingSafeEqual } from "node:crypto";

export const kCodeLifetimeMs = 10 * 60 * 1000;
export const kMaxWrongTries = 5;
// Codes pending at once; past it the oldest is dropped, so requests for new addresses cannot
// grow memory without bound.
export const kMaxPendingCodes = 10_000;
const kCodeDigits = 6;
const kLongestAddress = 254;

/** The address as the service keys it (trimmed, lower-cased), or an HttpError-ready text. */
export function normalizeEmail(value) {
  if (typeof value !== "string") return { error: "email must be text" };
  const email = value.trim().toLowerCase();
  const at = email.indexOf("@");
  const valid =
    email.length <= kLongestAddress &&
    at > 0 &&
    at === email.lastIndexOf("@") &&
    at < email.length - 1 &&
    !/[\s\x00-\x1f\x7f]/.test(email);
  return valid ? { email } : { error: "Enter a valid email address" };
}

export class OtpStore {
  #pending = new Map();
  #now;
  #limit;

  constructor(now, limit = kMaxPendingCodes) {
    this.#now = now;
    this.#limit = limit;
  }

  /** A fresh code for `email`; any earlier code of that address is void. */
  issue(email) {
    this.#dropExpired();
    const code = String(randomInt(0, 10 ** kCodeDigits)).padStart(kCodeDigits, "0");
    // Deleting first moves the address to the end, so the map stays in order of issue.
    this.#pending.delete(email);
    this.#pending.set(email, { code, expiresAt: this.#now() + kCodeLifetimeMs, wrongTries: 0 });
    if (this.#pending.size > this.#limit) this.#pending.delete(this.#pending.keys().next().value);
    return code;
  }

  /**
   * Null when `code` is the address's pending code (which is then used up), else {error, wrongCode}:
   * the text of the refusal, and whether a code was compared and found wrong.
   */
  check(email, code) {
    const entry = this.#pending.get(email);
    if (!entry) return { error: "No code is pending for this address. Request a new code.", wrongCode: false };
    if (this.#now() >= entry.expiresAt) {
      this.#pending.delete(email);
      return { error: "That code has expired. Request a new code.", wrongCode: false };
    }
    // Constant-time, so the answer time says nothing about how many digits matched.
    if (timingSafeEqual(Buffer.from(code), Buffer.from(entry.code))) {
      this.#pending.delete(email);
      return null;
    }
    entry.wrongTries += 1;
    const left = kMaxWrongTries - entry.wrongTries;
    if (left <= 0) {
      this.#pending.delete(email);
      return { error: "Too many wrong codes. Request a new code.", wrongCode: true };
    }
    return { error: `Invalid code. ${left} ${left === 1 ? "try" : "tries"} left.`, wrongCode: true };
  }

  // Every code lives equally long and the map is in order of issue, so the expired ones are
  // at its front: the walk stops at the first live one.
  #dropExpired() {
    const now = this.#now();
    for (const [email, entry] of this.#pending) {
      if (now < entry.expiresAt) break;
      this.#pending.delete(email);
    }
  }
}

/** True for exactly six decimal digits. */
export function isCodeText(value) {
  return typeof value === "string" && /^[0-9]{6}$/.test(value);
}
