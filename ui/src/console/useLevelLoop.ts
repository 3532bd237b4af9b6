import { useEffect, useRef, useState, type RefObject } from "react";
import { invoke } from "../native/invoke";
import type { AudioLevels } from "../native/types";
import type { LevelMeterHandle } from "./LevelMeter";

/** At most one levels request per this many ms (about 30 a second). */
export const LEVEL_POLL_MS = 33;
// After a request the loop asks for no frame until shortly before the next one is due: every
// animation frame costs the web view a rendering update, so this halves them at 60 Hz.
const FRAME_REST_MS = 24;

const ignore = () => undefined;
// Without capture the meter falls to its floor. This reads the meter present at the stop (the
// broadcast screen may have been replaced by a settings tab and come back since the loop began).
const showFloor = (meter: RefObject<LevelMeterHandle | null>) => meter.current?.show(null);
const rowCount = (levels: AudioLevels | null) => (levels?.peak.length === 1 ? 1 : 2);

/**
 * While capturing, asks for the stream levels on animation frames, never waiting for an answer,
 * and hands each answer straight to the meter. It returns the reading that fixes the meter's rows;
 * that changes (and renders) only when the channel count does.
 */
export function useLevelLoop(capturing: boolean, meter: RefObject<LevelMeterHandle | null>): AudioLevels | null {
  const [shape, setShape] = useState<AudioLevels | null>(null);
  const shownRows = useRef(2);

  useEffect(() => {
    if (!capturing) return;
    let running = true;
    let frame = 0;
    let rest: ReturnType<typeof setTimeout> | undefined;
    let lastSent = -Infinity;
    const onLevels = (levels: AudioLevels) => {
      if (!running) return;
      meter.current?.show(levels);
      if (rowCount(levels) !== shownRows.current) {
        shownRows.current = rowCount(levels);
        setShape(levels);
      }
    };
    const nextFrame = () => {
      frame = requestAnimationFrame(onFrame);
    };
    const onFrame = (now: number) => {
      if (!running) return;
      if (now - lastSent < LEVEL_POLL_MS) return nextFrame();
      lastSent = now;
      invoke<AudioLevels>("get_stream_levels").then(onLevels, ignore);
      rest = setTimeout(nextFrame, FRAME_REST_MS);
    };
    nextFrame();
    return () => {
      running = false;
      cancelAnimationFrame(frame);
      clearTimeout(rest);
      showFloor(meter);
    };
  }, [capturing, meter]);

  return capturing ? shape : null;
}
