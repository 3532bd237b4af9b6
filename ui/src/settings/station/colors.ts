// Colour rules of the Station tab: what a typed colour becomes, and what the picker can show.
import type { StationTheme } from "../../api/types";

/** The listener page's look before the station has chosen one. */
export const DEFAULT_THEME: StationTheme = { bg: "#121212", accent: "#c8ff65", text: "#ececec" };

export type ThemeColorKey = "bg" | "accent" | "text";

const FULL_COLOR = /^#[0-9a-fA-F]{6}$/;

/** "#" and six hexadecimal digits of either case. */
export function isFullColor(text: string): boolean {
  return FULL_COLOR.test(text);
}

/** A typed colour as it is stored: trimmed, lower case, "#" in front, at most 7 characters. */
export function normalizeColor(typed: string): string {
  const text = typed.trim().toLowerCase();
  if (text === "") return "";
  return (text.startsWith("#") ? text : `#${text}`).slice(0, 7);
}

/** The colour picker can show only a full colour; an unfinished one shows the default. */
export function pickerColor(stored: string | undefined, key: ThemeColorKey): string {
  return stored !== undefined && isFullColor(stored) ? stored.toLowerCase() : DEFAULT_THEME[key];
}
