import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getLiveListeners } from "../api/client";
import type { StationConfig } from "../api/types";
import { webDomain } from "../config";
import { stopAllOutputs } from "../app/stopAllOutputs";
import { invoke, listen } from "../native/invoke";
import type { AudioDevice, AudioLevels, SessionConfig } from "../native/types";
import type { SetupViewProps } from "../settings/types";
import { ActivityLog } from "./ActivityLog";
import { ConsoleScreen } from "./ConsoleScreen";
import type { ConsoleScreenProps } from "./types";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../api/client", () => ({ getLiveListeners: vi.fn() }));
vi.mock("../app/updates", () => ({ checkForUpdates: vi.fn(async () => undefined) }));
// The settings tabs are drawn elsewhere; here they only hand their callbacks to the test.
let setup: SetupViewProps | null = null;
vi.mock("../settings/SetupView", () => ({
  SetupView: (props: SetupViewProps) => {
    setup = props;
    return <div aria-label="setup" />;
  },
}));
vi.mock("../settings/StationView", () => ({ StationView: () => <div aria-label="station" /> }));
vi.mock("../settings/ScheduleView", () => ({ ScheduleView: () => <div aria-label="schedule" /> }));

const DEVICES: AudioDevice[] = [
  { id: "hw:0", name: "Realtek ALC897", channels: 2 },
  { id: "hw:2", name: "USB Interface", channels: 2 },
];
const SESSION: SessionConfig = {
  device_id: "",
  recording_folder: "/srv/rec",
  station_name: "",
  channels: "stereo",
  channel_l: 2,
  channel_r: 3,
  sample_rate: 48000,
  buffer_ms: 20,
  recording_format: "wav",
  split_interval_mins: 60,
  split_enabled: false,
  filename_pattern: "{station}_{date}_{time}",
  show_listener_count: true,
  icecast: { host: "old", port: 1, mount: "/old", password: "own", name: "Ice", bitrate: 128 },
};
const STATION: StationConfig = {
  name: "Night Shift",
  slug: "night-shift",
  stream_url: "https://night-shift.example/live",
  credentials: { host: "127.0.0.1", port: 8000, mount: "/live", password: "hackme" },
};

type Handler = (args: Record<string, unknown> | undefined) => unknown;
let handlers: Record<string, Handler>;
let calls: { cmd: string; args?: Record<string, unknown>; at: number }[];
let windowEvents: Record<string, () => void>;
let unlistened: string[];

const fail = (text: string) => () => Promise.reject(new Error(text));
const names = () => calls.map((call) => call.cmd);
const count = (cmd: string) => names().filter((name) => name === cmd).length;
const argsOf = (cmd: string) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 21, 5, 0));
  setup = null;
  calls = [];
  windowEvents = {};
  unlistened = [];
  handlers = {
    load_session_cmd: () => SESSION,
    get_audio_devices: () => DEVICES,
    start_audio_capture: () => null,
    stop_audio_capture: () => null,
    get_capture_health: () => ({ capturing: true, signal_present: true, error: null }),
    get_stream_levels: () => new Promise(() => undefined),
    set_stream_gain: () => null,
    set_record_gain: () => null,
    start_stream_cmd: () => null,
    stop_stream_cmd: () => null,
    get_stream_status: () => ({ connected: true, reconnecting: false, failed: false, attempt: 0 }),
    start_recording_cmd: () => null,
    stop_recording_cmd: () => ({ files: [{}, {}], total_duration_secs: 3723 }),
    split_recording: () => null,
    get_recording_health: () => ({ active: true, error: null }),
    open_folder: () => null,
  };
  vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args, at: Date.now() });
    const handler = handlers[cmd];
    if (!handler) throw new Error(`unexpected ${cmd}`);
    return handler(args);
  });
  vi.mocked(listen).mockImplementation(async (event, handler) => {
    windowEvents[event] = () => handler({ event, id: 1, payload: null });
    return () => void unlistened.push(event);
  });
  vi.mocked(getLiveListeners).mockReset().mockResolvedValue({ listeners: 4 });
});

