const pad2 = (value: number) => String(value).padStart(2, "0");

/** Whole seconds as HH:MM:SS; hours grow past two digits instead of wrapping. */
export function formatDuration(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(seconds % 60)}`;
}

/** The gain slider's read-out: "+0.0 dB", "-6.5 dB". */
export function formatGain(db: number): string {
  return `${db >= 0 ? "+" : ""}${db.toFixed(1)} dB`;
}

/** Local wall-clock time of a log entry, 24-hour. */
export function logTime(at: Date): string {
  return at.toLocaleTimeString("en-GB", { hour12: false });
}

/** The text of a failure: a command's error text unchanged, or the message of an error raised in the page. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
