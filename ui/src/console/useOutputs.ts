import { useCallback, useRef, useState, type RefObject } from "react";
import { getLiveListeners } from "../api/client";
import type { StationConfig } from "../api/types";
import { invoke } from "../native/invoke";
import type { RecordingHealth, RecordingSummary, SessionConfig, StreamStatus } from "../native/types";
import type { WriteLog } from "./activityLog";
import { errorText, formatDuration } from "./format";
import { recordingConfigFor, streamConfigFor } from "./outputStatus";
import { usePoll } from "./usePoll";

export const STREAM_STATUS_MS = 1000;
export const RECORDING_HEALTH_MS = 3000;
export const LISTENERS_MS = 15000;
export const CLOCK_TICK_MS = 1000;

const RECORDING_PROBLEM = "Recording problem:";

// The status answer is a new object every second; keeping the old one when nothing changed spares
// the whole console a render each second while live.
const sameStatus = (a: StreamStatus | null, b: StreamStatus) =>
  a !== null && a.connected === b.connected && a.reconnecting === b.reconnecting && a.failed === b.failed && a.attempt === b.attempt;

interface Options {
  session: SessionConfig | null;
  stationConfig: StationConfig;
  /** Kept true while streaming or recording, for the input side's restart rule. */
  outputsRunningRef: RefObject<boolean>;
  log: WriteLog;
  setBanner: (update: string | null | ((current: string | null) => string | null)) => void;
}

/** The stream and the recording: their starts and stops, Go Live, and the polls that watch them. */
export function useOutputs({ session, stationConfig, outputsRunningRef, log, setBanner }: Options) {
  const [streaming, setStreaming] = useState(false);
  const [recording, setRecording] = useState(false);
  const [status, setStatus] = useState<StreamStatus | null>(null);
  const [streamElapsed, setStreamElapsed] = useState(0);
  const [recordElapsed, setRecordElapsed] = useState(0);
  const [listeners, setListeners] = useState(0);

  // The Go Live sequence awaits one step before the next, so it reads the flags from here.
  const streamingNow = useRef(false);
  const recordingNow = useRef(false);
  const streamStartedAt = useRef(0);
  const recordStartedAt = useRef(0);
  const goLiveBusy = useRef(false);
  const lastRecordingError = useRef<string | null>(null);

  const startStream = async () => {
    if (!session || streamingNow.current) return;
    const { host, port, mount } = session.icecast;
    log(`Connecting to ${host}:${port}${mount}...`);
    try {
      await invoke("start_stream_cmd", { config: streamConfigFor(session, stationConfig) });
    } catch (error) {
      log(`Stream error: ${errorText(error)}`, "error");
      setBanner(errorText(error));
      return;
    }
    streamingNow.current = true;
    outputsRunningRef.current = streamingNow.current || recordingNow.current;
    streamStartedAt.current = Date.now();
    setStreamElapsed(0);
    setListeners(0);
    setStreaming(true);
    log("Stream connected");
  };

  const stopStream = async () => {
    if (!streamingNow.current) return;
    try {
      await invoke("stop_stream_cmd");
      log("Stream disconnected");
    } catch (error) {
      log(`Stream error: ${errorText(error)}`, "error");
    }
    streamingNow.current = false;
    outputsRunningRef.current = streamingNow.current || recordingNow.current;
    setStreaming(false);
    setStatus(null);
  };

  const startRecording = async () => {
    if (!session || recordingNow.current) return;
    log(`Recording to ${session.recording_folder}...`);
    try {
      await invoke("start_recording_cmd", { config: recordingConfigFor(session) });
    } catch (error) {
      log(`Record error: ${errorText(error)}`, "error");
      setBanner(errorText(error));
      return;
    }
    recordingNow.current = true;
    outputsRunningRef.current = streamingNow.current || recordingNow.current;
    lastRecordingError.current = null;
    recordStartedAt.current = Date.now();
    setRecordElapsed(0);
    setRecording(true);
    log("Recording started");
  };

  const stopRecording = async () => {
    if (!recordingNow.current) return;
    try {
      const summary = await invoke<RecordingSummary>("stop_recording_cmd");
      log(`Recording stopped — ${summary.files.length} file(s), ${formatDuration(summary.total_duration_secs)}`);
    } catch (error) {
      log(`Record error: ${errorText(error)}`, "error");
    }
    recordingNow.current = false;
    outputsRunningRef.current = streamingNow.current || recordingNow.current;
    setRecording(false);
  };

  const goLive = async () => {
    if (goLiveBusy.current) return;
    goLiveBusy.current = true;
    try {
      if (streamingNow.current || recordingNow.current) {
        await stopStream();
        await stopRecording();
      } else {
        // The recording starts even when the stream's start failed.
        await startStream();
        await startRecording();
      }
    } finally {
      goLiveBusy.current = false;
    }
  };

  const split = () => {
    invoke("split_recording").then(
      () => log("Recording file split"),
      (error: unknown) => log(`Split failed: ${errorText(error)}`, "error"),
    );
  };

  usePoll(
    (live) =>
      invoke<StreamStatus>("get_stream_status").then(
        (answer) => live() && setStatus((current) => (sameStatus(current, answer) ? current : answer)),
        () => undefined,
      ),
    STREAM_STATUS_MS,
    streaming,
  );

  const dismissRecordingProblem = useCallback(
    (current: string | null) => (current?.startsWith(RECORDING_PROBLEM) ? null : current),
    [],
  );
  usePoll(
    (live) =>
      invoke<RecordingHealth>("get_recording_health").then(
        (health) => {
          if (!live()) return;
          const error = health.active ? (health.error ?? null) : null;
          const previous = lastRecordingError.current;
          if (error === previous) return;
          lastRecordingError.current = error;
          if (error !== null) {
            log(`${RECORDING_PROBLEM} ${error}`, "error");
            setBanner(`${RECORDING_PROBLEM} ${error}`);
          } else {
            log("Recording recovered — writing to a new file");
            setBanner(dismissRecordingProblem);
          }
        },
        () => undefined,
      ),
    RECORDING_HEALTH_MS,
    recording,
  );

  // Elapsed clocks come from the wall clock, so a late tick shows the right time instead of drifting.
  usePoll(() => setStreamElapsed(Math.floor((Date.now() - streamStartedAt.current) / 1000)), CLOCK_TICK_MS, streaming);
  usePoll(() => setRecordElapsed(Math.floor((Date.now() - recordStartedAt.current) / 1000)), CLOCK_TICK_MS, recording);

  const slug = stationConfig.slug;
  usePoll(
    (live) =>
      getLiveListeners(slug).then(
        (answer) => live() && setListeners(answer.listeners),
        () => undefined,
      ),
    LISTENERS_MS,
    streaming && slug !== "",
    true,
  );

  return {
    streaming,
    recording,
    status: streaming ? status : null,
    streamElapsed,
    recordElapsed,
    listeners: streaming && slug !== "" ? listeners : 0,
    startStream,
    stopStream,
    startRecording,
    stopRecording,
    goLive,
    split,
  };
}
