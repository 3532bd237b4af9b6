import { useEffect, useRef, useState } from "react";

export type AutosaveState = "idle" | "saving" | "saved" | "error";

/** How long "saved" stays up before the label fades out. */
const SAVED_SHOWN_MS = 1600;

/**
 * Saves `value` (a text snapshot of a tab's editable state) `delayMs` after its last change.
 *
 * `save` stores the tab's current state and rejects on failure; the call made when the timer fires
 * is the newest `save` handed in, so it sees the newest edits. A change back to the saved value
 * saves nothing. When the tab goes away with a change pending, `save` runs once more at once, not
 * awaited; the returned state no longer changes after that.
 */
export function useAutosave(value: string, save: () => Promise<void>, delayMs = 800): AutosaveState {
  const [state, setState] = useState<AutosaveState>("idle");
  // The first value seen counts as saved.
  const lastSaved = useRef(value);
  // The value of the newest save still under way. Edits are measured against it, so undoing an
  // edit while its save runs still saves the undo.
  const inFlight = useRef<string | null>(null);
  const pending = useRef<string | null>(null);
  const latestSave = useRef(save);
  // Each fired save gets a number; only the newest one's answer counts.
  const generation = useRef(0);
  const mounted = useRef(false);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    latestSave.current = save;
  });

  useEffect(() => {
    if (value === (inFlight.current ?? lastSaved.current)) {
      pending.current = null;
      return;
    }
    pending.current = value;
    const timer = setTimeout(() => {
      pending.current = null;
      inFlight.current = value;
      const mine = ++generation.current;
      clearTimeout(idleTimer.current);
      setState("saving");
      const newest = () => mine === generation.current;
      latestSave.current().then(
        () => {
          if (!newest()) return;
          inFlight.current = null;
          lastSaved.current = value;
          if (!mounted.current) return;
          setState("saved");
          idleTimer.current = setTimeout(() => {
            if (newest() && mounted.current) setState("idle");
          }, SAVED_SHOWN_MS);
        },
        () => {
          if (!newest()) return;
          inFlight.current = null;
          if (mounted.current) setState("error");
        },
      );
    }, delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(idleTimer.current);
      const unsaved = pending.current;
      pending.current = null;
      if (unsaved !== null && unsaved !== (inFlight.current ?? lastSaved.current)) {
        latestSave.current().catch(() => undefined);
      }
    };
  }, []);

  return state;
}
