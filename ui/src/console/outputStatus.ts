import type { StationConfig } from "../api/types";
import type { RecordingConfig, SessionConfig, StreamConfig, StreamStatus } from "../native/types";
import { formatDuration } from "./format";

export const STREAM_BITRATE = 128;

/** What the outputs show, from the console's state at this render. */
export interface OutputView {
  capturing: boolean;
  streaming: boolean;
  recording: boolean;
  /** None while not streaming. */
  status: StreamStatus | null;
  showListenerCount: boolean;
  listeners: number;
  recordElapsed: number;
}

/** One piece of a status line: plain text, or a bold part with an optional colour class or warning tone. */
export type LinePart = string | { bold: string; className?: string; warn?: boolean };

export function isOnAir(view: OutputView): boolean {
  return view.streaming && view.status?.connected === true;
}

export function statusTag(view: OutputView): { label: string; className: string } {
  if (isOnAir(view)) return { label: "On Air", className: "bv-tag bv-tag--live" };
  if (view.streaming && view.status?.failed) return { label: "Stream failed", className: "bv-tag bv-tag--warn" };
  if (view.status?.reconnecting) return { label: "Reconnect", className: "bv-tag bv-tag--warn" };
  if (view.streaming) return { label: "Connecting", className: "bv-tag" };
  return { label: "Off Air", className: "bv-tag" };
}

export function clockSubLine(view: OutputView): LinePart[] {
  const recordingContinues = view.recording ? [" · recording continues"] : [];
  if (isOnAir(view)) {
    const parts: LinePart[] = ["On air"];
    if (view.recording) parts.push(" · recording");
    if (view.showListenerCount) parts.push(" · ", { bold: `${view.listeners} listening`, className: "bv-c-stream" });
    return parts;
  }
  if (view.streaming && view.status?.failed) {
    return [{ bold: "stream failed — stop and start it again", className: "bv-c-warn" }, ...recordingContinues];
  }
  if (view.streaming && view.status?.reconnecting) {
    const retry = view.status.attempt > 0 ? [` · retry ${view.status.attempt}`] : [];
    return [{ bold: "reconnecting", className: "bv-c-warn" }, ...retry, ...recordingContinues];
  }
  if (view.streaming) return ["connecting…"];
  if (view.recording) return ["Recording · ", { bold: "not on air", className: "bv-c-record" }];
  if (view.capturing) return ["Ready"];
  return ["No input"];
}

export function streamInfo(view: OutputView): LinePart[] {
  const rate = `${STREAM_BITRATE} kbps · `;
  if (isOnAir(view)) return [rate, { bold: "on air" }];
  if (view.streaming && view.status?.failed) return [rate, { bold: "failed", warn: true }];
  if (view.status?.reconnecting) return [rate, { bold: "reconnecting", warn: true }];
  if (view.streaming) return [`${rate}connecting…`];
  return [`${rate}standby`];
}

export function recordInfo(view: OutputView, session: SessionConfig | null): LinePart[] {
  const rate = session ? `${session.sample_rate / 1000} kHz` : "";
  const head = `WAV ${rate}`;
  return view.recording ? [`${head} · `, { bold: formatDuration(view.recordElapsed) }] : [`${head} · standby`];
}

const channelCount = (session: SessionConfig) => (session.channels === "mono" ? 1 : 2);

export function streamConfigFor(session: SessionConfig, station: StationConfig): StreamConfig {
  const { host, port, mount, password } = session.icecast;
  return {
    host,
    port,
    mount,
    password,
    name: station.name !== "" ? station.name : session.icecast.name,
    bitrate: STREAM_BITRATE,
    sample_rate: session.sample_rate,
    channels: channelCount(session),
  };
}

export function recordingConfigFor(session: SessionConfig): RecordingConfig {
  return {
    folder: session.recording_folder,
    station_name: session.station_name,
    sample_rate: session.sample_rate,
    channels: channelCount(session),
    split_interval_mins: session.split_enabled ? session.split_interval_mins : 0,
    filename_pattern: session.filename_pattern,
  };
}
