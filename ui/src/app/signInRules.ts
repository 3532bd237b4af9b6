// The sign-in screen's text rules, kept apart from the component so they read as a table.

export const CODE_LENGTH = 6;
export const CODE_LIFETIME_SECS = 600;

/** The address as the service gets it. */
export function normalizeEmail(address: string): string {
  return address.trim().toLowerCase();
}

/** What a code box keeps of a typed text: its last decimal digit, or nothing. */
export function keptDigit(typed: string): string {
  const digits = typed.replace(/[^0-9]/g, "");
  return digits.slice(-1);
}

/** The decimal digits of a pasted text, at most one code's worth. */
export function pastedDigits(text: string): string[] {
  return [...text.replace(/[^0-9]/g, "")].slice(0, CODE_LENGTH);
}

/** "m:ss" while time is left, "code expired" at 0. */
export function countdownText(secondsLeft: number): string {
  if (secondsLeft <= 0) return "code expired";
  const minutes = Math.floor(secondsLeft / 60);
  const seconds = secondsLeft % 60;
  return `expires in ${minutes}:${String(seconds).padStart(2, "0")}`;
}
