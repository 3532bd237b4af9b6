import { useCallback, useEffect, useEffectEvent, useRef, useState, type RefObject } from "react";
import type { StationConfig } from "../api/types";
import { exclusiveCapture } from "../native/captureQueue";
import { invoke } from "../native/invoke";
import type { AudioDevice, CaptureHealth, SessionConfig } from "../native/types";
import type { WriteLog } from "./activityLog";
import { captureSettings, captureSettingsKey, type CaptureSettings } from "./captureSettings";
import { errorText } from "./format";
import { pickDefaultDevice } from "./pickDefaultDevice";
import { overrideSession } from "./sessionOverride";
import { usePoll } from "./usePoll";

export const AUTO_START_TRIES = 4;
export const SILENCE_CHECK_MS = 4000;
export const CAPTURE_HEALTH_MS = 3000;

const SILENCE_WARNING = "No audio signal detected — meters are flat. Check the input device is connected and not muted.";
const CAPTURE_ALREADY_RUNNING = "Capture already running";

function startCapture(deviceId: string, settings: CaptureSettings): Promise<unknown> {
  return invoke("start_audio_capture", { deviceId, ...settings });
}

function stopCapture(): Promise<unknown> {
  return invoke("stop_audio_capture");
}

/**
 * A start for a console that counts no capture running. A capture the native side still runs then
 * belongs to nobody (an earlier console's), so it is stopped and the start made again, instead of
 * leaving the operator without input until the next sign-in.
 */
async function startCaptureAfresh(deviceId: string, settings: CaptureSettings): Promise<void> {
  try {
    await startCapture(deviceId, settings);
  } catch (error) {
    if (errorText(error) !== CAPTURE_ALREADY_RUNNING) throw error;
    await stopCapture().catch(() => undefined);
    await startCapture(deviceId, settings);
  }
}

function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener("abort", () => (clearTimeout(timer), resolve()), { once: true });
  });
}

interface Options {
  stationConfig: StationConfig;
  /** True while streaming or recording: capture settings are not restarted under a running output. */
  outputsRunningRef: RefObject<boolean>;
  log: WriteLog;
  setBanner: (text: string | null) => void;
}

/**
 * The input side of the console: the start-up load, the session settings, the device choice, the
 * auto-started capture and its health.
 *
 * Every capture start and stop runs through the window's one capture queue, so no start ever races
 * another or a stop. A device switch supersedes a running auto-start series: the series ends before
 * its next try (a try already under way finishes first and is counted, so the switch then stops it),
 * and the switch is the retry. No capture outlives the console: a start that completes after its end
 * is still counted, silently, and the end's own stop, queued behind it, stops it.
 */
