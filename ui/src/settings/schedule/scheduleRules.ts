// The Schedule tab's rules: the grouped form of the profile's shows, time texts, dates and zones.
import type { ScheduledShow } from "../../api/types";

export interface ShowRow {
  id: string;
  name: string;
  startTime: string;
  endTime: string;
}

export interface DayRow {
  id: string;
  date: string;
  shows: ShowRow[];
}

export const DEFAULT_START = "12:00";
export const DEFAULT_END = "13:00";

/** The zones offered, in this order. */
export const TIME_ZONES = [
  "UTC", "Europe/London", "Europe/Lisbon", "Europe/Madrid", "Europe/Paris", "Europe/Berlin",
  "Europe/Amsterdam", "Europe/Rome", "Europe/Athens", "Europe/Moscow", "America/New_York",
  "America/Chicago", "America/Denver", "America/Los_Angeles", "America/Toronto", "America/Mexico_City",
  "America/Sao_Paulo", "Asia/Dubai", "Asia/Kolkata", "Asia/Bangkok", "Asia/Shanghai", "Asia/Singapore",
  "Asia/Seoul", "Asia/Tokyo", "Australia/Sydney", "Pacific/Auckland", "Africa/Lagos", "Africa/Cairo",
  "Africa/Johannesburg",
] as const;

/** The zone list for a tab whose zone is `zone`: a zone outside the list comes first. */
export function zoneOptions(zone: string): { value: string; label: string }[] {
  const zones: readonly string[] = TIME_ZONES.includes(zone as (typeof TIME_ZONES)[number]) ? TIME_ZONES : [zone, ...TIME_ZONES];
  return zones.map((name) => ({ value: name, label: name }));
}

/** The profile's zone, else the web view's own, else "UTC". */
export function initialZone(profileZone: string | undefined): string {
  if (profileZone) return profileZone;
  return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
}

// Row identities grow over the life of the page, so a row never takes over another's identity.
let rowCounter = 0;
export function newRowId(): string {
  rowCounter += 1;
  return `r${rowCounter}`;
}

export function newShow(): ShowRow {
  return { id: newRowId(), name: "", startTime: DEFAULT_START, endTime: DEFAULT_END };
}

/** Minutes after midnight of a time text; a missing or unreadable part counts 0. */
export function timeMinutes(time: string): number {
  const [hour, minute] = time.split(":").map((part) => Number.parseInt(part, 10));
  return (Number.isFinite(hour) ? hour : 0) * 60 + (Number.isFinite(minute) ? minute : 0);
}

/** The shows by start time; equal times keep their order. */
export function sortShows(shows: readonly ShowRow[]): ShowRow[] {
  return [...shows].sort((a, b) => timeMinutes(a.startTime) - timeMinutes(b.startTime));
}

/** The days by date text in plain text order. */
export function sortDays(days: readonly DayRow[]): DayRow[] {
  return [...days].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
}

const text = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);

/** The profile's show list grouped into days, each day's shows sorted; anything but a list is empty. */
export function buildDays(shows: unknown): DayRow[] {
  if (!Array.isArray(shows)) return [];
  const byDate = new Map<string, ShowRow[]>();
  for (const entry of shows as Partial<ScheduledShow>[]) {
    const show = entry ?? {};
    const date = text(show.date, "");
    const row: ShowRow = {
      id: newRowId(),
      name: text(show.name, ""),
      startTime: text(show.startTime, DEFAULT_START),
      endTime: text(show.endTime, DEFAULT_END),
    };
    const group = byDate.get(date);
    if (group) group.push(row);
    else byDate.set(date, [row]);
  }
  const days = [...byDate].map(([date, rows]) => ({ id: newRowId(), date, shows: sortShows(rows) }));
  return sortDays(days);
}

/** The shows to send: every named show, its name trimmed, its times as they stand. */
export function showsToSave(days: readonly DayRow[]): ScheduledShow[] {
  return days.flatMap((day) =>
    day.shows
      .filter((show) => show.name.trim() !== "")
      .map((show) => ({ name: show.name.trim(), date: day.date, startTime: show.startTime, endTime: show.endTime })),
  );
}

/**
 * A typed time as HH:MM: the digits alone, the last two the minute when there are more than two.
 * Nothing usable, or an hour above 23 or a minute above 59, gives the fallback.
 */
export function normalizeShowTime(typed: string, fallback: string): string {
  const digits = typed.replace(/[^0-9]/g, "");
  if (digits === "") return fallback;
  const hour = Number(digits.length <= 2 ? digits : digits.slice(0, -2));
  const minute = digits.length <= 2 ? 0 : Number(digits.slice(-2));
  if (hour > 23 || minute > 59) return fallback;
  return `${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`;
}

const pad = (value: number) => String(value).padStart(2, "0");

function localDate(now: Date): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** Today's date in `zone` as YYYY-MM-DD; the local date when the web view does not know the zone. */
export function todayInZone(zone: string, now: Date = new Date()): string {
  try {
    const parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(now);
    const part = (type: string) => parts.find((candidate) => candidate.type === type)?.value ?? "";
    return `${part("year")}-${part("month")}-${part("day")}`;
  } catch {
    return localDate(now);
  }
}

const WEEKDAYS = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];

/** The weekday of a YYYY-MM-DD date at local midnight (MON, SAT); empty for an empty or invalid date. */
export function weekdayLabel(date: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return "";
  const [year, month, day] = match.slice(1).map(Number);
  const midnight = new Date(year, month - 1, day);
  // A day past the month's end would roll into the next month; that date does not exist.
  if (midnight.getFullYear() !== year || midnight.getMonth() !== month - 1 || midnight.getDate() !== day) return "";
  return WEEKDAYS[midnight.getDay()];
}
