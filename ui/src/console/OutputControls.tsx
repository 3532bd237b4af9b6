import type { CSSProperties } from "react";
import type { SessionConfig } from "../native/types";
import { formatDuration } from "./format";
import { OutputLine } from "./OutputLine";
import { clockSubLine, recordInfo, streamInfo, type OutputView } from "./outputStatus";

const STREAM_KEY = { "--k": "var(--bv-stream)" } as CSSProperties;
const RECORD_KEY = { "--k": "var(--bv-record)" } as CSSProperties;
const STREAM_NAME = { color: "var(--bv-stream)" } as const;
const RECORD_NAME = { color: "var(--bv-record)" } as const;

export function ClockCell({ view, streamElapsed }: { view: OutputView; streamElapsed: number }) {
  const live = view.streaming || view.recording;
  return (
    <div className="bv-cell bv-clock-cell">
      <div className={live ? "bv-clock bv-clock--live" : "bv-clock"}>
        {formatDuration(view.streaming ? streamElapsed : view.recordElapsed)}
      </div>
      <div className="bv-clock-sub">
        <OutputLine parts={clockSubLine(view)} />
      </div>
    </div>
  );
}

interface OutputRowsProps {
  view: OutputView;
  session: SessionConfig | null;
  onStream: () => void;
  onRecord: () => void;
  onSplit: () => void;
  onGoLive: () => void;
}

/** The stream row, the record row and the Go Live key. */
export function OutputRows({ view, session, onStream, onRecord, onSplit, onGoLive }: OutputRowsProps) {
  const anyOutput = view.streaming || view.recording;
  return (
    <>
      <div className="bv-cell bv-out">
        <div className="bv-out__left">
          <span className="bv-out__name" style={STREAM_NAME}>
            Stream
          </span>
          <span className="bv-out__info">
            <OutputLine parts={streamInfo(view)} />
          </span>
        </div>
        <button
          type="button"
          className={view.streaming ? "bv-minikey bv-minikey--lit" : "bv-minikey"}
          style={STREAM_KEY}
          disabled={!view.capturing}
          onClick={onStream}
        >
          {view.streaming ? "Stop" : "Start"}
        </button>
      </div>
      <div className="bv-cell bv-out">
        <div className="bv-out__left">
          <span className="bv-out__name" style={RECORD_NAME}>
            Record
          </span>
          <span className="bv-out__info">
            <OutputLine parts={recordInfo(view, session)} />
          </span>
        </div>
        <div className="bv-out__keys">
          {view.recording && (
            <button type="button" className="bv-minikey" onClick={onSplit}>
              Split
            </button>
          )}
          <button
            type="button"
            className={view.recording ? "bv-minikey bv-minikey--lit" : "bv-minikey"}
            style={RECORD_KEY}
            disabled={!view.capturing}
            onClick={onRecord}
          >
            {view.recording ? "Stop" : "Start"}
          </button>
        </div>
      </div>
      <button
        type="button"
        className={anyOutput ? "bv-golive bv-golive--live" : "bv-golive"}
        disabled={!view.capturing}
        onClick={onGoLive}
      >
        {anyOutput ? "End Broadcast" : "Go Live"}
      </button>
    </>
  );
}
