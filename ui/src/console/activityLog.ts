import { useCallback, useRef, useState } from "react";
import { logTime } from "./format";

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  id: number;
  time: string;
  message: string;
  level: LogLevel;
}

/** The last 200 entries are kept before the new one, so the log holds at most 201. */
export const LOG_KEPT = 200;

export function appendEntry(entries: readonly LogEntry[], entry: LogEntry): LogEntry[] {
  return [...entries.slice(-LOG_KEPT), entry];
}

export type WriteLog = (message: string, level?: LogLevel) => void;

/** The console's in-window log, oldest first, never persisted. */
export function useActivityLog(): { entries: LogEntry[]; write: WriteLog } {
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const nextId = useRef(0);
  const write = useCallback<WriteLog>((message, level = "info") => {
    const entry = { id: nextId.current++, time: logTime(new Date()), message, level };
    setEntries((previous) => appendEntry(previous, entry));
  }, []);
  return { entries, write };
}
