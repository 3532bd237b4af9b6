import { useEffect, useEffectEvent } from "react";

/**
 * Runs `task` every `intervalMs` while `enabled` (and once at once when `immediate`). The task gets
 * `live()`, false once the poll has ended, so an answer that arrives afterwards is dropped.
 */
export function usePoll(task: (live: () => boolean) => unknown, intervalMs: number, enabled: boolean, immediate = false) {
  const run = useEffectEvent(task);
  useEffect(() => {
    if (!enabled) return;
    let active = true;
    const live = () => active;
    if (immediate) run(live);
    const timer = setInterval(() => run(live), intervalMs);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [enabled, intervalMs, immediate]);
}
