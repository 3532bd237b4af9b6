// The optional state file: the edited profile, its logo and the sign-ins, so they survive a
// restart. Of a sign-in only its token's hash and expiry are written; pending codes never are.
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, unlinkSync, writeSync } from "node:fs";

import { checkChanges, isUnnamedLocalZone, kEditableKeys } from "./profile.mjs";
import { storedLogoError } from "./logos.mjs";
import { storedSessionError } from "./sessions.mjs";

const kVersion = 1;
const kMembers = ["version", "edits", "logos", "sessions"];

/**
 * The state kept in `path` ({edits, logos, sessions}), null when there is no file; throws a clear
 * text when unusable. `warn` gets a line for what is repaired instead.
 */
export function loadState(path, { warn = () => {} } = {}) {
  let text;
  try {
    text = readFileSync(path, "utf8");
  } catch (error) {
    if (error.code === "ENOENT") return null;
    throw new Error(`Cannot read the state file ${path}: ${error.message}`);
  }
  const invalid = (why) => new Error(`The state file ${path} is not usable (${why}); fix or move it`);
  let state;
  try {
    state = JSON.parse(text);
  } catch (error) {
    throw invalid(error.message);
  }
  if (
    state === null ||
    typeof state !== "object" ||
    state.version !== kVersion ||
    state.edits === null ||
    typeof state.edits !== "object" ||
    Array.isArray(state.edits)
  ) {
    throw invalid(`expected an object with "version": ${kVersion} and "edits"`);
  }
  // The next save writes these alone, so anything else would be lost without a word.
  for (const key of Object.keys(state)) {
    if (!kMembers.includes(key)) {
      throw invalid(`unknown member ${JSON.stringify(key)}; a state file holds ${kMembers.join(", ")}`);
    }
  }
  // Written by the service itself before it checked its own local zone; the sign-ins and edits stay.
  const unnamedZone = isUnnamedLocalZone(state.edits.timezone) ? state.edits.timezone : null;
  if (unnamedZone) state.edits.timezone = "UTC";
  const checked = checkChanges(state.edits);
  if (checked.error) throw invalid(checked.error);
  for (const key of ["theme", "timezone", "schedule"]) {
    if (state.edits[key] === undefined) throw invalid(`edits lack "${key}"`);
  }
  const logos = state.logos ?? {};
  if (logos === null || typeof logos !== "object" || Array.isArray(logos)) throw invalid('"logos" must be an object');
  for (const [name, logo] of Object.entries(logos)) {
    const error = storedLogoError(name, logo);
    if (error) throw invalid(error);
  }
  // Files from before sign-ins were kept have none.
  const sessions = state.sessions ?? [];
  const sessionsShape = '"sessions" must be a list of {"hash", "expires_at"}';
  if (!Array.isArray(sessions)) throw invalid(sessionsShape);
  for (const [index, session] of sessions.entries()) {
    const error = storedSessionError(session, `sessions[${index}]`);
    if (error) throw invalid(`${sessionsShape}: ${error}`);
  }
  if (unnamedZone) {
    warn(`the state file ${path} holds the time zone ${JSON.stringify(unnamedZone)}, which is not an IANA name; UTC is used instead`);
  }
  return { edits: state.edits, logos, sessions };
}

/** Writes the state through a private temporary file and one rename, so a crash leaves the old file whole. */
export function saveState(path, edits, logos, sessions) {
  const kept = Object.fromEntries(kEditableKeys.filter((key) => key in edits).map((key) => [key, edits[key]]));
  const text = JSON.stringify({ version: kVersion, edits: kept, logos, sessions }, null, 2);
  const temporary = `${path}.tmp`;
  try {
    unlinkSync(temporary);
  } catch {
    // Usually absent; a left-over from a crash is replaced.
  }
  const fd = openSync(temporary, "wx", 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temporary, path);
}
