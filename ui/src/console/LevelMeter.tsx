import { useImperativeHandle, useLayoutEffect, useRef, type Ref } from "react";
import type { AudioLevels } from "../native/types";
import { coverTransform, dbFraction, METER_TICKS, peakTransform, readRow, rowLabels, step, type MeterRow } from "./meterScale";

/** Lets the meter loop show a reading without a render: only the cover and peak marker of each row move. */
export interface LevelMeterHandle {
  show(levels: AudioLevels | null): void;
}

interface RowNodes {
  cover: HTMLDivElement | null;
  peak: HTMLDivElement | null;
  coverStep: number;
  peakStep: number;
  clip: boolean;
}

const newRowNodes = (): RowNodes => ({ cover: null, peak: null, coverStep: -1, peakStep: -1, clip: false });
const scratch: MeterRow = { rms: 0, peak: 0, clip: false };

// The peak marker's offset is a share of the track's width (cqw), so the track is the size container.
const TRACK_STYLE = { containerType: "inline-size" } as const;
// Both moving parts start at the track's left edge and move only by transform.
const COVER_STYLE = { left: 0, width: "100%" } as const;
const PEAK_STYLE = { left: 0 } as const;

function paint(rows: readonly RowNodes[], count: number, levels: AudioLevels | null) {
  for (let i = 0; i < count; i++) {
    const row = rows[i];
    if (!row.cover || !row.peak) continue;
    readRow(levels, i, scratch);
    const coverAt = step(scratch.rms);
    if (coverAt !== row.coverStep) {
      row.coverStep = coverAt;
      row.cover.style.transform = coverTransform(scratch.rms);
    }
    const peakAt = step(scratch.peak);
    if (peakAt !== row.peakStep) {
      row.peakStep = peakAt;
      row.peak.style.transform = peakTransform(scratch.peak);
    }
    if (scratch.clip !== row.clip) {
      row.clip = scratch.clip;
      row.peak.classList.toggle("bv-hmeter__peak--clip", scratch.clip);
    }
  }
}

// A new node starts unpainted; the same node handed in again by a render keeps what it shows.
function attachCover(row: RowNodes, node: HTMLDivElement | null) {
  if (row.cover === node) return;
  row.cover = node;
  row.coverStep = -1;
}

function attachPeak(row: RowNodes, node: HTMLDivElement | null) {
  if (row.peak === node) return;
  row.peak = node;
  row.peakStep = -1;
  row.clip = node?.classList.contains("bv-hmeter__peak--clip") ?? false;
}

// Each scale label stands at its point; the style sheet turns the first to start and the last to end there.
const TICK_STYLES = METER_TICKS.map((db) => ({ left: `${dbFraction(db) * 100}%` }));

/** The horizontal −48..0 dB meter: one row per channel, "M" for a single one. */
export function LevelMeter({ levels, ref }: { levels: AudioLevels | null; ref?: Ref<LevelMeterHandle> }) {
  const labels = rowLabels(levels);
  const rows = useRef<RowNodes[]>([newRowNodes(), newRowNodes()]);
  const shownRows = useRef(labels.length);

  useLayoutEffect(() => {
    shownRows.current = labels.length;
    paint(rows.current, labels.length, levels);
  }, [labels.length, levels]);

  useImperativeHandle(ref, () => ({ show: (next) => paint(rows.current, shownRows.current, next) }), []);

  return (
    <div className="bv-hmeter">
      {labels.map((label, i) => (
        <div className="bv-hmeter__row" key={label}>
          <span className="bv-hmeter__label">{label}</span>
          <div className="bv-hmeter__track" style={TRACK_STYLE}>
            <div className="bv-hmeter__cover" style={COVER_STYLE} ref={(node) => attachCover(rows.current[i], node)} />
            <div className="bv-hmeter__peak" style={PEAK_STYLE} ref={(node) => attachPeak(rows.current[i], node)} />
          </div>
        </div>
      ))}
      <div className="bv-hmeter__scale">
        {METER_TICKS.map((db, i) => (
          <span key={db} style={TICK_STYLES[i]}>
            {db}
          </span>
        ))}
      </div>
    </div>
  );
}
