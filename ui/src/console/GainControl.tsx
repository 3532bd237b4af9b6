import { formatGain } from "./format";

export const GAIN_MIN_DB = -24;
export const GAIN_MAX_DB = 24;
export const GAIN_STEP_DB = 0.5;

/** The gain row: one slider for both output gains. */
export function GainControl({ gain, onGain }: { gain: number; onGain: (db: number) => void }) {
  return (
    <div className="bv-gain">
      <span className="bv-label bv-label--faint">Gain</span>
      <input
        type="range"
        className="bv-slider"
        min={GAIN_MIN_DB}
        max={GAIN_MAX_DB}
        step={GAIN_STEP_DB}
        value={gain}
        title="Double-click to reset to 0 dB"
        aria-label="Gain"
        onChange={(event) => onGain(Number(event.target.value))}
        onDoubleClick={() => onGain(0)}
      />
      <span className="bv-gain__value">{formatGain(gain)}</span>
    </div>
  );
}