afterEach(async () => {
  cleanup();
  // The page's capture queue outlives a test: let every start still opening answer first.
  await act(() => vi.runAllTimersAsync());
  vi.useRealTimers();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function props(overrides: Partial<ConsoleScreenProps> = {}): ConsoleScreenProps {
  return { token: "t", stationConfig: STATION, onStationUpdate: vi.fn(), onSignOut: vi.fn(), ...overrides };
}

async function mount(overrides: Partial<ConsoleScreenProps> = {}) {
  const view = render(<ConsoleScreen {...props(overrides)} />);
  await flush();
  return view;
}

/** The log's messages with their levels, shown through the window event. */
async function logLines(): Promise<string[]> {
  if (document.querySelector('[aria-label="setup"]')) await act(async () => setup!.onChangeView("broadcast"));
  if (!document.querySelector(".bv-log")) await act(async () => windowEvents["menu:activity-log"]());
  return [...document.querySelectorAll(".bv-log__entry")].map((row) => {
    const message = row.children[1];
    return `${message.className.replace("bv-log__msg--", "")}: ${message.textContent}`;
  });
}
const banner = () => document.querySelector(".bv-error span")?.textContent ?? null;
const subLine = () => document.querySelector(".bv-clock-sub")?.textContent;
const tag = () => document.querySelector(".bv-station-row__status .bv-tag:last-child")?.textContent;
const goLiveKey = () => document.querySelector<HTMLButtonElement>(".bv-golive")!;
const streamKey = () => document.querySelector<HTMLButtonElement>(".bv-out > .bv-minikey")!;
const recordKey = () => document.querySelector<HTMLButtonElement>(".bv-out__keys .bv-minikey:last-child")!;

describe("start-up and auto-start", () => {
  it("loads the session and devices behind the loading screen, overrides from the profile and starts the external input", async () => {
    let finishLoad: (value: SessionConfig) => void = () => undefined;
    handlers.load_session_cmd = () => new Promise((resolve) => (finishLoad = resolve));
    render(<ConsoleScreen {...props()} />);
    expect(screen.getByText("Loading station")).toBeTruthy();
    await act(async () => finishLoad(SESSION));
    await flush();

    expect(argsOf("start_audio_capture")).toEqual([
      { deviceId: "hw:2", mono: false, channelL: 2, channelR: 3, sampleRate: 48000, bufferMs: 20 },
    ]);
    expect(await logLines()).toEqual(["info: Loaded 2 audio device(s)", "info: Audio capture started: USB Interface"]);
    expect(document.querySelector(".bv-device-name")?.textContent).toBe("USB Interface");
    expect(subLine()).toBe("Ready");
    expect(goLiveKey().disabled).toBe(false);
    // The override reached the session the outputs use.
    fireEvent.click(goLiveKey());
    await flush();
    expect(argsOf("start_stream_cmd")[0]).toMatchObject({ config: { host: "127.0.0.1", port: 8000, mount: "/live", password: "hackme", name: "Night Shift" } });
  });

  it("shows a failed load in the banner and the log, and starts nothing", async () => {
    handlers.load_session_cmd = fail("Failed to read config: denied");
    await mount();
    expect(banner()).toBe("Failed to read config: denied");
    expect(await logLines()).toEqual(["error: Failed to load config: Failed to read config: denied"]);
    await advance(10000);
    expect(count("start_audio_capture")).toBe(0);
    expect(goLiveKey().disabled).toBe(true);
    expect(subLine()).toBe("No input");
  });

  it("with no device selects none, shows No device and runs no auto-start", async () => {
    handlers.get_audio_devices = () => [];
    await mount();
    expect(document.querySelector(".bv-device-name")?.textContent).toBe("No device");
    expect(count("start_audio_capture")).toBe(0);
  });

  it("gives up after four tries: three warnings, one error, 6 s of waiting, and the banner", async () => {
    handlers.start_audio_capture = fail("Device or resource busy");
    await mount();
    expect(count("start_audio_capture")).toBe(1);
    await advance(5999);
    expect(count("start_audio_capture")).toBe(3);
    await advance(1);
    expect(count("start_audio_capture")).toBe(4);
    const starts = calls.filter((call) => call.cmd === "start_audio_capture").map((call) => call.at - calls[0].at);
    expect(starts).toEqual([0, 1000, 3000, 6000]);
    expect((await logLines()).slice(1)).toEqual([
      "warn: Audio input not ready (Device or resource busy) — retrying…",
      "warn: Audio input not ready (Device or resource busy) — retrying…",
      "warn: Audio input not ready (Device or resource busy) — retrying…",
      "error: Audio capture failed: Device or resource busy",
    ]);
    expect(banner()).toBe("Audio capture failed: Device or resource busy — choose an input in Settings to try again.");
    await advance(60000);
    expect(count("start_audio_capture")).toBe(4);
  });

  it("succeeds on the second try", async () => {
    let tries = 0;
    handlers.start_audio_capture = () => (++tries === 1 ? Promise.reject(new Error("not ready")) : null);
    await mount();
    await advance(1000);
    expect(count("start_audio_capture")).toBe(2);
    expect((await logLines()).slice(1)).toEqual([
      "warn: Audio input not ready (not ready) — retrying…",
      "info: Audio capture started: USB Interface",
    ]);
    expect(banner()).toBeNull();
    await advance(20000);
    expect(count("start_audio_capture")).toBe(2);
  });

  it("runs a new series after a failed one when a new profile object arrives, not for the same object", async () => {
    handlers.start_audio_capture = fail("busy");
    const view = await mount();
    await advance(6000);
    expect(count("start_audio_capture")).toBe(4);
    view.rerender(<ConsoleScreen {...props()} />);
    await advance(10000);
    expect(count("start_audio_capture")).toBe(4);

    handlers.start_audio_capture = () => null;
    view.rerender(<ConsoleScreen {...props({ stationConfig: { ...STATION } })} />);
    await flush();
    expect(count("start_audio_capture")).toBe(5);
    expect((await logLines()).at(-1)).toBe("info: Audio capture started: USB Interface");
  });

  it("acts on nothing once unmounted mid-series, not even a start that completes afterwards", async () => {
    let tries = 0;
    let finishSecond: () => void = () => undefined;
    handlers.start_audio_capture = () =>
      ++tries === 1 ? Promise.reject(new Error("busy")) : new Promise<null>((resolve) => (finishSecond = () => resolve(null)));
    const view = await mount();
    await advance(1000);
    expect(count("start_audio_capture")).toBe(2);
    view.unmount();
    const before = calls.length;
    await act(async () => finishSecond());
    await advance(30000);
    // The late start is not logged or retried; it is only stopped, as it must not outlive the console.
    expect(names().slice(before)).toEqual(["stop_audio_capture"]);
    expect(unlistened.sort()).toEqual(["menu:activity-log", "menu:settings", "menu:sign-out"]);

    // Unmounted during a wait: no further try.
    calls = [];
    tries = 0;
    const second = await mount();
    second.unmount();
    await advance(10000);
    expect(count("start_audio_capture")).toBe(1);
  });
});

/**
 * The native capture slot as the commands see it: one capture at most, a start that takes `openMs`
 * to open the device, "Capture already running" and "No capture running". `overlaps` counts stops
 * sent while a start was still unanswered.
 */
function nativeCapture({ openMs = 0, running = false } = {}) {
  const native = { running, starting: false, overlaps: 0 };
  handlers.start_audio_capture = () => {
    if (native.running) return Promise.reject(new Error("Capture already running"));
    const open = () => {
      native.starting = false;
      native.running = true;
      return null;
    };
    if (openMs === 0) return open();
    native.starting = true;
    return new Promise<null>((resolve) => setTimeout(() => resolve(open()), openMs));
  };
  handlers.stop_audio_capture = () => {
    if (native.starting) native.overlaps++;
    if (!native.running) return Promise.reject(new Error("No capture running"));
    native.running = false;
    return null;
  };
  return native;
}

describe("no capture outlives the console or a stop of all outputs", () => {
  it("a stop of all outputs during a start waits for its answer, then stops what it started", async () => {
    const native = nativeCapture({ openMs: 2000 });
    const view = await mount();
    await advance(500);
    let stopped = false;
    void stopAllOutputs().then(() => (stopped = true));
    await advance(1000);
    expect(stopped).toBe(false);
    expect(count("stop_audio_capture")).toBe(0);
    await advance(500);
    expect(stopped).toBe(true);
    expect(native).toMatchObject({ running: false, overlaps: 0 });
    view.unmount();
    await advance(10000);
    expect(native.running).toBe(false);
  });

  it("a start that completes after the console went away is stopped", async () => {
    const native = nativeCapture({ openMs: 2000 });
    const view = await mount();
    await advance(500);
    view.unmount();
    await advance(1500);
    expect(native).toMatchObject({ running: false, overlaps: 0 });
    await advance(30000);
    expect(count("start_audio_capture")).toBe(1);
    expect(native.running).toBe(false);
  });

  it("a try that starts between a stop of all outputs and the console's end is stopped with the console", async () => {
    const native = nativeCapture();
    const opening = handlers.start_audio_capture;
    let tries = 0;
    handlers.start_audio_capture = (args) => (++tries === 1 ? Promise.reject(new Error("not ready")) : opening(args));
    const view = await mount();
    await advance(500);
    await act(() => stopAllOutputs());
    await advance(600); // the second try starts while the root is still clearing the sign-in
    expect(native.running).toBe(true);
    view.unmount();
    await flush();
    expect(native).toMatchObject({ running: false, overlaps: 0 });
  });

  // A capture that no console counts: one an earlier console left behind.
  async function expectRecoveredFromLeftCapture(native: { running: boolean }, logged: string) {
    expect(names().filter((name) => name.endsWith("audio_capture")).slice(-3)).toEqual([
      "start_audio_capture",
      "stop_audio_capture",
      "start_audio_capture",
    ]);
    expect(native.running).toBe(true);
    const lines = await logLines();
    expect(lines.at(-1)).toBe(logged);
    expect(lines.filter((line) => line.includes("already running"))).toEqual([]);
    expect(subLine()).toBe("Ready");
  }

  it("an auto-start series that finds a capture left running stops it and starts afresh", async () => {
    const native = nativeCapture({ running: true });
    await mount();
    await expectRecoveredFromLeftCapture(native, "info: Audio capture started: USB Interface");
    expect(banner()).toBeNull();
  });

  it("a device switch that finds a capture left running stops it and starts afresh", async () => {
    handlers.start_audio_capture = fail("busy");
    await mount();
    await advance(6000);
    await act(async () => setup === null && windowEvents["menu:settings"]());
    const native = nativeCapture({ running: true });
    await act(async () => setup!.onDeviceChange("hw:0"));
    await flush();
    expect(count("stop_audio_capture")).toBe(1);
    await act(async () => setup!.onChangeView("broadcast"));
    await expectRecoveredFromLeftCapture(native, "info: Switched to: Realtek ALC897");
  });
});

describe("capture health", () => {
  it("reports one capture error once over many polls, and again only after it changed", async () => {
    let error: string | null = "Input overrun";
    handlers.get_capture_health = () => ({ capturing: true, signal_present: true, error });
    await mount();
    await advance(12000);
    expect(count("get_capture_health")).toBe(5); // four polls and the silence check
    expect((await logLines()).filter((line) => line.startsWith("error"))).toEqual(["error: Audio input failed: Input overrun"]);
    expect(banner()).toBe("Audio input failed: Input overrun — check the interface is plugged in, then restart capture.");
    error = null;
    await advance(3000);
    error = "Input overrun";
    await advance(6000);
    expect((await logLines()).filter((line) => line.startsWith("error"))).toHaveLength(2);
  });

  it("warns once, 4 s after the start, when no signal has been seen; a live signal gives no warning", async () => {
    handlers.get_capture_health = () => ({ capturing: true, signal_present: false, error: null });
    await mount();
    await advance(3999);
    expect(await logLines()).toHaveLength(2);
    await advance(1);
    const warning = "warn: No audio signal detected — meters are flat. Check the input device is connected and not muted.";
    expect((await logLines()).at(-1)).toBe(warning);
    await advance(20000);
    expect((await logLines()).filter((line) => line === warning)).toHaveLength(1);
    cleanup();

    handlers.get_capture_health = () => ({ capturing: true, signal_present: true, error: null });
    await mount();
    await advance(8000);
    expect((await logLines()).some((line) => line.includes("No audio signal"))).toBe(false);
  });
});

describe("settings-driven capture changes", () => {
  async function openSetup() {
    await act(async () => windowEvents["menu:settings"]());
    expect(setup).not.toBeNull();
    return setup!;
  }

  it("restarts capture on a changed capture setting only while no output runs", async () => {
    await mount();
    const view = await openSetup();
    await act(async () => view.onSessionChange({ ...view.session, sample_rate: 44100 }));
    await flush();
    expect(names().filter((name) => name.endsWith("audio_capture"))).toEqual([
      "start_audio_capture",
      "stop_audio_capture",
      "start_audio_capture",
    ]);
    expect(argsOf("start_audio_capture")[1]).toMatchObject({ deviceId: "hw:2", sampleRate: 44100 });
    expect((await logLines()).at(-1)).toBe("info: Audio config updated");

    // A change that does not touch capture restarts nothing.
    await act(async () => setup!.onSessionChange({ ...setup!.session, recording_folder: "/elsewhere" }));
    await flush();
    expect(count("start_audio_capture")).toBe(2);

    // While streaming nothing restarts.
    await act(async () => setup!.onChangeView("broadcast"));
    fireEvent.click(streamKey());
    await flush();
    const running = await openSetup();
    expect(running.audioLocked).toBe(true);
    await act(async () => running.onSessionChange({ ...running.session, buffer_ms: 40 }));
    await advance(5000);
    expect(count("start_audio_capture")).toBe(2);
    expect(count("stop_audio_capture")).toBe(1);
  });

  it.each([
    ["the sample rate", { sample_rate: 44100 }, { sampleRate: 44100 }],
    ["mono", { channels: "mono" }, { mono: true }],
    ["the channel pair", { channel_l: 0, channel_r: 1 }, { channelL: 0, channelR: 1 }],
  ] as const)("applies %s changed during an auto-start series once the series succeeds", async (_, change, sent) => {
    let tries = 0;
    handlers.start_audio_capture = () => (++tries === 1 ? Promise.reject(new Error("not ready")) : null);
    await mount();
    const view = await openSetup();
    await act(async () => view.onSessionChange({ ...view.session, ...change }));
    await advance(1000);
    // The second try keeps the settings the series began with, then one restart brings the current ones.
    expect(names().filter((name) => name.endsWith("audio_capture"))).toEqual([
      "start_audio_capture",
      "start_audio_capture",
      "stop_audio_capture",
      "start_audio_capture",
    ]);
    const starts = argsOf("start_audio_capture");
    expect(starts[1]).toEqual(starts[0]);
    expect(starts[2]).toEqual({ ...starts[0], ...sent });
    expect((await logLines()).slice(-2)).toEqual(["info: Audio capture started: USB Interface", "info: Audio config updated"]);
    await advance(20000);
    expect(count("start_audio_capture")).toBe(3);
  });

  it("logs a failed restart and counts capture as stopped", async () => {
    await mount();
    handlers.start_audio_capture = fail("Unsupported rate");
    const view = await openSetup();
    await act(async () => view.onSessionChange({ ...view.session, channels: "mono" }));
    await flush();
    expect(argsOf("start_audio_capture")[1]).toMatchObject({ mono: true });
    expect((await logLines()).at(-1)).toBe("error: Audio restart failed: Unsupported rate");
    await act(async () => setup!.onChangeView("broadcast"));
    expect(subLine()).toBe("No input");
    await advance(10000);
    expect(count("start_audio_capture")).toBe(2);
  });

  it("switches device with one stop and one start, the channel pair reset, and no series or restart after it", async () => {
    await mount();
    const view = await openSetup();
    await act(async () => view.onDeviceChange("hw:0"));
    await advance(10000);
    expect(names().filter((name) => name.endsWith("audio_capture"))).toEqual([
      "start_audio_capture",
      "stop_audio_capture",
      "start_audio_capture",
    ]);
    expect(argsOf("start_audio_capture")[1]).toEqual({
      deviceId: "hw:0", mono: false, channelL: null, channelR: null, sampleRate: 48000, bufferMs: 20,
    });
    expect(setup!.session).toMatchObject({ channel_l: null, channel_r: null });
    expect(setup!.selectedDevice).toBe("hw:0");
    expect((await logLines()).at(-1)).toBe("info: Switched to: Realtek ALC897");
  });

  it("a failed switch logs, stops counting capture, and starts no series", async () => {
    await mount();
    handlers.start_audio_capture = fail("No such device");
    const view = await openSetup();
    await act(async () => view.onDeviceChange("hw:9"));
    await advance(20000);
    expect(count("start_audio_capture")).toBe(2);
    expect((await logLines()).at(-1)).toBe("error: Device switch failed: No such device");
    await act(async () => setup!.onChangeView("broadcast"));
    expect(document.querySelector(".bv-device-name")?.textContent).toBe("No device");
    expect(subLine()).toBe("No input");
  });

  it("a switch during a failing series ends the series: the switch is the retry", async () => {
    handlers.start_audio_capture = fail("busy");
    await mount();
    handlers.start_audio_capture = () => null;
    const view = await openSetup();
    await act(async () => view.onDeviceChange("hw:0"));
    await advance(20000);
    expect(argsOf("start_audio_capture").map((args) => args?.deviceId)).toEqual(["hw:2", "hw:0"]);
    expect(count("stop_audio_capture")).toBe(0);
  });

  it("a switch while a series' try is under way waits for it, then stops what it started", async () => {
    let finishFirst: () => void = () => undefined;
    handlers.start_audio_capture = () => new Promise<null>((resolve) => (finishFirst = () => resolve(null)));
    await mount();
    handlers.start_audio_capture = () => null;
    const view = await openSetup();
    await act(async () => view.onDeviceChange("hw:0"));
    expect(count("start_audio_capture")).toBe(1);
    await act(async () => finishFirst());
    await flush();
    expect(names().filter((name) => name.endsWith("audio_capture"))).toEqual([
      "start_audio_capture",
      "stop_audio_capture",
      "start_audio_capture",
    ]);
  });

  it("rescans devices and keeps the selection", async () => {
    await mount();
    const view = await openSetup();
    handlers.get_audio_devices = () => [DEVICES[0]];
    await act(async () => view.onRefreshDevices());
    expect(setup!.devices).toEqual([DEVICES[0]]);
    expect(setup!.selectedDevice).toBe("hw:2");
    handlers.get_audio_devices = fail("ALSA gone");
    await act(async () => setup!.onRefreshDevices());
    expect((await logLines()).slice(-2)).toEqual(["info: Found 1 audio device(s)", "error: Device refresh failed: ALSA gone"]);
  });
});

describe("outputs", () => {
  it("Go Live starts the stream then the recording even when the stream is refused; a second press meanwhile does nothing", async () => {
    let refuse: () => void = () => undefined;
    handlers.start_stream_cmd = () => new Promise((_, reject) => (refuse = () => reject(new Error("Stream already running"))));
    await mount();
    fireEvent.click(goLiveKey());
    fireEvent.click(goLiveKey());
    await act(async () => refuse());
    await flush();
    expect(names().filter((name) => name.startsWith("start_") && name.endsWith("_cmd"))).toEqual(["start_stream_cmd", "start_recording_cmd"]);
    expect(banner()).toBe("Stream already running");
    expect((await logLines()).slice(2)).toEqual([
      "info: Connecting to 127.0.0.1:8000/live...",
      "error: Stream error: Stream already running",
      "info: Recording to /srv/rec...",
      "info: Recording started",
    ]);
    expect(argsOf("start_recording_cmd")[0]).toEqual({
      config: { folder: "/srv/rec", station_name: "Night Shift", sample_rate: 48000, channels: 2, split_interval_mins: 0, filename_pattern: "{station}_{date}_{time}" },
    });
    expect(goLiveKey().textContent).toBe("End Broadcast");
    expect(subLine()).toBe("Recording · not on air");
  });

  it("End Broadcast with only the recording running stops the recording alone", async () => {
    await mount();
    fireEvent.click(recordKey());
    await flush();
    expect(goLiveKey().textContent).toBe("End Broadcast");
    fireEvent.click(goLiveKey());
    await flush();
    expect(count("stop_stream_cmd")).toBe(0);
    expect(count("stop_recording_cmd")).toBe(1);
    expect((await logLines()).at(-1)).toBe("info: Recording stopped — 2 file(s), 01:02:03");
    expect(goLiveKey().textContent).toBe("Go Live");
  });

  it("goes on air through the status poll, counts listeners every 15 s, and stops both outputs", async () => {
    await mount();
    fireEvent.click(goLiveKey());
    await flush();
    expect(tag()).toBe("Connecting");
    expect(subLine()).toBe("connecting…");
    expect(getLiveListeners).toHaveBeenCalledTimes(1);
    await advance(1000);
    expect(tag()).toBe("On Air");
    expect(subLine()).toBe("On air · recording · 4 listening");
    handlers.get_stream_status = () => ({ connected: false, reconnecting: true, failed: false, attempt: 2 });
    await advance(1000);
    expect(tag()).toBe("Reconnect");
    expect(subLine()).toBe("reconnecting · retry 2 · recording continues");
    await advance(13000);
    expect(getLiveListeners).toHaveBeenCalledTimes(2);
    expect(getLiveListeners).toHaveBeenCalledWith("night-shift");

    fireEvent.click(goLiveKey());
    await flush();
    expect(names().filter((name) => name.startsWith("stop_"))).toEqual(["stop_stream_cmd", "stop_recording_cmd"]);
    expect(tag()).toBe("Off Air");
    const polls = count("get_stream_status");
    await advance(30000);
    expect(count("get_stream_status")).toBe(polls);
    expect(getLiveListeners).toHaveBeenCalledTimes(2);
    // The clock keeps the last recording's time, in the idle style.
    expect(document.querySelector(".bv-clock")?.className).toBe("bv-clock");
    expect(document.querySelector(".bv-clock")?.textContent).toBe("00:00:15");
  });

  it("with the count hidden shows On air alone but still polls the count", async () => {
    handlers.load_session_cmd = () => ({ ...SESSION, show_listener_count: false });
    await mount();
    fireEvent.click(streamKey());
    await flush();
    await advance(1000);
    expect(subLine()).toBe("On air");
    await advance(30000);
    expect(getLiveListeners).toHaveBeenCalledTimes(3);
  });

  it("computes the elapsed clock from the clock, so a late tick does not drift", async () => {
    await mount();
    fireEvent.click(streamKey());
    await flush();
    await advance(1000);
    expect(document.querySelector(".bv-clock")?.textContent).toBe("00:00:01");
    // The page stalls for 2.5 s: no tick runs, then the next one is late.
    vi.setSystemTime(Date.now() + 2500);
    await advance(1000);
    expect(document.querySelector(".bv-clock")?.textContent).toBe("00:00:04");
    expect(document.querySelector(".bv-clock")?.className).toBe("bv-clock bv-clock--live");
  });

  it("reports a recording problem in the banner; the recovery clears only its own banner", async () => {
    let health = { active: true, error: "Failed to write WAV: No space left on device (os error 28)" as string | null };
    handlers.get_recording_health = () => health;
    await mount();
    fireEvent.click(recordKey());
    await flush();
    await advance(3000);
    expect(banner()).toBe("Recording problem: Failed to write WAV: No space left on device (os error 28)");
    await advance(6000);
    health = { active: true, error: null };
    await advance(3000);
    expect(banner()).toBeNull();
    const lines = await logLines();
    expect(lines.filter((line) => line.includes("Recording problem"))).toHaveLength(1);
    expect(lines.at(-1)).toBe("info: Recording recovered — writing to a new file");

    health = { active: true, error: "disk gone" };
    await advance(3000);
    // Another failure takes the banner before the recovery.
    handlers.start_stream_cmd = fail("No audio capture running — start capture first");
    fireEvent.click(streamKey());
    await flush();
    health = { active: true, error: null };
    await advance(3000);
    expect(banner()).toBe("No audio capture running — start capture first");
    fireEvent.click(document.querySelector(".bv-error__dismiss")!);
    expect(banner()).toBeNull();
    expect((await logLines()).some((line) => line.includes("Stream error: No audio capture running"))).toBe(true);
  });

  it("splits, and logs stop and split failures without the banner", async () => {
    await mount();
    fireEvent.click(recordKey());
    await flush();
    const split = screen.getByText("Split");
    fireEvent.click(split);
    await flush();
    handlers.split_recording = fail("No recording running");
    fireEvent.click(split);
    await flush();
    handlers.stop_recording_cmd = fail("Recording thread panicked");
    fireEvent.click(goLiveKey());
    await flush();
    expect((await logLines()).slice(-3)).toEqual([
      "info: Recording file split",
      "error: Split failed: No recording running",
      "error: Record error: Recording thread panicked",
    ]);
    expect(banner()).toBeNull();
    expect(goLiveKey().textContent).toBe("Go Live");
  });
});

describe("meter and gain", () => {
  const levels = (overrides: Partial<AudioLevels> = {}): AudioLevels => ({
    peak: [0.99, 0.989],
    rms: [0, 0.5],
    peak_db: [-12, -3],
    rms_db: [-60, -6],
    ...overrides,
  });

  it("asks for levels at most once per 33 ms without waiting for answers, and stops with capture", async () => {
    await mount();
    const frames = vi.spyOn(window, "requestAnimationFrame");
    await advance(1000);
    const sent = calls.filter((call) => call.cmd === "get_stream_levels").map((call) => call.at);
    expect(sent.length).toBeGreaterThan(15);
    expect(sent.length).toBeLessThanOrEqual(31);
    sent.slice(1).forEach((at, i) => expect(at - sent[i]).toBeGreaterThanOrEqual(33));
    // Between a request and the next one due, the loop asks for no frames.
    expect(frames.mock.calls.length).toBeLessThanOrEqual(2 * sent.length + 1);

    await act(async () => windowEvents["menu:settings"]());
    handlers.start_audio_capture = fail("gone");
    await act(async () => setup!.onDeviceChange("hw:0"));
    await flush();
    const before = count("get_stream_levels");
    await advance(1000);
    expect(count("get_stream_levels")).toBe(before);
  });

  it("moves the cover and the peak marker of each row, marks the clip, and falls to the floor without capture", async () => {
    let answer = levels();
    handlers.get_stream_levels = () => answer;
    await mount();
    await advance(100);
    const covers = [...document.querySelectorAll<HTMLElement>(".bv-hmeter__cover")];
    const peaks = [...document.querySelectorAll<HTMLElement>(".bv-hmeter__peak")];
    expect(covers.map((cover) => cover.style.transform)).toEqual(["translateX(0%)", "translateX(87.5%)"]);
    expect(peaks.map((peak) => peak.style.transform)).toEqual(["translateX(calc(75cqw - 1px))", "translateX(calc(93.8cqw - 1px))"]);
    expect(peaks.map((peak) => peak.classList.contains("bv-hmeter__peak--clip"))).toEqual([true, false]);

    answer = levels({ peak: [0.5], peak_db: [-6], rms_db: [-12], rms: [0.25] });
    await advance(100);
    expect([...document.querySelectorAll(".bv-hmeter__label")].map((label) => label.textContent)).toEqual(["M"]);
    expect(document.querySelector<HTMLElement>(".bv-hmeter__cover")!.style.transform).toBe("translateX(75%)");
    expect(document.querySelector(".bv-hmeter__peak--clip")).toBeNull();

    await act(async () => windowEvents["menu:settings"]());
    handlers.start_audio_capture = fail("gone");
    await act(async () => setup!.onDeviceChange("hw:0"));
    await act(async () => setup!.onChangeView("broadcast"));
    expect([...document.querySelectorAll(".bv-hmeter__label")].map((label) => label.textContent)).toEqual(["L", "R"]);
    expect([...document.querySelectorAll<HTMLElement>(".bv-hmeter__cover")].map((cover) => cover.style.transform)).toEqual([
      "translateX(0%)",
      "translateX(0%)",
    ]);
  });

  it("sets both gains from the slider without waiting, resets on double-click, and sends nothing at mount", async () => {
    handlers.set_stream_gain = () => new Promise(() => undefined);
    await mount();
    expect(count("set_stream_gain") + count("set_record_gain")).toBe(0);
    const slider = screen.getByRole("slider");
    expect(slider.getAttribute("title")).toBe("Double-click to reset to 0 dB");
    fireEvent.change(slider, { target: { value: "-3.5" } });
    expect(argsOf("set_stream_gain")).toEqual([{ db: -3.5 }]);
    expect(argsOf("set_record_gain")).toEqual([{ db: -3.5 }]);
    expect(document.querySelector(".bv-gain__value")?.textContent).toBe("-3.5 dB");
    fireEvent.doubleClick(slider);
    expect(argsOf("set_record_gain")).toEqual([{ db: -3.5 }, { db: 0 }]);
    expect(document.querySelector(".bv-gain__value")?.textContent).toBe("+0.0 dB");
  });
});

describe("screen, menu and log", () => {
  it("routes the title bar, the More menu and the window events", async () => {
    const onSignOut = vi.fn();
    await mount({ onSignOut, online: false });
    expect(screen.getByText("Offline").getAttribute("title")).toMatch(/^Can't reach brivex right now\./);
    expect(document.querySelector(".bv-station-url")?.textContent).toMatch(/^night-shift\./);

    fireEvent.click(screen.getByTitle("More"));
    expect(screen.getByText("Show activity log")).toBeTruthy();
    fireEvent.click(screen.getByText("Show activity log"));
    expect(document.querySelector(".bv-menu")).toBeNull();
    expect(document.querySelector(".bv-log")).not.toBeNull();
    fireEvent.click(screen.getByTitle("More"));
    expect(screen.getByText("Hide activity log")).toBeTruthy();
    fireEvent.mouseLeave(document.querySelector(".bv-menu")!);
    expect(document.querySelector(".bv-menu")).toBeNull();
    fireEvent.click(screen.getByTitle("More"));
    fireEvent.click(screen.getByText("Sign out"));
    expect(onSignOut).toHaveBeenCalledTimes(1);
    await act(async () => windowEvents["menu:sign-out"]());
    expect(onSignOut).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByTitle("Schedule & settings"));
    expect(screen.getByLabelText("schedule")).toBeTruthy();
    await act(async () => windowEvents["menu:settings"]());
    expect(screen.getByLabelText("setup")).toBeTruthy();
    // The console stays mounted under the tabs: capture health keeps polling.
    const polls = count("get_capture_health");
    await advance(3000);
    expect(count("get_capture_health")).toBe(polls + 1);
  });

  it.each([
    ["night-shift", "https://night-shift."],
    ["evil.example/", null],
    ["user@evil.example", null],
  ])("shows and opens the listener page for slug %j only when it is one label", async (slug, url) => {
    handlers["plugin:opener|open_url"] = () => null;
    await mount({ stationConfig: { ...STATION, slug } });
    const link = document.querySelector<HTMLButtonElement>(".bv-station-url");
    expect(document.querySelector(".bv-station-name")?.textContent).toBe("Night Shift");
    if (url === null) {
      expect(link).toBeNull();
      return;
    }
    expect(link?.title).toBe("Open your listener page");
    fireEvent.click(link!);
    await flush();
    expect(argsOf("plugin:opener|open_url")).toEqual([{ url: `${url}${webDomain}` }]);
  });

  it("shows No activity yet for an empty log", () => {
    render(<ActivityLog entries={[]} />);
    expect(document.querySelector(".bv-log")?.textContent).toBe("No activity yet");
  });

  it("stamps entries with the local time and keeps 201 of them", async () => {
    vi.setSystemTime(new Date(2026, 11, 16, 21, 5, 7));
    handlers.open_folder = fail("No handler");
    await mount();
    for (let i = 0; i < 250; i++) fireEvent.click(screen.getByText("Open"));
    await flush();
    await act(async () => windowEvents["menu:activity-log"]());
    const rows = document.querySelectorAll(".bv-log__entry");
    expect(rows).toHaveLength(201);
    expect(rows[0].querySelector(".bv-log__time")?.textContent).toBe("21:05:07");
    expect(rows[200].textContent).toBe("21:05:07Couldn't open folder: No handler");
    await act(async () => windowEvents["menu:activity-log"]());
    await act(async () => windowEvents["menu:activity-log"]());
    expect(document.querySelectorAll(".bv-log__entry")).toHaveLength(201);
  });
});