export function useCaptureInput({ stationConfig, outputsRunningRef, log, setBanner }: Options) {
  const [loading, setLoading] = useState(true);
  const [session, setSession] = useState<SessionConfig | null>(null);
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [selectedDevice, setSelectedDevice] = useState("");
  const [capturing, setCapturing] = useState(false);

  const lifetime = useRef<AbortController | null>(null);
  // Mirrors read by the queued operations, which outlive the render that started them.
  const latest = useRef({ session, devices, stationConfig });
  const capturingNow = useRef(false);
  const runningKey = useRef<string | null>(null);
  const autoStartGuard = useRef(false);
  // A series starts only for a session object other than this one: the one a series failed on or
  // a device switch produced.
  const noSeriesFor = useRef<SessionConfig | null>(null);
  const switchEpoch = useRef(0);
  const lastSettingsKey = useRef<string | null>(null);

  useEffect(() => {
    latest.current = { session, devices, stationConfig };
  }, [session, devices, stationConfig]);

  useEffect(() => {
    const controller = new AbortController();
    lifetime.current = controller;
    return () => {
      controller.abort();
      void exclusiveCapture(async () => {
        if (!capturingNow.current) return;
        capturingNow.current = false;
        await stopCapture().catch(() => undefined);
      });
    };
  }, []);

  const alive = () => lifetime.current?.signal.aborted === false;

  const markCapturing = (value: boolean, key: string | null = null) => {
    capturingNow.current = value;
    runningKey.current = value ? key : null;
    setCapturing(value);
  };

  const deviceName = (id: string) => latest.current.devices.find((device) => device.id === id)?.name ?? id;

  const replaceSession = useCallback((next: SessionConfig) => {
    latest.current = { ...latest.current, session: next };
    setSession(next);
  }, []);

  // A new profile object from the application root overrides the session held.
  const [seenStation, setSeenStation] = useState(stationConfig);
  if (seenStation !== stationConfig) {
    setSeenStation(stationConfig);
    if (session) setSession(overrideSession(session, stationConfig));
  }

  // Start-up load.
  useEffect(() => {
    let live = true;
    Promise.all([invoke<SessionConfig>("load_session_cmd"), invoke<AudioDevice[]>("get_audio_devices")])
      .then(
        ([loaded, list]) => {
          if (!live) return;
          const overridden = overrideSession(loaded, latest.current.stationConfig);
          latest.current = { ...latest.current, session: overridden, devices: list };
          setSession(overridden);
          setDevices(list);
          setSelectedDevice(pickDefaultDevice(list, loaded.device_id));
          log(`Loaded ${list.length} audio device(s)`);
        },
        (error: unknown) => {
          if (!live) return;
          setBanner(errorText(error));
          log(`Failed to load config: ${errorText(error)}`, "error");
        },
      )
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [log, setBanner]);

  // Brings a running capture to the session's current settings: a stop and a start, once.
  const applyCurrentSettings = (deviceId: string) =>
    exclusiveCapture(async () => {
      const current = latest.current.session;
      if (!alive() || !capturingNow.current || outputsRunningRef.current || !current) return;
      const settings = captureSettings(current);
      const key = captureSettingsKey(settings);
      if (key === runningKey.current) return; // an earlier restart already applied these
      try {
        await stopCapture();
        markCapturing(false);
        await startCapture(deviceId, settings);
      } catch (error) {
        markCapturing(false);
        if (alive()) log(`Audio restart failed: ${errorText(error)}`, "error");
        return;
      }
      markCapturing(true, key);
      if (alive()) log("Audio config updated");
    });

  const runAutoStartSeries = async (deviceId: string, settings: CaptureSettings) => {
    const epoch = switchEpoch.current;
    const superseded = () => switchEpoch.current !== epoch;
    for (let attempt = 1; attempt <= AUTO_START_TRIES; attempt++) {
      const failure = await exclusiveCapture(async () => {
        if (!alive() || superseded()) return null;
        try {
          await startCaptureAfresh(deviceId, settings);
        } catch (error) {
          return errorText(error);
        }
        markCapturing(true, captureSettingsKey(settings));
        if (alive()) log(`Audio capture started: ${deviceName(deviceId)}`);
        return null;
      });
      if (!alive()) return;
      if (failure === null || superseded()) {
        if (!capturingNow.current) {
          autoStartGuard.current = false;
          noSeriesFor.current = latest.current.session;
        } else if (!superseded()) {
          // The settings changed while the series ran took no effect then, as nothing was running.
          void applyCurrentSettings(deviceId);
        }
        return;
      }
      if (attempt === AUTO_START_TRIES) {
        autoStartGuard.current = false;
        noSeriesFor.current = latest.current.session;
        log(`Audio capture failed: ${failure}`, "error");
        setBanner(`Audio capture failed: ${failure} — choose an input in Settings to try again.`);
        return;
      }
      log(`Audio input not ready (${failure}) — retrying…`, "warn");
      await sleep(attempt * 1000, lifetime.current!.signal);
    }
  };
  const startSeries = useEffectEvent(runAutoStartSeries);

  // Auto-start: once loaded, and again on the next session change after a failed series.
  useEffect(() => {
    if (loading || !session || selectedDevice === "" || capturing) return;
    if (autoStartGuard.current || session === noSeriesFor.current) return;
    autoStartGuard.current = true;
    void startSeries(selectedDevice, captureSettings(session));
  }, [loading, session, selectedDevice, capturing]);

  // Silence check, once per start.
  useEffect(() => {
    if (!capturing) return;
    let live = true;
    const timer = setTimeout(() => {
      invoke<CaptureHealth>("get_capture_health").then(
        (health) => {
          if (live && health.capturing && !health.signal_present) log(SILENCE_WARNING, "warn");
        },
        () => undefined,
      );
    }, SILENCE_CHECK_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [capturing, log]);

  // Capture health: each distinct error once; the memory starts empty with each start.
  const lastCaptureError = useRef<string | null>(null);
  useEffect(() => {
    if (capturing) lastCaptureError.current = null;
  }, [capturing]);
  usePoll(
    (live) =>
      invoke<CaptureHealth>("get_capture_health").then(
        (health) => {
          if (!live()) return;
          const error = health.error ?? null;
          if (error === lastCaptureError.current) return;
          lastCaptureError.current = error;
          if (error === null) return;
          log(`Audio input failed: ${error}`, "error");
          setBanner(`Audio input failed: ${error} — check the interface is plugged in, then restart capture.`);
        },
        () => undefined,
      ),
    CAPTURE_HEALTH_MS,
    capturing,
  );

  const switchDevice = useCallback(
    (deviceId: string) => {
      const current = latest.current.session;
      if (!current) return;
      switchEpoch.current++;
      const next = { ...current, channel_l: null, channel_r: null };
      const settings = captureSettings(next);
      // The pair's reset belongs to the switch: neither a configuration restart nor a series follows it.
      lastSettingsKey.current = captureSettingsKey(settings);
      noSeriesFor.current = next;
      replaceSession(next);
      setSelectedDevice(deviceId);
      void exclusiveCapture(async () => {
        if (!alive()) return;
        if (capturingNow.current) {
          await stopCapture().catch(() => undefined);
          markCapturing(false);
        }
        try {
          await startCaptureAfresh(deviceId, settings);
        } catch (error) {
          markCapturing(false);
          if (alive()) log(`Device switch failed: ${errorText(error)}`, "error");
          return;
        }
        markCapturing(true, captureSettingsKey(settings));
        if (alive()) log(`Switched to: ${deviceName(deviceId)}`);
      });
    },
    [log, replaceSession],
  );

  const refreshDevices = useCallback(() => {
    invoke<AudioDevice[]>("get_audio_devices").then(
      (list) => {
        latest.current = { ...latest.current, devices: list };
        setDevices(list);
        log(`Found ${list.length} audio device(s)`);
      },
      (error: unknown) => log(`Device refresh failed: ${errorText(error)}`, "error"),
    );
  }, [log]);

  const restartCapture = useEffectEvent((deviceId: string) => void applyCurrentSettings(deviceId));

  // Configuration restart on a change of the capture settings, only while idle.
  const settingsKey = session ? captureSettingsKey(captureSettings(session)) : null;
  useEffect(() => {
    if (settingsKey === null) return;
    const previous = lastSettingsKey.current;
    lastSettingsKey.current = settingsKey;
    if (previous === null || previous === settingsKey) return;
    if (capturing && !outputsRunningRef.current && selectedDevice !== "") restartCapture(selectedDevice);
  }, [settingsKey, capturing, outputsRunningRef, selectedDevice]);

  return {
    loading,
    session,
    setSession: replaceSession,
    devices,
    selectedDevice,
    capturing,
    switchDevice,
    refreshDevices,
  };
}
