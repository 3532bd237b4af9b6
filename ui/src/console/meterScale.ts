import type { AudioLevels } from "../native/types";

export const METER_FLOOR_DB = -48;
export const METER_TOP_DB = 0;
export const METER_TICKS = [-48, -24, -12, -6, -3, 0] as const;
export const CLIP_PEAK = 0.99;

/** Where a dB value sits on the meter, 0 at the floor and 1 at the top. */
export function dbFraction(db: number): number {
  const fraction = (db - METER_FLOOR_DB) / (METER_TOP_DB - METER_FLOOR_DB);
  if (!(fraction > 0)) return 0; // also NaN
  return fraction >= 1 ? 1 : fraction;
}

export interface MeterRow {
  rms: number;
  peak: number;
  clip: boolean;
}

export function rowLabels(levels: AudioLevels | null): readonly string[] {
  return levels?.peak.length === 1 ? MONO_LABELS : STEREO_LABELS;
}
const MONO_LABELS = ["M"] as const;
const STEREO_LABELS = ["L", "R"] as const;

/** Fills `row` with channel `index` of a reading; written in place so a meter frame allocates nothing. */
export function readRow(levels: AudioLevels | null, index: number, row: MeterRow): MeterRow {
  row.rms = dbFraction(levels?.rms_db[index] ?? METER_FLOOR_DB);
  row.peak = dbFraction(levels?.peak_db[index] ?? METER_FLOOR_DB);
  row.clip = (levels?.peak[index] ?? 0) >= CLIP_PEAK;
  return row;
}

// Positions are quantised to a thousandth of the track (a third of a pixel at this window's width)
// and their style texts made once, so moving the meter builds no strings.
const STEPS = 1000;
const coverTransforms = Array.from({ length: STEPS + 1 }, (_, i) => `translateX(${i / (STEPS / 100)}%)`);
const peakTransforms = Array.from({ length: STEPS + 1 }, (_, i) => `translateX(calc(${i / (STEPS / 100)}cqw - 1px))`);

export const step = (fraction: number) => Math.round(fraction * STEPS);
/** The cover spans the whole track and slides right, so the lit part is the gradient up to the fraction. */
export const coverTransform = (fraction: number) => coverTransforms[step(fraction)];
/** The peak marker sits at the fraction of the track's width less 1 px. */
export const peakTransform = (fraction: number) => peakTransforms[step(fraction)];
