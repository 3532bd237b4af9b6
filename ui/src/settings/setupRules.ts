// The Setup tab's derived values: plain rules, so they are tested without a screen.
import type { AudioDevice } from "../native/types";

/** Channel count of the selected device; 2 when it is not listed. */
export function channelCount(devices: readonly AudioDevice[], selectedDevice: string): number {
  return devices.find((device) => device.id === selectedDevice)?.channels ?? 2;
}

/** The stereo pairs (0, 1), (2, 3), … whose second channel the device has. */
export function channelPairs(count: number): [number, number][] {
  const pairs: [number, number][] = [];
  for (let left = 0; left + 1 < count; left += 2) pairs.push([left, left + 1]);
  return pairs;
}

export const SPLIT_MINUTES_DEFAULT = 60;
export const SPLIT_MINUTES_MIN = 1;
export const SPLIT_MINUTES_MAX = 480;

/**
 * Reads the split field as whole minutes. Empty, non-numeric and 0 mean the default; anything else
 * outside the field's bounds is pulled to the nearest bound, so the settings always hold a length
 * the recorder accepts.
 */
export function parseSplitMinutes(text: string): number {
  const minutes = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(minutes) || minutes === 0) return SPLIT_MINUTES_DEFAULT;
  return Math.min(SPLIT_MINUTES_MAX, Math.max(SPLIT_MINUTES_MIN, minutes));
}

/** The station part of a file name: the slug, else the name in lower case with blanks as "-". */
export function stationPart(station: { slug?: string; name?: string }): string {
  if (station.slug) return station.slug;
  return (station.name ?? "").toLowerCase().replace(/\s+/g, "-");
}

const pad = (value: number) => String(value).padStart(2, "0");

/** The name the pattern gives a recording started at `now` (local time), without a part number. */
export function fileNamePreview(pattern: string, station: string, now: Date): string {
  const date = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}-${pad(now.getMinutes())}-${pad(now.getSeconds())}`;
  // Replacer functions, so a "$" in a slug is taken literally. Each placeholder's first use only.
  return (
    pattern
      .replace("{station}", () => station)
      .replace("{date}", () => date)
      .replace("{time}", () => time)
      .replace("{date-time}", () => `${date}_${time}`) + ".wav"
  );
}
