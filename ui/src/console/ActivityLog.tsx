import { useEffect, useRef } from "react";
import type { LogEntry } from "./activityLog";

const EMPTY_STYLE = { color: "var(--bv-faint)", padding: "0.25rem" } as const;

/** The log cell; it keeps the newest entry in view. */
export function ActivityLog({ entries }: { entries: readonly LogEntry[] }) {
  const end = useRef<HTMLDivElement>(null);
  // Mounting is the log becoming visible, so this also runs when it is shown again.
  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [entries]);

  return (
    <div className="bv-log">
      {entries.length === 0 ? (
        <div style={EMPTY_STYLE}>No activity yet</div>
      ) : (
        entries.map((entry) => (
          <div className="bv-log__entry" key={entry.id}>
            <span className="bv-log__time">{entry.time}</span>
            <span className={`bv-log__msg--${entry.level}`}>{entry.message}</span>
          </div>
        ))
      )}
      <div ref={end} />
    </div>
  );
}
